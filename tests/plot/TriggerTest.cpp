// The trigger: the edge rule fed in blocks of every split, the capture window around a trigger, and
// the searches over a recording and over the store, checked against the rule fed every sample.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "files/RecordingView.h"
#include "plot/ComputedTrace.h"
#include "plot/SampleStore.h"
#include "plot/Trigger.h"
#include "support/RecordingFiles.h"

namespace {

using plot::EdgeFinder;
using plot::TriggerEdge;
using plot::TriggerSettings;
using Index = plot::ShownTrace::Index;

TriggerSettings Rule(TriggerEdge edge, double level, double hysteresis = 0, std::uint64_t holdoff = 0) {
  TriggerSettings s;
  s.edge = edge;
  s.level = level;
  s.hysteresis = hysteresis;
  s.holdoff = holdoff;
  return s;
}

std::vector<std::uint64_t> FeedAll(const TriggerSettings& s, const std::vector<std::int16_t>& y) {
  EdgeFinder f(s);
  std::vector<std::uint64_t> hits;
  f.Feed(y.data(), y.size(), hits);
  return hits;
}

TEST(TriggerRule, FiresAtTheSamplesTheRuleNamesHoweverTheSamplesAreSplitIntoBlocks) {
  constexpr auto R = TriggerEdge::kRising, F = TriggerEdge::kFalling, E = TriggerEdge::kEither;
  struct Case {
    const char* what;
    TriggerSettings s;
    std::vector<std::int16_t> y;
    std::vector<std::uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"rising", Rule(R, 5), {0, 0, 10, 10, 0, 10}, {2, 5}},
      {"a first sample above is no edge", Rule(R, 5), {10, 10, 0, 10}, {3}},
      {"level exactly hit, rising", Rule(R, 5), {4, 5, 4, 5, 5}, {1, 3}},
      {"level exactly hit, falling", Rule(F, 5), {6, 5, 6, 5, 5}, {1, 3}},
      {"just under the level never fires", Rule(R, 5), {4, 4, 0, 4, -100, 4}, {}},
      {"falling", Rule(F, 5), {10, 0, 0, 10, 0}, {1, 4}},
      {"hysteresis: the band neither arms nor fires", Rule(R, 5, 2), {4, 5, 3, 5, 2, 4, 3, 6, 3, 7}, {7}},
      {"hysteresis: below the band arms", Rule(R, 5, 2), {2, 4, 3, 4, 5, 2, 9}, {4, 6}},
      {"hysteresis, falling mirrors", Rule(F, 5, 2), {6, 5, 7, 6, 5, 8, 7, 4}, {7}},
      {"either: each crossing in order", Rule(E, 5), {0, 10, 0, 10, 10, 0}, {1, 2, 3, 5}},
      {"either: the level hit both ways", Rule(E, 5), {0, 5, 10, 5, 0}, {1, 3}},
      {"either with hysteresis", Rule(E, 5, 3), {0, 6, 4, 9, 3, 1, 7}, {1, 4, 6}},
      {"holdoff", Rule(R, 5, 0, 2), {0, 10, 0, 10, 0, 10, 0, 10}, {1, 5}},
      {"an edge in holdoff is used up, not postponed", Rule(R, 5, 0, 2), {0, 10, 0, 10, 10, 10, 10}, {1}},
      {"holdoff ends exactly", Rule(R, 5, 0, 1), {0, 10, 0, 10, 0, 10}, {1, 3, 5}},
      {"either with holdoff", Rule(E, 5, 0, 1), {0, 10, 0, 10, 0}, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FeedAll(c.s, c.y), c.want);
    // Two blocks at every split (a crossing on a block's first sample included), and one by one.
    for (std::size_t cut = 0; cut <= c.y.size(); ++cut) {
      EdgeFinder f(c.s);
      std::vector<std::uint64_t> hits;
      f.Feed(c.y.data(), cut, hits);
      f.Feed(c.y.data() + cut, c.y.size() - cut, hits);
      EXPECT_EQ(hits, c.want) << "cut at " << cut;
    }
    EdgeFinder f(c.s, 1000);
    std::vector<std::uint64_t> hits, want;
    for (std::int16_t v : c.y) f.Feed(&v, 1, hits);
    for (std::uint64_t k : c.want) want.push_back(k + 1000);
    EXPECT_EQ(hits, want) << "one by one, counting from 1000";
    EXPECT_EQ(f.Next(), 1000 + c.y.size());
  }
}

TEST(TriggerRule, ReadsOneChannelOfInterleavedFramesAndValuesInUnits) {
  // Frames of four words; channel 2 crosses 0.5 units (raw 50 at 0.01 a word) at frames 2 and 4.
  const std::vector<std::int16_t> frames = {9, 9, 0, 9, 9, 9, 10, 9, 0, 0, 90, 0, 0, 0, 0, 0, 9, 9, 60, 9};
  std::vector<double> units;
  for (std::size_t k = 2; k < frames.size(); k += 4) units.push_back(frames[k] * 0.01);
  EdgeFinder raw(Rule(TriggerEdge::kRising, 50)), scaled(Rule(TriggerEdge::kRising, 0.5));
  std::vector<std::uint64_t> a, b;
  raw.Feed(frames.data() + 2, 5, a, 4);
  scaled.Feed(units.data(), units.size(), b);
  EXPECT_EQ(a, (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(b, a);
}

TEST(TriggerRule, SettingsInUnitsFindTheSameSamplesInRawWords) {
  // Words of a wave with steps; the rule in units of two scalings, one of them turned over.
  std::vector<std::int16_t> y;
  for (int k = 0; k < 400; ++k) y.push_back(std::int16_t(std::lround(300 * std::sin(k / 9.0)) + (k % 5) * 7));
  struct Scale {
    double gain, offset;
  };
  for (const Scale sc : {Scale{0.01, 2}, Scale{-0.25, 10}})
    for (const TriggerEdge e : {TriggerEdge::kRising, TriggerEdge::kFalling, TriggerEdge::kEither}) {
      const TriggerSettings inUnits = Rule(e, sc.gain * 120 + sc.offset + 0.001, std::abs(sc.gain) * 40);
      std::vector<double> values;
      for (std::int16_t w : y) values.push_back(sc.gain * w + sc.offset);
      EdgeFinder units(inUnits), raw(plot::InRawWords(inUnits, sc.gain, sc.offset));
      std::vector<std::uint64_t> a, b;
      units.Feed(values.data(), values.size(), a);
      raw.Feed(y.data(), y.size(), b);
      EXPECT_FALSE(a.empty());
      EXPECT_EQ(a, b) << "gain " << sc.gain << " edge " << int(e);
    }
}

TEST(TriggerRule, CaptureWindowPutsTheTriggerAtThePreTriggerShare) {
  struct Case {
    std::uint64_t trigger;
    int pre;
    std::uint64_t n;
    std::uint64_t before;
    std::int64_t first;
  };
  for (const Case& c : std::vector<Case>{{1000, 10, 100, 10, 990},
                                          {1000, 0, 100, 0, 1000},
                                          {1000, 100, 100, 99, 901},  // the trigger the last sample, still inside
                                          {7, 33, 10, 3, 4},  // floor(3.3)
                                          {5, 50, 101, 50, -45},
                                          {0, 99, 1, 0, 0},
                                          {std::uint64_t{1} << 40, 37, std::uint64_t{1} << 62,
                                           (std::uint64_t{1} << 62) / 100 * 37 + (std::uint64_t{1} << 62) % 100 * 37 / 100,
                                           std::int64_t(std::uint64_t{1} << 40) -
                                               std::int64_t((std::uint64_t{1} << 62) / 100 * 37 + (std::uint64_t{1} << 62) % 100 * 37 / 100)}}) {
    EXPECT_EQ(plot::PreTriggerSamples(c.n, c.pre), c.before) << c.trigger << " " << c.pre << " " << c.n;
    EXPECT_EQ(plot::CaptureStart(c.trigger, c.pre, c.n), c.first) << c.trigger << " " << c.pre << " " << c.n;
  }
}

// ---------------------------------------------------------------------------------------------
// Searches

// What Next/Previous must find: the rule fed every sample from the start, without holdoff.
struct Reference {
  std::vector<std::uint64_t> hits;
  std::optional<Index> Next(std::optional<Index> after) const {
    for (auto k : hits)
      if (!after || k > *after) return k;
    return std::nullopt;
  }
  std::optional<Index> Previous(Index before) const {
    std::optional<Index> r;
    for (auto k : hits)
      if (k < before) r = k;
    return r;
  }
};

void CheckSearches(const plot::ShownTrace& t, const std::vector<std::int16_t>& y, const TriggerSettings& s,
                   const std::vector<Index>& from) {
  TriggerSettings noHoldoff = s;
  noHoldoff.holdoff = 0;
  const Reference ref{FeedAll(noHoldoff, y)};
  EXPECT_EQ(plot::NextTrigger(t, s, std::nullopt), ref.Next(std::nullopt));
  for (Index k : from) {
    EXPECT_EQ(plot::NextTrigger(t, s, k), ref.Next(k)) << "next after " << k;
    EXPECT_EQ(plot::PreviousTrigger(t, s, k), ref.Previous(k)) << "previous before " << k;
  }
  const auto all = plot::AllTriggers(t, s);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, FeedAll(s, y)) << "all, with holdoff";
}

// A channel with a slow wave that stays under the level, a few pulses through it at known frames,
// and a long stretch inside the hysteresis band after one arming dip.
struct Signals {
  static constexpr std::size_t kFrames = 1'200'000;
  static constexpr int kLevel = 1000;
  std::vector<SampleFrame> frames = std::vector<SampleFrame>(kFrames);
  std::vector<std::int16_t> Channel(int c) const {
    std::vector<std::int16_t> y(frames.size());
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = frames[k][c];
    return y;
  }
  Signals() {
    for (std::size_t k = 0; k < kFrames; ++k) {
      const auto wave = std::int16_t(std::lround(600 * std::sin(double(k) / 5000)));
      frames[k] = {wave, wave, std::int16_t(900 + k % 7), 0};
    }
    // Channel 1: pulses to 2000 of one sample, one sitting on a 32-frame block's first sample,
    // one the very last frame, one a pair in a row.
    for (std::size_t k : {std::size_t{17}, std::size_t{4096}, std::size_t{262144}, std::size_t{600001},
                          std::size_t{600002}, std::size_t{1'000'003}, kFrames - 1})
      frames[k][1] = 2000;
    // Channel 2 sits in [level - 100, level): a dip to 0 at 100 arms, the rise at 900,000 fires
    // only with hysteresis 100, whose arming lies 899,900 frames back.
    frames[100][2] = 0;
    frames[900'000][2] = 1500;
  }
};

TEST(TriggerSearch, NextAndPreviousInARecordingFindWhatTheRuleFindsSkippingQuietBlocks) {
  static const Signals sig;
  QTemporaryDir dir;
  const QString path = dir.filePath("run.tvr");
  ASSERT_TRUE(testing_support::WriteRecording(path, sig.frames));
  RecordingView rec;
  ASSERT_EQ(rec.Open(path), RecordingError::kNone);

  const std::vector<Index> from = {0, 16, 17, 18, 4095, 4096, 4097, 262143, 262144, 600001, 600002,
                                   750000, 899999, 900000, 1'000'003, Signals::kFrames - 2, Signals::kFrames - 1,
                                   Signals::kFrames, Signals::kFrames + 5};
  struct Case {
    const char* what;
    int channel;
    TriggerSettings s;
  };
  constexpr int L = Signals::kLevel;
  for (const Case& c : std::vector<Case>{
           {"none at all", 0, Rule(TriggerEdge::kEither, L)},
           {"pulses, rising", 1, Rule(TriggerEdge::kRising, L)},
           {"pulses, falling", 1, Rule(TriggerEdge::kFalling, L)},
           {"pulses, either, holdoff", 1, Rule(TriggerEdge::kEither, L, 0, 5)},
           {"pulses, rising, hysteresis over the wave", 1, Rule(TriggerEdge::kRising, L, 1000)},
           {"in the band, no hysteresis", 2, Rule(TriggerEdge::kRising, L)},
           {"in the band, armed long before", 2, Rule(TriggerEdge::kRising, L, 100)},
           {"in the band, falling with hysteresis", 2, Rule(TriggerEdge::kFalling, L, 100)},
       }) {
    SCOPED_TRACE(c.what);
    CheckSearches(rec.Trace(c.channel), sig.Channel(c.channel), c.s, from);
  }
  EXPECT_FALSE(plot::NextTrigger(rec.Trace(0), Rule(TriggerEdge::kEither, L), std::nullopt).has_value());
  EXPECT_FALSE(plot::NextTrigger(rec.Trace(1), Rule(TriggerEdge::kRising, L), ~Index{0}).has_value());
  EXPECT_EQ(plot::NextTrigger(rec.Trace(2), Rule(TriggerEdge::kRising, L, 100), 0), Index{900'000});
}

TEST(TriggerSearch, AllEventsTellsProgressAndStopsWhenCancelled) {
  static const Signals sig;
  QTemporaryDir dir;
  const QString path = dir.filePath("run.tvr");
  ASSERT_TRUE(testing_support::WriteRecording(path, sig.frames));
  RecordingView rec;
  ASSERT_EQ(rec.Open(path), RecordingError::kNone);
  const TriggerSettings s = Rule(TriggerEdge::kRising, Signals::kLevel);

  std::vector<double> shares;
  const auto all = plot::AllTriggers(rec.Trace(1), s, [&](double share) {
    shares.push_back(share);
    return true;
  });
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 6u);
  ASSERT_GE(shares.size(), 2u);
  EXPECT_EQ(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));

  int calls = 0;
  EXPECT_FALSE(plot::AllTriggers(rec.Trace(1), s, [&](double) { return ++calls < 2; }).has_value());
}

TEST(TriggerSearch, OverTheStoreAcrossTheRingsWrap) {
  // A ring of 100,000 points fed 250,000: its oldest point sits mid-ring, and its summary blocks
  // are aligned to the ring, not to the oldest point.
  constexpr std::uint32_t kCap = 100'000;
  plot::SampleStore store(kCap);
  std::vector<plot::SampleStore::Frame> frames(250'000);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const auto v = std::int16_t(k % 9000 < 10 ? 500 : (k % 13000 == 5 ? -500 : 0));
    frames[k] = {v, 0, 0, 0};
  }
  for (std::size_t k = 0; k < frames.size(); k += 7777)
    store.AppendFrames(double(k), frames.data() + k, std::min<std::size_t>(7777, frames.size() - k));
  std::vector<std::int16_t> y;
  for (std::size_t k = frames.size() - kCap; k < frames.size(); ++k) y.push_back(frames[k][0]);

  const auto hold = store.Hold();
  const plot::ShownTrace& t = store.Trace(0);
  ASSERT_EQ(t.Count(), kCap);
  // The rule fed the store's pieces (split at the wrap) agrees with the rule fed every sample.
  EdgeFinder f(Rule(TriggerEdge::kEither, 250, 100));
  std::vector<std::uint64_t> hits;
  int pieces = 0;
  t.VisitY16(0, kCap, [&](const std::int16_t* p, std::size_t n) {
    ++pieces;
    f.Feed(p, n, hits);
    return true;
  });
  EXPECT_GE(pieces, 2);
  EXPECT_EQ(hits, FeedAll(Rule(TriggerEdge::kEither, 250, 100), y));
  EXPECT_FALSE(hits.empty());

  const std::vector<Index> from = {0, 1, 49'999, 50'000, 50'001, 77'777, kCap - 1};
  for (const TriggerSettings& s : {Rule(TriggerEdge::kRising, 250), Rule(TriggerEdge::kFalling, -250, 10),
                                   Rule(TriggerEdge::kEither, 250, 100, 20'000)})
    CheckSearches(t, y, s, from);
}

// A computed trace is searched in its values, not in words: a sine of 0.9 crosses 0.5, which no
// word between its values does (each would read 0). A gap (NaN) changes nothing, as in the rule.
TEST(TriggerSearch, OverAComputedTraceInItsValues) {
  constexpr std::uint32_t kN = 50000;
  std::vector<double> v(kN);
  for (std::uint32_t k = 0; k < kN; ++k) v[k] = 0.9 * std::sin(2.0 * M_PI * double(k) / 1000.0);
  for (std::uint32_t k = 20050; k < 20150; ++k) v[k] = std::nan("");  // over one crossing
  plot::ComputedTrace t(kN, std::make_unique<plot::FrameFormula>([](const plot::RawWords&) { return 0.0; }));
  t.AppendValues(v.data(), v.size());
  const TriggerSettings s = Rule(TriggerEdge::kRising, 0.5, 0.1);
  EdgeFinder reference(s);
  std::vector<std::uint64_t> want;
  reference.Feed(v.data(), v.size(), want);
  ASSERT_EQ(want.size(), 50u);  // one a period
  // The crossing under the gap fires on the first value after it: the arming before it held.
  EXPECT_NE(std::find(want.begin(), want.end(), 20150u), want.end());

  const auto all = plot::AllTriggers(t, s);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(std::vector<std::uint64_t>(all->begin(), all->end()), want);
  EXPECT_EQ(plot::NextTrigger(t, s, want[20]), std::optional<Index>(want[21]));
  EXPECT_EQ(plot::PreviousTrigger(t, s, want[21]), std::optional<Index>(want[20]));
}

}  // namespace
