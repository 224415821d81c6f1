#include "files/AtomicFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/BackgroundSync.h"

PendingFile::PendingFile(const QString& path) : path_(path), final_(QFile::encodeName(path)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.isEmpty()) ::unlink(temp_.constData());
}

bool PendingFile::Create() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = final_ + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    fd_ = ::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST) return Failed(errno);
  }
  if (fd_ < 0) return Failed(EEXIST);
  // A file saved over keeps its permissions.
  struct stat st;
  if (::stat(final_.constData(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
  return true;
}

bool PendingFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd_, p, std::min<std::size_t>(n, std::size_t{1} << 30));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Failed(put < 0 ? errno : ENOSPC);
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool PendingFile::Commit(BackgroundSync* sync) {
  if (!sync && ::fdatasync(fd_) != 0) return Failed(errno);
  if (::rename(temp_.constData(), final_.constData()) != 0) return Failed(errno);
  temp_.clear();
  const qsizetype slash = final_.lastIndexOf('/');
  const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : final_.left(slash);
  const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync) {
    sync->Submit(fd_, dirFd, path_);
    fd_ = -1;
    return true;
  }
  reason_ = FlushFileAndFolder(-1, dirFd);
  if (dirFd >= 0) ::close(dirFd);
  return reason_.isEmpty();
}

bool PendingFile::Fail(const QString& reason) {
  reason_ = reason;
  return false;
}

bool PendingFile::Failed(int error) {
  reason_ = QString::fromLocal8Bit(std::strerror(error));
  return false;
}
