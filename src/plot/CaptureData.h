#pragma once
// A triggered capture held in memory: the same stretch of each of the four channels, copied out
// of the live store once its last sample had arrived, shown in the store's place while the run
// goes on underneath. X counts samples from the trigger sample, which sits at X = 0, so that
// every reader (labels, cursor, files) sees times relative to it without knowing it is a capture.
// The computed traces shown with the run are copied with it, value for value (a low-pass keeps
// what the run's frames before the capture left). It never changes once made: readers hold nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "plot/ComputedTrace.h"
#include "plot/SampleStore.h"

namespace plot {

class CaptureData final : public ShownData {
 public:
  // channels[c] holds `count` words each; the trigger is sample `triggerOffset` of them.
  // `triggerX` is where the trigger sample stood in the run (the store's X). `computed`: the
  // values of each computed trace over the same samples (its last value is the last sample's).
  CaptureData(const std::array<std::vector<std::int16_t>, kChannels>& channels, std::uint32_t triggerOffset,
              double triggerX, const std::vector<std::vector<double>>& computed = {});

  const ShownTrace& Trace(int channel) const override { return traces_[std::size_t(channel)]; }
  std::unique_lock<std::mutex> Hold() const override { return {}; }
  std::vector<double> Gaps() const override { return {}; }
  std::uint64_t Version() const override { return 1; }
  std::uint64_t Replacements() const override { return 0; }
  bool Grows() const override { return false; }
  int ComputedCount() const override { return int(computed_.size()); }
  const ShownTrace* Computed(int i) const override {
    return i >= 0 && i < ComputedCount() ? computed_[std::size_t(i)].get() : nullptr;
  }

  std::uint32_t Count() const { return rings_[0].Count(); }
  std::uint32_t TriggerOffset() const { return triggerOffset_; }
  double TriggerX() const { return triggerX_; }
  // X of the first and last samples held (the first is minus the pre-trigger samples).
  double FirstX() const { return -double(triggerOffset_); }
  double LastX() const { return FirstX() + double(Count()) - 1; }

 private:
  std::array<SampleRing, kChannels> rings_;
  const std::array<RingTrace, kChannels> traces_{RingTrace(rings_[0]), RingTrace(rings_[1]), RingTrace(rings_[2]),
                                                 RingTrace(rings_[3])};
  std::vector<std::unique_ptr<ComputedTrace>> computed_;
  std::uint32_t triggerOffset_;
  double triggerX_;
};

}  // namespace plot
