// Computed traces at the chart's capacity (1,500,000 frames, the ring wrapped as a long run
// leaves it): two float variables composed from channel pairs and two derived channels.
//  - BM_ComputedRecompute: an expression edited, the four traces computed again from the
//    store's frames; baseline: a plain loop computing the same four values into arrays.
//  - BM_ComputedStatistics: the statistics of the four computed traces over their full range;
//    baseline: the same statistics of the four raw channels.
//  - BM_ComputedRepaint: a full-range drawing of the four computed traces; baseline: the same
//    drawing of the four raw channels.
// Each iteration times ours and the baseline back to back (Paired.h).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Paired.h"
#include "plot/ComputedTrace.h"
#include "plot/ExpressionFormula.h"
#include "plot/SampleStore.h"
#include "plot/Statistics.h"
#include "plot/gui/ChartRenderer.h"
#include "symbols/Composition.h"

namespace {

// TimePairs with the slowest of ours kept too (ours_worst_ms).
template <class Ours, class Plain>
void TimeWithWorst(benchmark::State& state, Ours ours, Plain plain) {
  double worst = 0;
  bench::TimePairs(
      state,
      [&] {
        const double ms = ours();
        worst = std::max(worst, ms);
        return ms;
      },
      plain);
  state.counters["ours_worst_ms"] = worst;
}

constexpr std::uint32_t kCapacity = 1500000;
constexpr int kWidth = 1600;
constexpr int kHeight = 600;
const char* const kExpressions[2] = {"ch1*ch2", "atan2(ch4,ch3)"};

// Channels 1+2 and 3+4 carry the halves of two floats (low half first): a sine in volts and a
// slower one with noise.
std::vector<plot::SampleStore::Frame> MakeFrames(std::uint32_t n) {
  std::vector<plot::SampleStore::Frame> frames(n);
  std::uint32_t lcg = 12345;
  for (std::uint32_t k = 0; k < n; ++k) {
    lcg = lcg * 1664525u + 1013904223u;
    const float a = float(3.3 * std::sin(k * 2 * M_PI / 20000));
    const float b = float(1000 * std::sin(k * 2 * M_PI / 170000) + (int(lcg >> 23) - 256) * 0.01);
    const auto ua = std::bit_cast<std::uint32_t>(a), ub = std::bit_cast<std::uint32_t>(b);
    frames[k] = {std::int16_t(ua & 0xFFFF), std::int16_t(ua >> 16), std::int16_t(ub & 0xFFFF), std::int16_t(ub >> 16)};
  }
  return frames;
}

std::unique_ptr<plot::TraceFormula> FloatOf(int ch) {
  const symbols::Composition how{symbols::ComposeKind::kFloat32};
  return std::make_unique<plot::FrameFormula>([how, ch](const plot::RawWords& w) {
    return symbols::Compose(how, std::uint16_t(w[std::size_t(ch)]), std::uint16_t(w[std::size_t(ch) + 1]));
  });
}

std::unique_ptr<plot::TraceFormula> Derived(int i) {
  return std::make_unique<plot::ExpressionFormula>(QString::fromLatin1(kExpressions[i]),
                                                   plot::ExpressionFormula::Scalings{});
}

struct Data {
  plot::SampleStore store{kCapacity};
  std::array<std::vector<std::int16_t>, 4> plain;  // the words the store holds, oldest first
  Data() {
    const std::uint32_t total = kCapacity + kCapacity / 3;
    const auto frames = MakeFrames(total);
    store.AppendFrames(0, frames.data(), frames.size());
    store.AddComputed(FloatOf(0));
    store.AddComputed(FloatOf(2));
    store.AddComputed(Derived(0));
    store.AddComputed(Derived(1));
    for (int c = 0; c < 4; ++c) {
      plain[c].resize(kCapacity);
      for (std::uint32_t k = 0; k < kCapacity; ++k) plain[c][k] = frames[total - kCapacity + k][std::size_t(c)];
    }
  }
};

Data& Shared() {
  static Data d;
  return d;
}

void BM_ComputedRecompute(benchmark::State& state) {
  Data& d = Shared();
  std::array<std::vector<double>, 4> out;
  for (auto& o : out) o.resize(kCapacity);
  TimeWithWorst(
      state,
      [&] {
        const auto t0 = bench::Clock::now();
        d.store.SetComputedFormula(0, FloatOf(0));
        d.store.SetComputedFormula(1, FloatOf(2));
        d.store.SetComputedFormula(2, Derived(0));
        d.store.SetComputedFormula(3, Derived(1));
        return bench::Ms(t0, bench::Clock::now());
      },
      [&] {
        const auto t0 = bench::Clock::now();
        const symbols::Composition how{symbols::ComposeKind::kFloat32};
        for (std::uint32_t k = 0; k < kCapacity; ++k) {
          const double c1 = d.plain[0][k], c2 = d.plain[1][k], c3 = d.plain[2][k], c4 = d.plain[3][k];
          out[0][k] = symbols::Compose(how, std::uint16_t(d.plain[0][k]), std::uint16_t(d.plain[1][k]));
          out[1][k] = symbols::Compose(how, std::uint16_t(d.plain[2][k]), std::uint16_t(d.plain[3][k]));
          out[2][k] = c1 * c2;
          out[3][k] = std::atan2(c4, c3);
        }
        benchmark::DoNotOptimize(out[3].data());
        return bench::Ms(t0, bench::Clock::now());
      });
  const auto hold = d.store.Hold();
  state.counters["values"] = double(d.store.ComputedValues(3)->Count());
  if (d.store.ComputedValues(3)->Count() != kCapacity) state.SkipWithError("a trace was not computed in full");
}
BENCHMARK(BM_ComputedRecompute)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_ComputedStatistics(benchmark::State& state) {
  Data& d = Shared();
  double sink = 0;
  TimeWithWorst(
      state,
      [&] {
        const auto t0 = bench::Clock::now();
        const plot::ShownData& shown = d.store;
        const auto hold = shown.Hold();
        const plot::ShownTrace& t = shown.Trace(0);
        for (int i = 0; i < 4; ++i) {
          const plot::ValueStats s = plot::ComputedStats(*d.store.ComputedValues(i), t.X(0), t.X(t.Count() - 1));
          sink += s.rms + s.stdDev + double(s.count);
        }
        return bench::Ms(t0, bench::Clock::now());
      },
      [&] {
        const auto t0 = bench::Clock::now();
        const plot::ShownData& shown = d.store;
        const auto hold = shown.Hold();
        const plot::ShownTrace& t = shown.Trace(0);
        const plot::ShownSums sums = plot::SumShownRange(shown, t.X(0), t.X(t.Count() - 1), {true, true, true, true},
                                                         {}, kCapacity);
        for (int c = 0; c < 4; ++c) sink += plot::ScaledStats(sums.sums[c], {}).rms;
        return bench::Ms(t0, bench::Clock::now());
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ComputedStatistics)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// The whole chart (grid, ticks, labels, four traces) over the full range, as a repaint draws it.
double Repaint(const std::array<const plot::ShownTrace*, 4>& traces, bool values, QImage& image, int iteration) {
  plot::ChartScene scene;
  scene.font = QApplication::font();
  const plot::ShownTrace& first = *traces[0];
  // A new view each time, as on any real view change.
  scene.x = {first.X(0) + ((iteration & 1) ? 1e-6 : -1e-6), first.X(first.Count() - 1) - first.X(0)};
  const QColor colours[] = {Qt::red, Qt::yellow, Qt::blue, Qt::magenta};
  for (int c = 0; c < 4; ++c) {
    const plot::MinMax r = traces[std::size_t(c)]->YRange(0, traces[std::size_t(c)]->Count());
    scene.y[std::size_t(c)] = values ? plot::AxisRange{r.lo, r.hi > r.lo ? r.hi - r.lo : 1} : plot::AxisRange{-32768, 65536};
    scene.yVisible[std::size_t(c)] = true;
    scene.channels[std::size_t(c)] = {traces[std::size_t(c)], true, false, colours[c], {}, c, false};
  }
  const plot::ChartLayout layout =
      plot::ComputeChartLayout(image.size(), scene.yVisible, QFontMetrics(scene.font).height());
  const auto t0 = bench::Clock::now();
  plot::DrawChart(image, layout, scene);
  return bench::Ms(t0, bench::Clock::now());
}

void BM_ComputedRepaint(benchmark::State& state) {
  Data& d = Shared();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  const auto hold = d.store.Hold();
  const std::array<const plot::ShownTrace*, 4> computed = {d.store.Computed(0), d.store.Computed(1),
                                                           d.store.Computed(2), d.store.Computed(3)};
  const std::array<const plot::ShownTrace*, 4> raw = {&d.store.Trace(0), &d.store.Trace(1), &d.store.Trace(2),
                                                      &d.store.Trace(3)};
  int i = 0;
  TimeWithWorst(
      state, [&] { return Repaint(computed, true, image, i++); }, [&] { return Repaint(raw, false, image, i++); });
}
BENCHMARK(BM_ComputedRepaint)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
