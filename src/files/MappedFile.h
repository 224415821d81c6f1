#pragma once
// A whole file mapped read-only into memory: nothing is loaded until it is touched, and pages
// the system needs back are simply dropped (they come from the file again).
#include <QString>
#include <cstddef>
#include <cstdint>

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // False with the system's reason when the file cannot be opened or mapped. An empty file
  // opens with no bytes.
  bool Open(const QString& path, QString* reason);
  void Close();
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Hints for a scan front to back, then for reading anywhere again.
  void AdviseSequential() const;
  void AdviseNormal() const;
  // Lets go of the pages of [offset, offset + bytes) this process holds (whole pages inside
  // it); reading them again brings them back from the file or the system's cache.
  void Release(std::size_t offset, std::size_t bytes) const;

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
#ifdef _WIN32
  void* mapping_ = nullptr;  // the file-mapping object's handle
#endif
};
