// Runs that record to disk and survive the device going away: the whole window against the
// simulated MPU, its device link removed and made again mid-run, the port released and taken
// back, and a file-size limit reached while recording.
#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>

#include "files/Recording.h"
#include "files/RecordingView.h"
#include "plot/gui/ScopeChart.h"
#include "serial/SerialPort.h"
#include "settings/SerialSetup.h"
#include "support/FileSizeLimit.h"
#include "support/SettingsFilesLock.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingDialogs.h"
#include "support/Simulator.h"
#include "support/StoreAccess.h"
#include "support/Wait.h"
#include "support/WindowRig.h"
#include "window/SettingsFile.h"
#include "window/gui/MainForm.h"

namespace {

constexpr std::uint32_t kLeadIn = 50000;
const QString kPortLost = QStringLiteral("Port stopped answering");

class RecordRun : public WindowRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settingsFiles_.Acquire());
    WindowRig::SetUp();
    link_ = ports_.path() + QStringLiteral("/COM7");
  }
  void TearDown() override {
    WindowRig::TearDown();
    settingsFiles_.Release();
  }
  // The window as a user left it: recording on, into the test's folder; the simulator's
  // counter on channel 1, its constant 0x1234 on channel 3.
  TForm1& MakeForm() {
    {
      QSettings ini(TrelvikIniPath(), QSettings::IniFormat);
      ini.setValue("recording/record", true);
      ini.setValue("recording/folder", tmp_.path());
    }
    form_ = std::make_unique<TForm1>(port_, serial_);
    form_->show();  // mouse clicks go through the window system
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    serial_.settings.port = 7;
    const char* addresses[4] = {"2000000C", "20000000", "20000014", "20000010"};
    for (int i = 0; i < 4; ++i) {
      auto* edit = form_->findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(i + 1));
      edit->clear();
      QTest::keyClicks(edit, QString::fromLatin1(addresses[i]));
    }
    return *form_;
  }
  std::unique_ptr<Simulator> Device() {
    auto sim = std::make_unique<Simulator>(QStringList{"--rate", "2000", "--link", link_});
    EXPECT_TRUE(sim->ok());
    return sim;
  }
  void Click(const char* button) {
    QTest::mouseClick(form_->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
  }
  QAction* FileEntry(const char* text) {
    for (QAction* m : form_->menuBar()->actions())
      if (m->menu() && m->menu()->objectName() == "File1")
        for (QAction* a : m->menu()->actions())
          if (a->text() == QString::fromLatin1(text)) return a;
    ADD_FAILURE() << "no File entry " << text;
    return nullptr;
  }
  std::uint32_t Count() const { return form_->store().Count(0); }
  bool WaitForFrames(std::uint32_t more) {
    const std::uint32_t target = Count() + more;
    return WaitUntil([&] { return Count() >= target; }, 20000);
  }

  // Checks what a run left: after the lead-in, each stretch between gaps holds the device's
  // frames without a hole from the first one with the requested addresses on (a few frames for
  // the old ones may come just after a request); the recording holds exactly the same frames,
  // the same gaps, and ended cleanly.
  void CheckRunAndRecording(std::size_t gaps) {
    const plot::SampleStore& store = form_->store();
    const std::vector<double> marks = store.Gaps();
    ASSERT_EQ(marks.size(), gaps);
    std::array<std::vector<std::int16_t>, 4> y;
    for (int c = 0; c < 4; ++c) y[c] = ChannelSamples(store, c);
    const std::size_t n = y[0].size();
    std::vector<std::size_t> starts = {kLeadIn};
    for (double g : marks) starts.push_back(std::size_t(g));  // no period known: X runs on
    starts.push_back(n);
    for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
      std::size_t i = starts[s];
      while (i < starts[s + 1] && y[2][i] != 0x1234) ++i;
      ASSERT_LT(i + 100, starts[s + 1]) << "stretch " << s << " has frames";
      EXPECT_LT(i - starts[s], 20u) << "only a few old frames after a request";
      for (++i; i < starts[s + 1]; ++i) {
        ASSERT_EQ(y[2][i], 0x1234) << i;
        ASSERT_EQ(std::uint16_t(y[0][i]), std::uint16_t(y[0][i - 1] + 1)) << "stretch " << s << " at " << i;
      }
    }

    RecordingReader r;
    ASSERT_EQ(r.Open(form_->RecordingPath()), RecordingError::kNone) << r.scan().reason.toStdString();
    EXPECT_TRUE(r.scan().closedCleanly);
    EXPECT_FALSE(r.scan().damaged);
    EXPECT_EQ(r.header().channels[2].address, 0x20000014u);
    ASSERT_EQ(r.FrameCount(), n - kLeadIn);
    std::vector<RecordedFrame> frames(n - kLeadIn);
    ASSERT_TRUE(r.ReadFrames(0, frames.size(), frames.data()));
    for (std::size_t k = 0; k < frames.size(); ++k)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(frames[k][c], y[c][kLeadIn + k]) << k << " " << c;
    const std::vector<RecordingChunk> recorded = r.Gaps();
    ASSERT_EQ(recorded.size(), gaps);
    for (std::size_t g = 0; g < gaps; ++g) {
      EXPECT_EQ(recorded[g].reason, GapReason::kDeviceAway);
      EXPECT_EQ(recorded[g].firstFrame, std::uint64_t(marks[g]) - kLeadIn);
      EXPECT_GT(recorded[g].gapMillis, 0u);
    }

    // Opened again in the window: shown whole, its gaps where the run had them, every frame
    // there as the run showed it.
    dialogs_.answers = {form_->RecordingPath()};
    FileEntry("Open Recording...")->trigger();
    const RecordingView* view = form_->fileCommands().OpenedRecording();
    ASSERT_NE(view, nullptr);
    ScopeChart* chart = form_->chart();
    EXPECT_EQ(&chart->shown(), view);
    ASSERT_EQ(view->FrameCount(), n - kLeadIn);
    EXPECT_EQ(chart->GetXAxis().Min(), 0);
    EXPECT_GE(chart->GetXAxis().Min() + chart->GetXAxis().Span(), view->Channels()[0].X(n - kLeadIn - 1));
    std::vector<double> gapXs;
    for (const RecordingChunk& g : recorded) gapXs.push_back(double(g.firstX));
    EXPECT_EQ(view->GapXs(), gapXs);
    ChartDataCursor& cursor = chart->GetDataCursor();
    for (std::size_t k = 0; k < frames.size(); k += 997) {
      const double x = view->Channels()[0].X(k);
      cursor.SetPointer1Position((x - chart->GetXAxis().Min()) / chart->GetXAxis().Span() * 100);
      for (int c = 0; c < 4; ++c) ASSERT_EQ(cursor.ChannelY(c), y[c][kLeadIn + k]) << k << " " << c;
    }
  }

  SettingsFilesLock settingsFiles_;
  PortsFolder ports_;
  QString link_;
};

// The device's link goes away mid-run and comes back pointing at a new terminal, twice: the run
// waits, goes on by itself with the gap marked, and every frame after it is there, in the chart,
// in the recording and in the recording opened again.
TEST_F(RecordRun, DeviceLinkRemovedAndMadeAgainMidRun) {
  TForm1& form = MakeForm();
  auto sim = Device();
  Click("Run");
  ASSERT_TRUE(form.Recording());
  EXPECT_TRUE(form.RecordingPath().startsWith(tmp_.path() + "/trelvik-"));
  ASSERT_TRUE(WaitForFrames(1000));

  for (int pull = 1; pull <= 2; ++pull) {
    sim.reset();  // the link goes with it
    ASSERT_TRUE(WaitUntil([&] { return form.StatusHintText() == kPortLost; }));
    EXPECT_FALSE(form.port().IsOpen());
    EXPECT_FALSE(form.findChild<QPushButton*>("Run")->isEnabled()) << "the run waits";
    const std::uint32_t before = Count();
    QTest::qWait(600);
    EXPECT_EQ(Count(), before);

    sim = Device();
    ASSERT_TRUE(WaitUntil([&] { return form.StatusHintText().startsWith("Device back"); }, 5000));
    ASSERT_TRUE(WaitForFrames(1000));
    auto* link = form.findChild<QLabel*>("StatusLink");
    const QString times = QStringLiteral("reconnected %1x").arg(pull);
    ASSERT_TRUE(WaitUntil([&] { return link->text().contains(times); }, 3000)) << link->text().toStdString();
    EXPECT_TRUE(link->text().contains("missing 0 (CH1 counts frames)")) << link->text().toStdString();
  }
  Click("Stop");
  EXPECT_FALSE(form.Recording());
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  CheckRunAndRecording(2);
}

// Release Port frees the port during a run (the device keeps sending, nobody takes it);
// Reconnect takes it back and the run goes on after a gap. STOP while the run waits for a
// vanished device ends it cleanly.
TEST_F(RecordRun, ReleaseReconnectAndStopWhileWaiting) {
  TForm1& form = MakeForm();
  auto sim = Device();
  QAction* release = FileEntry("Release Port");
  QAction* reconnect = FileEntry("Reconnect");
  EXPECT_FALSE(release->isEnabled());
  Click("Run");
  ASSERT_TRUE(WaitForFrames(500));
  ASSERT_TRUE(release->isEnabled());
  EXPECT_FALSE(reconnect->isEnabled());

  release->trigger();
  EXPECT_FALSE(form.port().IsOpen());
  EXPECT_TRUE(form.StatusHintText().startsWith("Port released"));
  EXPECT_TRUE(reconnect->isEnabled());
  // The device is there all along, yet nothing takes the port back without being asked.
  const std::uint32_t released = Count();
  QTest::qWait(600);
  EXPECT_EQ(Count(), released);
  EXPECT_FALSE(form.port().IsOpen());

  reconnect->trigger();
  EXPECT_TRUE(form.port().IsOpen());
  ASSERT_TRUE(WaitForFrames(500));

  sim.reset();
  ASSERT_TRUE(WaitUntil([&] { return form.StatusHintText() == kPortLost; }));
  Click("Stop");
  EXPECT_TRUE(form.findChild<QPushButton*>("Run")->isEnabled());
  EXPECT_FALSE(form.port().IsOpen());
  EXPECT_FALSE(form.Recording());
  // The device coming back after STOP changes nothing.
  const std::uint32_t stopped = Count();
  sim = Device();
  QTest::qWait(500);
  EXPECT_EQ(Count(), stopped);
  EXPECT_FALSE(form.port().IsOpen());
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  CheckRunAndRecording(1);
}

// The file reaches the size the system allows mid-run: the recording stops with a message that
// says why, and the run and the chart go on; the file holds every frame up to its last chunk.
TEST_F(RecordRun, AFullDiskStopsTheRecordingNotTheRun) {
  TForm1& form = MakeForm();
  auto sim = std::make_unique<Simulator>(QStringList{"--rate", "20000", "--link", link_});
  ASSERT_TRUE(sim->ok());
  FileSizeLimit limit(200000);  // a few seconds of the stream
  ASSERT_TRUE(limit.ok());
  Click("Run");
  const QString path = form.RecordingPath();
  const bool told = WaitUntil([&] { return !messages_.texts().isEmpty(); }, 20000);
  const bool runGoesOn = WaitForFrames(20000);
  Click("Stop");
  limit.Restore();

  ASSERT_TRUE(told);
  ASSERT_EQ(messages_.messages().size(), 1u);
  const UserMessage m = messages_.messages()[0];
  EXPECT_TRUE(m.text.startsWith("Recording stopped: The file reached the largest size allowed")) << m.text.toStdString();
  EXPECT_TRUE(m.text.contains("The run and the chart go on")) << m.text.toStdString();
  EXPECT_TRUE(m.detail.contains(path));
  EXPECT_TRUE(runGoesOn);
  EXPECT_FALSE(form.Recording());

  RecordingReader r;
  ASSERT_EQ(r.Open(path), RecordingError::kNone);
  EXPECT_FALSE(r.scan().damaged) << r.scan().reason.toStdString();
  ASSERT_GT(r.FrameCount(), 10000u);
  std::vector<RecordedFrame> frames(std::size_t(r.FrameCount()));
  ASSERT_TRUE(r.ReadFrames(0, frames.size(), frames.data()));
  const std::vector<std::int16_t> counter = ChannelSamples(form.store(), 0);
  for (std::size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(frames[k][0], counter[kLeadIn + k]) << k;
}

}  // namespace
