// Start-up and memory, timed from outside: each run starts a program offscreen and waits for it
// to end at its first paint; the time is from just before the start to its end, the memory its
// peak resident set.
//  - Startup: Trelvik's start-up (startup_probe: every window, the lead-in); baseline
//    StartupBaseline: a bare Qt program with one empty window (bare_window).
//  - FullCapture: the same start-up with a full capture (4 x 1,500,000) opened before the first
//    paint; its peak memory is the figure.
// --smoke: one run of each.
#include <benchmark/benchmark.h>
#include <QString>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "files/CaptureFile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string gDir;  // where the probes are
QTemporaryDir* gCaptureDir = nullptr;
int gReps = 10;

// Runs argv to its end; false when it fails or takes more than a minute.
bool RunChild(std::vector<std::string> argv, double& seconds, double& maxRssMb) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  rusage ru{};
  for (;;) {
    const pid_t r = wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) break;
    if (r < 0) return false;
    if (Clock::now() - t0 > std::chrono::minutes(1)) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &ru);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  maxRssMb = double(ru.ru_maxrss) / 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    double seconds = 0, rss = 0;
    if (!RunChild(argv, seconds, rss)) {
      state.SkipWithError("a program failed or did not paint within a minute");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["start_ms"] = seconds * 1000;
    state.counters["max_rss_mb"] = rss;
  }
}

std::string Program(const char* name) { return (QString::fromStdString(gDir) + QLatin1Char('/') + QLatin1String(name)).toStdString(); }

void BM_StartupBaseline(benchmark::State& state) { Measure(state, {Program("bare_window")}); }
void BM_Startup(benchmark::State& state) { Measure(state, {Program("startup_probe")}); }
void BM_FullCapture(benchmark::State& state) {
  Measure(state, {Program("startup_probe"), "--open", gCaptureDir->filePath(QStringLiteral("full.dat")).toStdString()});
}

bool WriteFullCapture() {
  Capture c;
  for (int ch = 0; ch < 4; ++ch) {
    SetTitleSlot(c.headers[ch].title, QStringLiteral("CH%1").arg(ch + 1));
    c.samples[ch].resize(1500000);
    for (std::size_t i = 0; i < c.samples[ch].size(); ++i) c.samples[ch][i] = std::int16_t(i * (ch + 3));
  }
  return WriteCaptureFile(gCaptureDir->filePath(QStringLiteral("full.dat")), c).ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--smoke") gReps = 1;
    else args.push_back(argv[i]);
  }
  int n = int(args.size());
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const QString self = QString::fromLocal8Bit(argv[0]);
  const qsizetype slash = self.lastIndexOf(QLatin1Char('/'));
  gDir = slash < 0 ? std::string(".") : self.left(slash).toStdString();
  QTemporaryDir captureDir;
  gCaptureDir = &captureDir;
  if (!WriteFullCapture()) return 1;
  auto reg = [](const char* name, void (*fn)(benchmark::State&), int reps) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Repetitions(reps)->UseManualTime()->Unit(benchmark::kMillisecond);
    if (reps > 1) b->ReportAggregatesOnly(true);
  };
  // Alternated, so that a busy moment on the machine hits both alike.
  reg("StartupBaseline", BM_StartupBaseline, gReps);
  reg("Startup", BM_Startup, gReps);
  reg("FullCapture", BM_FullCapture, std::max(1, gReps / 3));
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
