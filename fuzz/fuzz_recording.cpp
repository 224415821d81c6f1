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
  FUZZ_CHECK(s.damaged == !s.reason.isEmpty());
  FUZZ_CHECK(s.headerDamaged == (Crc32(data, kRecordingHeaderSize - 4) !=
                                 (std::uint32_t(data[252]) | std::uint32_t(data[253]) << 8 |
                                  std::uint32_t(data[254]) << 16 | std::uint32_t(data[255]) << 24)));

  bool terminated = true;
  for (int c = 0; c < 4; ++c) terminated = terminated && data[40 + c * 28 + 19] == 0;
  if (terminated && !s.headerDamaged) {
    // The flags word's unused bits (20..23) and the reserved bytes (248..251) are left for
    // later versions.
    const auto header = EncodeRecordingHeader(s.header);
    // Version and header size follow the pairing block read, which has its own CRC.
    FUZZ_CHECK(std::memcmp(header.data(), data, s.pairingDamaged ? 8 : 20) == 0);
    FUZZ_CHECK(std::memcmp(header.data() + 16, data + 16, 4) == 0);
    FUZZ_CHECK(header[20] == (data[20] & 0xF));
    FUZZ_CHECK(std::memcmp(header.data() + 24, data + 24, 248 - 24) == 0);
    if (!s.pairingDamaged) {
      // The pairing block too is exactly what the writer would make of what was read.
      const auto head = EncodeRecordingHead(s.header);
      FUZZ_CHECK(head.size() == s.headerBytes);
      FUZZ_CHECK(std::memcmp(head.data() + kRecordingHeaderSize, data + kRecordingHeaderSize,
                             head.size() - kRecordingHeaderSize) == 0);
    }
  }

  // Chunks follow each other, except where damaged ones were skipped: the reader's gap for
  // them starts where the damage does, and the next good chunk lies further on, 8-byte aligned,
  // numbered on from the last good one. Ours are numbered without holes.
  std::size_t at = std::size_t(s.headerBytes);
  std::uint64_t frames = 0, written = 0;
  std::int64_t sequence = -1;
  bool skipping = false, skipped = false;
  for (std::size_t i = 0; i < s.chunks.size(); ++i) {
    const RecordingChunk& c = s.chunks[i];
    FUZZ_CHECK(c.firstFrame == frames);
    if (c.kind == ChunkKind::kGap && c.reason == GapReason::kDamaged && c.payloadOffset == at) {
      FUZZ_CHECK(!skipping && i + 1 < s.chunks.size());
      written += c.missing;
      skipping = skipped = true;
      continue;
    }
    if (skipping) {
      FUZZ_CHECK(c.payloadOffset >= at + 8 + kChunkHeaderSize && (c.payloadOffset - kChunkHeaderSize - at) % 8 == 0);
      at = std::size_t(c.payloadOffset) - kChunkHeaderSize;
    }
    FUZZ_CHECK(c.payloadOffset == at + kChunkHeaderSize);
    FUZZ_CHECK(c.frameCount <= s.header.chunkFrames);
    FUZZ_CHECK((c.kind == ChunkKind::kFrames) == (c.frameCount > 0));
    FUZZ_CHECK(i + 1 == s.chunks.size() || c.kind != ChunkKind::kEnd);
    const std::size_t payload = std::size_t(c.frameCount) * kRecordedFrameSize;
    FUZZ_CHECK(c.payloadOffset + payload <= s.goodBytes);
    const std::int64_t seq = std::int64_t(std::uint32_t(data[at + 8]) | std::uint32_t(data[at + 9]) << 8 |
                                          std::uint32_t(data[at + 10]) << 16 | std::uint32_t(data[at + 11]) << 24);
    FUZZ_CHECK(skipping ? seq > sequence : seq == sequence + 1);
    RecordingChunk asWritten = c;
    asWritten.firstFrame = written;
    std::uint8_t head[kChunkHeaderSize];
    EncodeChunkHeader(head, asWritten, std::uint32_t(seq), data + c.payloadOffset, payload);
    // Reserved bytes are zero in what the writer makes; anything else fails the CRC or the check.
    FUZZ_CHECK(std::memcmp(head, data + at, kChunkHeaderSize) == 0);
    sequence = seq;
    skipping = false;
    frames += c.frameCount;
    written += c.frameCount;
    at = std::size_t(c.payloadOffset) + payload;
  }
  FUZZ_CHECK(!skipping);
  FUZZ_CHECK(at == s.goodBytes);
  FUZZ_CHECK(frames == s.frames);
  FUZZ_CHECK(s.damaged == (s.lostBytes > 0 || s.headerDamaged || s.pairingDamaged || skipped));
  FUZZ_CHECK(s.closedCleanly == (!s.chunks.empty() && s.chunks.back().kind == ChunkKind::kEnd));
  return 0;
}
