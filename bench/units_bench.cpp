// Real units: statistics over the four full channels against a plain loop over the same samples,
// and dragging a measuring pointer over a full chart against the mouse readout's move.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Paired.h"
#include "plot/AxisMath.h"
#include "plot/SampleStore.h"
#include "plot/Statistics.h"
#include "plot/gui/ScopeChart.h"

namespace {

constexpr std::uint32_t kCapacity = 1500000;
constexpr int kWidth = 1600;
constexpr int kHeight = 600;

// The store full, its rings wrapped (what a long run leaves), and the same samples as plain arrays.
struct Data {
  plot::SampleStore store{kCapacity};
  std::array<std::vector<std::int16_t>, 4> plain;
  Data() {
    constexpr std::uint32_t kTotal = kCapacity + kCapacity / 3;
    std::vector<plot::SampleStore::Frame> frames(kTotal);
    std::uint32_t lcg = 12345;
    for (std::uint32_t k = 0; k < kTotal; ++k)
      for (int c = 0; c < 4; ++c) {
        lcg = lcg * 1664525u + 1013904223u;
        frames[k][c] = std::int16_t(12000 * std::sin(k * 2 * M_PI / 20000 + c) + (int(lcg >> 23) - 256) * 8);
      }
    store.AppendFrames(0, frames.data(), frames.size());
    for (int c = 0; c < 4; ++c) {
      plain[c].resize(kCapacity);
      for (std::uint32_t k = 0; k < kCapacity; ++k) plain[c][k] = frames[kTotal - kCapacity + k][c];
    }
  }
};

Data& Shared() {
  static Data d;
  return d;
}

// What one would write first: one pass per channel, min, max, sum and sum of squares.
struct PlainStats {
  std::int32_t lo, hi;
  std::int64_t sum;
  std::uint64_t sq;
};
PlainStats PlainLoop(const std::vector<std::int16_t>& y) {
  PlainStats s{32767, -32768, 0, 0};
  for (std::int16_t v : y) {
    s.lo = std::min<std::int32_t>(s.lo, v);
    s.hi = std::max<std::int32_t>(s.hi, v);
    s.sum += v;
    s.sq += std::uint64_t(std::int64_t(v) * v);
  }
  return s;
}

void BM_Statistics(benchmark::State& state) {
  Data& d = Shared();
  plot::ChannelScaling amps;
  amps.form = plot::ChannelScaling::Form::kGainOffset;
  amps.gain = 0.001;
  amps.unit = "A";
  double sink = 0;
  bench::TimePairs(
      state,
      [&] {
        const auto t0 = bench::Clock::now();
        // As the window's panel sums what is shown: through the shown data, held once.
        const plot::ShownData& shown = d.store;
        const auto hold = shown.Hold();
        const plot::ShownTrace& t = shown.Trace(0);
        const plot::ShownSums sums = plot::SumShownRange(shown, t.X(0), t.X(t.Count() - 1), {true, true, true, true},
                                                         {}, d.store.Capacity());
        for (int c = 0; c < 4; ++c) sink += plot::ScaledStats(sums.sums[c], amps).rms;
        return bench::Ms(t0, bench::Clock::now());
      },
      [&] {
        const auto t0 = bench::Clock::now();
        for (int c = 0; c < 4; ++c) {
          const PlainStats s = PlainLoop(d.plain[c]);
          sink += double(s.sum) + double(s.sq) + s.lo + s.hi;
        }
        return bench::Ms(t0, bench::Clock::now());
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_Statistics)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// A move while a pointer is dragged over a full chart in cursor mode: the event (the readout's
// signal too), the pointer, and the repaint. Baseline: the same move with no pointer held.
void BM_PointerDrag(benchmark::State& state) {
  Data& d = Shared();
  auto chart = std::make_unique<ScopeChart>(d.store);
  chart->resize(kWidth, kHeight);
  chart->GetToolBar().DoButtonClickPause();
  chart->GetXAxis().SetMin(chart->store().Read([](const plot::SampleStore::Rings& r) { return r[0].X(0); }));
  chart->GetXAxis().SetSpan(kCapacity);
  chart->GetToolBar().DoButtonClickCursor();
  chart->GetDataCursor().SetStyle(CursorStyle::kPeriod);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  chart->render(&image);  // the data image, once
  const QRect dv = chart->dataViewRect();
  auto pixelOf = [&](double x) {
    return int(std::lround(plot::ValueToPixel({chart->GetXAxis().Min(), chart->GetXAxis().Span()}, x, dv.left(), dv.width())));
  };
  auto send = [&](QEvent::Type type, int px, Qt::MouseButtons buttons) {
    const QPointF pos(px, dv.center().y());
    QMouseEvent e(type, pos, pos, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(chart.get(), &e);
  };
  send(QEvent::MouseButtonPress, pixelOf(chart->GetDataCursor().PointerX(0)), Qt::LeftButton);
  int px = dv.left();
  bench::TimePairs(
      state,
      [&] {
        px = px >= dv.right() ? dv.left() : px + 7;
        const auto t0 = bench::Clock::now();
        send(QEvent::MouseMove, px, Qt::LeftButton);
        chart->render(&image);
        return bench::Ms(t0, bench::Clock::now());
      },
      [&] {
        // The readout's move without the drag: a second chart would need a second data image,
        // so the pointer is released and taken again around it, untimed.
        send(QEvent::MouseButtonRelease, px, Qt::NoButton);
        const int other = px >= dv.right() - 3 ? dv.left() + 3 : px + 3;
        const auto t0 = bench::Clock::now();
        send(QEvent::MouseMove, other, Qt::NoButton);
        chart->render(&image);
        const double ms = bench::Ms(t0, bench::Clock::now());
        send(QEvent::MouseButtonPress, pixelOf(chart->GetDataCursor().PointerX(0)), Qt::LeftButton);
        return ms;
      });
  state.counters["moved_to"] = chart->GetDataCursor().PointerX(0);
}
BENCHMARK(BM_PointerDrag)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
