#pragma once
// The scope's wire protocol: the 18-byte request (PC to MPU), the 10-byte sample frame
// (MPU to PC), both protected by CRC-16/MODBUS sent low byte first.
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kRequestSize = 18;
inline constexpr std::size_t kFrameSize = 10;
inline constexpr int kChannels = 4;

// CRC-16/MODBUS: start 0xFFFF, reflected polynomial 0xA001, no final xor. The count is
// 8-bit, as on the MPU, so one call covers at most 255 bytes.
std::uint16_t Crc16(const std::uint8_t* bytes, std::uint8_t count);

using ScopeRequest = std::array<std::uint8_t, kRequestSize>;
using SampleFrame = std::array<std::int16_t, kChannels>;  // channel 1 first

// The request for four addresses; a channel that is off sends address 0.
ScopeRequest BuildScopeRequest(const std::array<std::uint32_t, kChannels>& addresses,
                               const std::array<bool, kChannels>& enabled);
// The 10 bytes the MPU sends for four samples.
std::array<std::uint8_t, kFrameSize> EncodeSampleFrame(const SampleFrame& samples);

// Finds frames in the byte stream by their CRC alone. A frame is recognised when the byte
// after its tenth arrives: the window is tested before the new byte is stored.
class ScopeFrameAssembler {
 public:
  // Empties the window (the counters below go on).
  void Reset() {
    fill_ = 0;
    inSync_ = false;
  }
  // A new stream begins (the input was purged): it may start in the middle of a frame, and the
  // bytes passed over until its first frame are not the line's fault, so they are not counted
  // as skipped.
  void Resynchronise() {
    Reset();
    leading_ = true;
  }
  // Feeds one byte; returns true and fills `frame` when the ten bytes before it formed a frame.
  bool PushByte(std::uint8_t b, SampleFrame& frame);
  // Feeds a block; appends every recognised frame to `out` (room for at least n/10 + 1
  // frames) and returns how many it appended.
  std::size_t PushBytes(const std::uint8_t* bytes, std::size_t n, SampleFrame* out);
  std::uint8_t fill() const { return fill_; }

  // The line's health since the assembler was made: bytes passed over while looking for a frame,
  // and frames rejected by their CRC (ten bytes where, right after a good frame, the next one
  // was due and did not check).
  std::uint64_t bytesSkipped() const { return skipped_; }
  std::uint64_t framesRejected() const { return rejected_; }

 private:
  void Slide() {
    if (leading_) return;
    ++skipped_;
    if (inSync_) {
      ++rejected_;
      inSync_ = false;
    }
  }
  std::array<std::uint8_t, kFrameSize> window_{};
  std::uint8_t fill_ = 0;
  bool inSync_ = false;
  bool leading_ = false;  // since Resynchronise, no frame found yet
  std::uint64_t skipped_ = 0;
  std::uint64_t rejected_ = 0;
};
