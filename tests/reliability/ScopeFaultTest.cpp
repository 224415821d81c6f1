// The scope against the simulated MPU when things go wrong: the device vanishing mid-run, a
// noisy line, and the shared port handle replaced under load from every side.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "Harness.h"
#include "app/Startup.h"
#include "assistant/gui/DEdaAssistant.h"
#include "files/CaptureFile.h"
#include "plot/gui/ScopeChart.h"
#include "scope/Protocol.h"
#include "serial/ComPort.h"
#include "settings/SerialSetup.h"
#include "settings/gui/CommSet.h"
#include "serial/SerialPort.h"
#include "support/PseudoTerminal.h"
#include "support/StoreAccess.h"
#include "support/WindowRig.h"
#include "window/SettingsFile.h"
#include "window/gui/MainForm.h"

using namespace reliability;

namespace {

constexpr std::uint32_t kCounter = 0x2000000C, kConst1234 = 0x20000014, kMinusOne = 0x20000018,
                        kMinus32768 = 0x2000001C;

std::vector<SampleFrame> PlottedFrames(ScopeChart* chart, std::uint32_t from) {
  std::array<std::vector<std::int16_t>, 4> y;
  for (int c = 0; c < 4; ++c) y[c] = ChannelSamples(chart->store(), c);
  std::vector<SampleFrame> frames;
  for (std::size_t i = from; i < y[0].size(); ++i) frames.push_back({y[0][i], y[1][i], y[2][i], y[3][i]});
  return frames;
}

// Passes the simulator's bytes on to a pseudo-terminal that the program opens, and keeps every
// byte it delivered: what the program really received, against which its frames are checked.
class Relay {
 public:
  Relay(const QString& simSlave, int programMaster) : master_(programMaster) {
    sim_ = ::open(QFile::encodeName(simSlave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (sim_ >= 0 && tcgetattr(sim_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(sim_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    if (sim_ >= 0) ::close(sim_);
  }
  bool ok() const { return sim_ >= 0; }
  QByteArray delivered() {
    std::lock_guard lock(mu_);
    return delivered_;
  }

 private:
  void Run() {
    // The relay is the wire: on a loaded machine it must not be what loses bytes.
    RaiseThreadPriority();
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{sim_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (::poll(p, 2, 10) <= 0) continue;
      bool idle = true;
      if (p[0].revents & POLLIN) {
        const ssize_t n = ::read(sim_, buf, sizeof buf);
        if (n > 0) {
          idle = false;
          // Bytes the program's side cannot take now are dropped and not recorded.
          const ssize_t put = ::write(master_, buf, std::size_t(n));
          if (put > 0) {
            std::lock_guard lock(mu_);
            delivered_.append(buf, put);
          }
        }
      }
      if (p[1].revents & POLLIN) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
          idle = false;
          [[maybe_unused]] ssize_t put = ::write(sim_, buf, std::size_t(n));  // the request
        }
      }
      if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a hung-up side
    }
  }

  int sim_ = -1;
  int master_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  QByteArray delivered_;
};

// The simulator behind a relay that records what the line carried, the line linked as COM1.
struct RecordedLine {
  RecordedLine(const QStringList& args, PortsFolder& ports) : sim(args), relay(sim.slavePath(), line.masterFd()) {
    linked = sim.ok() && line.ok() && relay.ok() && ports.Link(1, line.slavePath());
  }
  SimProcess sim;
  PseudoTerminal line;
  Relay relay;
  bool linked = false;
};

class ScopeFaults : public WindowRig {
 protected:
  void SetUp() override {
    WindowRig::SetUp();
    QFile::remove(SettingsFilePath());
    port_.Close();
    serial_.settings = SerialSettings{};
  }
  void TearDown() override {
    if (all_) DestroyWindows();
    WindowRig::TearDown();
    QFile::remove(SettingsFilePath());
  }

  TForm1& MakeAll() {
    CreateWindows();
    all_ = true;
    return *Form1;
  }
  static void SetAddresses(TForm1& form, const std::array<std::uint32_t, 4>& addresses) {
    for (int i = 0; i < 4; ++i) {
      Child<QLineEdit>(&form, QStringLiteral("Edit%1").arg(i + 1))->setText(AddressText(addresses[i]));
      Child<QCheckBox>(&form, QStringLiteral("CheckBox%1").arg(i + 1))->setChecked(true);
    }
  }
  // The window the test made, or the program's own (MakeAll).
  static QPushButton* RunButton(TForm1& f) { return Child<QPushButton>(&f, QStringLiteral("Run")); }
  static QPushButton* StopButton(TForm1& f) { return Child<QPushButton>(&f, QStringLiteral("Stop")); }

  PortsFolder ports_;
  bool all_ = false;
};

TEST_F(ScopeFaults, DeviceVanishingMidRunKeepsDataIdlesAndTellsTheStatusBar) {
  auto sim = std::make_unique<SimProcess>(QStringList{"--period-us", "1000"});
  ASSERT_TRUE(sim->ok());
  ASSERT_TRUE(ports_.Link(1, sim->slavePath()));
  TForm1& form = MakeForm();
  SetAddresses(form, {kCounter, kConst1234, kMinusOne, kMinus32768});
  RunButton(form)->click();
  ASSERT_FALSE(RunButton(form)->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return form.SampleCounter() > form.ScreenWidth() + 200; }));

  // The device goes, and its name with it: the kernel hands the terminal's number to the next
  // one opened, perhaps by another test, which the waiting run would take for its device back.
  ASSERT_TRUE(ports_.Link(1, tmp_.filePath("vanished-device")));
  sim->Stop();  // the pseudo-terminal goes away with it
  ASSERT_TRUE(WaitUntil([&] { return form.StatusHintText() == QStringLiteral("Port stopped answering"); }));
  const std::uint32_t captured = form.chart()->store().Count(0);
  const std::uint32_t counter = form.SampleCounter();

  // The tick goes on every 20 ms against the dead port; it must not spin.
  const double cpuBefore = ProcessCpuSeconds();
  Pump(1000);
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  EXPECT_LT(cpu, 0.5) << "CPU seconds used in one second after the device vanished";
  EXPECT_EQ(form.chart()->store().Count(0), captured);
  EXPECT_EQ(form.SampleCounter(), counter);
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();

  StopButton(form)->click();
  EXPECT_TRUE(RunButton(form)->isEnabled());
  EXPECT_FALSE(StopButton(form)->isEnabled());
  EXPECT_EQ(form.windowTitle(), "Trelvik");
  EXPECT_FALSE(form.port().IsOpen());
  EXPECT_EQ(form.chart()->store().Count(0), captured);

  const QString path = tmp_.filePath("vanished.dat");
  dialogs_.answers.push_back(path);
  form.ToolButton_SaveClick();
  EXPECT_TRUE(messages_.texts().isEmpty());
  const CaptureReadResult saved = ReadCaptureFile(path);
  ASSERT_EQ(saved.error, CaptureError::kNone) << saved.reason.toStdString();
  ASSERT_EQ(saved.capture.samples[0].size(), captured);
  const std::vector<SampleFrame> plotted = PlottedFrames(form.chart(), 0);
  for (std::size_t i = 0; i < plotted.size(); ++i)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(saved.capture.samples[c][i], plotted[i][c]) << i;
  // The run really captured the simulator's memory before it went.
  EXPECT_EQ(plotted.back()[1], 0x1234);

  // RUN on the vanished port fails the ordinary way and the window stays idle.
  RunButton(form)->click();
  EXPECT_TRUE(RunButton(form)->isEnabled());
  ASSERT_EQ(messages_.texts().size(), 1);
  EXPECT_EQ(messages_.texts()[0], "Open COM1 Err!");
}

TEST_F(ScopeFaults, NoisyLinePlotsOnlyFramesThatWereSentInOrder) {
  RecordedLine line({"--period-us", "1000", "--corrupt", "0.01", "--drop", "0.01", "--insert", "0.01", "--seed", "7"}, ports_);
  ASSERT_TRUE(line.linked);
  Relay& relay = line.relay;
  TForm1& form = MakeForm();
  SetAddresses(form, {kCounter, kConst1234, kMinusOne, kMinus32768});
  RunButton(form)->click();
  ASSERT_FALSE(RunButton(form)->isEnabled());
  const std::uint32_t lead = form.ScreenWidth();
  ASSERT_TRUE(WaitUntil([&] { return form.SampleCounter() > lead + 2000; }, 60000));
  StopButton(form)->click();
  EXPECT_TRUE(messages_.texts().isEmpty());

  const std::vector<SampleFrame> frames = PlottedFrames(form.chart(), lead);
  ASSERT_EQ(frames.size(), form.SampleCounter() - lead);
  const QByteArray line_bytes = relay.delivered();

  // No invented frames: each plotted frame is ten bytes the line really carried, in order.
  qsizetype at = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto bytes = EncodeSampleFrame(frames[i]);
    const qsizetype found = line_bytes.indexOf(QByteArray(reinterpret_cast<const char*>(bytes.data()), 10), at);
    ASSERT_GE(found, 0) << "frame " << i << " was never on the line";
    at = found + 10;
  }

  // Frames of zeros may lead in (sent for address 0 before the request took effect); after
  // them the constants stay constant and the counter only grows. Ten bytes that pass the CRC
  // by chance across a damaged stretch are accepted by the protocol itself: they were on the
  // line (checked above) and are rare (1 in 65536 per damaged position).
  std::size_t i = 0;
  while (i < frames.size() && frames[i] == SampleFrame{0, 0, 0, 0}) ++i;
  int chance = 0, gaps = 0;
  std::optional<std::uint16_t> last;
  for (; i < frames.size(); ++i) {
    const SampleFrame& f = frames[i];
    if (f[1] != 0x1234 || f[2] != -1 || f[3] != -32768) {
      ++chance;
      continue;
    }
    const std::uint16_t k = std::uint16_t(f[0]);
    if (last) {
      const std::uint16_t step = std::uint16_t(k - *last);
      ASSERT_TRUE(step >= 1 && step < 0x8000) << "counter went from " << *last << " to " << k;
      gaps += step > 1;
    }
    last = k;
  }
  EXPECT_LE(chance, 2);
  EXPECT_GT(gaps, 10) << "the noise should have cost frames";
}

// The whole program as it starts, the assistant shown, receiving in hex and sending every 30 ms
// on the same port: every frame the line carried reaches the chart, none taken by the other.
TEST_F(ScopeFaults, AssistantReceivingAndSendingTakesNoFrameFromTheRun) {
  RecordedLine line({"--period-us", "500", "--realtime"}, ports_);
  ASSERT_TRUE(line.linked);
  Relay& relay = line.relay;
  TForm1& form = MakeAll();
  TSComAssistantForm& assistant = *DEdaAssistantForm;
  Form1->ComDebugAssistant1Click();
  ASSERT_TRUE(assistant.isVisible());
  ASSERT_TRUE(assistant.CheckBox3->isChecked());
  SetAddresses(form, {kCounter, kConst1234, kMinusOne, kMinus32768});

  RunButton(form)->click();
  ASSERT_FALSE(RunButton(form)->isEnabled());
  assistant.Memo1->setPlainText("01 02 03 04");
  assistant.CheckBox1->setChecked(true);
  assistant.Button_Send->click();
  ASSERT_TRUE(assistant.periodicSendRunning());
  const std::uint32_t lead = form.ScreenWidth();
  ASSERT_TRUE(WaitUntil([&] { return form.SampleCounter() > lead + 3000; }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return assistant.receiveCount() > 10000; }));
  EXPECT_FALSE(assistant.Memo2->toPlainText().isEmpty());  // it showed the run's bytes
  assistant.Button_Stop->click();
  StopButton(form)->click();
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();

  std::vector<SampleFrame> frames = PlottedFrames(form.chart(), lead);
  ASSERT_EQ(frames.size(), form.SampleCounter() - lead);
  // Frames of zeros may lead in (sent for address 0 before the request took effect).
  std::size_t first = 0;
  while (first < frames.size() && frames[first] == SampleFrame{0, 0, 0, 0}) ++first;
  frames.erase(frames.begin(), frames.begin() + std::ptrdiff_t(first));
  ASSERT_GT(frames.size(), 2000u);
  for (std::size_t i = 1; i < frames.size(); ++i)
    ASSERT_EQ(std::uint16_t(frames[i][0] - frames[i - 1][0]), 1) << "frame lost after " << i - 1;
  // And they are the line's bytes, in order, one after another.
  const QByteArray lineBytes = relay.delivered();
  QByteArray plotted;
  for (const SampleFrame& f : frames) {
    const auto bytes = EncodeSampleFrame(f);
    plotted.append(reinterpret_cast<const char*>(bytes.data()), 10);
  }
  EXPECT_GE(lineBytes.indexOf(plotted), 0) << "the plotted frames are not one stretch of the line";
}

TEST_F(ScopeFaults, HandleReplacedUnderFastScopeAndOneMillisecondSends) {
  SimProcess sim({"--period-us", "0"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(ports_.Link(1, sim.slavePath()));
  TForm1& form = MakeAll();
  TSComAssistantForm& assistant = *DEdaAssistantForm;
  SetAddresses(form, {kCounter, kConst1234, kMinusOne, 0x20000000});
  const int fdsBefore = OpenDescriptors();

  RunButton(form)->click();
  ASSERT_FALSE(RunButton(form)->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return form.SampleCounter() > form.ScreenWidth() + 100; }));
  assistant.Memo1->setPlainText("01 02 03 04");
  assistant.CheckBox1->setChecked(true);
  assistant.Edit1->setText("1");
  ASSERT_EQ(assistant.sendPeriod(), 1);
  assistant.Button_Send->click();
  ASSERT_TRUE(assistant.periodicSendRunning());

  // The settings dialog's OK, again and again, while both timer threads use the handle.
  QElapsedTimer clock;
  clock.start();
  int replaced = 0;
  while (clock.elapsed() < 4000) {
    CommForm->TestOpenPort();
    ++replaced;
    Pump(15);
  }
  EXPECT_GT(replaced, 20);
  const std::uint32_t counter = form.SampleCounter();
  ASSERT_TRUE(WaitUntil([&] { return form.SampleCounter() > counter + 100; })) << "the scope stopped receiving";
  ASSERT_TRUE(WaitUntil([&] { return assistant.sendCount() > 400; }));

  assistant.Button_Stop->click();
  EXPECT_FALSE(assistant.periodicSendRunning());
  StopButton(form)->click();
  EXPECT_TRUE(RunButton(form)->isEnabled());
  EXPECT_FALSE(form.port().IsOpen());
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  Pump(300);  // posted label updates drain
  EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

}  // namespace
