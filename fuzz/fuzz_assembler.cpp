// ScopeFrameAssembler on any byte stream. Every frame it yields must be the ten bytes just
// before the byte that yielded it, re-encode to exactly those bytes and pass the CRC; the block
// path must yield the same frames as the byte path whatever the split into reads.
#include <vector>

#include "FuzzCommon.h"
#include "scope/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the read sizes; the rest is the stream.
  std::uint32_t seed = data[0] * 2654435761u + 1;
  const std::uint8_t* stream = data + 1;
  const std::size_t n = size - 1;

  ScopeFrameAssembler single;
  std::vector<SampleFrame> expected;
  for (std::size_t i = 0; i < n; ++i) {
    SampleFrame f{};
    if (!single.PushByte(stream[i], f)) continue;
    FUZZ_CHECK(i >= kFrameSize);
    const auto bytes = EncodeSampleFrame(f);
    for (std::size_t k = 0; k < kFrameSize; ++k) FUZZ_CHECK(bytes[k] == stream[i - kFrameSize + k]);
    FUZZ_CHECK(Crc16(bytes.data(), 8) == std::uint16_t(bytes[8] | (bytes[9] << 8)));
    expected.push_back(f);
  }
  FUZZ_CHECK(n == 0 ? single.fill() == 0 : single.fill() >= 1 && single.fill() <= kFrameSize);

  ScopeFrameAssembler blocks;
  std::vector<SampleFrame> got;
  std::size_t at = 0;
  while (at < n) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed >> 16) % 64;
    if (chunk > n - at) chunk = n - at;
    std::vector<SampleFrame> out(chunk / kFrameSize + 1);
    const std::size_t k = blocks.PushBytes(stream + at, chunk, out.data());
    FUZZ_CHECK(k <= out.size());
    got.insert(got.end(), out.begin(), out.begin() + long(k));
    FUZZ_CHECK(blocks.fill() <= kFrameSize);
    at += chunk;
  }
  FUZZ_CHECK(got == expected);
  FUZZ_CHECK(blocks.fill() == single.fill());
  return 0;
}
