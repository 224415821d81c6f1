// The trigger in the window, measured on the program as main builds it (CreateWindows, the main
// window shown; offscreen) against the simulated MPU on a pseudo-terminal with glitches (one-sample
// pulses on the noise variable at random frames about every 0.5 s, each logged by the simulator):
//  - TriggerCatch/<mode>/<frames per s>: a run with the trigger in Single (re-armed as each capture
//    goes on the display), Normal or Off (the baseline: the same run untriggered). Figures: the
//    glitches caught at the logged sample out of those the run could catch (a glitch whose capture
//    the end of the run cut short is not counted), captures whose trigger sample was no glitch,
//    frames lost (the counter channel's gaps, as the link panel counts them), and from the sending
//    of each capture's last frame to the first paint of the chart with the capture on it (median
//    and worst).
//  - TriggerCpu/<mode>: CPU of the whole program per wall second during a Normal run at the
//    625,000-baud line rate, each repetition paired with the same run untriggered (Off).
// Figures are counters (see scripts/bench for the table). --smoke runs everything briefly.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FreshSettings.h"
#include "MachineStalls.h"
#include "OrdinaryUser.h"
#include "RunLoop.h"
#include "SimulatedMpu.h"
#include "app/Startup.h"
#include "platform/Messages.h"
#include "plot/CaptureData.h"
#include "plot/gui/ScopeChart.h"
#include "serial/ComPort.h"
#include "settings/SerialSetup.h"
#include "window/gui/MainForm.h"
#include "window/gui/TriggerBar.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 42;                 // resolved through our own ports/ folder
constexpr int kLineRate = 6190;           // frames/s of a board streaming at 625,000 baud
constexpr int kFastRate = 110000;
constexpr double kGlitchSeconds = 0.5;    // the glitches' mean interval
constexpr int kCaptureLength = 2000;      // samples a capture
constexpr int kPrePercent = 10;
constexpr int kLevel = 10000;             // the noise stays within 2000 of 0; a glitch adds 20000

struct Settings {
  bool smoke = false;
  int glitches = 100;       // a catch run lasts this many glitches
  double cpuSeconds = 5;
  int repetitions = 3;
} gSet;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

using bench::RunEventLoop;

bench::PrintingSink gSink;

// The simulated MPU on our own COM port, with glitches about every kGlitchSeconds, each logged.
class Mpu {
 public:
  explicit Mpu(int rate) : logPath_(logDir_.filePath(QStringLiteral("glitches.txt"))), sim_(Args(rate, logPath_), kPort) {}
  bool ok() const { return sim_.ok(); }
  void Stop() { sim_.Stop(); }
  std::vector<std::uint64_t> Stamps() const { return sim_.Stamps(); }
  // The glitches sent so far: frame index and the counter's word there.
  std::vector<std::pair<std::uint64_t, std::int16_t>> Glitches() const {
    std::vector<std::pair<std::uint64_t, std::int16_t>> g;
    QFile f(logPath_);
    if (!f.open(QIODevice::ReadOnly)) return g;
    for (const QByteArray& line : f.readAll().split('\n')) {
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() == 2) g.emplace_back(fields[0].toULongLong(), std::int16_t(fields[1].toInt()));
    }
    return g;
  }

 private:
  static QStringList Args(int rate, const QString& log) {
    QStringList args{QStringLiteral("--rate"), QString::number(rate)};
    // Above the line rate the stream comes over USB, a burst a millisecond.
    if (rate > kLineRate) args << QStringLiteral("--usb-frame-us") << QStringLiteral("1000");
    args << QStringLiteral("--glitch-every") << QString::number(int(rate * kGlitchSeconds)) << QStringLiteral("--glitch-log")
         << log;
    return args;
  }
  QTemporaryDir logDir_;
  QString logPath_;
  bench::SimulatedMpu sim_;
};

void EnsureWindows() {
  if (Form1) return;
  CreateWindows();
  Form1->show();
  RunEventLoop(0.5);
}

// CH1 the counter (the link panel counts its gaps), CH2 the noise the glitches are on, CH3 the
// marker; the trigger on CH2's rising edge in `mode` (0 Off .. 3 Single), set in its bar.
void SetUp(int mode) {
  if (!Form1->trigger()->setup().barShown) {
    // View > Trigger Bar, as a user shows it: the bar is built when first shown.
    for (QAction* a : Form1->findChildren<QAction*>(QStringLiteral("TriggerBar1"))) a->trigger();
  }
  Form1->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("2000000C"));
  Form1->findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("20000010"));
  Form1->findChild<QLineEdit*>(QStringLiteral("Edit3"))->setText(QStringLiteral("20000014"));
  for (int i = 1; i <= 4; ++i) Form1->findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(i))->setChecked(i <= 3);
  Form1->serialSetup().settings.port = kPort;
  Form1->serialSetup().settings.baud = 625000;
  Form1->findChild<QComboBox*>(QStringLiteral("TriggerSource"))->setCurrentIndex(1);
  Form1->findChild<QComboBox*>(QStringLiteral("TriggerEdge"))->setCurrentIndex(0);
  Form1->findChild<QDoubleSpinBox*>(QStringLiteral("TriggerLevel"))->setValue(kLevel);  // no units: words
  Form1->findChild<QSpinBox*>(QStringLiteral("TriggerLength"))->setValue(kCaptureLength);
  Form1->findChild<QSpinBox*>(QStringLiteral("TriggerPre"))->setValue(kPrePercent);
  Form1->findChild<QComboBox*>(QStringLiteral("TriggerMode"))->setCurrentIndex(mode);
}

// When each capture went on the display and was first painted there.
class CaptureWatch : public QObject {
 public:
  CaptureWatch() {
    Form1->chart()->installEventFilter(this);
    connection_ = QObject::connect(Form1->trigger(), &TriggerBar::captured, this, [this] {
      const auto c = Form1->trigger()->capture();
      shown.push_back({std::int16_t(c->Trace(0).Y(c->TriggerOffset())), 0});
      waiting_ = true;
      // Single: ready for the next glitch once this one is on the display.
      if (Form1->trigger()->setup().mode == TriggerSetup::Mode::kSingle) Form1->trigger()->TriggerArmClick();
    });
  }
  ~CaptureWatch() override {
    QObject::disconnect(connection_);
    Form1->chart()->removeEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && waiting_) {
      shown.back().second = NowNs();
      waiting_ = false;
    }
    return false;
  }
  std::vector<std::pair<std::int16_t, std::int64_t>> shown;  // trigger's counter, first painted

 private:
  QMetaObject::Connection connection_;
  bool waiting_ = false;
};

void BM_TriggerCatch(benchmark::State& state) {
  const int mode = int(state.range(0));
  const int rate = int(state.range(1));
  EnsureWindows();
  for (auto _ : state) {
    Mpu mpu(rate);
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    SetUp(mode);
    CaptureWatch watch;
    bench::MachineStalls machine;
    const auto t0 = Clock::now();
    Form1->RunClick();
    // Long enough for the glitches asked for, whatever the random gaps did at the ends.
    RunEventLoop((gSet.glitches + 2) * kGlitchSeconds);
    // The simulator stops first: every frame it sent is taken in before the run ends.
    mpu.Stop();
    RunEventLoop(0.3);
    machine.Report(state);
    const std::uint64_t missing = Form1->session().Stats().missing;
    const int counterChannel = Form1->session().Stats().counterChannel;
    Form1->StopClick();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());

    const std::vector<std::uint64_t> stamps = mpu.Stamps();
    const auto glitches = mpu.Glitches();
    // A glitch the run could catch: its capture's last frame was sent.
    const std::uint64_t post = std::uint64_t(kCaptureLength - kCaptureLength * kPrePercent / 100);
    std::map<std::int16_t, std::uint64_t> frameOf;
    std::uint64_t catchable = 0;
    for (const auto& [frame, counter] : glitches) {
      if (frame + post > stamps.size() || stamps[frame + post - 1] == 0) continue;
      ++catchable;
      frameOf[counter] = frame;
    }
    std::uint64_t caught = 0, wrong = 0;
    std::vector<double> latencyMs;
    for (const auto& [counter, painted] : watch.shown) {
      const auto it = frameOf.find(counter);
      if (it == frameOf.end()) {
        ++wrong;
        continue;
      }
      ++caught;
      const std::uint64_t last = it->second + post - 1;
      if (painted > 0 && stamps[last] > 0) latencyMs.push_back(double(painted - std::int64_t(stamps[last])) / 1e6);
    }
    std::sort(latencyMs.begin(), latencyMs.end());
    state.counters["glitches"] = double(catchable);
    state.counters["caught"] = double(caught);
    state.counters["missed"] = double(catchable > caught ? catchable - caught : 0);
    state.counters["wrong_sample"] = double(wrong);
    state.counters["lost"] = double(missing);
    state.counters["counter_seen"] = counterChannel >= 0 ? 1 : 0;
    state.counters["frames_sent"] = double(std::count_if(stamps.begin(), stamps.end(), [](auto s) { return s != 0; }));
    state.counters["shown_latency_median_ms"] = latencyMs.empty() ? -1 : latencyMs[latencyMs.size() / 2];
    state.counters["shown_latency_worst_ms"] = latencyMs.empty() ? -1 : latencyMs.back();
  }
}

void BM_TriggerCpu(benchmark::State& state) {
  const int mode = int(state.range(0));
  EnsureWindows();
  for (auto _ : state) {
    Mpu mpu(kLineRate);
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    SetUp(mode);
    RunEventLoop(0.2);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    Form1->RunClick();
    RunEventLoop(gSet.cpuSeconds);
    Form1->StopClick();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100 * (CpuSeconds() - cpu0) / wall;
    state.counters["captures"] = double(Form1->trigger()->watch().Captures());
    state.counters["lost"] = double(Form1->session().Stats().missing);
  }
}

void Register() {
  auto once = [](benchmark::internal::Benchmark* b, int r) {
    b->Iterations(1)->Repetitions(r)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  // Off first: the baseline of the same run.
  for (int mode : {0, 2, 3}) once(benchmark::RegisterBenchmark("TriggerCatch", BM_TriggerCatch)->Args({mode, kFastRate}), 1);
  // Normal and Off take turns, so that both meet the same moments of a shared machine.
  for (int r = 0; r < gSet.repetitions; ++r)
    for (int mode : {0, 2}) once(benchmark::RegisterBenchmark("TriggerCpu", BM_TriggerCpu)->Arg(mode), 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::BecomeOrdinaryUser()) std::fprintf(stderr, "could not drop the scheduling allowance\n");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--smoke") gSet.smoke = true;
    else args.push_back(argv[i]);
  }
  if (gSet.smoke) {
    gSet.glitches = 4;
    gSet.cpuSeconds = 1;
    gSet.repetitions = 1;
  }
  int n = int(args.size());
  QApplication app(n, args.data());
  bench::ForgetSettings();
  SetMessageSink(&gSink);
  benchmark::Initialize(&n, args.data());
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DestroyWindows();
  SetMessageSink(nullptr);
  return 0;
}
