// What a user meets around a run in the whole window against the simulated MPU: the link's
// figures after STOP and in a window of ordinary width, the keys for RUN, STOP, Open and Save,
// a recording that cannot start, and the checks of Channel Units and Screen Width.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "files/CaptureFile.h"
#include "support/PseudoTerminal.h"
#include "support/SettingsFilesLock.h"
#include "support/Simulator.h"
#include "support/Wait.h"
#include "support/WindowRig.h"
#include "window/SettingsFile.h"
#include "window/UnitSettings.h"
#include "window/gui/MainForm.h"

namespace {

class RunEdges : public WindowRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settingsFiles_.Acquire());
    WindowRig::SetUp();
  }
  void TearDown() override {
    WindowRig::TearDown();
    sim_.reset();
    settingsFiles_.Release();
  }
  // The window on screen and active (keys reach it), its port the simulator's, its first
  // channel on the simulator's frame counter.
  TForm1& ShownForm(const QStringList& simArgs = {"--rate", "2000"}) {
    sim_ = std::make_unique<Simulator>(simArgs);
    EXPECT_TRUE(sim_->ok());
    EXPECT_TRUE(ports_.Link(7, sim_->slavePath()));
    TForm1& form = MakeForm();
    serial_.settings.port = 7;
    serial_.settings.baud = 115200;
    QLineEdit* edit = Edit("Edit1");
    edit->clear();
    QTest::keyClicks(edit, "2000000C");
    form.show();
    QApplication::setActiveWindow(&form);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    return form;
  }
  QLabel* Link() const { return Find<QLabel>("StatusLink"); }
  static void RecordInto(const QString& folder) {
    QSettings ini(TrelvikIniPath(), QSettings::IniFormat);
    ini.setValue("recording/record", true);
    ini.setValue("recording/folder", folder);
  }

  SettingsFilesLock settingsFiles_;
  PortsFolder ports_;
  std::unique_ptr<Simulator> sim_;
};

// The run's figures stay after STOP, marked as the last run's and whole (the recording's count
// holds every frame written); a new run starts without them, and so does an opened file. In a
// window 1280 px wide the long text gives way to the panels beside it and is whole in its tooltip.
TEST_F(RunEdges, LastRunsLinkFiguresAfterStopFitTheBarAndGoOnOpen) {
  RecordInto(tmp_.path());
  TForm1& form = ShownForm();
  form.resize(1280, 800);
  serial_.statusText = QStringLiteral("COM7: 115200 bps, 8 data bits, no parity, 1 stop bit");
  form.ShowCommStatus();
  RunButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return Link()->text().contains("measured period"); }, 8000)) << Link()->text().toStdString();
  EXPECT_FALSE(Link()->text().startsWith("Last run"));
  StopButton()->click();

  const QString last = Link()->text();
  EXPECT_TRUE(last.startsWith("Last run: ")) << last.toStdString();
  for (const char* part : {" frames/s | CRC rejected 0 | skipped 0 bytes", "missing 0 (CH1 counts frames)", "measured period"})
    EXPECT_TRUE(last.contains(part)) << part << " in " << last.toStdString();
  const QString count = last.section(QStringLiteral("recording "), 1).section(QLatin1Char(' '), 0, 0);
  EXPECT_EQ(count.toULongLong(), form.store().Count(0) - 50000u) << "every frame of the run: " << last.toStdString();

  // The bar at 1280 px: nothing pushed out, the whole text in the tooltip.
  QTest::qWait(50);  // the bar laid out again for the new text
  QStatusBar* bar = form.statusBar();
  EXPECT_EQ(form.width(), 1280);
  int left = 0;
  for (const char* name : {"StatusPanel0", "StatusLink", "StatusPanel1"}) {
    QWidget* w = Find<QWidget>(name);
    EXPECT_TRUE(bar->rect().contains(w->geometry())) << name << " outside the bar";
    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name << " squeezed: its text cut";
    EXPECT_GE(w->x(), left) << name << " over the panel before it";
    left = w->geometry().right();
  }
  EXPECT_EQ(Link()->toolTip(), last);

  RunButton()->click();
  EXPECT_TRUE(Link()->text().isEmpty()) << "a new run starts without the last one's figures";
  ASSERT_TRUE(WaitUntil([&] { return !Link()->text().isEmpty(); }, 5000));
  StopButton()->click();
  ASSERT_TRUE(Link()->text().startsWith("Last run: "));

  Capture small;
  for (auto& s : small.samples) s = {5, 6, 7};
  ASSERT_TRUE(WriteCaptureFile(Path("small.dat"), small).ok);
  dialogs_.answers = {Path("small.dat")};
  form.ToolButton_OpenClick();
  EXPECT_TRUE(Link()->text().isEmpty()) << Link()->text().toStdString();
  EXPECT_TRUE(Link()->toolTip().isEmpty());
}

// F5 and Shift+F5 run and stop; Ctrl+O and Ctrl+S open and save, refused during a run as the
// menu entries are.
TEST_F(RunEdges, KeysRunStopOpenAndSave) {
  TForm1& form = ShownForm();
  // A button's key clicks it as the mouse would, after showing it pressed for a moment.
  QTest::keyClick(&form, Qt::Key_F5, Qt::ShiftModifier);
  QTest::qWait(300);
  EXPECT_TRUE(RunButton()->isEnabled()) << "STOP's key does nothing while idle";
  QTest::keyClick(&form, Qt::Key_F5);
  ASSERT_TRUE(WaitUntil([&] { return form.workspace().Running(); }, 3000));
  EXPECT_FALSE(RunButton()->isEnabled());
  QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(messages_.texts(), QStringList{"Please Stop First!!!"});
  QTest::keyClick(&form, Qt::Key_F5, Qt::ShiftModifier);
  ASSERT_TRUE(WaitUntil([&] { return !form.workspace().Running(); }, 3000));
  EXPECT_TRUE(RunButton()->isEnabled());

  dialogs_.answers = {QString(), QString()};  // both dialogs cancelled
  QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs_.asked.size(), 2u);
  EXPECT_EQ(dialogs_.asked[0].filter, "Data(*.dat)");
  EXPECT_FALSE(dialogs_.asked[0].confirmOverwrite) << "an open dialog";
  EXPECT_TRUE(dialogs_.asked[1].confirmOverwrite) << "a save dialog";
}

// A recording folder that cannot be made: the run starts and goes on, and then the box says
// why in its own text.
TEST_F(RunEdges, CannotRecordIsToldAfterRunWithItsReason) {
  const QString notAFolder = Path("plain-file");
  QFile f(notAFolder);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  RecordInto(notAFolder);
  TForm1& form = ShownForm();
  RunButton()->click();
  EXPECT_TRUE(messages_.texts().isEmpty()) << "not in the middle of RUN";
  ASSERT_TRUE(WaitUntil([&] { return !messages_.texts().isEmpty(); }, 3000));
  EXPECT_TRUE(form.workspace().Running());
  EXPECT_EQ(form.windowTitle(), "Trelvik  ---  Running...");
  const QStringList lines = messages_.texts().first().split('\n');
  ASSERT_EQ(lines.size(), 2) << messages_.texts().first().toStdString();
  EXPECT_EQ(lines[0], "Can't record: the run goes on without a recording");
  EXPECT_TRUE(lines[1].startsWith(notAFolder + "/")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(": ") && !lines[1].endsWith(": ")) << "the reason: " << lines[1].toStdString();
  StopButton()->click();
}

// Channel Units closes only on what trelvik.ini keeps as typed; anything else is said in the
// form, at the field, and OK does nothing until it is mended.
TEST_F(RunEdges, ChannelUnitsSaysWhatIsWrongAndKeepsOnlyWhatReadsBack) {
  TForm1& form = MakeForm();
  struct Case {
    const char* field;
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"UnitsPeriod", "1,5", "Sampling period: '1,5' is not a number (decimals take '.')"},
      {"UnitsPeriod", "-20", "Sampling period: a period cannot be negative"},
      {"UnitsPeriod", "4e9", "Sampling period: at most an hour"},
      {"UnitsPeriod", "fast", "Sampling period: 'fast' is not a number"},
      {"UnitsGain2", "0", "CH2 gain: a gain of 0 would read every value as 0"},
      {"UnitsGain2", "1e31", "CH2 gain: 1e31 is outside"},
      {"UnitsGain2", "nan", "CH2 gain: 'nan' is not a number"},
      {"UnitsOffset2", "ten", "CH2 offset: 'ten' is not a number"},
  };
  std::vector<std::string> failures;
  bool done = false;
  QTimer::singleShot(0, &form, [&] {
    auto* d = form.findChild<QDialog*>(QStringLiteral("ChannelUnitsForm"));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(WaitUntil([d] { return d->isVisible(); }, 3000));
    auto* formBox = d->findChild<QComboBox*>(QStringLiteral("UnitsForm2"));
    QTest::keyClick(formBox, Qt::Key_Down);
    QTest::keyClick(formBox, Qt::Key_Down);  // gain and offset
    QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    auto* problem = d->findChild<QLabel*>(QStringLiteral("UnitsProblem"));
    ASSERT_NE(problem, nullptr);
    auto type = [d](const char* field, const QString& text) {
      auto* edit = d->findChild<QLineEdit*>(QString::fromLatin1(field));
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, text);
      return edit;
    };
    for (const Case& c : cases) {
      type("UnitsPeriod", "250");
      type("UnitsGain2", "0.5");
      type("UnitsOffset2", "-10");
      QLineEdit* edit = type(c.field, QString::fromLatin1(c.text));
      QTest::mouseClick(ok, Qt::LeftButton);
      if (!d->isVisible()) {
        failures.push_back(std::string(c.text) + ": the form closed");
        return;
      }
      if (!problem->isVisible() || !problem->text().startsWith(QString::fromUtf8(c.says)))
        failures.push_back(std::string(c.text) + ": says '" + problem->text().toStdString() + "'");
      if (!edit->hasFocus()) failures.push_back(std::string(c.text) + ": the field is not shown");
    }
    type("UnitsPeriod", "");  // not known: a period of its own
    type(cases[0].field, "");
    type("UnitsGain2", "2.5e-3");
    type("UnitsOffset2", "-10");
    QTest::mouseClick(ok, Qt::LeftButton);
    done = !d->isVisible();
  });
  Find<QAction>("ChannelUnits1")->trigger();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_TRUE(done) << "the mended form closes";
  const UnitSettings kept = form.unitSettings();
  EXPECT_EQ(kept.samplePeriodUs, 0);
  EXPECT_EQ(kept.scaling[1].gain, 2.5e-3);
  EXPECT_EQ(kept.scaling[1].offset, -10);
  EXPECT_EQ(LoadUnitSettings(TrelvikIniPath()), kept) << "what the form took reads back the same";
}

// A Screen Width of 0 would show an empty chart: it is refused as any width that is no number.
TEST_F(RunEdges, ScreenWidthZeroIsRefused) {
  TForm1& form = MakeForm();
  QLineEdit* width = Edit("Edit5");
  width->clear();
  QTest::keyClicks(width, "0");
  form.Edit5Exit();
  EXPECT_EQ(messages_.texts(), QStringList{"Invalid Screen Width"});
  EXPECT_EQ(form.ScreenWidth(), 50000u);
}

}  // namespace
