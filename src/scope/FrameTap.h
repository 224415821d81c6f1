#pragma once
// A second consumer of a run's frames beside the chart's store (a recording): it sees every
// frame as decoded, on the reader thread, and must never block it.
#include <cstddef>
#include <cstdint>

#include "scope/Protocol.h"

class FrameTap {
 public:
  virtual ~FrameTap() = default;
  // n frames at X = firstX, firstX + 1, ...
  virtual void OnFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) = 0;
  // The device was away for `millis` (0: not known); the next frame has X = nextX.
  virtual void OnGap(std::uint64_t nextX, std::uint32_t millis) = 0;
};
