// The whole path from the serial line to the chart, measured on the program as main builds it
// (CreateWindows, the main window shown; offscreen) against the simulated MPU on a
// pseudo-terminal:
//  - Acquisition/<frames per s>: a run of the whole program, the serial assistant shown in hex
//    mode, at a frame rate up to 110,000 frames/s (1.1 MB/s). Each frame is accounted for (see
//    Verify): a gap in the counter channel, a frame the simulator sent that never reached the
//    store, or a frame it could not send because the terminal was full (the reader had fallen
//    behind: the simulator then drops frames whole, it does not slow down) is a lost frame, and
//    the simulator must have kept the asked rate. The line->store latency of every frame too.
//    Baseline: a bare reader, a thread that waits in poll() and reads the terminal until it is
//    drained, parsing the same frames. Also per run: the latency from the line to the chart's
//    pixels (PixelWatch), the process's CPU, and the window thread's stalls (StallWatch.h).
//  - LoadedAcquisition/<rate>, LoadedAcquisitionBaseline/<rate> (--loaded): the same while a
//    load generator (bench/CpuLoad.h) keeps every core busy; the unloaded runs are the baseline.
//  - Cpu/run, Cpu/idle: CPU of the whole program per wall second while acquiring at the frame
//    rate of a 625,000-baud line, and while idle; every frame of the run accounted for. Baselines:
//    a bare window plus the bare reader on the same stream, reading every 20 ms, and a bare
//    window alone.
//  - Latency: from the time the simulator handed a frame to the terminal to the time its point
//    is in the store, the program as started (assistant hidden). Baseline: the bare reader's read.
//  - CpuRecord/<rate>: CPU of the whole program per wall second while acquiring at the rate with
//    the Record switch on, each repetition paired with the same run without it (the baseline),
//    taking turns at going first; every frame of both runs accounted for, and every frame of the
//    run in the recording (rec_missing, rec_dropped).
//  - CpuComputed/<rate>: the same pairing with four computed traces (two floats composed from
//    channel pairs, two derived channels) appended with every delivery against raw channels
//    only, 20 s each; every frame of both runs accounted for.
//  - LongRun/<rate>/<seconds>: minutes of a run with the Record switch on and the assistant shown,
//    the store's ring wrapping many times: every frame counted from the recording, resident
//    memory at 1/5, 2/5 and the end of the run, CPU and the window thread's stalls.
//  - SaveCapture, OpenCapture: the Save and Open handlers on a full chart against a plain
//    write and read of the same bytes, each run timing both back to back.
// Figures are counters (see scripts/bench for the table). --smoke runs everything briefly;
// --e2e_seconds=N sets the length of each acquisition run; --loaded runs the acquisition
// figures with and without the load generator, and nothing else.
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

#include "FreshSettings.h"
#include "CpuLoad.h"
#include "OrdinaryUser.h"
#include "RunLoop.h"
#include "SimulatedMpu.h"
#include "Paired.h"
#include "MachineStalls.h"
#include "StallWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include "files/Recording.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "plot/SampleStore.h"
#include "plot/gui/ScopeChart.h"
#include "scope/Protocol.h"
#include "serial/ComPort.h"
#include "serial/SerialPort.h"
#include "settings/SerialSetup.h"
#include "window/DerivedChannels.h"
#include "window/ScopeWorkspace.h"
#include "window/gui/MainForm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 41;                        // resolved through our own ports/ folder
constexpr std::uint32_t kMarkerAddress = 0x20000014;  // reads 0x1234: the request has taken effect
constexpr std::uint32_t kCounterAddress = 0x2000000C; // +1 per frame the MPU produced
constexpr std::int16_t kMarker = 0x1234;
constexpr std::uint32_t kLeadIn = 50000;
constexpr std::uint32_t kFullPoints = 1500000;
constexpr int kLineRate = 6190;                  // frames/s of a board streaming at 625,000 baud
constexpr double kRateTolerance = 0.02;          // the simulator's sent rate against the asked one
// A frame sent this long before the run stopped must be in the store: a reader this far behind
// has fallen behind, whatever it would have caught up later.
constexpr std::int64_t kBehindNs = 100'000'000;

struct Settings {
  bool smoke = false;
  bool loaded = false;
  double runSeconds = 10;   // each acquisition run
  double cpuSeconds = 5;    // each CPU measurement
  int repetitions = 3;
} gSet;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The process's resident memory now, MB.
double RssMb() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

using bench::RunEventLoop;

// How many cores the whole machine kept busy from construction to Cores() (from /proc/stat):
// the load generator's, other users', ours.
class MachineBusy {
 public:
  MachineBusy() { Read(busy_, total_); }
  double Cores() const {
    std::uint64_t busy = 0, total = 0;
    Read(busy, total);
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return total > total_ ? double(busy - busy_) / double(total - total_) * double(cores) : 0;
  }

 private:
  static void Read(std::uint64_t& busy, std::uint64_t& total) {
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return;
    unsigned long long v[8] = {};
    if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &v[6], &v[7]) == 8) {
      for (unsigned long long x : v) total += x;
      busy = total - v[3] - v[4];  // all but idle and I/O wait
    }
    std::fclose(f);
  }
  std::uint64_t busy_ = 0, total_ = 0;
};

// The priority the program's serial reader asks for, where the system grants it: the bare
// reader is its like, and the store watch must not be the one that a busy machine delays.
void RaiseThreadPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  for (int nice = -10; nice < 0; nice += 5)
    if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return;
}

// Runs the event loop for gSet.cpuSeconds between start() and stop() and records the wall time
// and the whole process's CPU share of it ("cpu_percent"); returns the wall time.
double MeasureCpu(benchmark::State& state, const std::function<void()>& start = {},
                  const std::function<void()>& stop = {}) {
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  if (start) start();
  const double cpu1 = CpuSeconds();
  const double main1 = ThreadCpuSeconds();
  RunEventLoop(gSet.cpuSeconds);
  const double cpu2 = CpuSeconds();
  state.counters["cpu_run_window_thread_ms"] = 1000 * (ThreadCpuSeconds() - main1);
  state.counters["cpu_run_other_threads_ms"] = 1000 * (cpu2 - cpu1) - state.counters["cpu_run_window_thread_ms"];
  if (stop) stop();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  state.SetIterationTime(wall);
  const double cpu3 = CpuSeconds();
  state.counters["cpu_percent"] = 100 * (cpu3 - cpu0) / wall;
  // Where it went: starting, running, stopping.
  state.counters["cpu_start_ms"] = 1000 * (cpu1 - cpu0);
  state.counters["cpu_stop_ms"] = 1000 * (cpu3 - cpu2);
  return wall;
}

using bench::PrintingSink;

// The simulated MPU on our own COM port.
class Mpu : public bench::SimulatedMpu {
 public:
  explicit Mpu(QStringList args) : SimulatedMpu(std::move(args), kPort) {}
};

// A fixed period: a reader that falls behind makes the simulator drop frames (the counter shows
// them), where back to back it would only slow the stream down. Above the 625,000-baud line
// rate the stream can only come over USB (a native CDC port, or an adapter's), which hands the
// host its data once per 1 ms full-speed frame: the simulator does the same, instead of waking
// for every frame at a real-time priority and taking a core from the program under test.
QStringList AtRate(int framesPerSecond) {
  QStringList a{QStringLiteral("--rate"), QString::number(framesPerSecond)};
  if (framesPerSecond > kLineRate) a << QStringLiteral("--usb-frame-us") << QStringLiteral("1000");
  return a;
}

// What a reader took in one run: the frames from its first read on, and when.
struct Capture {
  std::vector<std::int16_t> marker, counter;
  std::vector<std::int64_t> seen;  // per frame: first seen in the store (or read), ns; 0 unknown
  std::vector<std::int64_t> decoded;  // per frame: first seen decoded by the reader (program only)
  std::vector<std::int64_t> pixel;    // per frame: first in the chart's pixels (program only)
  std::int64_t requested = 0;      // just before the request went out
  std::int64_t stopped = 0;        // just before the run was stopped
  int raisedThreads = 0;           // threads above an ordinary user's scheduling, mid-run
  double watchCpuSeconds = 0;      // the benchmark's own watching threads' CPU in the run
  bool requested_paced = true;     // the program's request went out with its pauses kept
};

// Runs the event loop for `seconds`, looking at the threads' scheduling half-way.
int RunEventLoopCountingRaised(double seconds) {
  RunEventLoop(seconds / 2);
  const int raised = bench::RaisedThreads();
  RunEventLoop(seconds / 2);
  return raised;
}

// Every frame of a run, from the first one that carries the requested values, matched with the
// frame the simulator produced (its counter value and the simulator's stamps).
struct Verdict {
  std::uint64_t frames = 0;      // in the store (or read)
  std::uint64_t gaps = 0;        // missing between two of them in the counter sequence
  std::uint64_t behind = 0;      // produced after the last one and kBehindNs before the stop
  std::uint64_t damaged = 0;     // other values in between, or a frame the simulator never sent
  std::uint64_t simDropped = 0;  // of the produced, not sent for want of room in the terminal
  std::uint64_t sent = 0;        // handed to the terminal in the run, up to kBehindNs before its stop
  double sentPerSecond = 0;      // the simulator's rate over the run
  // Who was late, to tell a reader that fell behind from a simulator that sent a burst after a
  // stall of its own: how far behind its schedule the simulator sent a frame (worst), and at
  // the start of each run of dropped frames the simulator's delay just before and how long the
  // reader had taken nothing (worst of each).
  double simLateMaxMs = 0, dropSimLateMs = 0, dropReaderIdleMs = 0;
  double dropDecoderIdleMs = 0;  // the same from the reader's decoding (program only)
  double firstDropS = -1;        // when in the run the first frame was dropped
  std::vector<double> latencyMs; // per frame with a seen time: seen minus its sending
  std::vector<double> decodedMs;  // the same up to its decoding on the reader thread
  std::uint64_t lost() const { return gaps + behind; }
  bool Lossless(int rate) const {
    return frames > 0 && lost() == 0 && damaged == 0 && std::abs(sentPerSecond / rate - 1) <= kRateTolerance;
  }
};

Verdict Verify(const Capture& c, const std::vector<std::uint64_t>& stamps, int rate) {
  Verdict v;
  std::int64_t first = -1, k = -1;  // simulator frame indices: the first one matched, the last
  std::uint16_t previous = 0;  // the counter value of the frame before
  for (std::size_t j = 0; j < c.marker.size(); ++j) {
    if (c.marker[j] != kMarker) {
      if (k >= 0) ++v.damaged;
      continue;
    }
    const auto value = std::uint16_t(c.counter[j]);
    if (k < 0) {
      // The first frame of the run is the first one with this counter value sent after the
      // request (fewer than 65,536 frames pass before the first one is taken).
      for (std::size_t i = value; i < stamps.size() && k < 0; i += 65536)
        if (stamps[i] != 0 && std::int64_t(stamps[i]) >= c.requested) k = std::int64_t(i);
      if (k < 0) {
        ++v.damaged;
        continue;
      }
      first = k;
    } else {
      const std::uint16_t d = std::uint16_t(value - previous);
      const std::int64_t step = d == 0 ? 65536 : d;
      v.gaps += std::uint64_t(step - 1);
      k += step;
    }
    previous = value;
    ++v.frames;
    if (std::size_t(k) >= stamps.size() || stamps[std::size_t(k)] == 0) {
      ++v.damaged;
    } else if (j < c.seen.size() && c.seen[j] > 0) {
      // A reader may take the bytes an instant before the simulator's clock reads the end of
      // its write: such a latency counts as 0.
      v.latencyMs.push_back(std::max(0.0, double(c.seen[j] - std::int64_t(stamps[std::size_t(k)])) / 1e6));
      if (j < c.decoded.size() && c.decoded[j] > 0)
        v.decodedMs.push_back(std::max(0.0, double(c.decoded[j] - std::int64_t(stamps[std::size_t(k)])) / 1e6));
    }
  }
  if (first < 0) return v;
  // The simulator's side of the same run: what it produced and sent from the first frame on,
  // up to kBehindNs before the stop. Sent frames are stamped in frame order.
  const std::int64_t until = c.stopped - kBehindNs;
  std::int64_t end = first - 1;  // the last frame sent by `until`
  for (std::size_t i = std::size_t(first); i < stamps.size(); ++i) {
    if (stamps[i] == 0) continue;
    if (std::int64_t(stamps[i]) > until) break;
    end = std::int64_t(i);
  }
  if (end > k) v.behind = std::uint64_t(end - k);
  for (std::int64_t i = first; i <= std::max(end, k) && std::size_t(i) < stamps.size(); ++i) {
    if (stamps[std::size_t(i)] == 0) ++v.simDropped;
    else if (i <= end) ++v.sent;
  }
  if (end > first)
    v.sentPerSecond = double(v.sent - 1) / (double(stamps[std::size_t(end)] - stamps[std::size_t(first)]) / 1e9);

  // Frame i is due at t0 + i * period; t0 is where the simulator was least late.
  const double period = 1e9 / rate;
  const std::int64_t last = std::min<std::int64_t>(std::max(end, k), std::int64_t(stamps.size()) - 1);
  double t0 = 0;
  bool any = false;
  for (std::int64_t i = first; i <= last; ++i)
    if (stamps[std::size_t(i)] != 0) {
      const double t = double(stamps[std::size_t(i)]) - double(i - first) * period;
      t0 = any ? std::min(t0, t) : t;
      any = true;
    }
  auto lateMs = [&](std::int64_t i) { return (double(stamps[std::size_t(i)]) - double(i - first) * period - t0) / 1e6; };
  std::vector<std::int64_t> seen;
  for (std::int64_t t : c.seen)
    if (t > 0) seen.push_back(t);
  std::sort(seen.begin(), seen.end());
  std::vector<std::int64_t> decoded;
  for (std::int64_t t : c.decoded)
    if (t > 0) decoded.push_back(t);
  std::sort(decoded.begin(), decoded.end());
  for (std::int64_t i = first; i <= last; ++i) {
    if (stamps[std::size_t(i)] != 0) {
      v.simLateMaxMs = std::max(v.simLateMaxMs, lateMs(i));
    } else if (i > first && stamps[std::size_t(i - 1)] != 0) {
      v.dropSimLateMs = std::max(v.dropSimLateMs, lateMs(i - 1));
      const double due = t0 + double(i - first) * period;
      if (v.firstDropS < 0) v.firstDropS = (due - t0) / 1e9;
      const auto taken = std::upper_bound(seen.begin(), seen.end(), std::int64_t(due));
      if (taken != seen.begin()) v.dropReaderIdleMs = std::max(v.dropReaderIdleMs, (due - double(*(taken - 1))) / 1e6);
      const auto took = std::upper_bound(decoded.begin(), decoded.end(), std::int64_t(due));
      if (took != decoded.begin()) v.dropDecoderIdleMs = std::max(v.dropDecoderIdleMs, (due - double(*(took - 1))) / 1e6);
    }
  }
  return v;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The bare reader: the terminal opened raw, the request written, then a thread that waits in
// poll() and reads until the terminal is drained (at most 8192 bytes a read), parsing frames.
// With a pause it sleeps that long after each round, letting the line gather: the cheapest
// reader that keeps up with a slow line, for the CPU baseline.
class BareReader {
 public:
  explicit BareReader(const QString& slave, std::chrono::milliseconds pause = {}) : pause_(pause) {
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
    RaiseThreadPriority();
    std::vector<std::uint8_t> buffer(8192);
    std::vector<SampleFrame> frames(buffer.size() / kFrameSize + 1);
    ScopeFrameAssembler assembler;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got <= 0) break;
        const std::int64_t now = NowNs();
        const std::size_t n = assembler.PushBytes(buffer.data(), std::size_t(got), frames.data());
        for (std::size_t i = 0; i < n; ++i) {
          marker.push_back(frames[i][0]);
          counter.push_back(frames[i][1]);
          seen.push_back(now);
        }
      }
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    }
  }
  std::chrono::milliseconds pause_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Channels 1 and 2 of the store from the first sample after the lead-in.
void StoreSamples(const plot::SampleStore& store, std::vector<std::int16_t>& marker, std::vector<std::int16_t>& counter) {
  std::vector<std::int16_t> all[2];
  for (int c = 0; c < 2; ++c) {
    store.VisitY16(c, store.Count(c), [&all, c](const std::int16_t* ys, std::uint32_t n) {
      all[c].insert(all[c].end(), ys, ys + n);
      return true;
    });
  }
  const std::size_t n = std::min(all[0].size(), all[1].size());
  const std::size_t from = std::min<std::size_t>(kLeadIn, n);
  marker.assign(all[0].begin() + from, all[0].begin() + n);
  counter.assign(all[1].begin() + from, all[1].begin() + n);
}

// The port of the main window the CPU breakdown makes on its own (the whole program has its own).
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

// Polls, from a thread of its own, the run's next X (it moves once a batch is in the store) and
// the frames the reader has decoded (before they wait for the store), taking no lock, and
// keeps when each value was first seen: the store's share of the latency is the difference.
class StoreWatch {
 public:
  explicit StoreWatch(TForm1* form) : form_(form) {
    thread_ = std::thread([this] {
      RaiseThreadPriority();
      Sample last{0, form_->SampleCounter(), form_->session().Stats().frames};
      seen_.push_back({NowNs(), last.x, last.decoded});
      while (!stop_) {
        const Sample now{0, form_->SampleCounter(), form_->session().Stats().frames};
        if (now.x != last.x || now.decoded != last.decoded) {
          seen_.push_back({NowNs(), now.x, now.decoded});
          last = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~StoreWatch() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    // Its own CPU (it wakes every 200 us), which is the benchmark's and not the program's.
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) == 0 && clock_gettime(clock, &t) == 0)
      cpuSeconds_ = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    stop_ = true;
    thread_.join();
  }
  double CpuSeconds() const { return cpuSeconds_; }
  // When store index j (counting from the end of the lead-in) was first seen in the store, and
  // decoded; 0 if never. The run starts where the X last went back to the lead-in (a previous
  // run's X comes before); frames are decoded only while a run is on, in store order.
  void SeenTimes(std::size_t count, std::vector<std::int64_t>& stored, std::vector<std::int64_t>& decoded) const {
    stored.assign(count, 0);
    decoded.assign(count, 0);
    std::size_t from = 0;
    for (std::size_t i = 0; i < seen_.size(); ++i)
      if (seen_[i].x <= kLeadIn) from = i;
    // The count of decoded frames before the run: where the X first stood at the lead-in (a
    // frame may be decoded, waiting for the store, while the X still does).
    std::size_t begin = from;
    while (begin > 0 && seen_[begin - 1].x <= kLeadIn) --begin;
    const std::uint64_t decoded0 = seen_.empty() ? 0 : seen_[begin].decoded;
    std::size_t j = 0, d = 0;
    for (std::size_t i = from; i < seen_.size(); ++i) {
      for (; j < count && kLeadIn + j < seen_[i].x; ++j) stored[j] = seen_[i].ns;
      for (; d < count && decoded0 + d < seen_[i].decoded; ++d) decoded[d] = seen_[i].ns;
    }
  }

 private:
  struct Sample {
    std::int64_t ns;
    std::uint32_t x;
    std::uint64_t decoded;
  };
  TForm1* form_;
  std::atomic<bool> stop_{false};
  std::vector<Sample> seen_;
  double cpuSeconds_ = 0;
  std::thread thread_;
};

// When each of the run's samples was first in the chart's pixels: at every paint of the chart,
// the run's next X as the paint begins (every sample before it is in the store, so the paint
// draws it) and the time the paint has ended (its pixels are in the window's backing store).
class PixelWatch : public QObject {
 public:
  explicit PixelWatch(TForm1* form) : form_(form) { form_->chart()->installEventFilter(this); }
  ~PixelWatch() override { form_->chart()->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != form_->chart() || e->type() != QEvent::Paint) return false;
    const std::uint32_t x = form_->SampleCounter();
    static_cast<QObject*>(o)->event(e);  // the chart's own paint, inside the paint cycle
    painted_.push_back({NowNs(), x});
    return true;
  }
  // When store index j (counting from the end of the lead-in) was first painted; 0 if never.
  // The run starts at the last paint whose X stood at the lead-in or before (the run's reset).
  std::vector<std::int64_t> PaintedTimes(std::size_t count) const {
    std::vector<std::int64_t> t(count, 0);
    std::size_t from = 0;
    for (std::size_t i = 0; i < painted_.size(); ++i)
      if (painted_[i].x <= kLeadIn) from = i;
    std::size_t j = 0;
    for (std::size_t i = from; i < painted_.size(); ++i)
      for (; j < count && kLeadIn + j < painted_[i].x; ++j) t[j] = painted_[i].ns;
    return t;
  }

 private:
  struct Paint {
    std::int64_t ns;
    std::uint32_t x;
  };
  TForm1* form_;
  std::vector<Paint> painted_;
};

PrintingSink gSink;

// The program as a user starts it: the windows as main makes them, the main window shown.
void EnsureWindows() {
  if (Form1) return;
  CreateWindows();
  Form1->show();
  RunEventLoop(0.5);  // let the first paints and layout settle
}

// One run of the whole program for `seconds`: RUN, the event loop, STOP; the window thread's
// stalls in `stalls` when given.
Capture RunProgram(double seconds, bench::StallWatch* stalls = nullptr) {
  SetUpChannels(Form1);
  Capture c;
  StoreWatch watch(Form1);
  PixelWatch pixels(Form1);
  c.requested = NowNs();
  Form1->RunClick();
  if (stalls) stalls->Start();
  c.raisedThreads = RunEventLoopCountingRaised(seconds);
  if (stalls) stalls->Stop();
  c.requested_paced = Form1->session().LastRequest().paced;
  c.stopped = NowNs();
  Form1->StopClick();
  watch.Stop();
  c.watchCpuSeconds = watch.CpuSeconds();
  StoreSamples(Form1->store(), c.marker, c.counter);
  watch.SeenTimes(c.marker.size(), c.seen, c.decoded);
  c.pixel = pixels.PaintedTimes(c.marker.size());
  return c;
}

// Line to pixel: the same run's frames, each timed to its first paint instead of the store.
std::vector<double> PixelLatencyMs(const Capture& c, const std::vector<std::uint64_t>& stamps, int rate) {
  Capture p;
  p.marker = c.marker;
  p.counter = c.counter;
  p.seen = c.pixel;
  p.requested = c.requested;
  p.stopped = c.stopped;
  return Verify(p, stamps, rate).latencyMs;
}

void ReportStalls(benchmark::State& state, const bench::StallWatch& stalls) {
  state.counters["stall_longest_ms"] = stalls.Longest();
  state.counters["stall_p99_ms"] = stalls.P99();
  state.counters["stall_median_ms"] = stalls.Median();
}

Capture RunBare(const QString& slave, double seconds) {
  Capture c;
  c.requested = NowNs();
  BareReader reader(slave);
  c.raisedThreads = RunEventLoopCountingRaised(seconds);
  c.stopped = NowNs();
  reader.Stop();
  c.marker = std::move(reader.marker);
  c.counter = std::move(reader.counter);
  c.seen = std::move(reader.seen);
  return c;
}

void ReportLatency(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["latency_median_ms"] = Percentile(ms, 0.5);
  state.counters["latency_p99_ms"] = Percentile(ms, 0.99);
  state.counters["latency_max_ms"] = Percentile(ms, 1.0);
}

void Report(benchmark::State& state, const Verdict& v, int rate, double seconds) {
  state.counters["frames_per_s_asked"] = rate;
  state.counters["frames_per_s_sent"] = v.sentPerSecond;
  state.counters["frames_per_s_got"] = double(v.frames) / seconds;
  state.counters["frames"] = double(v.frames);
  state.counters["lost"] = double(v.lost());
  state.counters["gaps"] = double(v.gaps);
  state.counters["behind"] = double(v.behind);
  state.counters["sim_dropped"] = double(v.simDropped);
  state.counters["damaged"] = double(v.damaged);
  state.counters["lossless"] = v.Lossless(rate) ? 1 : 0;
  state.counters["sim_late_max_ms"] = v.simLateMaxMs;
  state.counters["drop_sim_late_ms"] = v.dropSimLateMs;
  state.counters["drop_reader_idle_ms"] = v.dropReaderIdleMs;
  state.counters["drop_decoder_idle_ms"] = v.dropDecoderIdleMs;
  state.counters["first_drop_s"] = v.firstDropS;
  ReportLatency(state, v.latencyMs);
  if (!v.decodedMs.empty()) state.counters["decoded_p99_ms"] = Percentile(v.decodedMs, 0.99);
}

// ---- acquisition without loss, with and without a load on every core ----

// A run as long as asked, but short enough that the lead-in and the run fit the store.
double RunSeconds(int rate) { return std::min(gSet.runSeconds, 0.9 * double(kFullPoints - kLeadIn) / rate); }

std::unique_ptr<bench::CpuLoad> StartLoad(bool loaded) {
  if (!loaded) return nullptr;
  auto load = std::make_unique<bench::CpuLoad>();
  RunEventLoop(0.2);  // the spinners have the cores before the run starts
  return load;
}

void BM_Acquisition(benchmark::State& state, bool loaded) {
  const int rate = int(state.range(0));
  const double seconds = RunSeconds(rate);
  EnsureWindows();
  for (auto _ : state) {
    auto load = StartLoad(loaded);
    Mpu mpu(AtRate(rate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    // The assistant shown, receiving in hex, as a user watching the raw line would have it.
    DEdaAssistantForm->CheckBox3->setChecked(true);
    DEdaAssistantForm->show();
    const std::int32_t received0 = DEdaAssistantForm->receiveCount();
    const MachineBusy busy;
    bench::StallWatch stalls;
    bench::MachineStalls machine;
    const double cpu0 = CpuSeconds();
    const Capture c = RunProgram(seconds, &stalls);
    machine.Report(state);
    state.counters["cpu_percent"] =
        100 * (CpuSeconds() - cpu0 - machine.CpuSeconds() - c.watchCpuSeconds) / (double(c.stopped - c.requested) / 1e9);
    state.counters["machine_busy_cores"] = busy.Cores();
    ReportStalls(state, stalls);
    const double loadCores = load ? load->Stop() : 0;
    RunEventLoop(2.5 * TSComAssistantForm::kReceivePeriodMs / 1000.0);  // its last poll
    const double received = DEdaAssistantForm->receiveCount() - received0;
    DEdaAssistantForm->hide();
    mpu.Stop();
    const std::vector<std::uint64_t> stamps = mpu.Stamps();
    const Verdict v = Verify(c, stamps, rate);
    state.SetIterationTime(double(c.stopped - c.requested) / 1e9);
    Report(state, v, rate, double(c.stopped - c.requested) / 1e9);
    const std::vector<double> pixel = PixelLatencyMs(c, stamps, rate);
    state.counters["pixel_median_ms"] = Percentile(pixel, 0.5);
    state.counters["pixel_p99_ms"] = Percentile(pixel, 0.99);
    state.counters["pixel_max_ms"] = Percentile(pixel, 1.0);
    state.counters["raised_threads"] = c.raisedThreads;
    state.counters["request_unpaced"] = c.requested_paced ? 0 : 1;
    state.counters["assistant_bytes_per_frame"] = v.frames ? received / double(v.frames) : 0;
    if (loaded) state.counters["load_cores"] = loadCores;
  }
}

void BM_AcquisitionBaseline(benchmark::State& state, bool loaded) {
  const int rate = int(state.range(0));
  const double seconds = RunSeconds(rate);
  for (auto _ : state) {
    auto load = StartLoad(loaded);
    Mpu mpu(AtRate(rate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    const MachineBusy busy;
    bench::MachineStalls machine;
    const double cpu0 = CpuSeconds();
    const Capture c = RunBare(mpu.slave(), seconds);
    machine.Report(state);
    state.counters["cpu_percent"] =
        100 * (CpuSeconds() - cpu0 - machine.CpuSeconds()) / (double(c.stopped - c.requested) / 1e9);
    state.counters["machine_busy_cores"] = busy.Cores();
    const double loadCores = load ? load->Stop() : 0;
    mpu.Stop();
    state.SetIterationTime(double(c.stopped - c.requested) / 1e9);
    Report(state, Verify(c, mpu.Stamps(), rate), rate, double(c.stopped - c.requested) / 1e9);
    state.counters["raised_threads"] = c.raisedThreads;
    if (loaded) state.counters["load_cores"] = loadCores;
  }
}

// ---- CPU and latency of the whole program ----

void BM_CpuIdleBaseline(benchmark::State& state) {
  for (auto _ : state) {
    QWidget w;
    w.resize(1024, 700);
    w.show();
    RunEventLoop(0.2);
    MeasureCpu(state);
  }
}

// A window that repaints and draws nothing: see BM_CpuRunBare.
class BlankArea : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

// The baseline of a Live run's CPU: a bare window and a bare reader. With `repainted`, a floor
// instead: the reader pauses as long as Trelvik's does at this rate, and the window's
// chart-sized area is repainted 33 times a second by a timer, drawing nothing. What the floor
// costs over the baseline is Qt's paint cycle and the wake-ups, which any window showing a live
// trace pays before drawing a pixel of it.
void BM_CpuRunBare(benchmark::State& state, bool repainted) {
  for (auto _ : state) {
    Mpu mpu(AtRate(kLineRate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    QWidget w;
    w.resize(1024, 700);
    auto* area = new BlankArea;
    area->setParent(&w);
    area->setAttribute(Qt::WA_OpaquePaintEvent);
    area->setGeometry(10, 60, 900, 500);
    w.show();
    RunEventLoop(0.2);
    area->paints = 0;  // only those of the measured run
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, area, [area] { area->update(); });
    std::unique_ptr<BareReader> reader;
    const double wall = MeasureCpu(
        state,
        [&] {
          reader = std::make_unique<BareReader>(mpu.slave(), std::chrono::milliseconds(repainted ? 16 : 20));
          if (repainted) refresh.start(30);
        },
        [&] {
          refresh.stop();
          reader->Stop();
        });
    std::uint64_t frames = 0;
    for (std::int16_t m : reader->marker) frames += m == kMarker;
    state.counters["frames_per_s_got"] = double(frames) / wall;
    state.counters["paints_per_s"] = area->paints / wall;
  }
}

// One run of `form` for gSet.cpuSeconds: CPU share, paints, and every frame accounted for.
void RunAndMeasure(benchmark::State& state, TForm1* form, Mpu& mpu) {
  PaintCounter paints;
  form->chart()->installEventFilter(&paints);
  Capture c;
  const double wall = MeasureCpu(
      state,
      [&] {
        c.requested = NowNs();
        form->RunClick();
      },
      [&] {
        c.stopped = NowNs();
        form->StopClick();
      });
  form->chart()->removeEventFilter(&paints);
  StoreSamples(form->store(), c.marker, c.counter);
  mpu.Stop();
  const Verdict v = Verify(c, mpu.Stamps(), kLineRate);
  state.counters["paints_per_s"] = paints.paints / wall;
  state.counters["frames_per_s_got"] = double(v.frames) / wall;
  state.counters["frames_per_s_sent"] = v.sentPerSecond;
  state.counters["lost"] = double(v.lost());
  state.counters["damaged"] = double(v.damaged);
  state.counters["sim_dropped"] = double(v.simDropped);
  state.counters["lossless"] = v.Lossless(kLineRate) ? 1 : 0;
  state.counters["paints_per_frame"] = v.frames ? paints.paints / double(v.frames) : 0;
}

// The scope's share of BM_CpuRun: the main window alone, made on its own.
void BM_CpuRunMainWindowOnly(benchmark::State& state) {
  for (auto _ : state) {
    Mpu mpu(AtRate(kLineRate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    auto form = std::make_unique<TForm1>(BenchPort(), BenchSerial());
    form->show();
    SetUpChannels(form.get());
    RunEventLoop(0.2);
    RunAndMeasure(state, form.get(), mpu);
  }
}

// The whole program in the same run with its main window minimised: what the headless
// recorder is measured against.
void BM_CpuRunMinimised(benchmark::State& state) {
  EnsureWindows();
  Form1->showMinimized();
  RunEventLoop(0.3);
  for (auto _ : state) {
    Mpu mpu(AtRate(kLineRate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      break;
    }
    SetUpChannels(Form1);
    RunAndMeasure(state, Form1, mpu);
  }
  Form1->showNormal();
  RunEventLoop(0.3);
}

// trelvik-record at the same rate for as long as a CPU run: its CPU share, all threads, from
// the kernel's account of the finished child.
void BM_RecorderCpu(benchmark::State& state) {
  for (auto _ : state) {
    Mpu mpu(AtRate(kLineRate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    QTemporaryDir out;
    const std::string port = mpu.slave().toStdString();
    const std::string duration = std::to_string(gSet.cpuSeconds);
    const std::string file = out.filePath(QStringLiteral("run.csv")).toStdString();
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(TRELVIK_RECORD_PATH, "trelvik-record", "--port", port.c_str(), "--baud", "625000", "--addr",
              "2000000C,20000000,20000004,20000008", "--duration", duration.c_str(), "--out", file.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("trelvik-record failed");
      return;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100 * cpu / wall;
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
    Mpu mpu(AtRate(kLineRate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    SetUpChannels(Form1);
    RunAndMeasure(state, Form1, mpu);
  }
}

void BM_Latency(benchmark::State& state) {
  EnsureWindows();
  for (auto _ : state) {
    Mpu mpu(AtRate(kLineRate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    const Capture c = RunProgram(gSet.cpuSeconds);
    mpu.Stop();
    const Verdict v = Verify(c, mpu.Stamps(), kLineRate);
    state.SetIterationTime(double(c.stopped - c.requested) / 1e9);
    ReportLatency(state, v.latencyMs);
    state.counters["frames"] = double(v.latencyMs.size());
  }
}

void BM_LatencyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    Mpu mpu(AtRate(kLineRate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    const Capture c = RunBare(mpu.slave(), gSet.cpuSeconds);
    mpu.Stop();
    const Verdict v = Verify(c, mpu.Stamps(), kLineRate);
    state.SetIterationTime(double(c.stopped - c.requested) / 1e9);
    ReportLatency(state, v.latencyMs);
    state.counters["frames"] = double(v.latencyMs.size());
  }
}

// ---- saving and opening a full capture through the window's handlers ----

class FixedDialogs : public FileDialogs {
 public:
  QString GetOpenFileName(QWidget*, const FileDialogOptions&) override { return path; }
  QString GetSaveFileName(QWidget*, const FileDialogOptions&) override { return path; }
  QString GetExistingDirectory(QWidget*, const QString&, const QString&) override { return path; }
  bool GetFont(QWidget*, QFont&) override { return false; }
  QString path;
};

// ---- the cost of recording a run ----

// The Record switch, and the folder the recording goes to, set through the window's handlers.
void SetRecording(const QString& folder, bool record) {
  FixedDialogs dialogs;
  dialogs.path = folder;
  SetDialogs(&dialogs);
  Form1->RecordingFolder1Click();
  SetDialogs(nullptr);
  Form1->RecordClick(record);
}

struct RecordedRun {
  double cpuPercent = 0;
  Verdict v;
  std::int64_t missing = 0;  // frames in the store but not in the recording
  std::int64_t dropped = 0;  // frames the writer left out
};

RecordedRun RunRecorded(int rate, bool record, const QString& folder) {
  RecordedRun out;
  Mpu mpu(AtRate(rate));
  if (!mpu.ok()) return out;
  SetRecording(folder, record);
  SetUpChannels(Form1);
  Capture c;
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  c.requested = NowNs();
  Form1->RunClick();
  RunEventLoop(gSet.cpuSeconds);
  c.stopped = NowNs();
  const QString path = Form1->RecordingPath();
  Form1->StopClick();  // the recording's last chunk and flush are part of its cost
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  out.cpuPercent = 100 * (CpuSeconds() - cpu0) / wall;
  StoreSamples(Form1->store(), c.marker, c.counter);
  mpu.Stop();
  out.v = Verify(c, mpu.Stamps(), rate);
  if (record) {
    RecordingReader r;
    const std::int64_t stored = std::int64_t(Form1->store().Count(0)) - kLeadIn;
    if (r.Open(path) == RecordingError::kNone) {
      out.missing = stored - std::int64_t(r.FrameCount());
      for (const RecordingChunk& g : r.Gaps()) out.dropped += std::int64_t(g.missing);
    } else {
      out.missing = stored;
    }
    QFile::remove(path);
  }
  Form1->RecordClick(false);
  return out;
}

void BM_CpuRecord(benchmark::State& state) {
  const int rate = int(state.range(0));
  EnsureWindows();
  QTemporaryDir folder(QStringLiteral("e2e_bench-rec-XXXXXX"));  // under the working folder, like a user's
  static int turn = 0;
  for (auto _ : state) {
    const bool plainFirst = turn++ % 2 == 0;
    RecordedRun plain, rec;
    if (plainFirst) plain = RunRecorded(rate, false, folder.path());
    rec = RunRecorded(rate, true, folder.path());
    if (!plainFirst) plain = RunRecorded(rate, false, folder.path());
    state.SetIterationTime(gSet.cpuSeconds);
    state.counters["cpu_percent"] = rec.cpuPercent;
    state.counters["cpu_percent_plain"] = plain.cpuPercent;
    state.counters["cpu_ratio"] = plain.cpuPercent > 0 ? rec.cpuPercent / plain.cpuPercent : 0;
    state.counters["lost"] = double(std::max(rec.v.lost(), plain.v.lost()));
    state.counters["lost_plain"] = double(plain.v.lost());
    state.counters["frames"] = double(rec.v.frames);
    state.counters["rec_missing"] = double(rec.missing);
    state.counters["rec_dropped"] = double(rec.dropped);
    state.counters["lossless"] = rec.v.Lossless(rate) && plain.v.Lossless(rate) && rec.missing == 0 ? 1 : 0;
  }
}

// ---- computed traces appended with the run ----

// Two float variables composed from channels 1+2 and 3+4 and two derived channels, kept in the
// store beside its channels, or none.
// Four computed traces as a user sets them (Setup > Derived Channels...), through the window:
// it keeps the store's traces and the chart's in step.
void SetComputed(bool on) {
  std::vector<DerivedChannel> derived;
  if (on)
    for (const char* e : {"ch1*ch2", "lp(ch1-ch2, 20)", "atan2(ch2, ch1)", "abs(ch1) + ch2"})
      derived.push_back({QString::fromLatin1(e), QString()});
  Form1->workspace().SetDerived(derived);
}

struct ComputedRun {
  double cpuPercent = 0;
  Verdict v;
};

ComputedRun RunComputed(int rate, bool computed, double seconds) {
  ComputedRun out;
  Mpu mpu(AtRate(rate));
  if (!mpu.ok()) return out;
  SetUpChannels(Form1);
  SetComputed(computed);
  Capture c;
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  c.requested = NowNs();
  Form1->RunClick();
  RunEventLoop(seconds);
  c.stopped = NowNs();
  Form1->StopClick();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  out.cpuPercent = 100 * (CpuSeconds() - cpu0) / wall;
  StoreSamples(Form1->store(), c.marker, c.counter);
  mpu.Stop();
  out.v = Verify(c, mpu.Stamps(), rate);
  SetComputed(false);
  return out;
}

// CPU of the whole program per wall second while acquiring at the rate with four computed
// traces appended with every delivery, each repetition paired with the same run of raw
// channels only (the baseline), taking turns at going first; every frame of both accounted for.
void BM_CpuComputed(benchmark::State& state) {
  const int rate = int(state.range(0));
  // Every frame is counted from the store: the run must fit it.
  const double seconds = gSet.smoke ? 1 : RunSeconds(rate);
  EnsureWindows();
  static int turn = 0;
  for (auto _ : state) {
    const bool plainFirst = turn++ % 2 == 0;
    ComputedRun plain, computed;
    if (plainFirst) plain = RunComputed(rate, false, seconds);
    computed = RunComputed(rate, true, seconds);
    if (!plainFirst) plain = RunComputed(rate, false, seconds);
    state.SetIterationTime(seconds);
    state.counters["cpu_percent"] = computed.cpuPercent;
    state.counters["cpu_percent_plain"] = plain.cpuPercent;
    state.counters["cpu_ratio"] = plain.cpuPercent > 0 ? computed.cpuPercent / plain.cpuPercent : 0;
    state.counters["lost"] = double(computed.v.lost());
    state.counters["lost_plain"] = double(plain.v.lost());
    state.counters["frames"] = double(computed.v.frames);
    state.counters["lossless"] = computed.v.Lossless(rate) && plain.v.Lossless(rate) ? 1 : 0;
  }
}

// ---- a long run: the store's ring wraps many times, the run recorded ----

// Channels 1 and 2 of every frame of the recording at `path`, from the first one.
bool RecordedSamples(const QString& path, Capture& c, std::int64_t& dropped) {
  RecordingReader r;
  if (r.Open(path) != RecordingError::kNone) return false;
  c.marker.reserve(r.FrameCount());
  c.counter.reserve(r.FrameCount());
  for (const RecordingChunk& chunk : r.FrameChunks()) {
    const auto* f = reinterpret_cast<const std::int16_t*>(r.data() + chunk.payloadOffset);
    for (std::uint64_t i = 0; i < chunk.frameCount; ++i) {
      c.marker.push_back(f[4 * i]);
      c.counter.push_back(f[4 * i + 1]);
    }
  }
  dropped = 0;
  for (const RecordingChunk& g : r.Gaps()) dropped += std::int64_t(g.missing);
  return true;
}

// range(0) frames/s for range(1) seconds, the assistant shown in hex and the Record switch on,
// as a user leaves it running: every frame of the whole run is counted from the recording (the
// store keeps the last 1,500,000 only), the resident memory is read at 1/5, 2/5 and the end of
// the run (1, 2 and 5 minutes of a 5-minute run), and the window thread's stalls throughout.
void BM_LongRun(benchmark::State& state) {
  const int rate = int(state.range(0));
  const double seconds = gSet.smoke ? 3 : double(state.range(1));
  EnsureWindows();
  QTemporaryDir folder(QStringLiteral("e2e_bench-long-XXXXXX"));  // under the working folder, like a user's
  for (auto _ : state) {
    Mpu mpu(AtRate(rate));
    if (!mpu.ok()) {
      state.SkipWithError("simulator did not start");
      return;
    }
    SetRecording(folder.path(), true);
    DEdaAssistantForm->CheckBox3->setChecked(true);
    DEdaAssistantForm->show();
    SetUpChannels(Form1);
    bench::StallWatch stalls;
    Capture c;
    bench::MachineStalls machine;
    const double cpu0 = CpuSeconds();
    c.requested = NowNs();
    Form1->RunClick();
    stalls.Start();
    double rss[3] = {};
    const double marks[3] = {seconds / 5, 2 * seconds / 5, seconds};
    double at = 0;
    for (int m = 0; m < 3; ++m) {
      if (m == 1) {
        c.raisedThreads = RunEventLoopCountingRaised(marks[m] - at);
      } else {
        RunEventLoop(marks[m] - at);
      }
      at = marks[m];
      rss[m] = RssMb();
    }
    stalls.Stop();
    machine.Report(state);
    c.stopped = NowNs();
    const QString path = Form1->RecordingPath();
    Form1->StopClick();
    const double wall = double(NowNs() - c.requested) / 1e9;
    state.counters["cpu_percent"] = 100 * (CpuSeconds() - cpu0 - machine.CpuSeconds()) / wall;
    Form1->RecordClick(false);
    DEdaAssistantForm->hide();
    mpu.Stop();
    std::int64_t dropped = 0;
    if (!RecordedSamples(path, c, dropped)) {
      state.SkipWithError("the recording could not be read");
      return;
    }
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".sum"));
    const Verdict v = Verify(c, mpu.Stamps(), rate);
    state.SetIterationTime(double(c.stopped - c.requested) / 1e9);
    Report(state, v, rate, double(c.stopped - c.requested) / 1e9);
    state.counters["rec_dropped"] = double(dropped);
    state.counters["lossless"] = v.Lossless(rate) && dropped == 0 ? 1 : 0;
    state.counters["raised_threads"] = c.raisedThreads;
    state.counters["rss_fifth_mb"] = rss[0];
    state.counters["rss_two_fifths_mb"] = rss[1];
    state.counters["rss_end_mb"] = rss[2];
    state.counters["rss_growth"] = rss[1] > 0 ? rss[2] / rss[1] - 1 : 0;
    ReportStalls(state, stalls);
  }
}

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
  if (const qint64 size = QFileInfo(dialogs.path).size(); size != qint64(f.raw.size()))
    state.SkipWithError(("capture not written: " + std::to_string(size) + " bytes, not " + std::to_string(f.raw.size())).c_str());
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
    // Every run is reported, not only the aggregates: a frame lost in any run must show.
    b->Iterations(1)->Repetitions(r)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  if (gSet.loaded) {
    // Each repetition registered on its own, so that runs with and without the load take
    // turns instead of meeting different moments of a shared machine. Bare readers first,
    // before the program's windows exist.
    const std::vector<int> rates = gSet.smoke ? std::vector<int>{kLineRate} : std::vector<int>{kLineRate, 40000, 110000};
    for (int r = 0; r < reps; ++r)
      for (int rate : rates)
        for (bool loaded : {false, true})
          once(benchmark::RegisterBenchmark(loaded ? "LoadedAcquisitionBaseline" : "AcquisitionBaseline",
                                            BM_AcquisitionBaseline, loaded)->Arg(rate), 1);
    for (int r = 0; r < reps; ++r)
      for (int rate : rates)
        for (bool loaded : {false, true})
          once(benchmark::RegisterBenchmark(loaded ? "LoadedAcquisition" : "Acquisition", BM_Acquisition, loaded)->Arg(rate), 1);
    return;
  }
  // Baselines first: they need a process without the program's windows.
  const std::vector<int> rates = gSet.smoke ? std::vector<int>{40000} : std::vector<int>{kLineRate, 20000, 40000, 80000, 110000};
  for (int rate : rates) once(benchmark::RegisterBenchmark("AcquisitionBaseline", BM_AcquisitionBaseline, false)->Arg(rate), 1);
  once(benchmark::RegisterBenchmark("CpuIdleBaseline", BM_CpuIdleBaseline), reps);
  once(benchmark::RegisterBenchmark("CpuRunBaseline", BM_CpuRunBare, false), reps);
  once(benchmark::RegisterBenchmark("CpuRunFloor", BM_CpuRunBare, true), reps);
  once(benchmark::RegisterBenchmark("LatencyBaseline", BM_LatencyBaseline), 1);
  once(benchmark::RegisterBenchmark("PlainWriteSyncRename", BM_PlainWriteSyncRename), reps * 3);
  once(benchmark::RegisterBenchmark("CpuRunMainWindowOnly", BM_CpuRunMainWindowOnly), reps);
  // The whole program from here on.
  for (int rate : rates) once(benchmark::RegisterBenchmark("Acquisition", BM_Acquisition, false)->Arg(rate), 1);
  once(benchmark::RegisterBenchmark("CpuRunMinimised", BM_CpuRunMinimised), reps);
  once(benchmark::RegisterBenchmark("RecorderCpu", BM_RecorderCpu), reps);
  once(benchmark::RegisterBenchmark("CpuIdle", BM_CpuIdle), reps);
  once(benchmark::RegisterBenchmark("CpuIdlePortOpen", BM_CpuIdlePortOpen), reps);
  once(benchmark::RegisterBenchmark("CpuRun", BM_CpuRun), reps);
  once(benchmark::RegisterBenchmark("Latency", BM_Latency), 1);
  // A small difference of two small CPU figures: more pairs for a steadier median.
  for (int rate : {kLineRate, 40000})
    once(benchmark::RegisterBenchmark("CpuRecord", BM_CpuRecord)->Arg(rate), gSet.smoke ? reps : 7);
  once(benchmark::RegisterBenchmark("CpuComputed", BM_CpuComputed)->Arg(110000), reps);
  // Long runs: minutes each (see BM_LongRun).
  for (auto [rate, seconds] : {std::pair{40000, 300}, std::pair{110000, 120}}) {
    if (gSet.smoke && rate != 40000) continue;
    once(benchmark::RegisterBenchmark("LongRun", BM_LongRun)->Args({rate, seconds}), 1);
  }
  // Each iteration pairs the handler with the plain write or read (see Paired.h).
  for (auto* b : {benchmark::RegisterBenchmark("SaveCapture", BM_SaveCapture),
                  benchmark::RegisterBenchmark("OpenCapture", BM_OpenCapture)}) {
    b->Iterations(gSet.smoke ? 2 : 31)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::CpuLoad::RunIfSpinner(argc, argv);
  // Every figure as a user gets it: the program's reader and pacing at ordinary priority.
  if (!bench::BecomeOrdinaryUser()) std::fprintf(stderr, "could not drop the scheduling allowance\n");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<char*> args;
  double seconds = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      gSet.smoke = true;
    } else if (a == "--loaded") {
      gSet.loaded = true;
    } else if (a.rfind("--e2e_seconds=", 0) == 0) {
      seconds = std::max(0.5, std::atof(a.c_str() + 14));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (gSet.smoke) {
    gSet.runSeconds = 1;
    gSet.cpuSeconds = 1;
    gSet.repetitions = 1;
  } else if (gSet.loaded) {
    gSet.runSeconds = 6;  // three of each, taking turns (see Register)
  }
  if (seconds > 0) gSet.runSeconds = seconds;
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
