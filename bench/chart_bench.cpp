// The chart's speed and memory against QCustomPlot (the baseline), rendering offscreen into a
// 1600 x 600 image: full-range and zoomed repaints, appends with tracking, mouse moves over a
// full chart, and replacing the whole contents.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QTimerEvent>
#include <array>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cstring>
#include <vector>

#include <qcustomplot.h>

#include "Paired.h"

#include "plot/SampleStore.h"
#include "plot/SampleRing.h"
#include "plot/gui/ScopeChart.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 600;
constexpr std::uint32_t kCapacity = 1500000;

// Four channels of a slow sine with noise: many distinct values per pixel column.
const std::array<std::vector<std::int16_t>, 4>& Signals(std::uint32_t n) {
  static std::uint32_t made = 0;
  static std::array<std::vector<std::int16_t>, 4> s;
  if (made != n) {
    std::uint32_t lcg = 12345;
    for (int c = 0; c < 4; ++c) {
      s[c].resize(n);
      for (std::uint32_t k = 0; k < n; ++k) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = int(lcg >> 23) - 256;
        s[c][k] = std::int16_t(12000 * std::sin(k * 2 * M_PI / 20000 + c) + noise * 2 + c * 3000);
      }
    }
    made = n;
  }
  return s;
}

// One store for the benchmarks' charts, made once (one chart at a time uses it).
plot::SampleStore& Store() {
  static plot::SampleStore store(kCapacity);
  return store;
}

std::unique_ptr<ScopeChart> MakeChart(std::uint32_t n) {
  auto chart = std::make_unique<ScopeChart>(Store());
  chart->resize(kWidth, kHeight);
  const auto& s = Signals(n);
  const std::int16_t* chans[4] = {s[0].data(), s[1].data(), s[2].data(), s[3].data()};
  Store().ReplaceAll(chans, n);
  chart->GetToolBar().DoButtonClickPause();
  return chart;
}

std::unique_ptr<QCustomPlot> MakeBaseline(std::uint32_t n) {
  auto plot = std::make_unique<QCustomPlot>();
  plot->resize(kWidth, kHeight);
  const auto& s = Signals(n);
  QVector<double> keys(n);
  for (std::uint32_t k = 0; k < n; ++k) keys[k] = k;
  const QColor colours[] = {Qt::red, Qt::yellow, Qt::blue, Qt::magenta};
  for (int c = 0; c < 4; ++c) {
    QVector<double> values(n);
    for (std::uint32_t k = 0; k < n; ++k) values[k] = s[c][k];
    QCPGraph* g = plot->addGraph();
    g->setPen(QPen(colours[c]));
    g->setData(keys, values, true);
  }
  plot->xAxis->setRange(0, n);
  plot->yAxis->setRange(-40000, 40000);
  plot->setBackground(Qt::black);
  return plot;
}

void RenderOurs(ScopeChart& chart, QImage& image, int iteration) {
  // A new view each time, so that the data image is rebuilt as on any real view change.
  chart.GetXAxis().SetMin(chart.GetXAxis().Min() + ((iteration & 1) ? 1e-6 : -1e-6));
  chart.render(&image);
}

void RenderBaseline(QCustomPlot& plot, QImage& image) {
  QCPPainter painter(&image);
  plot.toPainter(&painter, kWidth, kHeight);
}

void BM_FullRange_Chart(benchmark::State& state) {
  const std::uint32_t n = std::uint32_t(state.range(0));
  auto chart = MakeChart(n);
  chart->GetXAxis().SetMin(0);
  chart->GetXAxis().SetSpan(n);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  int i = 0;
  for (auto _ : state) RenderOurs(*chart, image, i++);
}
BENCHMARK(BM_FullRange_Chart)->Arg(100000)->Arg(kCapacity)->Unit(benchmark::kMillisecond);

// The same at a device pixel ratio of 2: 3200 x 1200 device pixels.
void BM_FullRangeRatio2_Chart(benchmark::State& state) {
  const std::uint32_t n = std::uint32_t(state.range(0));
  auto chart = MakeChart(n);
  chart->GetXAxis().SetMin(0);
  chart->GetXAxis().SetSpan(n);
  QImage image(2 * kWidth, 2 * kHeight, QImage::Format_RGB32);
  image.setDevicePixelRatio(2);
  int i = 0;
  for (auto _ : state) RenderOurs(*chart, image, i++);
}
BENCHMARK(BM_FullRangeRatio2_Chart)->Arg(kCapacity)->Unit(benchmark::kMillisecond);

void BM_FullRangeRatio2_QCustomPlot(benchmark::State& state) {
  const std::uint32_t n = std::uint32_t(state.range(0));
  auto plot = MakeBaseline(n);
  QImage image(2 * kWidth, 2 * kHeight, QImage::Format_RGB32);
  image.setDevicePixelRatio(2);
  for (auto _ : state) RenderBaseline(*plot, image);
}
BENCHMARK(BM_FullRangeRatio2_QCustomPlot)->Arg(kCapacity)->Unit(benchmark::kMillisecond);

void BM_FullRange_QCustomPlot(benchmark::State& state) {
  const std::uint32_t n = std::uint32_t(state.range(0));
  auto plot = MakeBaseline(n);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) RenderBaseline(*plot, image);
}
BENCHMARK(BM_FullRange_QCustomPlot)->Arg(100000)->Arg(kCapacity)->Unit(benchmark::kMillisecond);

constexpr double kZoomFirst = 700000;
constexpr double kZoomPoints = 1000;

void BM_Zoomed1000Markers_Chart(benchmark::State& state) {
  auto chart = MakeChart(kCapacity);
  chart->GetXAxis().SetMin(kZoomFirst);
  chart->GetXAxis().SetSpan(kZoomPoints);
  for (int i = 0; i < 4; ++i) chart->GetChannel(i).SetMarkersVisible(true);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  int i = 0;
  for (auto _ : state) RenderOurs(*chart, image, i++);
}
BENCHMARK(BM_Zoomed1000Markers_Chart)->Unit(benchmark::kMillisecond);

void BM_Zoomed1000Markers_QCustomPlot(benchmark::State& state) {
  auto plot = MakeBaseline(kCapacity);
  plot->xAxis->setRange(kZoomFirst, kZoomFirst + kZoomPoints);
  for (int c = 0; c < 4; ++c) plot->graph(c)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 7));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) RenderBaseline(*plot, image);
}
BENCHMARK(BM_Zoomed1000Markers_QCustomPlot)->Unit(benchmark::kMillisecond);

// Batches of 820 frames (the most one acquisition tick delivers) into full rings, each followed
// by the repaint timer's tick, which does the tracking. Time per frame.
void BM_AppendFrames(benchmark::State& state) {
  auto chart = MakeChart(kCapacity);
  chart->GetToolBar().DoButtonClickResume();
  QTimer* refresh = chart->findChild<QTimer*>();
  constexpr std::size_t kBatch = 820;
  std::vector<std::array<std::int16_t, 4>> frames(kBatch);
  for (std::size_t i = 0; i < kBatch; ++i)
    frames[i] = {std::int16_t(i), std::int16_t(-int(i)), std::int16_t(i * 7), std::int16_t(i ^ 0x5555)};
  double x = kCapacity;
  // Thread CPU time, so that a batch is not charged for the scheduler giving the core away.
  auto cpuMicros = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
  };
  double worst = 0, total = 0;
  for (auto _ : state) {
    const double t0 = cpuMicros();
    chart->store().AppendFrames(x, frames.data(), kBatch);
    QTimerEvent tick(refresh->timerId());
    QCoreApplication::sendEvent(refresh, &tick);
    const double us = cpuMicros() - t0;
    worst = std::max(worst, us);
    total += us;
    x += kBatch;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["cpu_ns_per_frame"] = total * 1000 / double(state.iterations() * kBatch);
  state.counters["worst_batch_cpu_us"] = worst;
}
BENCHMARK(BM_AppendFrames)->Unit(benchmark::kMicrosecond);

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The repaint timer's tick (tracking) and the repaint it asks for. A timer asleep for want of
// changes is woken by the store through a posted call.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    paints += e->type() == QEvent::Paint;
    return false;
  }
  int paints = 0;
};

// One frame of a chart on the screen: its refresh tick, then the repaint that brings what
// changed to the window's buffer, as the event loop does it.
void RefreshAndShow(ScopeChart& chart) {
  QCoreApplication::processEvents();  // the store's wakeup, when the refresh timer slept
  QTimer* refresh = chart.findChild<QTimer*>();
  if (refresh->isActive()) {
    QTimerEvent tick(refresh->timerId());
    QCoreApplication::sendEvent(refresh, &tick);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// Live at 6,190 frames a second into full rings, X span 50,000: per frame shown (33 a second),
// the refresh and the repaint on the screen (offscreen: the window's buffer) of a tracking chart
// (ours_ms), which draws only the columns that scrolled in and rewrites on the screen only the
// pixels that change, against the same chart made to redraw and copy its whole image every time
// (plain_ms; a marker switch, which changes nothing drawn at this span, forces that). Thread CPU
// time, the two back to back in every iteration, alternating which goes first.
void BM_TrackingRepaint(benchmark::State& state) {
  auto live = MakeChart(kCapacity);
  auto rebuilt = std::make_unique<ScopeChart>(Store());
  rebuilt->resize(kWidth, kHeight);
  for (ScopeChart* c : {live.get(), rebuilt.get()}) {
    c->GetXAxis().SetSpan(50000);
    c->GetToolBar().DoButtonClickResume();
    c->show();
  }
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();  // shown and painted once
  PaintCounter livePaints, rebuiltPaints;
  live->installEventFilter(&livePaints);
  rebuilt->installEventFilter(&rebuiltPaints);
  constexpr std::size_t kBatch = 6190 / 33;
  const auto& s = Signals(kCapacity);
  std::vector<std::array<std::int16_t, 4>> frames(kBatch);
  double x = kCapacity;
  RefreshAndShow(*live);
  RefreshAndShow(*rebuilt);
  std::vector<double> ours, plain;
  bool markers = false;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      const std::size_t k = (std::size_t(x) + i) % kCapacity;
      frames[i] = {s[0][k], s[1][k], s[2][k], s[3][k]};
    }
    live->store().AppendFrames(x, frames.data(), kBatch);
    x += kBatch;
    auto timeLive = [&] {
      const double t0 = ThreadCpuMs();
      RefreshAndShow(*live);
      ours.push_back(ThreadCpuMs() - t0);
    };
    auto timeRebuilt = [&] {
      markers = !markers;
      const double t0 = ThreadCpuMs();
      rebuilt->GetChannel(0).SetMarkersVisible(markers);
      RefreshAndShow(*rebuilt);
      plain.push_back(ThreadCpuMs() - t0);
    };
    if (ours.size() % 2) {
      timeRebuilt();
      timeLive();
    } else {
      timeLive();
      timeRebuilt();
    }
    state.SetIterationTime(ours.back() / 1000);
  }
  state.counters["ours_ms"] = bench::Median(ours);
  state.counters["plain_ms"] = bench::Median(plain);
  // Each frame must have reached the window's buffer, or the figures time nothing.
  if (livePaints.paints < int(ours.size()) || rebuiltPaints.paints < int(plain.size()))
    state.SkipWithError(("a chart did not repaint every frame: " + std::to_string(livePaints.paints) + "/" + std::to_string(ours.size()) + " " + std::to_string(rebuiltPaints.paints)).c_str());
}
BENCHMARK(BM_TrackingRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the main window does on a mouse move in cursor mode: the event, the pointer, the four
// readouts, and the repaint of the overlay over the cached data image.
void BM_MouseMoveFullChart(benchmark::State& state) {
  auto chart = MakeChart(kCapacity);
  chart->GetXAxis().SetMin(0);
  chart->GetXAxis().SetSpan(kCapacity);
  chart->GetToolBar().DoButtonClickCursor();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  chart->render(&image);  // builds the data image once
  const QRect dv = chart->dataViewRect();
  int px = dv.left();
  double sink = 0;
  for (auto _ : state) {
    px = px >= dv.right() ? dv.left() : px + 7;
    const QPointF pos(px, dv.center().y());
    QMouseEvent move(QEvent::MouseMove, pos, pos, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart.get(), &move);
    chart->GetDataCursor().SetPointer1Position(chart->GetDataView().PixelsXToPositionPercent(px));
    for (int i = 0; i < 4; ++i) sink += chart->GetDataCursor().ChannelY(i);
    chart->render(&image);
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_MouseMoveFullChart)->Unit(benchmark::kMillisecond);

void BM_ReplaceAllFull(benchmark::State& state) {
  auto chart = MakeChart(kCapacity);
  const auto& s = Signals(kCapacity);
  const std::int16_t* chans[4] = {s[0].data(), s[1].data(), s[2].data(), s[3].data()};
  for (auto _ : state) chart->store().ReplaceAll(chans, kCapacity);
}
BENCHMARK(BM_ReplaceAllFull)->Unit(benchmark::kMillisecond);

// The same through LoadAll, the pieces copied from memory (opening a capture reads them from
// the file instead).
void BM_LoadAllFull(benchmark::State& state) {
  auto chart = MakeChart(kCapacity);
  const auto& s = Signals(kCapacity);
  for (auto _ : state) {
    chart->store().LoadAll(kCapacity, [&s](int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t n) {
      std::memcpy(dst, s[ch].data() + first, n * sizeof(std::int16_t));
      return true;
    });
  }
}
BENCHMARK(BM_LoadAllFull)->Unit(benchmark::kMillisecond);

// Only the copy, for comparison.
void BM_CopyOnlyFull(benchmark::State& state) {
  const auto& s = Signals(kCapacity);
  std::vector<std::int16_t> store(4 * std::size_t(kCapacity), 1);
  for (auto _ : state) {
    for (int ch = 0; ch < 4; ++ch) std::memcpy(store.data() + ch * kCapacity, s[ch].data(), kCapacity * 2);
    benchmark::DoNotOptimize(store.data());
  }
}
BENCHMARK(BM_CopyOnlyFull)->Unit(benchmark::kMillisecond);

void BM_StorageBytesPerPoint(benchmark::State& state) {
  for (auto _ : state) {
    plot::SampleRing ring(kCapacity);
    benchmark::DoNotOptimize(ring.Count());
    state.counters["bytes_per_point"] = double(ring.CompactBytes()) / kCapacity;
  }
}
BENCHMARK(BM_StorageBytesPerPoint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
