// The trigger in the main window, used as a user uses it: its bar put on the window from the
// View menu and set with the keyboard, a run of the simulated MPU with glitches caught, the level
// line dragged with the mouse, and the events of a recording stepped through with the keys.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QDoubleSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "files/Recording.h"
#include "plot/CaptureData.h"
#include "plot/gui/ScopeChart.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingFiles.h"
#include "support/SettingsFilesLock.h"
#include "support/Simulator.h"
#include "support/Wait.h"
#include "support/WindowRig.h"
#include "window/SettingsFile.h"
#include "window/TriggerSetup.h"
#include "window/UnitSettings.h"
#include "window/gui/MainForm.h"
#include "window/gui/TriggerBar.h"

namespace {

class TriggerWindow : public WindowRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settingsFiles_.Acquire());
    WindowRig::SetUp();
  }
  void TearDown() override {
    WindowRig::TearDown();
    settingsFiles_.Release();
  }
  // The window as a user left it: recording into the test's folder, the trigger never used.
  TForm1& MakeForm() {
    {
      QSettings ini(TrelvikIniPath(), QSettings::IniFormat);
      ini.remove("trigger");
      ini.setValue("recording/record", true);
      ini.setValue("recording/folder", tmp_.path());
    }
    form_ = std::make_unique<TForm1>(port_, serial_);
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    return *form_;
  }
  void ShowBar() {
    QAction* entry = nullptr;
    for (QAction* m : form_->menuBar()->actions())
      if (m->menu() && m->menu()->objectName() == "View1")
        for (QAction* a : m->menu()->actions())
          if (a->objectName() == "TriggerBar1") entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_TRUE(Find<QWidget>("TriggerBar")->isVisible());
  }
  // A choice moved down the list with the arrow key, as many steps as it takes.
  void Choose(const char* combo, int steps) {
    auto* c = Find<QComboBox>(combo);
    for (int i = 0; i < steps; ++i) QTest::keyClick(c, Qt::Key_Down);
  }
  void Type(const char* spin, const QString& value) {
    auto* s = Find<QAbstractSpinBox>(spin);
    QTest::keyClick(s, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(s, value);
    QTest::keyClick(s, Qt::Key_Return);
  }
  ScopeChart* Chart() const { return form_->chart(); }
  // The trigger sample's word on a channel of a capture.
  static std::int16_t AtTrigger(const plot::CaptureData& c, int channel) {
    return std::int16_t(c.Trace(channel).Y(c.TriggerOffset()));
  }

  SettingsFilesLock settingsFiles_;
};

// "frame counter" lines the simulator wrote: the counter of each glitch sent.
std::vector<std::int16_t> LoggedCounters(const QString& path) {
  std::vector<std::int16_t> counters;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return counters;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() == 2) counters.push_back(std::int16_t(fields[1].toInt()));
  }
  return counters;
}

bool Logged(const std::vector<std::int16_t>& log, std::int16_t counter) {
  return std::find(log.begin(), log.end(), counter) != log.end();
}

// Single on a glitch: the capture's trigger sample is a glitch the simulator logged, with the
// pre-trigger share before it; the display holds it while the run, its recording and later
// glitches go on; Space re-arms it for the next glitch; the recording has every frame.
TEST_F(TriggerWindow, SingleCatchesTheLoggedGlitchHoldsItAndSpaceRearms) {
  TForm1& form = MakeForm();
  PortsFolder ports;
  const QString log = Path("glitches.txt");
  Simulator sim({"--rate", "2000", "--link", ports.path() + "/COM7", "--glitch-every", "1000", "--glitch-log", log});
  ASSERT_TRUE(sim.ok());
  serial_.settings.port = 7;
  const char* addresses[4] = {"2000000C", "20000010", "20000014", "20000000"};  // counter, noise + glitches
  for (int i = 0; i < 4; ++i) {
    QLineEdit* edit = Edit(QStringLiteral("Edit%1").arg(i + 1));
    edit->clear();
    QTest::keyClicks(edit, QString::fromLatin1(addresses[i]));
  }
  ShowBar();
  Choose("TriggerMode", 3);  // Single
  Choose("TriggerSource", 1);  // CH2: the noise stays within 2000 of 0, a glitch lifts it by 20000
  Type("TriggerLevel", "10000");
  Type("TriggerLength", "2000");
  Type("TriggerPre", "25");
  const TriggerBar& trigger = *form.trigger();
  ASSERT_EQ(trigger.setup().mode, TriggerSetup::Mode::kSingle);
  ASSERT_EQ(trigger.setup().rule.channel, 1);
  ASSERT_EQ(trigger.setup().rule.level, 10000);

  QTest::mouseClick(RunButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return trigger.capture() != nullptr; }, 10000));
  const std::shared_ptr<const plot::CaptureData> first = trigger.capture();
  EXPECT_EQ(&Chart()->shown(), first.get());
  ASSERT_EQ(first->Count(), 2000u);
  EXPECT_EQ(first->TriggerOffset(), 500u);
  EXPECT_TRUE(Logged(LoggedCounters(log), AtTrigger(*first, 0))) << AtTrigger(*first, 0);
  EXPECT_GE(AtTrigger(*first, 1), 10000);
  EXPECT_LT(first->Trace(1).Y(first->TriggerOffset() - 1), 10000);
  // The trigger at X = 0, the view the capture's, its X relative to the trigger.
  EXPECT_EQ(Chart()->shown().Trace(0).YAt(0), AtTrigger(*first, 0));
  EXPECT_EQ(Chart()->GetXAxis().Min(), -500);
  ASSERT_TRUE(Chart()->triggerMarks());
  EXPECT_TRUE(Chart()->triggerMarks()->capture);

  // The files take the capture held, while the run goes on: a row a sample of it.
  const QString csv = Path("capture.csv");
  dialogs_.answers = {csv};
  form.ExportCsvClick();
  QFile exported(csv);
  ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
  const QList<QByteArray> rows = exported.readAll().trimmed().split('\n');
  ASSERT_GT(rows.size(), 2000);
  EXPECT_TRUE(rows.last().startsWith("1999,")) << rows.last().toStdString();

  // Held while frames and glitches keep coming.
  const std::size_t glitchesThen = LoggedCounters(log).size();
  const std::uint32_t storedThen = form.store().Count(0);
  ASSERT_TRUE(WaitUntil([&] { return LoggedCounters(log).size() >= glitchesThen + 2; }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return form.store().Count(0) >= storedThen + 2000; }, 5000));
  EXPECT_EQ(trigger.capture(), first);
  EXPECT_EQ(&Chart()->shown(), first.get());
  EXPECT_EQ(trigger.watch().Captures(), 1u);

  // Space, with the chart in focus, takes one more.
  Chart()->setFocus();
  QTest::keyClick(Chart(), Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] { return trigger.capture() != first; }, 10000));
  const std::shared_ptr<const plot::CaptureData> second = trigger.capture();
  EXPECT_EQ(&Chart()->shown(), second.get());
  EXPECT_GT(second->TriggerX(), first->TriggerX());
  EXPECT_TRUE(Logged(LoggedCounters(log), AtTrigger(*second, 0))) << AtTrigger(*second, 0);
  EXPECT_EQ(trigger.watch().Captures(), 2u);

  QTest::mouseClick(StopButton(), Qt::LeftButton);
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  // The recording went on under the frozen display: the counter runs on without a hole.
  RecordingReader r;
  ASSERT_EQ(r.Open(form.RecordingPath()), RecordingError::kNone);
  std::vector<RecordedFrame> frames(r.FrameCount());
  ASSERT_TRUE(r.ReadFrames(0, frames.size(), frames.data()));
  std::size_t k = 0;
  while (k < frames.size() && frames[k][2] != 0x1234) ++k;  // the frames before the request
  ASSERT_LT(k + 4000, frames.size());
  for (++k; k < frames.size(); ++k) ASSERT_EQ(std::uint16_t(frames[k][0]), std::uint16_t(frames[k - 1][0] + 1)) << k;

  // The next run starts live, on the view's span, following the samples.
  QTest::mouseClick(RunButton(), Qt::LeftButton);
  EXPECT_EQ(&Chart()->shown(), &form.store());
  EXPECT_EQ(Chart()->GetXAxis().Span(), 50000);
  EXPECT_TRUE(Chart()->GetXAxis().Tracking());
  QTest::mouseClick(StopButton(), Qt::LeftButton);
}

// The level line, pressed and dragged with the mouse, takes the level along: the bar shows it
// and trelvik.ini keeps it.
TEST_F(TriggerWindow, LevelLineDraggedWithTheMouseSetsTheLevel) {
  MakeForm();
  EXPECT_FALSE(Chart()->triggerMarks()) << "nothing of the trigger before the bar is shown";
  ShowBar();
  Type("TriggerLevel", "-200");
  ChartAxis& y = Chart()->GetYAxis(0);
  y.SetMin(-1000);
  y.SetSpan(2000);
  const QRect dv = Chart()->dataViewRect();
  const auto pixelOf = [&](double v) {
    return QPoint(dv.center().x(), dv.bottom() + 1 - int(std::lround((v - y.Min()) / y.Span() * dv.height())));
  };
  const QPoint from = pixelOf(-200), to = pixelOf(600);
  QTest::mouseMove(Chart(), from);
  QTest::mousePress(Chart(), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(Chart(), (from + to) / 2);
  QTest::mouseMove(Chart(), to);
  QTest::mouseRelease(Chart(), Qt::LeftButton, Qt::NoModifier, to);

  const double wordsPerPixel = y.Span() / dv.height();
  const double level = Find<QDoubleSpinBox>("TriggerLevel")->value();
  EXPECT_NEAR(level, 600, wordsPerPixel + 1);
  EXPECT_EQ(form_->trigger()->setup().rule.level, level);
  EXPECT_EQ(LoadTriggerSetup(TrelvikIniPath()).rule.level, level);
  EXPECT_EQ(y.Min(), -1000) << "the drag moved the line, not the axis";
  EXPECT_EQ(Chart()->triggerMarks()->level, level);
}

// A channel with units: the level and hysteresis are typed and shown in them, and the rule
// keeps them in words; a falling gain turns the edges over (rising in volts is falling in words).
TEST_F(TriggerWindow, LevelAndHysteresisAreInTheSourceChannelsUnits) {
  UnitSettings units;
  units.scaling[1].form = plot::ChannelScaling::Form::kGainOffset;
  units.scaling[1].gain = 0.001;
  units.scaling[1].offset = 0.5;
  units.scaling[1].unit = "V";
  units.scaling[2].form = plot::ChannelScaling::Form::kGainOffset;
  units.scaling[2].gain = -0.01;
  ASSERT_TRUE(SaveUnitSettings(TrelvikIniPath(), units));
  MakeForm();
  ShowBar();
  Choose("TriggerSource", 1);
  Type("TriggerLevel", "0.6");
  Type("TriggerHysteresis", "0.02");
  const plot::TriggerSettings& rule = form_->trigger()->setup().rule;
  EXPECT_EQ(rule.channel, 1);
  EXPECT_NEAR(rule.level, 100, 1e-9);
  EXPECT_NEAR(rule.hysteresis, 20, 1e-9);
  EXPECT_EQ(Find<QDoubleSpinBox>("TriggerLevel")->suffix(), " V");
  EXPECT_NEAR(LoadTriggerSetup(TrelvikIniPath()).rule.level, 100, 1e-9);

  Choose("TriggerSource", 1);  // CH3: its own units, the same level in words
  EXPECT_NEAR(Find<QDoubleSpinBox>("TriggerLevel")->value(), -1.0, 1e-9);
  EXPECT_EQ(Find<QComboBox>("TriggerEdge")->currentIndex(), 0) << "shown as it was chosen";
  EXPECT_EQ(rule.edge, plot::TriggerEdge::kFalling) << "rising in units is falling in words";
  Type("TriggerLevel", "2");
  EXPECT_NEAR(rule.level, -200, 1e-9);
}

// In a recording with pulses at known frames: F3 and Shift+F3 step the view from one to the
// next, placed by the pre-trigger share; past the last one the view stays and the status says
// so; Find All Events lists them and exports them. A recording without one finds none.
TEST_F(TriggerWindow, EventsOfARecordingSteppedListedAndExported) {
  const std::vector<std::uint64_t> pulses = {1000, 5000, 150000};
  std::vector<SampleFrame> frames(200000);
  for (auto p : pulses) frames[p][0] = 900;
  const QString withPulses = Path("pulses.tvr"), without = Path("flat.tvr");
  ASSERT_TRUE(testing_support::WriteRecording(withPulses, frames));
  ASSERT_TRUE(testing_support::WriteRecording(without, std::vector<SampleFrame>(100000)));

  TForm1& form = MakeForm();
  ShowBar();
  Type("TriggerLevel", "500");
  Type("TriggerPre", "40");
  const auto open = [&](const QString& path) {
    dialogs_.answers = {path};
    form.OpenRecordingClick();
    ASSERT_NE(form.fileCommands().OpenedRecording(), nullptr);
    Chart()->GetXAxis().SetMin(-400);
    Chart()->GetXAxis().SetSpan(1000);  // an event at 0 would sit at 40 %
    form.activateWindow();  // back from the list's window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    Chart()->setFocus();
  };
  open(withPulses);
  const auto eventInView = [&] { return Chart()->GetXAxis().Min() + 400; };
  for (auto p : pulses) {
    QTest::keyClick(Chart(), Qt::Key_F3);
    EXPECT_EQ(eventInView(), double(p));
  }
  QTest::keyClick(Chart(), Qt::Key_F3);
  EXPECT_EQ(eventInView(), 150000.0) << "no event after the last one";
  EXPECT_EQ(form.StatusHintText(), "No event after the view");
  QTest::keyClick(Chart(), Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(eventInView(), 5000.0);

  // Find All Events: the list, and the list as CSV.
  auto* findAll = form.findChild<QAction*>("FindAllEvents");
  ASSERT_NE(findAll, nullptr);
  findAll->trigger();
  auto* dialog = form.findChild<QDialog*>("EventsForm");
  ASSERT_NE(dialog, nullptr);
  auto* list = Child<QTableWidget>(dialog, "EventList");
  ASSERT_EQ(list->rowCount(), 3);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(list->item(row, 0)->text().toULongLong(), pulses[std::size_t(row)]);
  const QString csv = Path("events.csv");
  dialogs_.answers = {csv};
  QTest::mouseClick(Child<QPushButton>(dialog, "ExportEvents"), Qt::LeftButton);
  QFile written(csv);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("sample\n1000\n5000\n150000\n"));
  dialog->close();
  QTest::qWait(10);  // the closed list goes

  open(without);
  QTest::keyClick(Chart(), Qt::Key_F3);
  EXPECT_EQ(Chart()->GetXAxis().Min(), -400);
  EXPECT_EQ(form.StatusHintText(), "No event after the view");
  QTest::keyClick(Chart(), Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(Chart()->GetXAxis().Min(), -400);
  EXPECT_EQ(form.StatusHintText(), "No event before the view");
  findAll->trigger();
  QDialog* none = nullptr;
  for (QDialog* d : form.findChildren<QDialog*>("EventsForm"))
    if (d->isVisible()) none = d;
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Child<QTableWidget>(none, "EventList")->rowCount(), 0);
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
}

}  // namespace
