#pragma once
// Captures around triggers for the headless recorder: takes every frame of a run, keeps the last
// pre-trigger frames, and on a trigger (the rule of plot/Trigger.h on one channel) collects a
// capture of exactly N frames with the trigger sample at floor(N * pre / 100). Frames come on the
// session's reader thread; the recorder's thread takes the finished captures.
//
// A trigger counts only once the run has delivered the frames that go before it, and none while
// a capture is being collected (the next capture's pre-trigger part may overlap the last one).
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "plot/Trigger.h"
#include "scope/FrameConsumer.h"

struct TriggerCaptureSettings {
  plot::TriggerSettings trigger;  // channel, edge, level and hysteresis; captureLength N >= 1
  // The channel's value, in which level and hysteresis are given: gain * word + offset.
  double gain = 1;
  double offset = 0;
  int captures = 1;  // stop taking triggers after this many
};

struct TriggeredCapture {
  std::uint64_t triggerIndex = 0;  // the trigger sample's index in the run (0: its first frame)
  std::uint64_t triggerX = 0;      // its X (the index moved on by the time a gap lost)
  std::array<std::vector<std::int16_t>, 4> columns;  // N frames, one vector per channel
};

class TriggerCapture : public FrameConsumer {
 public:
  explicit TriggerCapture(const TriggerCaptureSettings& s);

  void TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) override;

  // Frames received in the run.
  std::uint64_t received() const;
  // Captures started (finished or being collected).
  int started() const;
  // The captures finished since the last call, in order.
  std::vector<TriggeredCapture> TakeFinished();

 private:
  // Frame k of the run, at X = x.
  void Take(std::uint64_t k, std::uint64_t x, const SampleFrame& f, bool fires);

  const TriggerCaptureSettings s_;
  const std::uint64_t pre_;  // frames before the trigger sample in a capture
  plot::EdgeFinder finder_;
  mutable std::mutex mu_;
  std::uint64_t received_ = 0;
  int started_ = 0;
  std::vector<SampleFrame> history_;  // the last pre_ frames, a ring
  std::size_t historyAt_ = 0;         // where the next frame goes
  bool collecting_ = false;
  TriggeredCapture current_;
  std::vector<TriggeredCapture> finished_;
  std::vector<std::uint64_t> hits_;
  std::vector<double> values_;
};
