// Computed traces: values from frames kept with summaries that agree with the values, NaN and
// infinities left out, X taken from the frames' own trace; derived channels' expressions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "plot/ComputedTrace.h"
#include "plot/ExpressionFormula.h"
#include "plot/HelperThread.h"
#include "plot/SampleStore.h"

namespace plot {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

MinMax Brute(const ComputedTrace& t, ShownTrace::Index b, ShownTrace::Index e) {
  MinMax r = MinMax::Empty();
  for (auto k = b; k < e; ++k) r.Add(t.Value(k));
  return r;
}

std::unique_ptr<TraceFormula> Sum() {
  return std::make_unique<FrameFormula>([](const RawWords& w) { return double(w[0]) + w[1]; });
}

// Summaries read across the ring's wrap, at every level the drawing can pick, equal a walk over
// the values; NaN and infinities stored as no value and left out.
TEST(ComputedTrace, SummariesAgreeWithValuesAcrossTheWrap) {
  const std::uint32_t cap = 20000;
  ComputedTrace t(cap, Sum());
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> v(-1000, 1000);
  std::vector<double> values(cap * 2 + 1234);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 97 == 0 ? kNaN : i % 89 == 0 ? -kInf : v(rng);
  t.AppendValues(values.data(), values.size());
  ASSERT_EQ(t.Count(), cap);
  EXPECT_EQ(t.Value(0), values[values.size() - cap]);
  for (int trial = 0; trial < 200; ++trial) {
    auto b = std::uniform_int_distribution<std::uint32_t>(0, cap)(rng);
    auto e = std::uniform_int_distribution<std::uint32_t>(0, cap)(rng);
    if (b > e) std::swap(b, e);
    const MinMax want = Brute(t, b, e), got = t.YRange(b, e);
    EXPECT_EQ(got.lo, want.lo);
    EXPECT_EQ(got.hi, want.hi);
    for (int level = 0; level <= t.LevelForColumns(1e9); ++level) {
      const auto ab = t.AlignDown(b, level), ae = t.AlignDown(e, level);
      const MinMax wa = Brute(t, ab, ae), ga = t.YRangeAligned(ab, ae, level);
      EXPECT_EQ(ga.lo, wa.lo);
      EXPECT_EQ(ga.hi, wa.hi);
    }
  }
  for (std::uint32_t k = 0; k < cap; ++k) EXPECT_FALSE(std::isinf(t.Value(k)));
}

TEST(ComputedTrace, OnlyNoValueGivesAnEmptyRange) {
  ComputedTrace t(100, Sum());
  const double v[] = {kNaN, kInf, -kInf, kNaN};
  t.AppendValues(v, 4);
  EXPECT_FALSE(t.YRange(0, 4).Valid());
  EXPECT_TRUE(std::isnan(t.YAt(1.5)));
}

// Live: a computed trace appended with the store's frames shares their X, also after X jumped
// and after the ring dropped its oldest; recomputing from the store gives the same values.
TEST(ComputedTrace, FollowsTheStoreFramesAndRecomputesTheSame) {
  SampleStore store(1000);
  ComputedTrace live(1000, Sum());
  live.SetXSource(&store.Trace(0));
  std::vector<SampleStore::Frame> frames(700);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {std::int16_t(i), std::int16_t(-3 * int(i)), 5, 0};
  store.AppendFrames(0, frames.data(), frames.size());
  live.AppendFrames(frames.data(), frames.size());
  store.AppendFrames(900, frames.data(), frames.size());  // a gap: X jumps from 699 to 900
  live.AppendFrames(frames.data(), frames.size());

  const auto lock = store.Hold();
  ASSERT_EQ(live.Count(), store.Trace(0).Count());
  for (ShownTrace::Index k = 0; k < live.Count(); k += 37) {
    EXPECT_EQ(live.X(k), store.Trace(0).X(k));
    EXPECT_EQ(live.Y(k), store.Trace(0).Y(k) + store.Trace(1).Y(k));
  }
  EXPECT_EQ(live.LowerBoundX(900), store.Trace(0).LowerBoundX(900));
  EXPECT_EQ(live.YAt(905), 5 - 15);

  ComputedTrace again(1000, Sum());
  ASSERT_TRUE(again.Recompute(store));
  ASSERT_EQ(again.Count(), live.Count());
  for (ShownTrace::Index k = 0; k < live.Count(); ++k) ASSERT_EQ(again.Y(k), live.Y(k));
  EXPECT_EQ(again.X(again.Count() - 1), 900 + 699);
  EXPECT_FALSE(again.Recompute(store, [] { return true; }));
  EXPECT_EQ(again.Count(), 0u);
}

ExpressionFormula::Scalings Identity() { return {}; }

double Eval(const QString& text, RawWords w, const ExpressionFormula::Scalings& s = Identity()) {
  ExpressionFormula f(text, s);
  double out = 0;
  f.Evaluate(&w, 1, &out);
  return out;
}

TEST(ExpressionFormula, ComputesOverTheChannelsInTheirUnits) {
  EXPECT_EQ(Eval("ch1*ch2", {3, -4, 0, 0}), -12);
  EXPECT_EQ(Eval("ch1-ch2", {3, -4, 0, 0}), 7);
  EXPECT_DOUBLE_EQ(Eval("atan2(ch2,ch1)", {0, 5, 0, 0}), M_PI / 2);
  EXPECT_EQ(Eval("bit(ch3,5)", {0, 0, 0x20, 0}), 1);
  EXPECT_EQ(Eval("bit(ch3,5)", {0, 0, 0x1f, 0}), 0);
  EXPECT_EQ(Eval("bit(ch3,15)", {0, 0, -32768, 0}), 1);  // the sign bit of a signed word
  EXPECT_EQ(Eval("abs(ch1)+min(ch2,ch3)+max(ch2,ch4)", {-2, 1, 7, 9}), 2 + 1 + 9);
  EXPECT_TRUE(std::isnan(Eval("bit(ch1,40)", {1, 0, 0, 0})));
  EXPECT_TRUE(std::isnan(Eval("ch1*", {1, 0, 0, 0})));  // an invalid text computes nothing

  ExpressionFormula::Scalings s{};
  s[0].form = ChannelScaling::Form::kGainOffset;
  s[0].gain = 0.5;
  s[0].offset = 1;
  s[1].isUnsigned = true;
  EXPECT_EQ(Eval("ch1", {10, 0, 0, 0}, s), 6);
  EXPECT_EQ(Eval("ch2", {0, -1, 0, 0}, s), 65535);
}

// Each lp keeps its own state: a step reaches 1 - 1/e after one time constant; Reset starts over.
TEST(ExpressionFormula, LowPassesKeepTheirOwnState) {
  ExpressionFormula f("lp(ch1, 10) - lp(ch2, 1)", Identity());
  ASSERT_TRUE(f.Valid());
  std::vector<RawWords> frames(11, RawWords{100, 7, 0, 0});
  frames[0] = {0, 7, 0, 0};
  std::vector<double> out(frames.size());
  f.Evaluate(frames.data(), frames.size(), out.data());
  EXPECT_EQ(out[0], 0 - 7);
  EXPECT_NEAR(out[10], 100 * (1 - std::exp(-1.0)) - 7, 1e-9);
  f.Reset();
  f.Evaluate(frames.data() + 5, 1, out.data());
  EXPECT_EQ(out[0], 100 - 7);
}

// Errors point at the character typed, also after an lp (which the parser sees renamed).
TEST(ExpressionFormula, CheckSaysWhere) {
  struct Case {
    const char* text;
    int position;
  } cases[] = {
      {"ch1*", 4}, {"ch5+1", 0}, {"ch1+(ch2", 8}, {"lp(ch1,4)+lp(ch2,3)*)", 20}, {"ch1,ch2", 3}, {"", 0},
  };
  for (const auto& c : cases) {
    const ExpressionCheck r = ExpressionFormula::Check(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.position, c.position) << c.text << ": " << r.message.toStdString();
    EXPECT_FALSE(r.message.isEmpty());
  }
  for (const char* good : {"ch1*ch2", "atan2(ch2,ch1)", "bit(ch3,5)", "lp(ch1, 100)", "max(abs(ch1),ch4)/2"}) {
    EXPECT_TRUE(ExpressionFormula::Check(good).ok) << good;
  }
}

}  // namespace
}  // namespace plot

namespace plot {
namespace {

// The store keeps its computed traces in step: appended with each batch, computed again when the
// samples are replaced or the formula changes, gone when removed.
TEST(ComputedTrace, StoreKeepsThemInStepWithItsSamples) {
  SampleStore store(500);
  std::vector<SampleStore::Frame> frames(800);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {std::int16_t(i), 2, std::int16_t(i % 3), 0};
  store.AppendFrames(0, frames.data(), 100);
  const int sum = store.AddComputed(Sum());  // computed over the 100 held
  store.AppendFrames(100, frames.data() + 100, 700);
  auto check = [&](auto want) {
    const auto lock = store.Hold();
    ASSERT_EQ(store.ComputedCount(), 1);
    const ShownTrace& t = *store.Computed(sum);
    ASSERT_EQ(t.Count(), store.Trace(0).Count());
    for (ShownTrace::Index k = 0; k < t.Count(); ++k) {
      ASSERT_EQ(t.X(k), store.Trace(0).X(k));
      ASSERT_EQ(t.Y(k), want(store.Trace(0).Y(k), store.Trace(1).Y(k), store.Trace(2).Y(k))) << k;
    }
  };
  check([](double a, double b, double) { return a + b; });

  store.SetComputedFormula(sum, std::make_unique<ExpressionFormula>("bit(ch3,1)*ch1", ExpressionFormula::Scalings{}));
  check([](double a, double, double c) { return (int(c) >> 1 & 1) * a; });

  std::vector<std::int16_t> a(300, 4), b(300, -1), c(300, 3), d(300, 0);
  const std::int16_t* const chans[] = {a.data(), b.data(), c.data(), d.data()};
  store.ReplaceAll(chans, 300);
  check([](double a, double, double c) { return (int(c) >> 1 & 1) * a; });

  store.RemoveComputed(sum);
  const auto lock = store.Hold();
  EXPECT_EQ(store.ComputedCount(), 0);
}

}  // namespace
}  // namespace plot

namespace plot {
namespace {

TEST(ComputedTrace, StatisticsLeaveOutPointsWithNoValue) {
  ComputedTrace t(100, Sum());
  const double v[] = {1, kNaN, 3, kInf, -kInf, 5, kNaN, 1e9};
  t.AppendValues(v, 8);
  const ValueStats s = ComputedStats(t, 0, 5);  // points 0 .. 5
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.excluded, 3u);
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.max, 5);
  EXPECT_EQ(s.peakPeak, 4);
  EXPECT_EQ(s.mean, 3);
  EXPECT_DOUBLE_EQ(s.rms, std::sqrt(35.0 / 3));
  EXPECT_DOUBLE_EQ(s.stdDev, std::sqrt(8.0 / 3));
  const ValueStats none = ComputedStats(t, 1, 1);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.excluded, 1u);
  EXPECT_EQ(none.mean, 0);
}

}  // namespace
}  // namespace plot

namespace plot {
namespace {

// The plain two-pass statistics of some values, NaN and infinities left out.
ValueStats Reference(const std::vector<double>& v) {
  ValueStats s;
  long double sum = 0, sq = 0;
  MinMax mm = MinMax::Empty();
  for (double x : v) {
    if (!std::isfinite(x)) {
      ++s.excluded;
      continue;
    }
    ++s.count;
    sum += x;
    sq += (long double)x * x;
    mm.Add(x);
  }
  if (s.count == 0) return s;
  s.min = mm.lo;
  s.max = mm.hi;
  s.mean = double(sum / s.count);
  long double dev = 0;
  for (double x : v)
    if (std::isfinite(x)) dev += (x - (long double)s.mean) * (x - (long double)s.mean);
  s.stdDev = double(std::sqrt(dev / s.count));
  s.rms = double(std::sqrt(sq / s.count));
  return s;
}

// Statistics read whole blocks from their sums: across the ring's wrap, over ranges that start
// and end inside blocks, with values far from zero (a 32-bit counter) whose spread is small, and
// with no value in places, they agree with a plain pass over the values.
TEST(ComputedTrace, StatisticsFromBlockSumsAgreeWithAPlainPass) {
  struct Case {
    const char* name;
    double base, spread;
    int noValueEvery;
  };
  const Case cases[] = {
      {"around zero", 0, 1000, 0},
      {"counter far from zero", 3.0e9, 50, 0},
      {"negative, gaps", -7.5e5, 3, 13},
      {"mostly no value", 10, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t cap = 50000;
    ComputedTrace t(cap, Sum());
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-c.spread, c.spread);
    std::vector<double> all(cap + 17001);
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = c.noValueEvery && i % std::size_t(c.noValueEvery) == 0 ? (i % 2 ? kNaN : kInf) : c.base + d(rng);
    t.AppendValues(all.data(), all.size());
    const std::vector<double> held(all.end() - cap, all.end());
    for (const auto& [b, e] : {std::pair<std::uint32_t, std::uint32_t>{0, cap}, {5, cap - 3}, {33, 97}, {1000, 1010}}) {
      const std::vector<double> part(held.begin() + b, held.begin() + e);
      const ValueStats want = Reference(part), got = ComputedStats(t, b, e - 1);
      EXPECT_EQ(got.count, want.count);
      EXPECT_EQ(got.excluded, want.excluded);
      EXPECT_EQ(got.min, want.min);
      EXPECT_EQ(got.max, want.max);
      const double tol = 1e-9 * (std::abs(c.base) + c.spread);
      EXPECT_NEAR(got.mean, want.mean, tol);
      EXPECT_NEAR(got.rms, want.rms, tol);
      EXPECT_NEAR(got.stdDev, want.stdDev, 1e-6 * c.spread);
    }
  }
}

// A recomputation writes the values in place and summarises them after (in two halves at once
// for a formula without memory): the same values, summaries and sums as appending them one
// delivery at a time, and appending on after it keeps them right.
TEST(ComputedTrace, RecomputedInPiecesEqualsAppended) {
  const std::uint32_t cap = 200000;
  SampleStore store(cap);
  std::vector<SampleStore::Frame> frames(150001);
  std::mt19937 rng(5);
  for (auto& f : frames)
    for (auto& w : f) w = std::int16_t(rng());
  store.AppendFrames(0, frames.data(), frames.size());
  const auto make = [] {
    return std::make_unique<FrameFormula>([](const RawWords& w) { return w[0] == 7 ? kNaN : double(w[0]) * w[1] + w[3]; });
  };
  ComputedTrace appended(cap, make());
  for (std::size_t i = 0; i < frames.size(); i += 997)
    appended.AppendFrames(frames.data() + i, std::min<std::size_t>(997, frames.size() - i));
  HelperThread helper;
  ComputedTrace recomputed(cap, make());
  {
    const auto lock = store.Hold();
    ASSERT_TRUE(recomputed.Recompute(store, {}, &helper));
  }
  recomputed.AppendFrames(frames.data(), 5000);
  appended.AppendFrames(frames.data(), 5000);
  ASSERT_EQ(recomputed.Count(), appended.Count());
  for (ShownTrace::Index k = 0; k < appended.Count(); ++k) {
    const double a = appended.Value(k), b = recomputed.Value(k);
    ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << k;
  }
  for (const auto& [b, e] : {std::pair<ShownTrace::Index, ShownTrace::Index>{0, appended.Count()}, {31, 150100}, {512, 8193}}) {
    for (int level = -1; level <= appended.LevelForColumns(1e9); ++level) {
      const auto ab = appended.AlignDown(b, level), ae = appended.AlignDown(e, level);
      const MinMax want = Brute(appended, ab, ae), got = recomputed.YRangeAligned(ab, ae, level);
      EXPECT_EQ(got.lo, want.lo);
      EXPECT_EQ(got.hi, want.hi);
    }
    const auto sa = appended.SumRange(b, e, 0), sr = recomputed.SumRange(b, e, 0);
    EXPECT_EQ(sr.count, sa.count);
    EXPECT_EQ(sr.excluded, sa.excluded);
    EXPECT_DOUBLE_EQ(sr.sum, sa.sum);
    EXPECT_DOUBLE_EQ(sr.sumSq, sa.sumSq);
  }
}

}  // namespace
}  // namespace plot
