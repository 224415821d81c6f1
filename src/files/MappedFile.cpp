/*
 * Maps a whole file read-only into memory, with one implementation for Windows and one for POSIX
 * systems. Open drops any earlier mapping, then publishes data_ and size_ only once the new view
 * exists, so after a failure the object is empty. An empty file opens successfully with a null
 * data_, which is why the other methods test data_ first. The file's own handle is closed in Open,
 * since the mapping keeps the file alive until Close.
 */
#include "files/MappedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <QDir>

#include <windows.h>

#include "files/WindowsReason.h"
#else
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

bool MappedFile::Open(const QString& path, QString* reason) {
  Close();
  // Others may go on writing the file (a recording still being made): share both ways.
  const HANDLE file = ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (reason) *reason = WindowsReason(::GetLastError());
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    if (reason) *reason = WindowsReason(::GetLastError());
    ::CloseHandle(file);
    return false;
  }
  if (size.QuadPart > 0) {
    // The view is fixed at the size seen now; the mapping keeps the file open.
    const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // Taken before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!mapping) {
      if (reason) *reason = WindowsReason(error);
      return false;
    }
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(size.QuadPart));
    if (!view) {
      if (reason) *reason = WindowsReason(::GetLastError());
      ::CloseHandle(mapping);
      return false;
    }
    mapping_ = mapping;
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = std::size_t(size.QuadPart);
  } else {
    ::CloseHandle(file);
  }
  return true;
}

void MappedFile::Close() {
  // The size must still be known when the POSIX version unmaps, so there size_ is cleared last;
  // here the view's address is enough.
  if (data_) ::UnmapViewOfFile(data_);
  if (mapping_) ::CloseHandle(static_cast<HANDLE>(mapping_));
  data_ = nullptr;
  mapping_ = nullptr;
  size_ = 0;
}

// No hint is given on Windows; callers may still call both on either system.
void MappedFile::AdviseSequential() const {}
void MappedFile::AdviseNormal() const {}
void MappedFile::Release(std::size_t offset, std::size_t bytes) const {
  // Unlocking pages that are not locked takes them out of the working set.
  if (data_ && offset < size_ && bytes > 0)
    ::VirtualUnlock(const_cast<std::uint8_t*>(data_) + offset, std::min(bytes, size_ - offset));
}

#else

bool MappedFile::Open(const QString& path, QString* reason) {
  Close();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // errno is read before close, which may change it.
    if (reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      if (reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
      return false;
    }
    data_ = static_cast<const std::uint8_t*>(p);
    size_ = std::size_t(st.st_size);
  }
  ::close(fd);  // the mapping keeps the file
  return true;
}

void MappedFile::Close() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

void MappedFile::AdviseSequential() const {
  if (data_) ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_SEQUENTIAL);
}
void MappedFile::AdviseNormal() const {
  if (data_) ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_NORMAL);
}
void MappedFile::Release(std::size_t offset, std::size_t bytes) const {
  if (!data_ || offset >= size_) return;
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  // madvise works on whole pages, so the start is rounded up and the end down, leaving bytes
  // outside the range alone. With 4096-byte pages, offset 5000 and 10000 bytes give 8192 to 12288:
  // one page. A range that holds no whole page releases nothing.
  const std::size_t from = (offset + page - 1) / page * page;
  const std::size_t to = std::min(size_, offset + bytes) / page * page;
  if (to > from) ::madvise(const_cast<std::uint8_t*>(data_) + from, to - from, MADV_DONTNEED);
}

#endif
