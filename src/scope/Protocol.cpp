#include "scope/Protocol.h"

#include <cstring>

namespace {

// The bitwise CRC step folded into a table of 256 entries at compile time: the same values as
// the MPU's loop, eight times fewer steps on the receive path.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = std::uint16_t(i);
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? std::uint16_t((crc >> 1) ^ 0xA001u) : std::uint16_t(crc >> 1);
    t[i] = crc;
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

inline std::uint16_t CrcOf8(const std::uint8_t* p) {
  std::uint16_t crc = 0xFFFF;
  for (int i = 0; i < 8; ++i) crc = std::uint16_t((crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFFu]);
  return crc;
}

// Ten bytes at p form a frame when the first eight match the CRC in the last two, low byte first.
inline bool IsFrame(const std::uint8_t* p) {
  return CrcOf8(p) == std::uint16_t(p[8] | (p[9] << 8));
}

inline void Decode(const std::uint8_t* p, SampleFrame& frame) {
  for (int k = 0; k < kChannels; ++k) frame[k] = std::int16_t(std::uint16_t(p[2 * k] | (p[2 * k + 1] << 8)));
}

}  // namespace

std::uint16_t Crc16(const std::uint8_t* bytes, std::uint8_t count) {
  std::uint16_t crc = 0xFFFF;
  for (unsigned i = 0; i < count; ++i) crc = std::uint16_t((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFFu]);
  return crc;
}

ScopeRequest BuildScopeRequest(const std::array<std::uint32_t, kChannels>& addresses,
                               const std::array<bool, kChannels>& enabled) {
  ScopeRequest r{};
  for (int ch = 0; ch < kChannels; ++ch) {
    const std::uint32_t a = enabled[ch] ? addresses[ch] : 0;
    for (int b = 0; b < 4; ++b) r[4 * ch + b] = std::uint8_t(a >> (8 * b));
  }
  const std::uint16_t crc = Crc16(r.data(), 16);
  r[16] = std::uint8_t(crc & 0xFF);
  r[17] = std::uint8_t(crc >> 8);
  return r;
}

std::array<std::uint8_t, kFrameSize> EncodeSampleFrame(const SampleFrame& samples) {
  std::array<std::uint8_t, kFrameSize> f{};
  for (int k = 0; k < kChannels; ++k) {
    const auto v = std::uint16_t(samples[k]);
    f[2 * k] = std::uint8_t(v & 0xFF);
    f[2 * k + 1] = std::uint8_t(v >> 8);
  }
  const std::uint16_t crc = Crc16(f.data(), 8);
  f[8] = std::uint8_t(crc & 0xFF);
  f[9] = std::uint8_t(crc >> 8);
  return f;
}

bool ScopeFrameAssembler::PushByte(std::uint8_t b, SampleFrame& frame) {
  bool yielded = false;
  // The full window is tested before the new byte is stored, so a frame is recognised on the
  // byte after it.
  if (fill_ == kFrameSize) {
    if (IsFrame(window_.data())) {
      Decode(window_.data(), frame);
      yielded = true;
      fill_ = 0;
      inSync_ = true;
      leading_ = false;
    } else {
      Slide();
      std::memmove(window_.data(), window_.data() + 1, kFrameSize - 1);
      fill_ = kFrameSize - 1;
    }
  }
  window_[fill_++] = b;
  return yielded;
}

// The same rule as PushByte, run over the stream in place: a candidate at position p is tested
// once a byte follows it; a match moves p past the frame, a mismatch by one byte. Only the
// bytes left over go back into the window.
std::size_t ScopeFrameAssembler::PushBytes(const std::uint8_t* bytes, std::size_t n, SampleFrame* out) {
  if (n == 0) return 0;
  std::size_t frames = 0;
  // Head: the window's bytes followed by up to ten new ones, so that candidates that start in
  // the window can be tested.
  std::uint8_t head[2 * kFrameSize];
  const std::size_t fill = fill_;
  const std::size_t headNew = n < kFrameSize ? n : kFrameSize;
  std::memcpy(head, window_.data(), fill);
  std::memcpy(head + fill, bytes, headNew);
  const std::size_t total = fill + n;  // length of the virtual stream window + bytes
  std::size_t p = 0;
  while (p < fill && p + kFrameSize < total) {
    if (IsFrame(head + p)) {
      Decode(head + p, out[frames++]);
      p += kFrameSize;
      inSync_ = true;
      leading_ = false;
    } else {
      Slide();
      ++p;
    }
  }
  if (p < fill) {
    // Not enough new bytes to move past the old window: everything left fits in the head.
    const std::size_t left = total - p;
    std::memmove(window_.data(), head + p, left);
    fill_ = std::uint8_t(left);
    return frames;
  }
  std::size_t q = p - fill;  // now in the new bytes alone
  while (q + kFrameSize < n) {
    if (IsFrame(bytes + q)) {
      Decode(bytes + q, out[frames++]);
      q += kFrameSize;
      inSync_ = true;
      leading_ = false;
    } else {
      Slide();
      ++q;
    }
  }
  const std::size_t left = n - q;
  std::memcpy(window_.data(), bytes + q, left);
  fill_ = std::uint8_t(left);
  return frames;
}
