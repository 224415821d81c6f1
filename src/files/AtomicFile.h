#pragma once
// Saving a file so that a failure never costs the one already there: it is written under a
// temporary name beside its final one and renamed over it only when complete.
#include <QByteArray>
#include <QString>
#include <cstddef>

class BackgroundSync;

struct FileWriteResult {
  bool ok = true;
  QString reason;
};

// A file written under a temporary name and renamed over the final one only when complete;
// dropped (and an existing file left alone) otherwise.
class PendingFile {
 public:
  explicit PendingFile(const QString& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Create();
  bool Write(const void* data, std::size_t n);
  // Renames the complete file over the final name. Without `sync` the data reaches the disk
  // before the rename; with it the rename comes first and `sync` flushes the file afterwards.
  bool Commit(BackgroundSync* sync);
  const QString& reason() const { return reason_; }
  // Records why the file failed (for a failure found by the caller); returns false.
  bool Fail(const QString& reason);

 private:
  bool Failed(int error);
#ifdef _WIN32
  bool FailedWin(unsigned long error);
#endif
  QString path_;
  QByteArray final_;
  QByteArray temp_;
  int fd_ = -1;
  QString reason_;
};

// Runs body(file) on a new pending file and commits it; the reason of the first failure.
template <class Body>
FileWriteResult SaveAtomically(const QString& path, BackgroundSync* sync, Body body) {
  PendingFile file(path);
  if (!file.Create() || !body(file) || !file.Commit(sync)) return {false, file.reason()};
  return {};
}
