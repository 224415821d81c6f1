// The recorder's captures around triggers, fed frames as the session hands them over: exactly N
// frames with the trigger at its pre-trigger index, none before the run holds the pre-trigger
// part, none while a capture is being collected, K at most.
#include <gtest/gtest.h>

#include <vector>

#include "recorder/TriggerCapture.h"

namespace {

struct Case {
  const char* what;
  int pre;
  std::uint64_t n;
  int captures;
  std::vector<std::size_t> pulses;        // frames at which channel 2 goes to 100 for one frame
  std::vector<std::uint64_t> triggers;    // the captures' trigger frames
};

TEST(TriggerCapture, HoldsNFramesAroundEachTriggerTaken) {
  const std::vector<Case> cases = {
      {"pre 10 %, one capture", 10, 50, 1, {30, 200}, {30}},
      {"too early for the pre-trigger part", 50, 100, 2, {20, 70, 300}, {70, 300}},
      {"none while collecting", 0, 100, 3, {10, 60, 109, 111, 400}, {10, 111, 400}},
      {"K at most", 20, 10, 2, {5, 50, 90, 130}, {5, 50}},
      {"100 %: the trigger the last frame", 100, 20, 1, {10, 40}, {40}},
      {"a capture ending with the run is not finished", 10, 100, 2, {100, 950}, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TriggerCaptureSettings s;
    s.trigger.channel = 1;
    s.trigger.level = 50;
    s.trigger.prePercent = c.pre;
    s.trigger.captureLength = c.n;
    s.captures = c.captures;
    TriggerCapture cap(s);
    std::vector<SampleFrame> frames(1000);
    for (std::size_t k = 0; k < frames.size(); ++k) frames[k] = {std::int16_t(k), 0, std::int16_t(-k), 7};
    for (std::size_t k : c.pulses) frames[k][1] = 100;
    // Deliveries of varying size, as a port's reads come; X moved on by a gap after frame 500.
    std::vector<TriggeredCapture> got;
    for (std::size_t k = 0, size = 1; k < frames.size(); size = size * 3 % 37 + 1) {
      std::size_t m = std::min(size, frames.size() - k);
      if (k < 500) m = std::min(m, 500 - k);  // the gap: a delivery of its own after it
      cap.TakeFrames(k < 500 ? k : k + 1000, frames.data() + k, m);
      for (auto& t : cap.TakeFinished()) got.push_back(std::move(t));
      k += m;
    }
    EXPECT_EQ(cap.received(), 1000u);
    ASSERT_EQ(got.size(), c.triggers.size());
    const std::uint64_t pre = plot::PreTriggerSamples(c.n, c.pre);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].triggerIndex, c.triggers[i]);
      EXPECT_EQ(got[i].triggerX, c.triggers[i] < 500 ? c.triggers[i] : c.triggers[i] + 1000);
      for (const auto& column : got[i].columns) ASSERT_EQ(column.size(), c.n);
      for (std::uint64_t j = 0; j < c.n; ++j) {
        const std::uint64_t k = c.triggers[i] - pre + j;
        EXPECT_EQ(got[i].columns[0][j], std::int16_t(k)) << j;
        EXPECT_EQ(got[i].columns[2][j], std::int16_t(-std::int16_t(k))) << j;
      }
      EXPECT_EQ(got[i].columns[1][pre], 100);
    }
  }
}

}  // namespace
