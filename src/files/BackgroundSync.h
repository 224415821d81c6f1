#pragma once
// Makes saved files durable away from the window thread: each file's data is flushed to the
// disk (fdatasync), then its folder's entry (fsync); on Windows FlushFileBuffers, the folder's
// entry having been written through by the rename. A save thus returns once its bytes are in
// the system's cache and renamed into place; the disk catches up a moment later.
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundSync {
 public:
  // Called on the worker thread when a file could not be flushed: its path and the reason.
  using FailureHandler = std::function<void(const QString& path, const QString& reason)>;

  explicit BackgroundSync(FailureHandler onFailure = {});
  ~BackgroundSync();  // flushes every pending file first
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Takes both descriptors (either may be -1) and closes them once flushed.
  void Submit(int fileFd, int dirFd, const QString& path);
  // Returns when every file submitted so far is flushed.
  void WaitIdle();

 private:
  struct Job {
    int fileFd;
    int dirFd;
    QString path;
  };
  void Run();
  // Flushes, closes and reports one file.
  void Flush(const Job& job);

  FailureHandler onFailure_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;  // started with the first file
};

// Flushes one file's data and then its folder's entry; an empty string, or the system's reason.
QString FlushFileAndFolder(int fileFd, int dirFd);
