// Real units: channel scaling, statistics over ring ranges, time labels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "plot/AxisMath.h"
#include "plot/SampleRing.h"
#include "plot/Scaling.h"
#include "plot/Statistics.h"

using plot::ChannelScaling;
using Form = ChannelScaling::Form;

namespace {

ChannelScaling Q(int n, bool isUnsigned = false) {
  ChannelScaling s;
  s.form = Form::kFixedPoint;
  s.fractionBits = n;
  s.isUnsigned = isUnsigned;
  return s;
}

ChannelScaling GainOffset(double g, double o, bool isUnsigned = false, QString unit = {}) {
  ChannelScaling s;
  s.form = Form::kGainOffset;
  s.gain = g;
  s.offset = o;
  s.isUnsigned = isUnsigned;
  s.unit = unit;
  return s;
}

}  // namespace

TEST(Scaling, ConversionsAtTheExtremes) {
  struct Case {
    ChannelScaling s;
    double raw;
    double value;
  } cases[] = {
      {ChannelScaling{}, -32768, -32768},
      {ChannelScaling{}, 32767, 32767},
      {GainOffset(1, 0, true), -1, 65535},  // the word 0xFFFF read unsigned
      {GainOffset(1, 0, true), -32768, 32768},
      {GainOffset(1, 0, true), 32767, 32767},
      {Q(15), -32768, -1.0},
      {Q(15), 32767, 32767.0 / 32768},
      {Q(15), 16384, 0.5},
      {Q(8), -32768, -128},
      {Q(8), 32767, 32767.0 / 256},
      {Q(16, true), -1, 65535.0 / 65536},
      {Q(16, true), -32768, 0.5},
      {Q(0), 1234, 1234},
      {GainOffset(0.001, -2.5), 32767, 32.767 - 2.5},
      {GainOffset(0.001, -2.5), -32768, -32.768 - 2.5},
      {GainOffset(-2, 10), 100, -190},
      {GainOffset(3.3 / 4096, 0, true), -1, 65535 * 3.3 / 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s.FormatName().toStdString() + " raw " + std::to_string(c.raw));
    EXPECT_DOUBLE_EQ(c.s.Value(c.raw), c.value);
  }
}

TEST(Scaling, NamesAndTexts) {
  EXPECT_EQ(Q(15).FormatName(), "Q15");
  EXPECT_EQ(Q(14).FormatName(), "Q1.14");
  EXPECT_EQ(Q(8, true).FormatName(), "UQ8.8");
  EXPECT_EQ(Q(16, true).FormatName(), "UQ16");
  EXPECT_TRUE(ChannelScaling{}.IsIdentity());
  EXPECT_FALSE(GainOffset(1, 0, true).IsIdentity());
  EXPECT_TRUE(GainOffset(1, 0).IsIdentity());
  // As many decimals as one step of the word needs, and the unit.
  EXPECT_EQ(GainOffset(0.001, 0, false, "A").Text(1.25), "1.250 A");
  EXPECT_EQ(ChannelScaling{}.Text(-3), "-3");
  EXPECT_EQ(Q(15).Text(-0.000001), "0.00000");
  EXPECT_EQ(GainOffset(-0.5, 0, false, "V").DistanceText(3), "1.5 V");
}

// Statistics against a plain computation in doubles, over ranges of a wrapped ring: the range
// crosses the ring's physical end, lies before it, after it, and covers everything.
TEST(Statistics, MatchAPlainComputationOverRangesAcrossTheWrap) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> word(-32768, 32767);
  plot::SampleRing ring(10000);
  const int total = 23457;  // wraps twice, the write position mid-buffer
  std::vector<std::int16_t> all(total);
  for (int k = 0; k < total; ++k) {
    all[k] = std::int16_t(k % 997 == 0 ? (k % 2 ? 32767 : -32768) : word(rng));
    ring.Add16(k, all[k]);
  }
  const double first = total - 10000;
  const ChannelScaling scalings[] = {ChannelScaling{}, GainOffset(1, 0, true), Q(15), GainOffset(-0.01, 5, true, "A")};
  const std::pair<double, double> ranges[] = {
      {first, total - 1}, {first + 10, first + 30}, {20000, 23000}, {first + 2000, first + 9000}, {total - 5, total + 50},
      {first - 100, first + 3}, {21000.5, 21000.7}};
  for (const ChannelScaling& s : scalings) {
    for (auto [x0, x1] : ranges) {
      SCOPED_TRACE(::testing::Message() << s.FormatName().toStdString() << " unsigned " << s.isUnsigned << " ["
                                        << x0 << ", " << x1 << "]");
      double lo = INFINITY, hi = -INFINITY, sum = 0, sq = 0;
      std::uint64_t n = 0;
      for (int k = int(first); k < total; ++k) {
        if (k < x0 || k > x1) continue;
        const double v = s.Value(all[k]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        sq += v * v;
        ++n;
      }
      const plot::ChannelStats st = plot::ScaledStats(plot::SumRingRange(ring, x0, x1, s.isUnsigned), s);
      ASSERT_EQ(st.count, n);
      if (n == 0) continue;
      const double mean = sum / n, rms = std::sqrt(sq / n);
      const double sd = std::sqrt(std::max(0.0, sq / n - mean * mean));
      const double tol = 1e-9 * std::max(1.0, std::fabs(hi) + std::fabs(lo));
      EXPECT_NEAR(st.min, lo, tol);
      EXPECT_NEAR(st.max, hi, tol);
      EXPECT_NEAR(st.peakPeak, hi - lo, tol);
      EXPECT_NEAR(st.mean, mean, 1e-9 * std::max(1.0, rms));
      EXPECT_NEAR(st.rms, rms, 1e-7 * std::max(1.0, rms));
      EXPECT_NEAR(st.stdDev, sd, 1e-6 * std::max(1.0, rms));
    }
  }
}

// The vector kernel against the scalar one at lengths around its step and flush sizes, on the
// words that overflow a careless kernel (pairs of -32768 square to 2^31).
TEST(Statistics, VectorSumsEqualScalarSums) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> word(-32768, 32767);
  std::vector<std::int16_t> y(300000);
  for (auto& v : y) v = std::int16_t(word(rng));
  std::vector<std::int16_t> extreme(270000, -32768);
  for (std::size_t i = 0; i < extreme.size(); i += 3) extreme[i] = 32767;
  for (const auto* data : {&y, &extreme}) {
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17),
                          std::size_t(262144), std::size_t(262161), data->size()}) {
      for (bool flip : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " flip " << flip);
        const plot::RawSums a = plot::SumWords(data->data(), n, flip), b = plot::SumWordsScalar(data->data(), n, flip);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.sum, b.sum);
        EXPECT_EQ(a.sumSq, b.sumSq);
        if (n) {
          EXPECT_EQ(a.min, b.min);
          EXPECT_EQ(a.max, b.max);
        }
      }
    }
  }
}

TEST(AxisMath, TimeLabelsAtSeveralPeriods) {
  struct Case {
    double period;     // seconds a sample
    double spanSamples;
    double x;          // a tick's X in samples
    const char* label;
  } cases[] = {
      {1e-6, 1000, 500, "500 \xC2\xB5s"},   // 1 us: 1 ms in view, ticks of 100 us
      {1e-6, 50, 20, "20 \xC2\xB5s"},
      {1e-3, 1000, 200, "200 ms"},          // 1 ms: 1 s in view, ticks of 100 ms
      {1e-3, 5, 2, "2.0 ms"},               // ticks of 0.5 ms
      {20e-3, 50000, 50000, "1000 s"},      // 20 ms: 1000 s in view, ticks of 100 s
      {20e-3, 100, 50, "1000 ms"},          // 2 s in view, ticks of 0.2 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const double step = plot::NiceTimeTickStep(c.spanSamples, c.period, 10);
    EXPECT_EQ(plot::TimeTickLabel(c.x * c.period, step * c.period), c.label);
    // The step is a nice time: 1, 2 or 5 times a power of ten seconds.
    const double t = step * c.period;
    const double mantissa = t / std::pow(10, std::floor(std::log10(t) + 1e-9));
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 || std::fabs(mantissa - 5) < 1e-6)
        << mantissa;
  }
  EXPECT_EQ(plot::FormatSeconds(0.1), "100 ms");
  EXPECT_EQ(plot::FormatSeconds(1.25e-6), "1.25 \xC2\xB5s");
  EXPECT_EQ(plot::FormatSeconds(0), "0 s");
  EXPECT_EQ(plot::FormatSeconds(-0.02), "-20 ms");
  EXPECT_EQ(plot::FormatHertz(10), "10 Hz");
  EXPECT_EQ(plot::FormatHertz(2500), "2.5 kHz");
}
