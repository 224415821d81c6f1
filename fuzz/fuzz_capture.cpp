// The capture file reader on any bytes: nothing read out of bounds, nothing allocated from an
// unchecked count, and what it accepts writes back to the same bytes.
#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "FuzzCommon.h"
#include "files/CaptureFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CaptureReadResult r = ParseCaptureBytes(data, size);
  if (r.error != CaptureError::kNone) return 0;

  FUZZ_CHECK(size >= 132 && (size - 132) % 8 == 0);
  FUZZ_CHECK(qFromLittleEndian<std::uint32_t>(data) == size);
  const std::size_t n = (size - 132) / 8;
  std::size_t at = 4;
  for (int ch = 0; ch < 4; ++ch) {
    const ChannelHeader& h = r.capture.headers[ch];
    const auto& samples = r.capture.samples[ch];
    FUZZ_CHECK(samples.size() == n);
    // The title slot is kept as read, except that one without a zero byte is cut at 19.
    const bool terminated = std::memchr(data + at, 0, 20) != nullptr;
    FUZZ_CHECK(std::memcmp(h.title.data(), data + at, terminated ? 20 : 19) == 0);
    FUZZ_CHECK(h.title[19] == (terminated ? char(data[at + 19]) : '\0'));
    FUZZ_CHECK(h.address == qFromLittleEndian<std::uint32_t>(data + at + 20));
    FUZZ_CHECK(std::uint32_t(h.enabled) == qFromLittleEndian<std::uint32_t>(data + at + 24));
    FUZZ_CHECK(qFromLittleEndian<std::uint32_t>(data + at + 28) == n);
    for (std::size_t i = 0; i < n; ++i)
      FUZZ_CHECK(samples[i] == qFromLittleEndian<std::int16_t>(data + at + 32 + 2 * i));
    at += 32 + 2 * n;
  }
  FUZZ_CHECK(at == size);
  (void)TitleFromSlot(r.capture.headers[0].title);
  return 0;
}
