// Start-up and memory, timed from outside: each run starts a program offscreen and waits for it
// to end at its first paint; the time is from just before the start to its end, the memory its
// peak resident set.
//  - Startup: Trelvik's start-up (startup_probe: every window, the lead-in) against a bare Qt
//    program with one empty window (bare_window), the two started back to back in every
//    iteration (Paired.h); also both programs' peak memory.
//  - StartupFloor: a window of plain widgets with a toolbar and text (toolbar_window) against
//    the bare window, paired the same way: the least any window with text pays over it.
//  - StartupVsFloor: Trelvik's start-up against toolbar_window itself, paired the same way.
//  - StartupElf: a returning user's start-up, whose trelvik.ini names a firmware ELF of 5,000
//    variables, against a first start-up (no trelvik.ini); each probe a copy in a folder of its
//    own, since the settings are kept beside the program.
//  - FullCapture: the same start-up with a full capture (4 x 1,500,000) opened before the first
//    paint; its peak memory is the figure.
// --smoke: one run of each.
#include <benchmark/benchmark.h>
#include <QFile>
#include <QSettings>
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
#include <tuple>
#include <utility>
#include <vector>

#include "FreshSettings.h"
#include "Paired.h"
#include "files/CaptureFile.h"

extern char** environ;

namespace {

using bench::Clock;

std::string gDir;  // where the probes are
QTemporaryDir* gCaptureDir = nullptr;
int gReps = 15;  // pairs of start-ups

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

// `ours` against `plain`, started back to back in every pair (full paths).
void BM_Startup(benchmark::State& state, std::string ours, std::string plain) {
  std::vector<double> rss, plainRss;
  bool failed = false;
  auto run = [&failed](const std::string& program, std::vector<double>& rssOut) {
    double seconds = 0, mb = 0;
    if (!RunChild({program}, seconds, mb)) failed = true;
    rssOut.push_back(mb);
    return seconds * 1000;
  };
  bench::TimePairs(state, [&] { return run(ours, rss); }, [&] { return run(plain, plainRss); });
  if (failed) state.SkipWithError("a program failed or did not paint within a minute");
  state.counters["max_rss_mb"] = bench::Median(rss);
  state.counters["plain_max_rss_mb"] = bench::Median(plainRss);
}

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

// A copy of startup_probe in a folder of its own (its settings are kept beside it), with a
// trelvik.ini naming `elf` when given; the copy's path, empty on failure.
std::string ProbeIn(const QTemporaryDir& dir, const QString& elf) {
  const QString copy = dir.filePath(QStringLiteral("startup_probe"));
  if (!QFile::copy(QString::fromStdString(Program("startup_probe")), copy)) return {};
  QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
  if (!elf.isEmpty()) {
    QSettings ini(dir.filePath(QStringLiteral("trelvik.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("firmware/elf"), elf);
    ini.sync();
    if (ini.status() != QSettings::NoError) return {};
  }
  return copy.toStdString();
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
  bench::ForgetSettingsIn(gDir);  // the first start-up measured is a first start
  QTemporaryDir captureDir;
  gCaptureDir = &captureDir;
  if (!WriteFullCapture()) return 1;
  const std::string probe = Program("startup_probe"), floor = Program("toolbar_window"), bare = Program("bare_window");
  std::vector<std::tuple<const char*, std::string, std::string>> pairs{
      {"Startup", probe, bare}, {"StartupFloor", floor, bare}, {"StartupVsFloor", probe, floor}};
#ifdef TRELVIK_FIRMWARE_IMAGE
  QTemporaryDir first, returning;
  const std::string a = ProbeIn(first, {}), b = ProbeIn(returning, QStringLiteral(TRELVIK_FIRMWARE_IMAGE));
  if (a.empty() || b.empty()) return 1;
  pairs.emplace_back("StartupElf", b, a);
#endif
  for (const auto& [name, ours, plain] : pairs)
    benchmark::RegisterBenchmark(name, BM_Startup, ours, plain)->Iterations(gReps)->UseManualTime()->Unit(benchmark::kMillisecond);
  auto* full = benchmark::RegisterBenchmark("FullCapture", BM_FullCapture)->Iterations(1)->Repetitions(std::max(1, gReps / 5));
  full->UseManualTime()->Unit(benchmark::kMillisecond);
  if (gReps > 5) full->ReportAggregatesOnly(true);
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
