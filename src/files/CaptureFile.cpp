/*
 * Reads and writes recordings of four channels of 16-bit samples: a 4-byte word, then for each
 * channel a 32-byte head and its samples. Both ways of reading, the whole file at once or a reader
 * that stays open and fetches ranges, first pass ReadLayout, which proves the sizes agree before
 * ReadChannel computes any sample offset. Writing runs the other way: a feed hands over pieces of
 * samples, WriteChannel fits them to the exact count, and SaveAtomically puts the finished file in
 * place. A second, write-only format for analysis leaves out the heads.
 */
#include "files/CaptureFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/AtomicFile.h"
#include "files/BackgroundSync.h"
#include "files/WindowsReason.h"

namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kChannelHeadBytes = 32;  // title, address, enabled, count
constexpr std::size_t kEmptyCaptureBytes = kHeaderBytes + 4 * kChannelHeadBytes;  // 132

const QString kInvalidReason = QStringLiteral("Invalid file");

std::uint32_t LoadU32(const std::uint8_t* p) { return qFromLittleEndian<std::uint32_t>(p); }

void StoreU32(std::uint8_t* p, std::uint32_t v) { qToLittleEndian<std::uint32_t>(v, p); }

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Where the bytes come from: memory (fuzzing, tests) or an open file. Reads are positional, so
// the headers can be checked before any sample is read.
class MemorySource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) {
    // The offset is tested first, so size_ - offset cannot wrap below zero.
    if (offset > size_ || n > size_ - offset) return false;
    // With no bytes wanted the pointers may be null, which memcpy does not allow even for a length
    // of zero.
    if (n != 0) std::memcpy(dst, data_ + offset, n);
    return true;
  }
  QString Error() const { return QStringLiteral("Unexpected end of data"); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Holds a reference to the caller's QFile, which must stay open and outlive it. The error text
// belongs to this object, so readers with a source of their own do not overwrite each other's.
class FileSource {
 public:
  explicit FileSource(QFile& file) : file_(file) {}
  // pread: one call per piece, no seek in between.
  bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) {
    const int fd = file_.handle();
    if (fd < 0) return Failed(QStringLiteral("The file is not open"));
    auto* out = static_cast<char*>(dst);
    while (n > 0) {
#ifdef _WIN32
      // QFile's descriptor is a C runtime one; ReadFile at an offset is Windows' pread.
      OVERLAPPED at{};
      // OVERLAPPED takes the 64-bit offset as two 32-bit halves.
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      if (!::ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), out,
                      static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30)), &got, &at)) {
        // Reading at or past the end with an explicit offset is reported as an error on Windows.
        // It is turned into zero bytes here so that the check shared with the other systems
        // handles it.
        const DWORD error = ::GetLastError();
        if (error != ERROR_HANDLE_EOF) return Failed(WindowsReason(error));
        got = 0;
      }
#else
      const ssize_t got = ::pread(fd, out, std::min<std::size_t>(n, std::size_t{1} << 30), static_cast<off_t>(offset));
      // A signal came before any byte was read; the same piece is simply asked for again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Failed(SystemReason(errno));
#endif
      // n is above zero here, so zero bytes means the end of the file; going on would loop
      // forever.
      if (got == 0) return Failed(QStringLiteral("The file ended early (was it changed while being read?)"));
      // A read may return less than was asked; the loop goes on from where it stopped.
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  QString Error() const { return error_; }

 private:
  bool Failed(QString why) {
    error_ = std::move(why);
    return false;
  }
  QFile& file_;
  QString error_;
};

// The result carries an empty capture, so samples read before a failure do not reach the caller.
CaptureReadResult Fail(CaptureError error, QString reason) {
  CaptureReadResult r;
  r.error = error;
  r.reason = std::move(reason);
  return r;
}

// Where channel ch's 32-byte head starts in a file of n points per channel.
std::uint64_t HeadOffset(int ch, std::uint64_t n) {
  // With n = 10 a channel takes 32 + 20 = 52 bytes, so the heads start at 4, 56, 108 and 160 and
  // the file ends at 212.
  return kHeaderBytes + static_cast<std::uint64_t>(ch) * (kChannelHeadBytes + 2 * n);
}

// The size is checked against the length word and the layout before any count is trusted:
// every count must equal n = (size - 132) / 8, so nothing is allocated or read beyond the file.
template <class Source>
CaptureError ReadLayout(Source& src, std::uint64_t size, std::array<ChannelHeader, 4>& headers,
                        std::uint32_t& n, QString& reason) {
  // Preset for the returns that find a bad layout; read failures replace it and success clears it.
  reason = kInvalidReason;
  if (size < kHeaderBytes) return CaptureError::kInvalid;
  std::uint8_t word[4];
  if (!src.ReadAt(0, word, 4)) {
    reason = src.Error();
    return CaptureError::kReadFailed;
  }
  // The first word holds the size of the whole file, itself included, so a truncated or extended
  // file is refused here.
  if (LoadU32(word) != size) return CaptureError::kInvalid;
  // One point is 2 bytes in each of four channels, hence 8. A size of 212 gives (212 - 132) / 8 =
  // 10 points, while 214 is refused. The minimum is tested first because the subtraction is
  // unsigned.
  if (size < kEmptyCaptureBytes || (size - kEmptyCaptureBytes) % 8 != 0) return CaptureError::kInvalid;
  const std::uint64_t points = (size - kEmptyCaptureBytes) / 8;
  if (points > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return CaptureError::kInvalid;
  for (int ch = 0; ch < 4; ++ch) {
    std::uint8_t head[kChannelHeadBytes];
    if (!src.ReadAt(HeadOffset(ch, points), head, sizeof head)) {
      reason = src.Error();
      return CaptureError::kReadFailed;
    }
    // Filled in channel by channel, so after a failure the caller's headers may be partly
    // overwritten; they count only when kNone is returned.
    ChannelHeader& h = headers[ch];
    std::memcpy(h.title.data(), head, h.title.size());
    // A slot without a zero byte would run into the address; keep 19 characters and terminate.
    if (std::find(h.title.begin(), h.title.end(), '\0') == h.title.end()) h.title[19] = '\0';
    // The head is 20 bytes of title, then the address at 20, the enabled word at 24 and the count
    // at 28.
    h.address = LoadU32(head + 20);
    h.enabled = static_cast<std::int32_t>(LoadU32(head + 24));
    const auto count = static_cast<std::int32_t>(LoadU32(head + 28));
    if (count < 0 || static_cast<std::uint64_t>(count) != points) return CaptureError::kInvalid;
  }
  n = static_cast<std::uint32_t>(points);
  reason.clear();
  return CaptureError::kNone;
}

// Samples first .. first + count - 1 of channel ch of a file of n points per channel.
template <class Source>
bool ReadChannel(Source& src, std::uint64_t n, int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t count) {
  // Written as a subtraction so that first + count cannot overflow. An empty range at first == n
  // is allowed. A refusal here leaves the source's error empty, which ReadSamples relies on to
  // tell it from a failed read.
  if (first > n || count > n - first) return false;
  if (!src.ReadAt(HeadOffset(ch, n) + kChannelHeadBytes + 2 * first, dst, std::size_t{count} * 2)) return false;
  // Samples are stored little-endian; on a big-endian host they are swapped in place.
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint32_t i = 0; i < count; ++i) dst[i] = qFromLittleEndian(dst[i]);
  }
  return true;
}

// Allocation comes after the layout check, so n is bounded by the real size of the source.
template <class Source>
CaptureReadResult Parse(Source& src, std::uint64_t size) {
  CaptureReadResult result;
  Capture& cap = result.capture;
  std::uint32_t n = 0;
  QString reason;
  const CaptureError error = ReadLayout(src, size, cap.headers, n, reason);
  if (error != CaptureError::kNone) return Fail(error, reason);
  try {
    for (int ch = 0; ch < 4; ++ch) {
      cap.samples[ch].resize(n);
      if (!ReadChannel(src, n, ch, 0, cap.samples[ch].data(), n)) return Fail(CaptureError::kReadFailed, src.Error());
    }
  } catch (const std::bad_alloc&) {
    return Fail(CaptureError::kReadFailed, QStringLiteral("Not enough memory"));
  }
  return result;
}

// One channel's samples, exactly n of them: the feed's, cut or padded with zeros.
bool WriteChannel(PendingFile& file, int ch, std::size_t n, const SampleFeed& feed) {
  std::size_t written = 0;
  bool ok = true;
  // The feed may call this repeatedly, with pieces of any size; false tells it that a write
  // failed.
  const SamplePut put = [&](const std::int16_t* ys, std::size_t count) {
    // Cuts what exceeds the channel: with n = 10, two pieces of 6 are written as 6 and 4.
    count = std::min(count, n - written);
    if constexpr (std::endian::native == std::endian::little) {
      ok = file.Write(ys, count * sizeof(std::int16_t));
    } else {
      // The feed's samples are const, so they are swapped in a local buffer, piece by piece.
      std::int16_t le[4096];
      for (std::size_t i = 0; ok && i < count; i += std::size(le)) {
        const std::size_t c = std::min(std::size(le), count - i);
        for (std::size_t j = 0; j < c; ++j) le[j] = qToLittleEndian(ys[i + j]);
        ok = file.Write(le, c * sizeof(std::int16_t));
      }
    }
    written += count;
    return ok;
  };
  if (feed) feed(ch, put);
  if (!ok) return false;
  static constexpr std::int16_t kZeros[4096] = {};
  // Pads a short or missing feed so the next head lands where HeadOffset expects it. With n =
  // 10000 and 1000 samples fed, 9000 zeros go out as 4096, 4096 and 808.
  while (written < n) {
    const std::size_t c = std::min(std::size(kZeros), n - written);
    if (!file.Write(kZeros, c * sizeof(std::int16_t))) return false;
    written += c;
  }
  return true;
}

bool WriteU32(PendingFile& file, std::uint32_t v) {
  std::uint8_t b[4];
  StoreU32(b, v);
  return file.Write(b, 4);
}

// Both layouts need equal counts in the vectors they are given.
bool EqualCounts(const std::array<std::vector<std::int16_t>, 4>& samples, QString& reason) {
  for (const auto& s : samples) {
    if (s.size() != samples[0].size()) {
      reason = QStringLiteral("The four channels hold different numbers of samples");
      return false;
    }
  }
  return true;
}

// The feed keeps a reference to the vectors and copies nothing, so it must not outlive them.
SampleFeed FeedFrom(const std::array<std::vector<std::int16_t>, 4>& samples) {
  return [&samples](int ch, const SamplePut& put) { return put(samples[ch].data(), samples[ch].size()); };
}

const QString kTooMany = QStringLiteral("Too many samples for the file format");

}  // namespace

// Null data is treated as zero bytes and ends as kInvalid.
CaptureReadResult ParseCaptureBytes(const std::uint8_t* data, std::size_t size) {
  MemorySource src(data, data ? size : 0);
  return Parse(src, data ? size : 0);
}

CaptureReadResult ReadCaptureFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return Fail(CaptureError::kCannotOpen, file.errorString());
  // Taken once and used for the whole layout; a file that shrinks afterwards fails in ReadAt.
  const qint64 size = file.size();
  if (size < 0) return Fail(CaptureError::kReadFailed, file.errorString());
  FileSource src(file);
  return Parse(src, static_cast<std::uint64_t>(size));
}

// Drops the previous file and its count first. On success the file stays open for ReadSamples.
CaptureError CaptureFileReader::Open(const QString& path) {
  file_.close();
  count_ = 0;
  file_.setFileName(path);
  if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    reason_ = file_.errorString();
    return CaptureError::kCannotOpen;
  }
  const qint64 size = file_.size();
  if (size < 0) {
    reason_ = file_.errorString();
    return CaptureError::kReadFailed;
  }
  FileSource src(file_);
  std::uint32_t n = 0;
  const CaptureError error = ReadLayout(src, static_cast<std::uint64_t>(size), headers_, n, reason_);
  // Set only for a good layout; otherwise it stays 0 and ReadSamples refuses any range that is not
  // empty.
  if (error == CaptureError::kNone) count_ = n;
  return error;
}

// Apart from the locked reason it changes no member, and each call has its own source and offset.
// Open changes the file and count without that lock, so it must not overlap a read.
bool CaptureFileReader::ReadSamples(int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t n) {
  if (ch < 0 || ch > 3 || !file_.isOpen()) {
    SetReason(kInvalidReason);
    return false;
  }
  FileSource src(file_);
  if (ReadChannel(src, count_, ch, first, dst, n)) return true;
  SetReason(src.Error().isEmpty() ? kInvalidReason : src.Error());
  return false;
}

void CaptureFileReader::SetReason(QString why) {
  std::lock_guard lock(reasonMutex_);
  reason_ = std::move(why);
}

FileWriteResult WriteCaptureFile(const QString& path, const Capture& capture) {
  QString reason;
  if (!EqualCounts(capture.samples, reason)) return {false, reason};
  return WriteCaptureFile(path, capture.headers, capture.samples[0].size(), FeedFrom(capture.samples));
}

FileWriteResult WriteCaptureFile(const QString& path, const std::array<ChannelHeader, 4>& headers, std::size_t count,
                                 const SampleFeed& feed, BackgroundSync* sync) {
  // The total must fit the 32-bit length word, so at most 536870895 points per channel. The sum is
  // done in 64 bits so that it cannot wrap before the comparison.
  if (kEmptyCaptureBytes + 8 * static_cast<std::uint64_t>(count) > std::numeric_limits<std::uint32_t>::max()) {
    return {false, kTooMany};
  }
  const auto n = static_cast<std::uint32_t>(count);
  return SaveAtomically(path, sync, [&](PendingFile& file) {
    // The same sum that ReadLayout checks: 10 points give 132 + 80 = 212.
    if (!WriteU32(file, static_cast<std::uint32_t>(kEmptyCaptureBytes) + 8 * n)) return false;
    for (int ch = 0; ch < 4; ++ch) {
      const ChannelHeader& h = headers[ch];
      // The order of these writes is the head's layout. A false return leaves the reason in the
      // file object, and SaveAtomically then drops the temporary file.
      if (!file.Write(h.title.data(), h.title.size()) || !WriteU32(file, h.address) ||
          !WriteU32(file, static_cast<std::uint32_t>(h.enabled)) || !WriteU32(file, n) ||
          !WriteChannel(file, ch, n, feed)) {
        return false;
      }
    }
    return true;
  });
}

FileWriteResult WriteAnalysisExport(const QString& path, const std::array<std::vector<std::int16_t>, 4>& samples) {
  QString reason;
  if (!EqualCounts(samples, reason)) return {false, reason};
  return WriteAnalysisExport(path, samples[0].size(), FeedFrom(samples));
}

// The first word here is the count, not the size, and the channels follow without heads: with 10
// points they start at 4, 24, 44 and 64.
FileWriteResult WriteAnalysisExport(const QString& path, std::size_t count, const SampleFeed& feed,
                                    BackgroundSync* sync) {
  // The count is stored as a signed 32-bit number and the whole file must stay addressable.
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      kHeaderBytes + 8 * static_cast<std::uint64_t>(count) > std::numeric_limits<std::uint32_t>::max()) {
    return {false, kTooMany};
  }
  const auto n = static_cast<std::uint32_t>(count);
  return SaveAtomically(path, sync, [&](PendingFile& file) {
    if (!WriteU32(file, n)) return false;
    for (int ch = 0; ch < 4; ++ch) {
      if (!WriteChannel(file, ch, n, feed)) return false;
    }
    return true;
  });
}

// Only the last suffix is replaced, and ext comes without its dot: "a.b.dat" with "bak" becomes
// "a.b.bak".
void KeepExistingAs(const QString& path, const QString& ext) {
  const QFileInfo info(path);
  if (!info.exists()) return;
  const QString target = info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + ext);
  // The file already has that extension, so there is no other name to move it to and it stays.
  if (QFileInfo(target).absoluteFilePath() == info.absoluteFilePath()) return;
  QFile::rename(path, target);  // fails, unreported, when the target exists
}
