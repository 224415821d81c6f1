// The recording reader on any bytes: nothing read outside them, a newer version always refused,
// and what it accepts is exactly what the writer's encoders would have written.
#include <cstring>

#include "FuzzCommon.h"
#include "files/Recording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const RecordingScan s = ScanRecordingBytes(data, size);
  const bool magic = size >= 8 && std::memcmp(data, kRecordingMagic, 8) == 0;
  if (magic && size >= kRecordingHeaderSize) {
    const std::uint32_t version = std::uint32_t(data[8]) | std::uint32_t(data[9]) << 8 | std::uint32_t(data[10]) << 16 |
                                  std::uint32_t(data[11]) << 24;
    FUZZ_CHECK((version > kRecordingVersion) == (s.error == RecordingError::kFutureVersion));
  }
  if (s.error != RecordingError::kNone) {
    FUZZ_CHECK(!s.reason.isEmpty());
    FUZZ_CHECK(s.chunks.empty());
    return 0;
  }
  FUZZ_CHECK(magic && size >= kRecordingHeaderSize);
  FUZZ_CHECK(s.goodBytes + s.lostBytes == size);
  FUZZ_CHECK(s.damaged == (s.lostBytes > 0));
  FUZZ_CHECK(s.damaged == !s.reason.isEmpty());

  bool terminated = true;
  for (int c = 0; c < 4; ++c) terminated = terminated && data[40 + c * 28 + 19] == 0;
  if (terminated) {
    // The flags word's unused bits (20..23) and the reserved bytes (248..251) are left for
    // later versions.
    const auto header = EncodeRecordingHeader(s.header);
    FUZZ_CHECK(std::memcmp(header.data(), data, 20) == 0);
    FUZZ_CHECK(header[20] == (data[20] & 0xF));
    FUZZ_CHECK(std::memcmp(header.data() + 24, data + 24, 248 - 24) == 0);
  }

  std::size_t at = kRecordingHeaderSize;
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < s.chunks.size(); ++i) {
    const RecordingChunk& c = s.chunks[i];
    FUZZ_CHECK(c.payloadOffset == at + kChunkHeaderSize);
    FUZZ_CHECK(c.frameCount <= s.header.chunkFrames);
    FUZZ_CHECK(c.firstFrame == frames);
    FUZZ_CHECK((c.kind == ChunkKind::kFrames) == (c.frameCount > 0));
    FUZZ_CHECK(i + 1 == s.chunks.size() || c.kind != ChunkKind::kEnd);
    const std::size_t payload = std::size_t(c.frameCount) * kRecordedFrameSize;
    FUZZ_CHECK(c.payloadOffset + payload <= s.goodBytes);
    std::uint8_t head[kChunkHeaderSize];
    EncodeChunkHeader(head, c, std::uint32_t(i), data + c.payloadOffset, payload);
    // Reserved bytes are zero in what the writer makes; anything else fails the CRC or the check.
    FUZZ_CHECK(std::memcmp(head, data + at, kChunkHeaderSize) == 0);
    frames += c.frameCount;
    at = std::size_t(c.payloadOffset) + payload;
  }
  FUZZ_CHECK(at == s.goodBytes);
  FUZZ_CHECK(frames == s.frames);
  FUZZ_CHECK(s.closedCleanly == (!s.chunks.empty() && s.chunks.back().kind == ChunkKind::kEnd));
  return 0;
}
