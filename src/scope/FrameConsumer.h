#pragma once
// Where a run's decoded frames go: the chart's store, a recording being written, the recorder's
// columns. The session hands every consumer every frame, once and in order, at its X, on the
// reader thread (at Stop, on the thread that stops).
#include <cstddef>
#include <cstdint>

#include "scope/Protocol.h"

class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  // Takes n frames at X = firstX, firstX + 1, ... without waiting. A consumer that can be busy
  // (the store, while a repaint reads it) returns false and takes none: the session keeps them
  // and offers them again with its next delivery, so that the reader never waits for it.
  virtual bool TryTakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) {
    TakeFrames(firstX, frames, n);
    return true;
  }
  // The same, waiting for a busy consumer: at Stop, and when the session can keep no more. A
  // consumer that never waits (a recording) implements this alone.
  virtual void TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) = 0;
  // The device was away for `millis` (0: not known); the next frame has X = nextX.
  virtual void OnGap(std::uint64_t /*nextX*/, std::uint32_t /*millis*/) {}
};
