// A long recording in the chart: 100,000,000 frames (800 MB of samples, two gaps) made once in
// the working folder at disk speed and kept between runs, then
//  - BM_ViewBuildSummary: opening it without its summary (one checking and summarising pass,
//    the summary written beside it) against `cat file > /dev/null` (read() in 128 KiB pieces),
//    back to back (Paired.h); MB/s of both.
//    BM_ViewBuildSummaryCold: the same with the recording dropped from the system's cache
//    before each (posix_fadvise on this file alone): from the disk.
//  - BM_ViewOpenFirstPaint: opening it with its summary and the chart's first paint of it whole,
//    against the first paint of a new chart over a full store (1,500,000 points a channel).
//  - BM_ViewFullRepaint: a full-range repaint of it, against the full store's.
//  - BM_ViewZoom1000: X set to 1,000 frames at places spread over it and repainted, against the
//    same on the full store.
//    Also the peak resident memory while building, against the resident memory before it.
//  - BM_ViewPeakRss: the process' peak resident memory after all of the above, against its
//    resident memory before the first benchmark.
// The chart renders offscreen into a 1600 x 600 image, as in chart_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "BigRecording.h"
#include "Paired.h"
#include "files/Recording.h"
#include "files/RecordingView.h"
#include "plot/SampleStore.h"
#include "plot/gui/ScopeChart.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 600;
// 100 M frames; scripts/test's --smoke run makes a small one in a folder of its own instead.
std::uint64_t g_frames = 100000000;
QString g_folder;
constexpr std::uint32_t kStorePoints = 1500000;
double g_startRssMb = 0;

double RssMb(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(int(std::strlen(field))).trimmed().split(' ')[0].toDouble() / 1024;
  return 0;
}

// Starts the peak (VmHWM) again from what is resident now.
void ResetPeakRss() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

std::int16_t Sample(std::uint64_t k, int c) {
  // A slow wave per channel with a fast ripple: many values per pixel column at every zoom.
  static const std::vector<std::int16_t> wave = [] {
    std::vector<std::int16_t> w(65536);
    for (int i = 0; i < 65536; ++i) w[i] = std::int16_t(12000 * std::sin(i * 2 * M_PI / 65536));
    return w;
  }();
  return std::int16_t(wave[((k >> 6) * (c + 1)) & 0xFFFF] + int((k * 2654435761u >> (20 + c)) & 0x3FF) - 512);
}

// The recording, with two gaps; kept when a file of the right size is already there.
const QString& RecordingPath() {
  static const QString path = [] {
    const QString p = g_folder.isEmpty() ? QStringLiteral("view_bench-100M.tvr") : g_folder + QStringLiteral("/view_bench.tvr");
    return bench::WriteBigRecording(p, g_frames, Sample, {g_frames / 3 + 1234, 2 * g_frames / 3 + 77}) ? p : QString();
  }();
  return path;
}

double FileMb() { return double(QFile(RecordingPath()).size()) / 1e6; }

double CatMs() { return bench::CatMs(RecordingPath()); }

plot::SampleStore& FullStore() {
  static plot::SampleStore store(kStorePoints);
  static bool filled = false;
  if (!filled) {
    std::array<std::vector<std::int16_t>, 4> s;
    for (int c = 0; c < 4; ++c) {
      s[c].resize(kStorePoints);
      for (std::uint32_t k = 0; k < kStorePoints; ++k) s[c][k] = Sample(k, c);
    }
    const std::int16_t* p[4] = {s[0].data(), s[1].data(), s[2].data(), s[3].data()};
    store.ReplaceAll(p, kStorePoints);
    filled = true;
  }
  return store;
}

plot::SampleStore& EmptyStore() {
  static plot::SampleStore store(1000);
  return store;
}

std::unique_ptr<ScopeChart> Chart(plot::SampleStore& store) {
  auto c = std::make_unique<ScopeChart>(store);
  c->resize(kWidth, kHeight);
  c->GetToolBar().DoButtonClickPause();
  return c;
}

void Whole(ScopeChart& c) {
  c.GetXAxis().ZoomToFit();
  for (int i = 0; i < 4; ++i) c.GetYAxis(i).ZoomToFit();
}

// A repaint of a changed view: the data image is rebuilt.
double RenderMs(ScopeChart& c, QImage& image, double xMin, double xSpan) {
  const auto t0 = bench::Clock::now();
  c.GetXAxis().SetMin(xMin);
  c.GetXAxis().SetSpan(xSpan);
  c.render(&image);
  return bench::Ms(t0, bench::Clock::now());
}

std::shared_ptr<RecordingView> OpenedView() {
  static std::shared_ptr<RecordingView> view = [] {
    auto v = std::make_shared<RecordingView>();
    if (v->Open(RecordingPath()) != RecordingError::kNone) return std::shared_ptr<RecordingView>();
    return v;
  }();
  return view;
}

void BM_ViewBuildSummary(benchmark::State& state) {
  if (RecordingPath().isEmpty()) return state.SkipWithError("could not write the recording");
  bool failed = false;
  double before = 0, peak = 0;
  bench::TimePairs(
      state,
      [&] {
        QFile::remove(RecordingPath() + ".sum");
        ResetPeakRss();
        before = std::max(before, RssMb("VmRSS:"));
        const auto t0 = bench::Clock::now();
        RecordingView v;
        const bool ok = v.Open(RecordingPath()) == RecordingError::kNone && v.FrameCount() == g_frames &&
                        v.summaryFrom() == RecordingView::SummaryFrom::kBuilt;
        const double ms = bench::Ms(t0, bench::Clock::now());
        peak = std::max(peak, RssMb("VmHWM:"));
        failed = failed || !ok;
        return ms;
      },
      CatMs);
  state.counters["build_peak_rss_mb"] = peak;
  state.counters["before_rss_mb"] = before;
  if (failed) state.SkipWithError("the recording did not open whole with a summary built");
  state.counters["ours_MBps"] = FileMb() / (state.counters["ours_ms"] / 1000);
  state.counters["plain_MBps"] = FileMb() / (state.counters["plain_ms"] / 1000);
}
BENCHMARK(BM_ViewBuildSummary)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Drops the recording from the system's cache (this file alone), so that the next read comes
// from the disk.
void Evict() {
  const int fd = ::open(QFile::encodeName(RecordingPath()).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The same from the disk: the recording not in the system's cache before either.
void BM_ViewBuildSummaryCold(benchmark::State& state) {
  if (RecordingPath().isEmpty()) return state.SkipWithError("could not write the recording");
  bool failed = false;
  bench::TimePairs(
      state,
      [&] {
        QFile::remove(RecordingPath() + ".sum");
        Evict();
        const auto t0 = bench::Clock::now();
        RecordingView v;
        failed = failed || v.Open(RecordingPath()) != RecordingError::kNone || v.FrameCount() != g_frames;
        return bench::Ms(t0, bench::Clock::now());
      },
      [] {
        Evict();
        return CatMs();
      });
  if (failed) state.SkipWithError("the recording did not open whole");
  state.counters["ours_MBps"] = FileMb() / (state.counters["ours_ms"] / 1000);
  state.counters["plain_MBps"] = FileMb() / (state.counters["plain_ms"] / 1000);
}
BENCHMARK(BM_ViewBuildSummaryCold)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ViewOpenFirstPaint(benchmark::State& state) {
  if (RecordingPath().isEmpty()) return state.SkipWithError("could not write the recording");
  { RecordingView v; v.Open(RecordingPath()); }  // the summary in place
  FullStore();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  bool failed = false;
  bench::TimePairs(
      state,
      [&] {
        const auto t0 = bench::Clock::now();
        auto view = std::make_shared<RecordingView>();
        failed = failed || view->Open(RecordingPath()) != RecordingError::kNone ||
                 view->summaryFrom() != RecordingView::SummaryFrom::kFile;
        auto c = Chart(EmptyStore());
        c->Show(view);
        Whole(*c);
        c->render(&image);
        return bench::Ms(t0, bench::Clock::now());
      },
      [&] {
        const auto t0 = bench::Clock::now();
        auto c = Chart(FullStore());
        Whole(*c);
        c->render(&image);
        return bench::Ms(t0, bench::Clock::now());
      });
  if (failed) state.SkipWithError("the summary was not used");
}
BENCHMARK(BM_ViewOpenFirstPaint)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// The recording shown whole, and beside it a full store shown whole: what the paired repaint
// benchmarks time against each other. No charts when the recording does not open.
struct Charts {
  std::shared_ptr<RecordingView> view;
  std::unique_ptr<ScopeChart> ours, plain;
};
Charts RecordingAndStore() {
  Charts c;
  c.view = OpenedView();
  if (!c.view) return c;
  c.ours = Chart(EmptyStore());
  c.ours->Show(c.view);
  Whole(*c.ours);
  c.plain = Chart(FullStore());
  Whole(*c.plain);
  return c;
}

void BM_ViewFullRepaint(benchmark::State& state) {
  const Charts charts = RecordingAndStore();
  if (!charts.ours) return state.SkipWithError("the recording did not open");
  ScopeChart* ours = charts.ours.get();
  ScopeChart* plain = charts.plain.get();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  const double span = ours->GetXAxis().Span(), plainSpan = plain->GetXAxis().Span();
  int i = 0;
  bench::TimePairs(
      state, [&] { return RenderMs(*ours, image, (i++ & 1) ? 1e-6 : -1e-6, span); },
      [&] { return RenderMs(*plain, image, (i & 1) ? 1e-6 : -1e-6, plainSpan); });
}
BENCHMARK(BM_ViewFullRepaint)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ViewZoom1000(benchmark::State& state) {
  const Charts charts = RecordingAndStore();
  if (!charts.ours) return state.SkipWithError("the recording did not open");
  ScopeChart* ours = charts.ours.get();
  ScopeChart* plain = charts.plain.get();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  const double xEnd = ours->GetXAxis().Span();
  int i = 0;
  // Places spread over the whole recording (not repeating within a run), each seen once.
  bench::TimePairs(
      state,
      [&] {
        const double at = std::fmod(0.0137 + 0.6180339887 * i++, 1.0);
        return RenderMs(*ours, image, std::floor(at * (xEnd - 1000)), 1000);
      },
      [&] {
        const double at = std::fmod(0.0137 + 0.6180339887 * i, 1.0);
        return RenderMs(*plain, image, std::floor(at * (kStorePoints - 1000)), 1000);
      });
}
BENCHMARK(BM_ViewZoom1000)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ViewPeakRss(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.counters["max_rss_mb"] = RssMb("VmHWM:");
  state.counters["rss_now_mb"] = RssMb("VmRSS:");
  state.counters["rss_anon_mb"] = RssMb("RssAnon:");
  state.counters["rss_file_mb"] = RssMb("RssFile:");
  state.counters["plain_rss_mb"] = g_startRssMb;
}
BENCHMARK(BM_ViewPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<char*> args;
  bool smoke = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = int(args.size());
  argv = args.data();
  QApplication app(argc, argv);
  // The smoke run only shows that the benchmark still works: 3 M frames in a temporary folder.
  std::unique_ptr<QTemporaryDir> smokeDir;
  if (smoke) {
    smokeDir = std::make_unique<QTemporaryDir>();
    if (!smokeDir->isValid()) return 1;
    g_folder = smokeDir->path();
    g_frames = 3000000;
  }
  g_startRssMb = RssMb("VmRSS:");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
