#pragma once
// Writes a recording the way a run does (RecordingWriter), from frames given in full: for
// tests that open recordings.
#include <QString>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "files/RecordingWriter.h"

namespace testing_support {

struct RecordedGap {
  std::size_t beforeFrame;  // the gap comes before this frame
  std::uint64_t skipX;      // X moves on by this much more than one
};

// Frames at X = 0, 1, ... but for the gaps; delivered in pieces of varying size. False when the
// writer failed.
inline bool WriteRecording(const QString& path, const std::vector<SampleFrame>& frames,
                           const std::vector<RecordedGap>& gaps = {}, RecordingHeader header = {}) {
  RecordingWriter w(std::size_t{1} << 22);
  if (!w.Open(path, header, nullptr)) return false;
  std::uint64_t x = 0;
  std::size_t k = 0, g = 0, size = 1;
  while (k < frames.size()) {
    if (g < gaps.size() && gaps[g].beforeFrame == k) {
      x += gaps[g].skipX;
      w.OnGap(x, 1500);
      ++g;
    }
    std::size_t n = std::min(size, frames.size() - k);
    if (g < gaps.size() && gaps[g].beforeFrame > k) n = std::min(n, gaps[g].beforeFrame - k);
    w.TakeFrames(x, frames.data() + k, n);
    x += n;
    k += n;
    size = size * 7 % 4099 + 1;
  }
  return w.Close();
}

// n frames of noise with a slow wave under it, from a seed.
inline std::vector<SampleFrame> NoisyFrames(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  std::vector<SampleFrame> frames(n);
  for (std::size_t k = 0; k < n; ++k)
    for (int c = 0; c < 4; ++c)
      frames[k][c] = std::int16_t(int((k / 997) % 20) * 1000 * (c + 1) / 4 - 10000 + noise(rng));
  return frames;
}

}  // namespace testing_support
