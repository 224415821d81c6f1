#include "files/CaptureFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kChannelHeadBytes = 32;  // title, address, enabled, count
constexpr std::size_t kEmptyCaptureBytes = kHeaderBytes + 4 * kChannelHeadBytes;  // 132

const QString kInvalidReason = QStringLiteral("Invalid file");

std::uint32_t LoadU32(const std::uint8_t* p) { return qFromLittleEndian<std::uint32_t>(p); }

void StoreU32(std::uint8_t* p, std::uint32_t v) { qToLittleEndian<std::uint32_t>(v, p); }

// Samples are stored little-endian; on a big-endian host they are swapped in place after a bulk read.
void SamplesFromLittleEndian(std::vector<std::int16_t>& v) {
  if constexpr (std::endian::native != std::endian::little) {
    for (auto& s : v) s = qFromLittleEndian(s);
  }
}

// Where the bytes come from: memory (fuzzing, tests) or an open file (bulk reads into the arrays).
class MemorySource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Read(void* dst, std::size_t n) {
    if (n > size_ - pos_) return false;
    if (n != 0) std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  QString Error() const { return QStringLiteral("Unexpected end of data"); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class FileSource {
 public:
  explicit FileSource(QFile& file) : file_(file) {}
  bool Read(void* dst, std::size_t n) {
    auto* out = static_cast<char*>(dst);
    while (n > 0) {
      // QIODevice::read takes a qint64; keep chunks well within it.
      const qint64 chunk = static_cast<qint64>(std::min<std::size_t>(n, std::size_t{1} << 30));
      const qint64 got = file_.read(out, chunk);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  QString Error() const { return file_.errorString(); }

 private:
  QFile& file_;
};

CaptureReadResult Fail(CaptureError error, QString reason) {
  CaptureReadResult r;
  r.error = error;
  r.reason = std::move(reason);
  return r;
}

// The size is checked against the length word and the layout before any count is trusted:
// every count must equal n = (size - 132) / 8, so nothing is allocated or read beyond the file.
template <class Source>
CaptureReadResult Parse(Source& src, std::uint64_t size) {
  if (size < kHeaderBytes) return Fail(CaptureError::kInvalid, kInvalidReason);
  std::uint8_t word[4];
  if (!src.Read(word, 4)) return Fail(CaptureError::kReadFailed, src.Error());
  if (LoadU32(word) != size) return Fail(CaptureError::kInvalid, kInvalidReason);
  if (size < kEmptyCaptureBytes || (size - kEmptyCaptureBytes) % 8 != 0) {
    return Fail(CaptureError::kInvalid, kInvalidReason);
  }
  const std::uint64_t n = (size - kEmptyCaptureBytes) / 8;
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return Fail(CaptureError::kInvalid, kInvalidReason);
  }

  CaptureReadResult result;
  Capture& cap = result.capture;
  try {
    for (int ch = 0; ch < 4; ++ch) {
      std::uint8_t head[kChannelHeadBytes];
      if (!src.Read(head, sizeof head)) return Fail(CaptureError::kReadFailed, src.Error());
      ChannelHeader& h = cap.headers[ch];
      std::memcpy(h.title.data(), head, h.title.size());
      // A slot without a zero byte would run into the address; keep 19 characters and terminate.
      if (std::find(h.title.begin(), h.title.end(), '\0') == h.title.end()) h.title[19] = '\0';
      h.address = LoadU32(head + 20);
      h.enabled = static_cast<std::int32_t>(LoadU32(head + 24));
      const auto count = static_cast<std::int32_t>(LoadU32(head + 28));
      if (count < 0 || static_cast<std::uint64_t>(count) != n) {
        return Fail(CaptureError::kInvalid, kInvalidReason);
      }
      auto& samples = cap.samples[ch];
      samples.resize(static_cast<std::size_t>(n));
      if (!src.Read(samples.data(), samples.size() * sizeof(std::int16_t))) {
        return Fail(CaptureError::kReadFailed, src.Error());
      }
      SamplesFromLittleEndian(samples);
    }
  } catch (const std::bad_alloc&) {
    return Fail(CaptureError::kReadFailed, QStringLiteral("Not enough memory"));
  }
  return result;
}

// Writes fields and whole arrays, little-endian, to a QSaveFile.
class Writer {
 public:
  explicit Writer(QSaveFile& file) : file_(file) {}
  void U32(std::uint32_t v) {
    std::uint8_t b[4];
    StoreU32(b, v);
    Bytes(b, 4);
  }
  void Samples(const std::vector<std::int16_t>& v) {
    if constexpr (std::endian::native == std::endian::little) {
      Bytes(v.data(), v.size() * sizeof(std::int16_t));
    } else {
      std::vector<std::int16_t> le(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) le[i] = qToLittleEndian(v[i]);
      Bytes(le.data(), le.size() * sizeof(std::int16_t));
    }
  }
  void Bytes(const void* p, std::size_t n) {
    const auto* in = static_cast<const char*>(p);
    while (ok_ && n > 0) {
      const qint64 chunk = static_cast<qint64>(std::min<std::size_t>(n, std::size_t{1} << 30));
      const qint64 put = file_.write(in, chunk);
      if (put <= 0) {
        ok_ = false;
        break;
      }
      in += put;
      n -= static_cast<std::size_t>(put);
    }
  }
  bool ok() const { return ok_; }

 private:
  QSaveFile& file_;
  bool ok_ = true;
};

// Opens a temporary file beside `path`, lets `body` write, and renames it over `path` only when all
// went well; otherwise the temporary is discarded and an existing file stays as it was.
template <class Body>
FileWriteResult SaveAtomically(const QString& path, Body body) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {false, file.errorString()};
  Writer w(file);
  body(w);
  if (!w.ok()) {
    FileWriteResult r{false, file.errorString()};
    file.cancelWriting();
    return r;
  }
  if (!file.commit()) return {false, file.errorString()};
  return {};
}

// Both layouts need one count n for all four channels that fits their 32-bit fields.
bool CheckCounts(const std::array<std::vector<std::int16_t>, 4>& samples, std::uint64_t headBytes,
                 QString& reason) {
  const std::size_t n = samples[0].size();
  for (const auto& s : samples) {
    if (s.size() != n) {
      reason = QStringLiteral("The four channels hold different numbers of samples");
      return false;
    }
  }
  if (headBytes + 8 * static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint32_t>::max()) {
    reason = QStringLiteral("Too many samples for the file format");
    return false;
  }
  return true;
}

}  // namespace

CaptureReadResult ParseCaptureBytes(const std::uint8_t* data, std::size_t size) {
  MemorySource src(data, data ? size : 0);
  return Parse(src, data ? size : 0);
}

CaptureReadResult ReadCaptureFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return Fail(CaptureError::kCannotOpen, file.errorString());
  const qint64 size = file.size();
  if (size < 0) return Fail(CaptureError::kReadFailed, file.errorString());
  FileSource src(file);
  return Parse(src, static_cast<std::uint64_t>(size));
}

FileWriteResult WriteCaptureFile(const QString& path, const Capture& capture) {
  QString reason;
  if (!CheckCounts(capture.samples, kEmptyCaptureBytes, reason)) return {false, reason};
  const auto n = static_cast<std::uint32_t>(capture.samples[0].size());
  return SaveAtomically(path, [&](Writer& w) {
    w.U32(static_cast<std::uint32_t>(kEmptyCaptureBytes) + 8 * n);
    for (int ch = 0; ch < 4; ++ch) {
      const ChannelHeader& h = capture.headers[ch];
      w.Bytes(h.title.data(), h.title.size());
      w.U32(h.address);
      w.U32(static_cast<std::uint32_t>(h.enabled));
      w.U32(n);
      w.Samples(capture.samples[ch]);
    }
  });
}

FileWriteResult WriteAnalysisExport(const QString& path, const std::array<std::vector<std::int16_t>, 4>& samples) {
  QString reason;
  if (!CheckCounts(samples, kHeaderBytes, reason)) return {false, reason};
  if (samples[0].size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return {false, QStringLiteral("Too many samples for the file format")};
  }
  const auto n = static_cast<std::uint32_t>(samples[0].size());
  return SaveAtomically(path, [&](Writer& w) {
    w.U32(n);
    for (const auto& s : samples) w.Samples(s);
  });
}

void KeepExistingAs(const QString& path, const QString& ext) {
  const QFileInfo info(path);
  if (!info.exists()) return;
  const QString target = info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + ext);
  if (QFileInfo(target).absoluteFilePath() == info.absoluteFilePath()) return;
  QFile::rename(path, target);  // fails, unreported, when the target exists
}

QString TitleFromSlot(const std::array<char, 20>& slot) {
  const auto end = std::find(slot.begin(), slot.end(), '\0');
  return QString::fromLatin1(slot.data(), static_cast<qsizetype>(end - slot.begin()));
}

void SetTitleSlot(std::array<char, 20>& slot, const QString& title) {
  slot.fill('\0');
  const QByteArray bytes = title.left(19).toLatin1();
  std::memcpy(slot.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
