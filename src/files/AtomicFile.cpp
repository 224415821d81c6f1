#include "files/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <QDir>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/BackgroundSync.h"
#include "files/WindowsReason.h"

#ifdef _WIN32
// On Windows temp_ holds the temporary name in UTF-8 and the wide-character API opens it: the
// local 8-bit code page cannot name every file.
namespace {

std::wstring Wide(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

PendingFile::PendingFile(const QString& path) : path_(path), final_(path.toUtf8()) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::_close(fd_);
  if (!temp_.isEmpty()) ::DeleteFileW(Wide(QString::fromUtf8(temp_)).c_str());
}

bool PendingFile::Create() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = final_ + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    // FILE_SHARE_DELETE: the file is renamed over its final name while still open (Commit).
    const HANDLE h = ::CreateFileW(Wide(QString::fromUtf8(temp_)).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      temp_.clear();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return FailedWin(error);
      continue;
    }
    // A C runtime descriptor, so that BackgroundSync takes the same int on every system; it owns
    // the handle from here on. Writes go to the handle itself (WriteFile), never through the
    // runtime's text mode.
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd_ < 0) {
      ::CloseHandle(h);
      ::DeleteFileW(Wide(QString::fromUtf8(temp_)).c_str());
      temp_.clear();
      return Failed(EMFILE);
    }
    // The new file takes the folder's inherited permissions; there are no mode bits to copy.
    return true;
  }
  return FailedWin(ERROR_FILE_EXISTS);
}

bool PendingFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD put = 0;
    if (!::WriteFile(HandleOf(fd_), p, static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30)), &put,
                     nullptr))
      return FailedWin(::GetLastError());
    if (put == 0) return FailedWin(ERROR_DISK_FULL);
    p += put;
    n -= put;
  }
  return true;
}

bool PendingFile::Commit(BackgroundSync* sync) {
  if (!sync && !::FlushFileBuffers(HandleOf(fd_))) return FailedWin(::GetLastError());
  // WRITE_THROUGH returns once the rename itself is on the disk: NTFS needs no folder flush.
  if (!::MoveFileExW(Wide(QString::fromUtf8(temp_)).c_str(), Wide(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FailedWin(::GetLastError());
  temp_.clear();
  if (sync) {
    sync->Submit(fd_, -1, path_);
    fd_ = -1;
  }
  return true;
}

bool PendingFile::FailedWin(unsigned long error) {
  reason_ = WindowsReason(error);
  return false;
}

#else
namespace {
// Where a save over `path` lands: a symbolic link is saved through, to the file it names (a
// dangling one too), as an editor does, not replaced by a file of its own.
QString ThroughLinks(const QString& path) {
  QString at = path;
  for (int depth = 0; depth < 40; ++depth) {  // the system's own limit on links in a row
    const QFileInfo info(at);
    if (!info.isSymLink()) break;
    at = info.symLinkTarget();
  }
  return at;
}
}  // namespace

PendingFile::PendingFile(const QString& path) : path_(path), final_(QFile::encodeName(ThroughLinks(path))) {}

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
#endif

bool PendingFile::Fail(const QString& reason) {
  reason_ = reason;
  return false;
}

bool PendingFile::Failed(int error) {
  reason_ = QString::fromLocal8Bit(std::strerror(error));
  return false;
}
