// The trigger on a run's store: when a capture is made (only once its last sample is in), what
// it holds, and what each mode makes of the triggers that follow.
#include <gtest/gtest.h>

#include <vector>

#include "plot/CaptureData.h"
#include "plot/SampleStore.h"
#include "window/TriggerWatch.h"

namespace {

using Mode = TriggerSetup::Mode;

// A store fed as a run feeds it: channel 0 a pulse source, channel 1 the running index.
class FedRun {
 public:
  FedRun() : store_(100000) { store_.FillZeros(1000); }
  // n frames from the next X on, channel 0 high (1000) at the given X.
  void Frames(std::size_t n, const std::vector<double>& highAt = {}) {
    std::vector<plot::SampleStore::Frame> frames(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = next_ + double(i);
      const bool high = std::find(highAt.begin(), highAt.end(), x) != highAt.end();
      frames[i] = {std::int16_t(high ? 1000 : 0), std::int16_t(int(x) & 0x7fff), 0, 0};
    }
    store_.AppendFrames(next_, frames.data(), n);
    next_ += double(n);
  }
  void Skip(double x) { next_ += x; }  // a gap: time kept, no samples
  double next() const { return next_; }
  const plot::SampleStore& store() const { return store_; }

 private:
  plot::SampleStore store_;
  double next_ = 1000;
};

TriggerSetup WithMode(Mode mode, std::uint64_t length = 100, int pre = 20) {
  TriggerSetup s;
  s.mode = mode;
  s.rule.level = 500;
  s.rule.prePercent = pre;
  s.rule.captureLength = length;
  return s;
}

TEST(TriggerWatch, ACaptureIsMadeOnceItsLastSampleIsInAndHoldsTheSamplesAroundTheTrigger) {
  FedRun run;
  TriggerWatch watch;
  watch.Set(WithMode(Mode::kNormal), 50000, false);
  EXPECT_EQ(watch.Poll(run.store(), 0).kind, TriggerStep::Kind::kNothing);  // armed from here on
  run.Frames(200, {1150});
  // 20 before the trigger at 1150, 80 from it: the last is 1229, not in yet.
  EXPECT_EQ(watch.Poll(run.store(), 10).kind, TriggerStep::Kind::kNothing);
  run.Frames(29);
  EXPECT_EQ(watch.Poll(run.store(), 20).kind, TriggerStep::Kind::kNothing);
  run.Frames(1);
  const TriggerStep step = watch.Poll(run.store(), 30);
  ASSERT_EQ(step.kind, TriggerStep::Kind::kCapture);
  const plot::CaptureData& c = *step.capture;
  EXPECT_EQ(c.Count(), 100u);
  EXPECT_EQ(c.TriggerOffset(), 20u);
  EXPECT_EQ(c.TriggerX(), 1150);
  EXPECT_EQ(c.FirstX(), -20);
  // X counts from the trigger; the samples are the run's.
  const plot::ShownTrace& index = c.Trace(1);
  for (std::uint64_t k = 0; k < c.Count(); ++k) {
    EXPECT_EQ(index.X(k), double(k) - 20);
    EXPECT_EQ(index.Y(k), double(1130 + k));
  }
  EXPECT_EQ(c.Trace(0).YAt(0), 1000);
  EXPECT_EQ(c.Trace(0).YRange(0, c.Count()).hi, 1000);
  EXPECT_FALSE(c.Grows());
}

TEST(TriggerWatch, SamplesBeforeArmingAndTheLeadInNeverTrigger) {
  FedRun run;
  run.Frames(100, {1050});
  TriggerWatch watch;
  watch.Set(WithMode(Mode::kNormal, 10, 0), 50000, false);
  run.Frames(100);
  watch.Poll(run.store(), 0);
  run.Frames(100);
  EXPECT_EQ(watch.Poll(run.store(), 10).kind, TriggerStep::Kind::kNothing);
  EXPECT_EQ(watch.Captures(), 0u);
}

// Which triggers make captures, mode by mode, with several in one look and one within a capture
// under way.
TEST(TriggerWatch, ModesTakeTheirTriggers) {
  struct Case {
    Mode mode;
    std::vector<double> pulses;
    std::vector<double> shown;  // trigger X of each capture shown, look by look
  };
  const Case cases[] = {
      // Normal: every trigger that does not fall in the capture before; a look shows the newest.
      {Mode::kNormal, {1100, 1150, 1300}, {1300}},
      {Mode::kAuto, {1100, 1150, 1300}, {1300}},
      // Single: the first, and nothing more until re-armed.
      {Mode::kSingle, {1100, 1150, 1300}, {1100}},
  };
  for (const Case& c : cases) {
    FedRun run;
    TriggerWatch watch;
    watch.Set(WithMode(c.mode), 50000, false);
    watch.Poll(run.store(), 0);
    run.Frames(1000, c.pulses);
    const TriggerStep step = watch.Poll(run.store(), 10);
    ASSERT_EQ(step.kind, TriggerStep::Kind::kCapture) << int(c.mode);
    EXPECT_EQ(step.capture->TriggerX(), c.shown.back()) << int(c.mode);
    // 1150 lies within the capture of 1100 (1080 .. 1179): no capture of its own.
    EXPECT_EQ(watch.Captures(), c.mode == Mode::kSingle ? 1u : 2u) << int(c.mode);
  }
}

TEST(TriggerWatch, SingleHoldsUntilArmedAndAutoRollsOnWithoutATrigger) {
  FedRun run;
  TriggerWatch single;
  single.Set(WithMode(Mode::kSingle), 50000, false);
  single.Poll(run.store(), 0);
  run.Frames(500, {1100});
  ASSERT_EQ(single.Poll(run.store(), 10).kind, TriggerStep::Kind::kCapture);
  EXPECT_FALSE(single.Armed());
  run.Frames(500, {1600});
  EXPECT_EQ(single.Poll(run.store(), 5000).kind, TriggerStep::Kind::kNothing) << "held, however long";
  single.Arm();
  EXPECT_TRUE(single.Armed());
  run.Frames(500, {2100});
  const TriggerStep again = single.Poll(run.store(), 5010);
  ASSERT_EQ(again.kind, TriggerStep::Kind::kCapture);
  EXPECT_EQ(again.capture->TriggerX(), 2100) << "the trigger after arming, not one missed before";

  FedRun live;
  TriggerWatch autoMode;
  autoMode.Set(WithMode(Mode::kAuto), 50000, false);
  autoMode.Poll(live.store(), 0);
  live.Frames(500, {1100});
  ASSERT_EQ(autoMode.Poll(live.store(), 10).kind, TriggerStep::Kind::kCapture);
  live.Frames(500);
  EXPECT_EQ(autoMode.Poll(live.store(), 10 + kAutoRollMs - 1).kind, TriggerStep::Kind::kNothing);
  EXPECT_EQ(autoMode.Poll(live.store(), 10 + kAutoRollMs).kind, TriggerStep::Kind::kLive);
  EXPECT_EQ(autoMode.Poll(live.store(), 20 + kAutoRollMs).kind, TriggerStep::Kind::kNothing);
}

// An unsigned channel reads its words 0 .. 65535, and a run that kept time across a gap keeps
// the edge it had armed before it.
TEST(TriggerWatch, UnsignedWordsAndGaps) {
  TriggerWatch watch;
  TriggerSetup s = WithMode(Mode::kNormal, 10, 0);
  s.rule.level = 40000;  // -25536 as a signed word: every sample of 0 would be above it
  watch.Set(s, 50000, true);
  std::vector<plot::SampleStore::Frame> f(50, {0, 0, 0, 0});
  f[20][0] = std::int16_t(-20000);  // 45536 unsigned
  plot::SampleStore store(1000);
  store.AppendFrames(0, f.data(), 1);
  watch.Poll(store, 0);
  store.AppendFrames(1, f.data() + 1, 49);
  const TriggerStep step = watch.Poll(store, 10);
  ASSERT_EQ(step.kind, TriggerStep::Kind::kCapture);
  EXPECT_EQ(step.capture->TriggerX(), 20);

  FedRun run;
  TriggerWatch gap;
  gap.Set(WithMode(Mode::kNormal, 10, 0), 50000, false);
  gap.Poll(run.store(), 0);
  run.Frames(10);  // low: the rising edge armed
  run.Skip(5000);
  const double after = run.next();
  run.Frames(20, {after});
  const TriggerStep over = gap.Poll(run.store(), 10);
  ASSERT_EQ(over.kind, TriggerStep::Kind::kCapture);
  EXPECT_EQ(over.capture->TriggerX(), after);
}

}  // namespace
