/*
 * Forwards a run's frames and gaps to the sample store, turning each running sample index into the
 * store's X as a double; the store is only referenced, so it must outlive this object.
 */
#pragma once
// The chart's sample store as a consumer of a run's frames.
#include "plot/SampleStore.h"
#include "scope/FrameConsumer.h"

class StoreConsumer : public FrameConsumer {
 public:
  explicit StoreConsumer(plot::SampleStore& store) : store_(store) {}
  bool TryTakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) override {
    return store_.TryAppendFrames(double(firstX), frames, n);
  }
  void TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) override {
    store_.AppendFrames(double(firstX), frames, n);
  }
  void OnGap(std::uint64_t nextX, std::uint32_t) override { store_.MarkGap(double(nextX)); }

 private:
  plot::SampleStore& store_;
};
