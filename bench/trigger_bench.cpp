// Events in a long recording: the next trigger sample in 100,000,000 frames (800 MB of samples),
// found through the recording's min/max summary, against reading the whole file with
// `cat file > /dev/null` (read() in 128 KiB pieces) back to back in the same run (Paired.h).
//  - BM_TriggerNextNone: no crossing anywhere, the worst case (every block must be ruled out):
//    each iteration times Next from the start and Previous from the end under four rules that
//    never fire (level above the signal, either edge, below it falling, and a level inside the
//    signal with a hysteresis that never arms, so that every block reaches the level), and
//    reports the slowest of them. Target <= 1 s.
//  - BM_TriggerNextNear: Next from a place 777,777 frames before a one-sample pulse (places
//    spread over the recording). Target <= 50 ms.
// The recording is made once in the working folder at disk speed and kept between runs, its
// summary built on the first open (untimed).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "BigRecording.h"
#include "Paired.h"
#include "files/Recording.h"
#include "files/RecordingView.h"
#include "plot/Trigger.h"

namespace {

// 100 M frames; the smoke run makes a small one in a folder of its own instead.
std::uint64_t g_frames = 100000000;
QString g_folder;
// A pulse every kPulseEvery frames, kPulseAt into each stretch, on channel 2 alone.
constexpr std::uint64_t kPulseEvery = 10000000;
constexpr std::uint64_t kPulseAt = 777777;
constexpr double kPulseLevel = 16000;

std::int16_t Wave(std::uint64_t k) {
  // A slow wave of +-12000 with a fast ripple of +-512: every block spans many values.
  static const std::vector<std::int16_t> wave = [] {
    std::vector<std::int16_t> w(65536);
    for (int i = 0; i < 65536; ++i) w[std::size_t(i)] = std::int16_t(12000 * std::sin(i * 2 * M_PI / 65536));
    return w;
  }();
  return std::int16_t(wave[(k >> 6) & 0xFFFF] + int((k * 2654435761u >> 20) & 0x3FF) - 512);
}

std::int16_t Sample(std::uint64_t k, int c) {
  const std::int16_t w = Wave(k + std::uint64_t(c) * 1000003);
  if (c == 1 && k % kPulseEvery == kPulseAt) return 32767;
  return w;
}

const QString& RecordingPath() {
  static const QString path = [] {
    const QString p = g_folder.isEmpty() ? QStringLiteral("trigger_bench-100M.tvr") : g_folder + QStringLiteral("/trigger_bench.tvr");
    return bench::WriteBigRecording(p, g_frames, Sample) ? p : QString();
  }();
  return path;
}

double CatMs() { return bench::CatMs(RecordingPath()); }

std::shared_ptr<RecordingView> OpenedView() {
  static std::shared_ptr<RecordingView> view = [] {
    if (RecordingPath().isEmpty()) return std::shared_ptr<RecordingView>();
    auto v = std::make_shared<RecordingView>();
    if (v->Open(RecordingPath()) != RecordingError::kNone || v->FrameCount() != g_frames)
      return std::shared_ptr<RecordingView>();
    return v;
  }();
  return view;
}

plot::TriggerSettings Rule(plot::TriggerEdge edge, double level, double hysteresis = 0) {
  plot::TriggerSettings s;
  s.edge = edge;
  s.level = level;
  s.hysteresis = hysteresis;
  return s;
}

void BM_TriggerNextNone(benchmark::State& state) {
  const auto view = OpenedView();
  if (!view) return state.SkipWithError("the recording could not be made or opened");
  const plot::ShownTrace& t = view->Trace(0);
  const plot::TriggerSettings rules[] = {
      Rule(plot::TriggerEdge::kRising, kPulseLevel),
      Rule(plot::TriggerEdge::kEither, kPulseLevel),
      Rule(plot::TriggerEdge::kFalling, -kPulseLevel),
      Rule(plot::TriggerEdge::kRising, 0, 13000),  // reaches the level everywhere, never armed
  };
  bool found = false;
  std::vector<double> all;
  bench::TimePairs(
      state,
      [&] {
        double slowest = 0;
        for (const auto& s : rules) {
          auto t0 = bench::Clock::now();
          found = found || plot::NextTrigger(t, s, std::nullopt).has_value();
          slowest = std::max(slowest, bench::Ms(t0, bench::Clock::now()));
          t0 = bench::Clock::now();
          found = found || plot::PreviousTrigger(t, s, t.Count()).has_value();
          slowest = std::max(slowest, bench::Ms(t0, bench::Clock::now()));
        }
        all.push_back(slowest);
        view->LetGo();
        return slowest;
      },
      CatMs);
  state.counters["ours_worst_ms"] = *std::max_element(all.begin(), all.end());
  if (found) state.SkipWithError("a trigger was found where there is none");
}
BENCHMARK(BM_TriggerNextNone)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TriggerNextNear(benchmark::State& state) {
  const auto view = OpenedView();
  if (!view) return state.SkipWithError("the recording could not be made or opened");
  const plot::ShownTrace& t = view->Trace(1);
  const plot::TriggerSettings s = Rule(plot::TriggerEdge::kRising, kPulseLevel);
  const std::uint64_t stretches = std::max<std::uint64_t>(1, g_frames / kPulseEvery);
  bool wrong = false;
  std::vector<double> all;
  int i = 0;
  bench::TimePairs(
      state,
      [&] {
        // A different stretch each time: its pages were not read by the one before.
        const std::uint64_t stretch = std::uint64_t(i++ * 7) % stretches;
        const std::uint64_t pulse = stretch * kPulseEvery + kPulseAt;
        const auto t0 = bench::Clock::now();
        const auto hit = plot::NextTrigger(t, s, stretch * kPulseEvery);
        const double ms = bench::Ms(t0, bench::Clock::now());
        wrong = wrong || hit != pulse;
        all.push_back(ms);
        return ms;
      },
      CatMs);
  state.counters["ours_worst_ms"] = *std::max_element(all.begin(), all.end());
  if (wrong) state.SkipWithError("the pulse was not found where it is");
}
BENCHMARK(BM_TriggerNextNear)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  bool smoke = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    else args.push_back(argv[i]);
  }
  argc = int(args.size());
  argv = args.data();
  QCoreApplication app(argc, argv);
  // The smoke run only shows that the benchmark still works: 20 M frames in a temporary folder.
  std::unique_ptr<QTemporaryDir> smokeDir;
  if (smoke) {
    smokeDir = std::make_unique<QTemporaryDir>();
    if (!smokeDir->isValid()) return 1;
    g_folder = smokeDir->path();
    g_frames = 20000000;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
