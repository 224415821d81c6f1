#pragma once
// Capture files (four channels with their headers and samples) and the plain analysis export.
// All layouts are little-endian.
#include <QFile>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "files/AtomicFile.h"
#include "files/ChannelHeader.h"

class BackgroundSync;

struct Capture {
  std::array<ChannelHeader, 4> headers;
  std::array<std::vector<std::int16_t>, 4> samples;  // four equal counts
};

enum class CaptureError { kNone, kCannotOpen, kInvalid, kReadFailed };

struct CaptureReadResult {
  CaptureError error = CaptureError::kNone;
  QString reason;
  Capture capture;
};

// Never reads out of bounds and never allocates from a count it has not checked against the size.
CaptureReadResult ReadCaptureFile(const QString& path);
// Same rules as ReadCaptureFile, on bytes in memory (also the fuzzing entry).
CaptureReadResult ParseCaptureBytes(const std::uint8_t* data, std::size_t size);

// A capture file whose layout and headers are checked on opening; its samples are then read on
// demand straight into the caller's memory (opening a full capture into the chart's store
// without a copy in between).
class CaptureFileReader {
 public:
  // kNone when every sample of count() per channel can be read; else reason() says why.
  CaptureError Open(const QString& path);
  const QString& reason() const { return reason_; }
  const std::array<ChannelHeader, 4>& headers() const { return headers_; }
  std::uint32_t count() const { return count_; }
  // Samples first .. first + n - 1 of channel ch in host order; false (with reason()) when they
  // lie outside the channel or the read fails. May be called from several threads at once.
  bool ReadSamples(int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t n);

 private:
  void SetReason(QString why);

  QFile file_;
  std::mutex reasonMutex_;  // ReadSamples may fail on two threads at once
  QString reason_;
  std::array<ChannelHeader, 4> headers_{};
  std::uint32_t count_ = 0;
};


// Hands put(ys, count) the samples of one channel, oldest first, in as many pieces as it likes;
// false when put refused one (the write failed). Fewer samples than the file's count are
// written as zeros up to it, more are cut.
using SamplePut = std::function<bool(const std::int16_t*, std::size_t)>;
using SampleFeed = std::function<bool(int channel, const SamplePut& put)>;

// Written to a temporary file beside `path` and renamed over it only once complete, so a failed
// save leaves an existing file as it was. Without `sync` the data reaches the disk before the
// rename; with it the rename comes first and `sync` flushes the file afterwards.
FileWriteResult WriteCaptureFile(const QString& path, const Capture& capture);
FileWriteResult WriteCaptureFile(const QString& path, const std::array<ChannelHeader, 4>& headers,
                                 std::size_t count, const SampleFeed& feed, BackgroundSync* sync = nullptr);
FileWriteResult WriteAnalysisExport(const QString& path, const std::array<std::vector<std::int16_t>, 4>& samples);
FileWriteResult WriteAnalysisExport(const QString& path, std::size_t count, const SampleFeed& feed,
                                    BackgroundSync* sync = nullptr);

// When `path` exists, renames it within its folder to its base name + "." + ext (nothing if that is
// the same name; failures ignored).
void KeepExistingAs(const QString& path, const QString& ext);

