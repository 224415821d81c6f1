// The whole path from the serial line to the chart, measured on the real windows (offscreen)
// against the simulated MPU on a pseudo-terminal:
//  - Acquisition/<frames per s>: the main window's run (20 ms tick, ReadComPort, PushBytes, one
//    batch append) for a while at a given frame rate; every counter sample is checked, so each
//    lost frame shows as a gap. Baseline: a bare reader, a thread that reads the terminal every
//    20 ms with plain read() and parses the same frames.
//  - Cpu/run, Cpu/idle: CPU of the whole program (all five windows, the assistant's poll) per
//    wall second while acquiring at 625,000 baud, and while idle. Baselines: a bare window plus
//    the bare reader on the same stream, and a bare window alone.
//  - Latency: from the time the simulator handed a frame to the terminal to the time its point
//    is in the chart's store. Baseline: the same for the bare reader's read.
//  - SaveCapture, OpenCapture: the Save and Open handlers on a full chart against a plain
//    write and read of the same bytes, each run timing both back to back.
// Figures are counters (see scripts/bench for the table). --smoke runs everything briefly;
// --e2e_seconds=N sets the length of each acquisition run.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "Paired.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Startup.h"
#include "assistant/gui/DEdaAssistant.h"
#include "files/CaptureFile.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "plot/gui/ScopeChart.h"
#include "scope/Protocol.h"
#include "serial/ComPort.h"
#include "serial/SerialPort.h"
#include "settings/SerialSettings.h"
#include "window/gui/MainForm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 41;                        // resolved through our own ports/ folder
constexpr std::uint32_t kMarkerAddress = 0x20000014;  // reads 0x1234: the request has taken effect
constexpr std::uint32_t kCounterAddress = 0x2000000C; // +1 per frame the MPU produced
constexpr std::int16_t kMarker = 0x1234;
constexpr std::uint32_t kLeadIn = 50000;
constexpr std::uint32_t kFullPoints = 1500000;

struct Settings {
  bool smoke = false;
  double runSeconds = 10;   // each acquisition run
  double cpuSeconds = 5;    // each CPU measurement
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

void RunEventLoop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop for gSet.cpuSeconds between start() and stop() and records the wall time
// and the whole process's CPU share of it ("cpu_percent"); returns the wall time.
double MeasureCpu(benchmark::State& state, const std::function<void()>& start = {},
                  const std::function<void()>& stop = {}) {
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  if (start) start();
  RunEventLoop(gSet.cpuSeconds);
  if (stop) stop();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  state.SetIterationTime(wall);
  state.counters["cpu_percent"] = 100 * (CpuSeconds() - cpu0) / wall;
  return wall;
}

// No one is there to close a box: print it.
class PrintingSink : public MessageSink {
 public:
  void Show(const UserMessage& m) override {
    std::fprintf(stderr, "message: %s %s\n", qPrintable(m.text), qPrintable(m.detail));
  }
};

// The simulated MPU, linked as ports/COM<kPort> in a folder of its own.
class Mpu {
 public:
  explicit Mpu(QStringList args) {
    if (!ports_.isValid()) return;
    SetPortsDirectory(ports_.path());
    stampsPath_ = ports_.filePath(QStringLiteral("stamps.bin"));
    args << QStringLiteral("--stamps") << stampsPath_ << QStringLiteral("--link")
         << ports_.filePath(QStringLiteral("COM%1").arg(kPort));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(TRELVIK_SIM_PATH), args);
    if (!process_.waitForStarted(5000)) return;
    QByteArray line;
    while (!line.endsWith('\n')) {
      if (!process_.canReadLine() && !process_.waitForReadyRead(5000)) return;
      line += process_.readLine();
    }
    slave_ = QString::fromLocal8Bit(line.trimmed());
  }
  ~Mpu() {
    Stop();
    SetPortsDirectory({});
  }
  bool ok() const { return !slave_.isEmpty(); }
  QString slave() const { return slave_; }
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // After Stop: when each frame left the simulator (ns, monotonic clock; 0 if never sent).
  std::vector<std::uint64_t> Stamps() const {
    QFile f(stampsPath_);
    std::vector<std::uint64_t> s;
    if (!f.open(QIODevice::ReadOnly)) return s;
    const QByteArray b = f.readAll();
    s.resize(std::size_t(b.size()) / 8);
    std::memcpy(s.data(), b.constData(), s.size() * 8);
    return s;
  }

 private:
  QTemporaryDir ports_;
  QProcess process_;
  QString slave_;
  QString stampsPath_;
};

QStringList AtFrameRate(int framesPerSecond) {
  return {QStringLiteral("--period-us"), QString::number(1000000 / framesPerSecond), QStringLiteral("--unpaced")};
}
QStringList At625kBaud() { return {QStringLiteral("--period-us"), QStringLiteral("0"), QStringLiteral("--baud"), QStringLiteral("625000")}; }

// What arrived, from the first frame that carries the requested values: frames seen, frames
// missing in the counter sequence, frames with other values in between.
struct Tally {
  std::uint64_t frames = 0, lost = 0, damaged = 0;
};
Tally Check(const std::vector<std::int16_t>& marker, const std::vector<std::int16_t>& counter) {
  Tally t;
  bool started = false;
  std::uint16_t last = 0;
  for (std::size_t j = 0; j < marker.size(); ++j) {
    if (marker[j] != kMarker) {
      if (started) ++t.damaged;
      continue;
    }
    const auto v = std::uint16_t(counter[j]);
    if (started) t.lost += std::uint16_t(v - last - 1);
    started = true;
    last = v;
    ++t.frames;
  }
  return t;
}

// For each received frame (marker, counter) seen at `seen` ns: seen minus the time the simulator
// sent it, in ms. The counter gives the frame index modulo 65536; of those frames, the one sent
// nearest to that moment is the one (a reader may take the bytes an instant before the
// simulator's clock reads the end of its write: such a latency counts as 0).
std::vector<double> Latencies(const std::vector<std::int16_t>& marker, const std::vector<std::int16_t>& counter,
                              const std::vector<std::int64_t>& seen, const std::vector<std::uint64_t>& stamps) {
  std::vector<double> ms;
  for (std::size_t j = 0; j < marker.size(); ++j) {
    if (marker[j] != kMarker || seen[j] <= 0) continue;
    const std::size_t v = std::uint16_t(counter[j]);
    std::int64_t best = -1;
    for (std::size_t k = v; k < stamps.size(); k += 65536) {
      if (stamps[k] == 0) continue;
      const auto s = std::int64_t(stamps[k]);
      if (best < 0 || std::llabs(seen[j] - s) < std::llabs(seen[j] - best)) best = s;
    }
    if (best >= 0) ms.push_back(std::max(0.0, double(seen[j] - best) / 1e6));
  }
  return ms;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The bare reader: the terminal opened raw, the request written, then every 20 ms a plain read of
// what is there (at most 8192 bytes), parsed into frames.
class BareReader {
 public:
  explicit BareReader(const QString& slave) {
    fd_ = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
    const ScopeRequest r = BuildScopeRequest({kMarkerAddress, kCounterAddress, 0, 0}, {true, true, false, false});
    if (::write(fd_, r.data(), r.size()) != ssize_t(r.size())) return;
    thread_ = std::thread([this] { Loop(); });
  }
  ~BareReader() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::int16_t> marker, counter;
  std::vector<std::int64_t> seen;

 private:
  void Loop() {
    std::vector<std::uint8_t> buffer(8192);
    std::vector<SampleFrame> frames(4096);
    ScopeFrameAssembler assembler;
    auto next = Clock::now();
    while (!stop_) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      std::size_t got = 0;
      while (got < buffer.size()) {
        const ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
        if (n <= 0) break;
        got += std::size_t(n);
      }
      const std::int64_t now = NowNs();
      const std::size_t n = assembler.PushBytes(buffer.data(), got, frames.data());
      for (std::size_t i = 0; i < n; ++i) {
        marker.push_back(frames[i][0]);
        counter.push_back(frames[i][1]);
        seen.push_back(now);
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Channels 1 and 2 of the chart from the first sample after the lead-in.
void ChartSamples(ScopeChart* chart, std::vector<std::int16_t>& marker, std::vector<std::int16_t>& counter) {
  std::vector<std::int16_t> all[2];
  for (int c = 0; c < 2; ++c) {
    chart->store().VisitY16(c, chart->store().Count(c), [&all, c](const std::int16_t* ys, std::uint32_t n) {
      all[c].insert(all[c].end(), ys, ys + n);
      return true;
    });
  }
  const std::size_t n = std::min(all[0].size(), all[1].size());
  const std::size_t from = std::min<std::size_t>(kLeadIn, n);
  marker.assign(all[0].begin() + from, all[0].begin() + n);
  counter.assign(all[1].begin() + from, all[1].begin() + n);
}

// The port of the main windows the benchmarks make on their own (the whole program has its own).
SerialPort& BenchPort() {
  static SerialPort port;
  return port;
}
SerialSetup& BenchSerial() {
  static SerialSetup serial;
  return serial;
}

void SetUpChannels(TForm1* form) {
  form->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("20000014"));
  form->findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("2000000C"));
  for (int i = 1; i <= 4; ++i) form->findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(i))->setChecked(i <= 2);
  form->serialSetup().settings.port = kPort;
  form->serialSetup().settings.baud = 625000;
}

// Counts the chart's paints.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// Polls the store's count from a thread of its own and keeps when each count was first seen.
class StoreWatch {
 public:
  explicit StoreWatch(ScopeChart* chart) : chart_(chart) {
    thread_ = std::thread([this] {
      std::uint32_t last = chart_->store().Count(1);
      while (!stop_) {
        const std::uint32_t n = chart_->store().Count(1);
        if (n != last) {
          seen_.push_back({NowNs(), n});
          last = n;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~StoreWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // When store index j (counting from the end of the lead-in) was first seen; 0 if never.
  std::vector<std::int64_t> SeenTimes(std::size_t count) const {
    std::vector<std::int64_t> t(count, 0);
    std::size_t j = 0;
    for (const auto& [ns, n] : seen_)
      for (; j < count && kLeadIn + j < n; ++j) t[j] = ns;
    return t;
  }

 private:
  ScopeChart* chart_;
  std::atomic<bool> stop_{false};
  std::vector<std::pair<std::int64_t, std::uint32_t>> seen_;
  std::thread thread_;
};

// ---- acquisition without loss ----

void ReportTally(benchmark::State& state, const Tally& t, double seconds, int rate) {
  state.counters["frames_per_s_asked"] = rate;
  state.counters["frames_per_s_got"] = double(t.frames) / seconds;
  state.counters["frames"] = double(t.frames);
  state.counters["lost"] = double(t.lost);
  state.counters["damaged"] = double(t.damaged);
  state.counters["lossless"] = (t.lost == 0 && t.damaged == 0 && t.frames > 0) ? 1 : 0;
}

void BM_Acquisition(benchmark::State& state) {
  const int rate = int(state.range(0));
  for (auto _ : state) {
    Mpu mpu(AtFrameRate(rate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    auto form = std::make_unique<TForm1>(BenchPort(), BenchSerial());
    form->show();
    SetUpChannels(form.get());
    form->RunClick();
    const auto start = Clock::now();
    RunEventLoop(gSet.runSeconds);
    form->StopClick();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<std::int16_t> marker, counter;
    ChartSamples(form->chart(), marker, counter);
    state.SetIterationTime(seconds);
    ReportTally(state, Check(marker, counter), seconds, rate);
  }
}

void BM_AcquisitionBaseline(benchmark::State& state) {
  const int rate = int(state.range(0));
  for (auto _ : state) {
    Mpu mpu(AtFrameRate(rate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    const auto start = Clock::now();
    BareReader reader(mpu.slave());
    RunEventLoop(gSet.runSeconds);
    reader.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    ReportTally(state, Check(reader.marker, reader.counter), seconds, rate);
  }
}

// ---- CPU and latency of the whole program ----

PrintingSink gSink;

void EnsureWindows() {
  if (Form1) return;
  CreateWindows();
  Form1->show();
  RunEventLoop(0.5);  // let the first paints and layout settle
}

void BM_CpuIdleBaseline(benchmark::State& state) {
  for (auto _ : state) {
    QWidget w;
    w.resize(1024, 700);
    w.show();
    RunEventLoop(0.2);
    MeasureCpu(state);
  }
}

void BM_CpuRunBaseline(benchmark::State& state) {
  for (auto _ : state) {
    Mpu mpu(At625kBaud());
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    QWidget w;
    w.resize(1024, 700);
    w.show();
    RunEventLoop(0.2);
    std::unique_ptr<BareReader> reader;
    const double wall = MeasureCpu(
        state, [&] { reader = std::make_unique<BareReader>(mpu.slave()); }, [&] { reader->Stop(); });
    state.counters["frames_per_s_got"] = double(Check(reader->marker, reader->counter).frames) / wall;
  }
}

// The scope's share of BM_CpuRun: the main window alone (no assistant reading the port).
// One run of `form` for gSet.cpuSeconds: CPU share, paints and what reached the chart.
void RunAndMeasure(benchmark::State& state, TForm1* form) {
  PaintCounter paints;
  form->chart()->installEventFilter(&paints);
  const double wall = MeasureCpu(state, [form] { form->RunClick(); }, [form] { form->StopClick(); });
  form->chart()->removeEventFilter(&paints);
  std::vector<std::int16_t> marker, counter;
  ChartSamples(form->chart(), marker, counter);
  const Tally t = Check(marker, counter);
  state.counters["paints_per_s"] = paints.paints / wall;
  state.counters["frames_per_s_got"] = double(t.frames) / wall;
  state.counters["lost"] = double(t.lost);
  state.counters["paints_per_frame"] = t.frames ? paints.paints / double(t.frames) : 0;
}

void BM_CpuRunMainWindowOnly(benchmark::State& state) {
  for (auto _ : state) {
    Mpu mpu(At625kBaud());
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    auto form = std::make_unique<TForm1>(BenchPort(), BenchSerial());
    form->show();
    SetUpChannels(form.get());
    RunEventLoop(0.2);
    RunAndMeasure(state, form.get());
  }
}

void BM_CpuIdle(benchmark::State& state) {
  EnsureWindows();
  for (auto _ : state) MeasureCpu(state);
}

// Idle with the port open by the assistant, its receive on, and nothing arriving (a
// simulator whose sampling period is longer than the run: at most its first frame comes).
void BM_CpuIdlePortOpen(benchmark::State& state) {
  EnsureWindows();
  for (auto _ : state) {
    Mpu mpu({QStringLiteral("--period-us"), QStringLiteral("1000000000")});
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    Form1->serialSetup().settings.port = kPort;
    DEdaAssistantForm->Button_OpenClose->click();
    if (DEdaAssistantForm->portClosed()) {
      state.SkipWithError("the assistant did not open the port");
      return;
    }
    RunEventLoop(0.5);  // the last empty poll has shown
    MeasureCpu(state);
    DEdaAssistantForm->Button_OpenClose->click();
  }
}

void BM_CpuRun(benchmark::State& state) {
  EnsureWindows();
  for (auto _ : state) {
    Mpu mpu(At625kBaud());
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    SetUpChannels(Form1);
    RunAndMeasure(state, Form1);  // "lost" here: the assistant's poll reads the same port
  }
}

void ReportLatency(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["latency_median_ms"] = Percentile(ms, 0.5);
  state.counters["latency_p99_ms"] = Percentile(ms, 0.99);
  state.counters["latency_max_ms"] = Percentile(ms, 1.0);
  state.counters["frames"] = double(ms.size());
}

void BM_Latency(benchmark::State& state) {
  EnsureWindows();
  for (auto _ : state) {
    Mpu mpu(At625kBaud());
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    SetUpChannels(Form1);
    const auto t0 = Clock::now();
    Form1->RunClick();  // prepares the lead-in before the watch starts counting
    StoreWatch watch(Form1->chart());
    RunEventLoop(gSet.cpuSeconds);
    Form1->StopClick();
    watch.Stop();
    mpu.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    std::vector<std::int16_t> marker, counter;
    ChartSamples(Form1->chart(), marker, counter);
    ReportLatency(state, Latencies(marker, counter, watch.SeenTimes(marker.size()), mpu.Stamps()));
  }
}

void BM_LatencyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    Mpu mpu(At625kBaud());
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    const auto t0 = Clock::now();
    BareReader reader(mpu.slave());
    RunEventLoop(gSet.cpuSeconds);
    reader.Stop();
    mpu.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    ReportLatency(state, Latencies(reader.marker, reader.counter, reader.seen, mpu.Stamps()));
  }
}

// ---- saving and opening a full capture through the window's handlers ----

class FixedDialogs : public FileDialogs {
 public:
  QString GetOpenFileName(QWidget*, const FileDialogOptions&) override { return path; }
  QString GetSaveFileName(QWidget*, const FileDialogOptions&) override { return path; }
  bool GetFont(QWidget*, QFont&) override { return false; }
  QString path;
};

struct FilesFixture {
  QTemporaryDir dir{QStringLiteral("e2e_bench-XXXXXX")};  // under the working folder, like a user's save
  std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(132 + 8 * std::size_t(kFullPoints), 0x5A);
  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

void FillChart() {
  std::vector<std::int16_t> data[4];
  const std::int16_t* channels[4];
  for (int c = 0; c < 4; ++c) {
    data[c].resize(kFullPoints);
    for (std::uint32_t i = 0; i < kFullPoints; ++i) data[c][i] = std::int16_t(i * (c + 3));
    channels[c] = data[c].data();
  }
  Form1->store().ReplaceAll(channels, kFullPoints);
}

void BM_SaveCapture(benchmark::State& state) {
  EnsureWindows();
  FilesFixture f;
  FillChart();
  FixedDialogs dialogs;
  SetDialogs(&dialogs);
  dialogs.path = f.Path("capture.dat");
  const QByteArray plainPath = f.Path("plain.bin").toLocal8Bit();
  bool ok = true;
  auto plain = [&] {
    const double ms = bench::PlainWriteMs(plainPath.constData(), f.raw.data(), f.raw.size());
    ok = ok && ms >= 0;
    return ms;
  };
  std::vector<double> onDisk;
  auto save = [&] {
    QFile::remove(dialogs.path);  // no older file to keep aside
    const auto t0 = Clock::now();
    Form1->ToolButton_SaveClick();
    const auto t1 = Clock::now();
    // The flush to the disk goes on in the background; it is not part of what the user waits
    // for, but the next step should not compete with it.
    Form1->WaitForSavedFiles();
    onDisk.push_back(bench::Ms(t0, Clock::now()));
    return bench::Ms(t0, t1);
  };
  // Once each untimed: the first write of a process into new page-cache pages costs ten times
  // more on this virtual machine, whichever side does it.
  plain();
  save();
  onDisk.clear();
  bench::TimePairs(state, save, plain);
  state.counters["on_disk_ms"] = bench::Median(onDisk);
  if (!ok) state.SkipWithError("fwrite");
  SetDialogs(nullptr);
  if (QFileInfo(dialogs.path).size() != qint64(f.raw.size())) state.SkipWithError("capture not written");
}

void BM_OpenCapture(benchmark::State& state) {
  EnsureWindows();
  FilesFixture f;
  FillChart();
  FixedDialogs dialogs;
  SetDialogs(&dialogs);
  dialogs.path = f.Path("capture.dat");
  Form1->ToolButton_SaveClick();
  Form1->WaitForSavedFiles();
  const QByteArray path = dialogs.path.toLocal8Bit();  // the plain read reads the same file
  std::vector<std::uint8_t> buffer(f.raw.size());
  std::memset(buffer.data(), 1, buffer.size());
  bool ok = true;
  // Into memory already in use, as the chart's store is when a capture is opened over one: a
  // fresh buffer would add a page fault per page to the baseline.
  auto plain = [&] {
    const double ms = bench::PlainReadMs(path.constData(), buffer.data(), buffer.size());
    ok = ok && ms >= 0;
    return ms;
  };
  auto open = [] {
    const auto t0 = Clock::now();
    Form1->ToolButton_OpenClick();
    return bench::Ms(t0, Clock::now());
  };
  // Once each untimed, as for saving.
  plain();
  open();
  bench::TimePairs(state, open, plain);
  if (!ok) state.SkipWithError("fread");
  SetDialogs(nullptr);
  if (Form1->store().Count(3) != kFullPoints) state.SkipWithError("capture not opened");
}

void BM_PlainWriteSyncRename(benchmark::State& state) {
  FilesFixture f;
  const QByteArray temp = f.Path("plain.tmp").toLocal8Bit();
  const QByteArray path = f.Path("plain-synced.bin").toLocal8Bit();
  for (auto _ : state) {
    const double ms = bench::PlainWriteSyncRenameMs(temp.constData(), path.constData(), f.raw.data(), f.raw.size());
    if (ms < 0) state.SkipWithError("fwrite");
    state.SetIterationTime(ms / 1000);
  }
}

void Register() {
  const int reps = gSet.repetitions;
  auto once = [&](benchmark::internal::Benchmark* b, int r) {
    b->Iterations(1)->Repetitions(r)->UseManualTime()->Unit(benchmark::kMillisecond);
    if (r > 1) b->ReportAggregatesOnly(true);
  };
  // Baselines first: they need a process without the program's windows.
  const std::vector<int> rates = gSet.smoke ? std::vector<int>{10000} : std::vector<int>{10000, 20000, 30303, 40000, 50000};
  for (int rate : rates) once(benchmark::RegisterBenchmark("AcquisitionBaseline", BM_AcquisitionBaseline)->Arg(rate), 1);
  for (int rate : rates) once(benchmark::RegisterBenchmark("Acquisition", BM_Acquisition)->Arg(rate), 1);
  once(benchmark::RegisterBenchmark("CpuIdleBaseline", BM_CpuIdleBaseline), reps);
  once(benchmark::RegisterBenchmark("CpuRunBaseline", BM_CpuRunBaseline), reps);
  once(benchmark::RegisterBenchmark("LatencyBaseline", BM_LatencyBaseline), 1);
  once(benchmark::RegisterBenchmark("PlainWriteSyncRename", BM_PlainWriteSyncRename), reps * 3);
  once(benchmark::RegisterBenchmark("CpuRunMainWindowOnly", BM_CpuRunMainWindowOnly), reps);
  // The whole program from here on.
  once(benchmark::RegisterBenchmark("CpuIdle", BM_CpuIdle), reps);
  once(benchmark::RegisterBenchmark("CpuIdlePortOpen", BM_CpuIdlePortOpen), reps);
  once(benchmark::RegisterBenchmark("CpuRun", BM_CpuRun), reps);
  once(benchmark::RegisterBenchmark("Latency", BM_Latency), 1);
  // Each iteration pairs the handler with the plain write or read (see Paired.h).
  for (auto* b : {benchmark::RegisterBenchmark("SaveCapture", BM_SaveCapture),
                  benchmark::RegisterBenchmark("OpenCapture", BM_OpenCapture)}) {
    b->Iterations(gSet.smoke ? 2 : 31)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      gSet.smoke = true;
      gSet.runSeconds = 1;
      gSet.cpuSeconds = 1;
      gSet.repetitions = 1;
    } else if (a.rfind("--e2e_seconds=", 0) == 0) {
      gSet.runSeconds = std::max(0.5, std::atof(a.c_str() + 14));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = int(args.size());
  QApplication app(n, args.data());
  SetMessageSink(&gSink);
  benchmark::Initialize(&n, args.data());
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DestroyWindows();
  SetMessageSink(nullptr);
  return 0;
}
