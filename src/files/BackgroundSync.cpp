#include "files/BackgroundSync.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "files/WindowsReason.h"

namespace {
void CloseDescriptor(int fd) { ::_close(fd); }
}  // namespace

// A folder is never submitted here (dirFd is -1): the rename was written through already.
QString FlushFileAndFolder(int fileFd, int /*dirFd*/) {
  if (fileFd >= 0 && !::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fileFd))))
    return WindowsReason(::GetLastError());
  return {};
}
#else
#include <unistd.h>

namespace {
void CloseDescriptor(int fd) { ::close(fd); }
}  // namespace

QString FlushFileAndFolder(int fileFd, int dirFd) {
  if (fileFd >= 0 && ::fdatasync(fileFd) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  // Some file systems cannot sync a folder (EINVAL); the data itself is safe by then.
  if (dirFd >= 0 && ::fsync(dirFd) != 0 && errno != EINVAL) return QString::fromLocal8Bit(std::strerror(errno));
  return {};
}
#endif

BackgroundSync::BackgroundSync(FailureHandler onFailure) : onFailure_(std::move(onFailure)) {}

BackgroundSync::~BackgroundSync() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundSync::Submit(int fileFd, int dirFd, const QString& path) {
  {
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        worker_ = std::thread();
      }
    }
    if (worker_.joinable()) {
      jobs_.push_back({fileFd, dirFd, path});
      wake_.notify_one();
      return;
    }
  }
  // No thread to be had: flush here rather than not at all.
  Flush({fileFd, dirFd, path});
}

void BackgroundSync::Flush(const Job& job) {
  const QString reason = FlushFileAndFolder(job.fileFd, job.dirFd);
  if (job.fileFd >= 0) CloseDescriptor(job.fileFd);
  if (job.dirFd >= 0) CloseDescriptor(job.dirFd);
  if (!reason.isEmpty() && onFailure_) onFailure_(job.path, reason);
}

void BackgroundSync::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void BackgroundSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing is left to flush
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    Flush(job);
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}
