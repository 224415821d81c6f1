// The chart's widget-free store and axis arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "plot/AxisMath.h"
#include "plot/BlockSummary.h"
#include "plot/SampleRing.h"
#include "plot/SampleStore.h"
#include "support/StoreAccess.h"

using plot::AxisRange;
using plot::SampleRing;

namespace {

// The ring's contents as plain vectors, for comparing against a simple model.
struct Model {
  std::uint32_t cap;
  std::vector<double> xs, ys;
  void Add(double x, double y) {
    xs.push_back(x);
    ys.push_back(y);
    if (xs.size() > cap) {
      xs.erase(xs.begin());
      ys.erase(ys.begin());
    }
  }
};

void ExpectSame(const SampleRing& ring, const Model& m) {
  ASSERT_EQ(ring.Count(), m.xs.size());
  for (std::uint32_t k = 0; k < ring.Count(); ++k) {
    ASSERT_EQ(ring.X(k), m.xs[k]) << k;
    ASSERT_EQ(ring.Y(k), m.ys[k]) << k;
  }
}

}  // namespace

TEST(SampleRing, KeepsNewestPointsOldestFirstInBothRepresentations) {
  // Compact (16-bit Y on running X) and general (fractional Y) must drop alike.
  for (double yOffset : {0.0, 0.25}) {
    SCOPED_TRACE(yOffset);
    SampleRing ring(5);
    Model m{5, {}, {}};
    for (int i = 0; i < 8; ++i) {
      ring.Add(i, 10 + i + yOffset);
      m.Add(i, 10 + i + yOffset);
    }
    EXPECT_EQ(ring.Compact(), yOffset == 0);
    ExpectSame(ring, m);
    EXPECT_EQ(ring.Y(0), 13 + yOffset);  // the oldest kept
    EXPECT_EQ(ring.X(0), 3);
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
    EXPECT_TRUE(ring.Compact());
  }
}

TEST(SampleRing, BreakingTheCompactPatternKeepsEveryPoint) {
  struct Case {
    const char* what;
    double x, y;
    bool compact;  // a jump forward of X is kept in the compact form
  } cases[] = {
      {"X jumps", 10, 1, true},           {"X goes back", 1, 1, false},
      {"Y fractional", 3, 0.5, false},    {"Y above 16 bits", 3, 40000, false},
      {"Y below 16 bits", 3, -32769, false}, {"X jumps to infinity", INFINITY, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleRing ring(4);
    Model m{4, {}, {}};
    for (int i = 0; i < 3; ++i) {
      ring.Add16(i, std::int16_t(-i));
      m.Add(i, -i);
    }
    ring.Add(c.x, c.y);
    m.Add(c.x, c.y);
    EXPECT_EQ(ring.Compact(), c.compact);
    ring.Add16(c.x + 1, 7);
    m.Add(c.x + 1, 7);
    ExpectSame(ring, m);
  }
}

TEST(SampleRing, RangeQueriesMatchTheRawPointsAcrossWrapsReplacesAndFallback) {
  // A capacity that is no multiple of any block size, so the last blocks are partial.
  const std::uint32_t cap = 1000 + 7;
  SampleRing ring(cap);
  Model m{cap, {}, {}};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> val(-32768, 32767);
  std::uniform_int_distribution<std::uint32_t> idx(0, cap);
  auto check = [&](int rounds) {
    for (int q = 0; q < rounds; ++q) {
      std::uint32_t a = idx(rng) % (ring.Count() + 1), b = idx(rng) % (ring.Count() + 1);
      if (a > b) std::swap(a, b);
      const plot::MinMax r = ring.YRange(a, b);
      if (a == b) {
        ASSERT_FALSE(r.Valid());
        continue;
      }
      ASSERT_EQ(r.lo, *std::min_element(m.ys.begin() + a, m.ys.begin() + b)) << a << ".." << b;
      ASSERT_EQ(r.hi, *std::max_element(m.ys.begin() + a, m.ys.begin() + b)) << a << ".." << b;
      // Block-aligned bounds as the drawing uses them, at each summary level.
      for (int level = 0; level < 2; ++level) {
        const std::uint32_t a2 = ring.AlignDown(a, level), b2 = ring.AlignDown(b, level);
        const plot::MinMax r2 = ring.YRangeAligned(a2, b2, level);
        if (a2 == b2) continue;
        ASSERT_EQ(r2.lo, *std::min_element(m.ys.begin() + a2, m.ys.begin() + b2)) << level << ":" << a2 << ".." << b2;
        ASSERT_EQ(r2.hi, *std::max_element(m.ys.begin() + a2, m.ys.begin() + b2)) << level << ":" << a2 << ".." << b2;
      }
    }
  };
  double x = 0;
  for (int step = 0; step < 5000; ++step) {
    const int v = val(rng);
    ring.Add16(x, std::int16_t(v));
    m.Add(x, v);
    x += 1;
    if (step % 97 == 0) check(20);
  }
  ExpectSame(ring, m);

  // A bulk replace followed by appends that wrap over it.
  std::vector<std::int16_t> bulk(cap + 50);
  for (auto& v : bulk) v = std::int16_t(val(rng));
  ring.Replace16(bulk.data(), std::uint32_t(bulk.size()), 0);
  m = Model{cap, {}, {}};
  for (std::size_t i = 0; i < bulk.size(); ++i) m.Add(double(i), bulk[i]);
  ExpectSame(ring, m);
  check(200);
  x = double(bulk.size());
  for (int step = 0; step < 1500; ++step, x += 1) {
    const int v = val(rng);
    ring.Add16(x, std::int16_t(v));
    m.Add(x, v);
    if (step % 101 == 0) check(20);
  }
  // Then the general representation, still wrapping.
  for (int step = 0; step < 1500; ++step, x += 1) {
    const double v = val(rng) + 0.5;
    ring.Add(x, v);
    m.Add(x, v);
    if (step % 101 == 0) check(20);
  }
  EXPECT_FALSE(ring.Compact());
  ExpectSame(ring, m);
}

namespace {

// The model's points with the ring's point queries, answered by brute force.
struct ModelPoints {
  const Model& m;
  std::uint32_t Count() const { return std::uint32_t(m.xs.size()); }
  double X(std::uint32_t k) const { return m.xs[k]; }
  double Y(std::uint32_t k) const { return m.ys[k]; }
  std::uint32_t LowerBoundX(double x) const {
    return std::uint32_t(std::lower_bound(m.xs.begin(), m.xs.end(), x) - m.xs.begin());
  }
  plot::MinMax YRange(std::uint32_t a, std::uint32_t b) const {
    plot::MinMax r = plot::MinMax::Empty();
    for (std::uint32_t k = a; k < b; ++k) r.Add(m.ys[k]);
    return r;
  }
};

}  // namespace

// X that jumps forward (a run that kept time while its device was away) keeps the ring compact,
// and every query answers as over the plain points: before, across and after the jumps, and
// once the ring has wrapped past some of them.
TEST(SampleRing, JumpsOfXStayCompactAndExact) {
  struct Run {
    double x;
    std::uint32_t n;
  };
  struct Case {
    const char* what;
    std::uint32_t cap;
    std::vector<Run> runs;
    bool compact;
  };
  std::vector<Case> cases = {
      {"one jump, not wrapped", 100, {{0, 30}, {1000, 20}}, true},
      {"wrapped past two of three jumps", 64, {{0, 50}, {500, 40}, {2000, 10}, {2500, 70}}, true},
      {"wrapped to exactly a jump", 50, {{0, 50}, {100, 50}}, true},
      {"a fractional jump", 40, {{0, 10}, {20.5, 10}, {40, 5}}, true},
      {"capacity one", 1, {{0, 3}, {10, 2}}, true},
      {"summary levels across jumps", 5000, {{0, 3000}, {10000, 700}, {20000, 2500}}, true},
  };
  // Many more jumps over time than the ring holds at once: its list of jumps wraps too.
  Case many{"3,000 jumps, a dozen held", 40, {}, true};
  for (int i = 0; i < 3000; ++i) many.runs.push_back({i * 10.0, 3});
  cases.push_back(many);
  // More jumps held at once than the list takes: the general form, still exact.
  Case tooMany{"more jumps held than kept", 5000, {}, false};
  for (std::uint32_t i = 0; i < SampleRing::kMaxJumps + 2; ++i) tooMany.runs.push_back({i * 10.0, 2});
  cases.push_back(tooMany);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleRing ring(c.cap);
    Model m{c.cap, {}, {}};
    int y = 0;
    for (const Run& r : c.runs) {
      for (std::uint32_t i = 0; i < r.n; ++i, ++y) {
        const auto v = std::int16_t((y * 7919) % 2001 - 1000);
        ring.Add16(r.x + i, v);
        m.Add(r.x + i, v);
      }
    }
    EXPECT_EQ(ring.Compact(), c.compact);
    ExpectSame(ring, m);
    const ModelPoints plain{m};
    const std::uint32_t n = plain.Count();
    // Every point's X, a hair either side of it, and places in the gaps and beyond the ends.
    std::vector<double> xs = {-1e9, m.xs.front() - 1, m.xs.back() + 0.5, m.xs.back() + 1e6};
    for (std::uint32_t k = 0; k < n; ++k) {
      xs.push_back(m.xs[k]);
      xs.push_back(m.xs[k] - 0.25);
      xs.push_back(m.xs[k] + 0.75);
      if (k + 1 < n && m.xs[k + 1] - m.xs[k] > 1) xs.push_back((m.xs[k] + m.xs[k + 1]) / 2);
    }
    for (double x : xs) {
      ASSERT_EQ(ring.LowerBoundX(x), plain.LowerBoundX(x)) << x;
      ASSERT_EQ(ring.YAt(x), plot::InterpolatedYAt(plain, x)) << x;
    }
    for (std::size_t i = 0; i + 7 < xs.size(); i += 5) {
      const double x0 = std::min(xs[i], xs[i + 7]), x1 = std::max(xs[i], xs[i + 7]);
      const plot::MinMax got = ring.YRangeInX(x0, x1);
      const std::uint32_t a = plain.LowerBoundX(x0);
      std::uint32_t b = plain.LowerBoundX(x1);
      while (b < n && m.xs[b] <= x1) ++b;
      const plot::MinMax want = plain.YRange(a, b);
      ASSERT_EQ(got.Valid(), want.Valid()) << x0 << ".." << x1;
      if (want.Valid()) {
        ASSERT_EQ(std::make_pair(got.lo, got.hi), std::make_pair(want.lo, want.hi)) << x0 << ".." << x1;
      }
    }
    // The drawing's summaries (of a compact ring: the general form is drawn from its points): a
    // bound moved down to its block never crosses a jump, and the blocks' min and max are those
    // of the points.
    for (int level = 0; level < 2 && ring.Compact(); ++level) {
      for (std::uint32_t a = 0; a < n; a += 1 + n / 300) {
        const std::uint32_t a2 = ring.AlignDown(a, level);
        ASSERT_LE(a2, a);
        ASSERT_EQ(m.xs[a] - m.xs[a2], double(a - a2)) << "moved past a jump: " << a << " level " << level;
        const std::uint32_t b2 = ring.AlignDown(std::min(n, a + 700), level);
        if (b2 <= a2) continue;
        const plot::MinMax got = ring.YRangeAligned(a2, b2, level), want = plain.YRange(a2, b2);
        ASSERT_EQ(std::make_pair(got.lo, got.hi), std::make_pair(want.lo, want.hi)) << a2 << ".." << b2;
      }
    }
  }
}

TEST(SampleRing, YAtIsExactOnPointsLinearBetweenAndHeldAtTheEnds) {
  SampleRing ring(100);
  EXPECT_EQ(ring.YAt(3), 0);  // no points
  for (int i = 0; i < 10; ++i) ring.Add16(100 + i, std::int16_t(i * i));
  struct {
    double x, y;
  } cases[] = {{100, 0}, {103, 9}, {103.5, 12.5}, {108.25, 64 + 17 * 0.25}, {99, 0}, {200, 81}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ring.YAt(c.x), c.y) << c.x;
}

TEST(SampleRing, CopyY16TruncatesTowardZeroToTheLow16Bits) {
  SampleRing ring(8);
  for (double y : {-1.9, 2.99, 70000.0, -32768.0, std::nan(""), 1e300}) ring.Add(ring.Count(), y);
  std::vector<std::int16_t> out(ring.Count());
  ring.CopyY16(out.data(), ring.Count());
  EXPECT_EQ(out, (std::vector<std::int16_t>{-1, 2, std::int16_t(70000 & 0xFFFF), -32768, 0, 0}));

  // Compact and wrapped: oldest first.
  SampleRing small(3);
  for (int i = 0; i < 5; ++i) small.Add16(i, std::int16_t(i));
  std::int16_t three[3];
  small.CopyY16(three, 3);
  EXPECT_EQ(std::vector<std::int16_t>(three, three + 3), (std::vector<std::int16_t>{2, 3, 4}));
}

// Loading straight into the store, a piece at a time, gives what a bulk replace gives, with
// summaries right across piece borders; only the newest `capacity` values are asked for.
TEST(SampleRing, LoadInPiecesEqualsBulkReplace) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> val(-32768, 32767);
  const std::uint32_t cap = 600000;  // more than two pieces
  for (std::uint32_t n : {0u, 31u, 262144u, 540001u, cap, cap + 300000}) {
    // A slow wave with noise: every range has extremes of its own.
    std::vector<std::int16_t> src(n);
    for (std::uint32_t i = 0; i < n; ++i) src[i] = std::int16_t(20000 * std::sin(i / 40000.0) + val(rng) % 500);
    SampleRing bulk(cap), loaded(cap);
    bulk.Replace16(src.data(), n, 10);
    for (int i = 0; i < 5; ++i) loaded.Add16(i, 99);  // replaced, not appended to
    std::uint64_t asked = 0;
    const bool ok = loaded.Load16(n, 10, [&](std::int16_t* dst, std::uint64_t first, std::uint32_t count) {
      EXPECT_EQ(first, (n > cap ? n - cap : 0) + asked);
      std::copy_n(src.begin() + std::ptrdiff_t(first), count, dst);
      asked += count;
      return true;
    });
    ASSERT_TRUE(ok);
    ASSERT_EQ(loaded.Count(), bulk.Count()) << n;
    for (std::uint32_t k = 0; k < bulk.Count(); k += 97) {
      ASSERT_EQ(loaded.X(k), bulk.X(k));
      ASSERT_EQ(loaded.Y(k), bulk.Y(k));
    }
    // Narrow ranges across a piece border, and wide ones that the upper levels answer.
    const std::pair<std::uint32_t, std::uint32_t> ranges[] = {
        {0, 9000}, {262100, 271100}, {270000, 279000}, {1000, 599000}, {100000, 500000}, {0, 600000}};
    for (auto [a, b] : ranges) {
      b = std::min(bulk.Count(), b);
      if (a >= b) continue;
      const plot::MinMax l = loaded.YRange(a, b), r = bulk.YRange(a, b);
      EXPECT_EQ(l.lo, r.lo) << n << " " << a;
      EXPECT_EQ(l.hi, r.hi) << n << " " << a;
      for (int level = 1; level <= 4; ++level) {
        const plot::MinMax la = loaded.YRangeAligned(loaded.AlignDown(a, level), loaded.AlignDown(b, level), level);
        const plot::MinMax ra = bulk.YRangeAligned(bulk.AlignDown(a, level), bulk.AlignDown(b, level), level);
        EXPECT_EQ(la.lo, ra.lo) << n << " " << a << " level " << level;
        EXPECT_EQ(la.hi, ra.hi) << n << " " << a << " level " << level;
      }
    }
  }

  // A piece that cannot be read leaves the ring empty, ready for appends.
  SampleRing ring(cap);
  ring.Add16(0, 5);
  EXPECT_FALSE(ring.Load16(cap, 0, [](std::int16_t*, std::uint64_t first, std::uint32_t) { return first == 0; }));
  EXPECT_EQ(ring.Count(), 0u);
  ring.Add16(7, 3);
  EXPECT_EQ(ring.X(0), 7);
}

// Every instruction set this machine has gives each block exactly the min and max of its 32
// samples, and each whole group of 16 blocks the min and max of its 512: the extremes of the
// 16-bit range, extremes in every lane, and a count of blocks that leaves a tail of eight and more
// for the narrower loops and the scalar one.
// A load reads piece by piece, on two threads; every channel gets its own samples, only the
// newest `capacity` are kept, and a load that fails half-way leaves the store exactly as it was
// (an unsaved acquisition is not lost to a file that cannot be read).
TEST(SampleStore, LoadIsAllOrNothing) {
  const std::uint32_t n = 1200000;
  auto pattern = [](int ch, std::uint64_t k) { return std::int16_t(int(k % 1000) - 10 * ch); };
  std::array<std::atomic<int>, 4> calls{};
  auto fill = [&](int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) dst[i] = pattern(ch, first + i);
    ++calls[ch];
    return true;
  };
  for (const std::uint32_t capacity : {1500000u, 300000u}) {
    SCOPED_TRACE(capacity);
    plot::SampleStore store(capacity);
    const std::vector<std::array<std::int16_t, 4>> frames(10, {7, 7, 7, 7});
    store.AppendFrames(50000, frames.data(), frames.size());
    const std::uint64_t before = store.Version();
    EXPECT_FALSE(store.LoadAll(n, [](int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t count) {
      std::fill_n(dst, count, std::int16_t(1));
      return !(ch == 2 && first > 0);
    }));
    EXPECT_EQ(store.Version(), before);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(ChannelSamples(store, ch), std::vector<std::int16_t>(10, 7)) << ch;
      EXPECT_EQ(SampleX(store, ch, 0), 50000);
    }

    ASSERT_TRUE(store.LoadAll(n, fill));
    const std::uint32_t kept = std::min(n, capacity);
    for (int ch = 0; ch < 4; ++ch) {
      ASSERT_EQ(store.Count(ch), kept) << ch;
      for (std::uint32_t k : {0u, 262143u, 262144u, kept - 1}) {
        const std::uint64_t x = n - kept + k;
        EXPECT_EQ(SampleX(store, ch, k), double(x)) << ch;
        EXPECT_EQ(SampleY(store, ch, k), pattern(ch, x)) << ch << " " << k;
      }
    }
  }
  EXPECT_GT(calls[0].load(), 1);
}

TEST(BlockSummary, EveryInstructionSetMatchesAPlainScan) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> val(-32768, 32767);
  const std::size_t most = 16 * 40 + 13;
  std::vector<std::int16_t> y(most * 32);
  for (auto& v : y) v = std::int16_t(val(rng) / 64);  // extremes planted below stand out
  for (std::size_t b = 0; b < most; ++b) {
    if (b % 3 == 0) y[b * 32 + b % 32] = std::int16_t(-32768 + int(b % 7));
    if (b % 5 == 0) y[b * 32 + (b * 7) % 32] = std::int16_t(32767 - int(b % 11));
  }
  std::fill_n(y.begin() + 32 * 40, 32, std::int16_t{-5});  // a flat block
  auto scan = [&](std::size_t from, std::size_t count) {
    const auto [lo, hi] = std::minmax_element(y.begin() + std::ptrdiff_t(from), y.begin() + std::ptrdiff_t(from + count));
    return std::pair<double, double>(*lo, *hi);
  };
  const plot::MinMax untouched{1e9, 1e9};
  // Whole groups only, a tail of eight, a tail of eight and more, fewer than eight.
  for (std::size_t blocks : {std::size_t{16 * 40}, std::size_t{16 * 40 + 8}, most, std::size_t{5}}) {
    for (auto isa : {plot::BlockIsa::kScalar, plot::BlockIsa::kSse2, plot::BlockIsa::kAvx2}) {
      for (bool withParents : {false, true}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks, instruction set " << int(isa) << ", parents " << withParents);
        std::vector<plot::MinMax> out(blocks + 2, untouched), parents(blocks / 16 + 1, untouched);
        if (!plot::SummariseBlocks32With(isa, y.data(), blocks, out.data(), withParents ? parents.data() : nullptr)) {
          continue;  // not on this machine
        }
        for (std::size_t b = 0; b < blocks; ++b) {
          const auto [lo, hi] = scan(32 * b, 32);
          ASSERT_EQ(out[b].lo, lo) << "block " << b;
          ASSERT_EQ(out[b].hi, hi) << "block " << b;
        }
        EXPECT_EQ(out[blocks].lo, untouched.lo) << "wrote past the last block";
        EXPECT_EQ(out[blocks + 1].lo, untouched.lo) << "wrote past the last block";
        for (std::size_t g = 0; g < blocks / 16; ++g) {
          const auto [lo, hi] = scan(512 * g, 512);
          ASSERT_EQ(parents[g].lo, withParents ? lo : untouched.lo) << "group " << g;
          ASSERT_EQ(parents[g].hi, withParents ? hi : untouched.hi) << "group " << g;
        }
        EXPECT_EQ(parents[blocks / 16].lo, untouched.lo) << "made a parent of a partial group";
      }
    }
  }
}

// Walking the store hands out its own memory: a wrapped ring in two pieces, oldest first.
TEST(SampleRing, VisitHandsOutTheStoreInOrder) {
  SampleRing ring(10);
  for (int i = 0; i < 14; ++i) ring.Add16(i, std::int16_t(i));
  std::vector<std::int16_t> seen;
  int pieces = 0;
  EXPECT_TRUE(ring.VisitY16(8, [&](const std::int16_t* ys, std::uint32_t n) {
    seen.insert(seen.end(), ys, ys + n);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::int16_t>{4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(pieces, 2);
  EXPECT_FALSE(ring.VisitY16(10, [](const std::int16_t*, std::uint32_t) { return false; }));
}

TEST(SampleRing, FullCapacityStaysWithinThreeBytesAPoint) {
  SampleRing ring(1500000);
  EXPECT_LE(double(ring.CompactBytes()) / ring.Capacity(), 3.0);
}

TEST(AxisMath, ZoomFitAndTakeIn) {
  struct {
    AxisRange in;
    double f;
    AxisRange out;
  } zooms[] = {
      {{0, 100}, 0.5, {25, 50}},
      {{0, 100}, 2, {-50, 200}},
      {{-40000, 80000}, 0.5, {-20000, 40000}},
      {{10, 0}, 2, {10, 0}},
  };
  for (const auto& z : zooms) EXPECT_EQ(plot::ZoomAboutCentre(z.in, z.f), z.out);
  // About an anchor: the anchor stays where it was.
  const AxisRange a = plot::ZoomAbout({0, 100}, 0.5, 80);
  EXPECT_EQ(a, (AxisRange{40, 50}));
  EXPECT_EQ(plot::FitRange(-5, 15), (AxisRange{-5, 20}));
  EXPECT_EQ(plot::FitRange(7, 7), (AxisRange{6.5, 1}));
  EXPECT_EQ(plot::TakeIn({0, 10}, 2, 8), (AxisRange{0, 10}));
  EXPECT_EQ(plot::TakeIn({0, 10}, -5, 8), (AxisRange{-5, 15}));
  EXPECT_EQ(plot::TakeIn({0, 10}, 2, 30), (AxisRange{0, 30}));
}

TEST(AxisMath, PixelMappingAndTicks) {
  struct {
    int px, left, width;
    double percent;
  } pcts[] = {{50, 50, 200, 0}, {250, 50, 200, 100}, {100, 50, 200, 25}, {40, 50, 200, -5}, {7, 0, 0, 0}};
  for (const auto& p : pcts) EXPECT_DOUBLE_EQ(plot::PercentOfWidth(p.px, p.left, p.width), p.percent);
  const AxisRange r{-10, 40};
  EXPECT_DOUBLE_EQ(plot::ValueToPixel(r, 10, 100, 400), 300);
  EXPECT_DOUBLE_EQ(plot::PixelToValue(r, 300, 100, 400), 10);
  EXPECT_DOUBLE_EQ(plot::ValueToPixel(r, 30, 500, -400), 100);  // Y grows upwards
  struct {
    double span;
    int ticks;
    double step;
  } steps[] = {{80000, 10, 10000}, {50000, 10, 5000}, {1, 5, 0.2}, {7, 3, 5}, {0, 5, 1}};
  for (const auto& s : steps) EXPECT_DOUBLE_EQ(plot::NiceTickStep(s.span, s.ticks), s.step) << s.span;
}
