#pragma once
// Long recordings for the benchmarks, written chunk by chunk as the recording writer lays them
// out, and the floor every pass over one is measured against: reading the file with `cat`.
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Paired.h"
#include "files/Recording.h"

namespace bench {

// `frames` frames of sample(k, channel), with a gap of 80,000 frames (the cable pulled for 2 s
// at 40,000 frames/s) before each frame index in `gapsBefore` (ascending), and a clean end. A
// file of about the right size already there is kept: it was made by an earlier run. False when
// it could not be written.
template <class Sample>
bool WriteBigRecording(const QString& path, std::uint64_t frames, Sample sample, std::vector<std::uint64_t> gapsBefore = {}) {
  const std::uint64_t frameBytes = frames * kRecordedFrameSize, size = std::uint64_t(QFile(path).size());
  if (size > frameBytes && size < frameBytes + frameBytes / 1000) return true;
  QFile::remove(path + ".sum");
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint8_t> buf;
  auto flush = [&] {
    if (!buf.empty() && ::write(fd, buf.data(), buf.size()) != ssize_t(buf.size())) std::abort();
    buf.clear();
  };
  RecordingHeader h;
  h.startMicros = 1781600000000000;
  for (int c = 0; c < 4; ++c) h.channels[std::size_t(c)].enabled = 1;
  const auto head = EncodeRecordingHeader(h);
  buf.insert(buf.end(), head.begin(), head.end());
  std::uint32_t seq = 0;
  auto chunk = [&](const RecordingChunk& c, const std::uint8_t* payload, std::size_t bytes) {
    const std::size_t at = buf.size();
    buf.resize(at + kChunkHeaderSize);
    buf.insert(buf.end(), payload, payload + bytes);
    EncodeChunkHeader(buf.data() + at, c, seq++, buf.data() + at + kChunkHeaderSize, bytes);
    if (buf.size() > (std::size_t{32} << 20)) flush();
  };
  std::vector<RecordedFrame> block(kRecordingChunkFrames);
  std::uint64_t x = 0;
  std::size_t g = 0;
  for (std::uint64_t k = 0; k < frames;) {
    std::uint64_t n = std::min<std::uint64_t>(kRecordingChunkFrames, frames - k);
    if (g < gapsBefore.size() && k + n > gapsBefore[g]) n = gapsBefore[g] - k;
    if (n > 0) {
      for (std::uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) block[i][std::size_t(c)] = sample(k + i, c);
      RecordingChunk c;
      c.frameCount = std::uint32_t(n);
      c.firstFrame = k;
      c.firstX = x;
      chunk(c, reinterpret_cast<const std::uint8_t*>(block.data()), n * kRecordedFrameSize);
      k += n;
      x += n;
    }
    if (g < gapsBefore.size() && k == gapsBefore[g]) {
      RecordingChunk c;
      c.kind = ChunkKind::kGap;
      c.reason = GapReason::kDeviceAway;
      c.firstFrame = k;
      x += 80000;
      c.firstX = x;
      c.missing = 80000;
      c.gapMillis = 2000;
      chunk(c, nullptr, 0);
      ++g;
    }
  }
  RecordingChunk end;
  end.kind = ChunkKind::kEnd;
  end.firstFrame = frames;
  end.firstX = x;
  chunk(end, nullptr, 0);
  flush();
  ::close(fd);
  return true;
}

// `cat file > /dev/null`, in ms.
inline double CatMs(const QString& path) {
  const auto t0 = Clock::now();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  static std::vector<char> buf(128 * 1024);
  while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
  }
  if (fd >= 0) ::close(fd);
  return Ms(t0, Clock::now());
}

}  // namespace bench
