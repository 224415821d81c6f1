// Traces computed from the channels, in the real main window headless: variables wider and
// narrower than a word chosen by name from the demo firmware and plotted from the simulated
// MPU, and derived channels typed in their form, checked, plotted and kept across a restart.
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>

#include "files/Recording.h"
#include "plot/CaptureData.h"
#include "plot/SampleStore.h"
#include "plot/gui/ChartRenderer.h"
#include "plot/gui/ScopeChart.h"
#include "support/PseudoTerminal.h"
#include "support/SettingsFilesLock.h"
#include "support/Simulator.h"
#include "support/StoreAccess.h"
#include "support/Wait.h"
#include "support/WindowRig.h"
#include "symbols/Composition.h"
#include "symbols/SymbolIndex.h"
#include "symbols/gui/SymbolPicker.h"
#include "window/SettingsFile.h"
#include "window/TriggerSetup.h"
#include "window/gui/DerivedChannelsForm.h"
#include "window/gui/MainForm.h"
#include "window/gui/TriggerBar.h"

namespace {

const QString kDemoElf = QStringLiteral(TRELVIK_DEMO_ELF);

class ComputedWindowTest : public WindowRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settingsFiles_.Acquire());
    WindowRig::SetUp();
  }
  void TearDown() override {
    WindowRig::TearDown();
    settingsFiles_.Release();
  }
  TForm1& ShowForm() {
    TForm1& form = MakeForm();
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    return form;
  }
  QAction* Entry(const QString& menu, const QString& text) {
    for (QAction* m : form_->menuBar()->actions())
      if (m->text() == menu)
        for (QAction* a : m->menu()->actions())
          if (a->text() == text) return a;
    return nullptr;
  }
  // The picker of a channel, opened with its button; `typed` chosen with Enter.
  void Pick(int channel, const QString& typed) {
    QTest::mouseClick(Find<QToolButton>(QStringLiteral("Pick%1").arg(channel)), Qt::LeftButton);
    SymbolPicker* picker = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (picker = form_->findChild<SymbolPicker*>()) && picker->isVisible(); }));
    auto* filter = Child<QLineEdit>(picker, QStringLiteral("SymbolFilter"));
    QTest::keyClicks(filter, typed);
    QTest::keyClick(filter, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return form_->findChild<SymbolPicker*>() == nullptr; }));
  }
  // A run of the simulator until `frames` frames came after the lead-in.
  void Run(TForm1& form, std::uint32_t frames) {
    form.RunClick();
    ASSERT_TRUE(form.workspace().Running());
    const std::uint32_t leadIn = form.ScreenWidth();
    ASSERT_TRUE(WaitUntil([&] { return form.store().Count(0) >= leadIn + frames; }, 20000));
    form.StopClick();
  }
  std::vector<QList<QByteArray>> CsvRows(const QString& name, QByteArray& head) {
    QFile f(Path(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    head = lines.takeFirst();
    std::vector<QList<QByteArray>> rows;
    for (const QByteArray& l : lines) rows.push_back(l.split(','));
    return rows;
  }

  SettingsFilesLock settingsFiles_;
};

// The demo firmware's float and 32-bit counter, picked by name: each takes a pair of channels and
// shows one trace. Every frame's values, as exported and as the chart holds them, are the
// simulator's; the counter runs on across its low half's wrap. The pairing is kept in trelvik.ini.
TEST_F(ComputedWindowTest, FloatAndCounterByNameEqualTheSimulatorsValues) {
  if (!symbols::CanReadElf()) GTEST_SKIP() << "built without the ELF reader";
  if (!QFile::exists(kDemoElf)) GTEST_SKIP() << "no demo firmware (arm-none-eabi-gcc missing)";
  TForm1& form = ShowForm();
  serial_.settings.port = 6;
  ASSERT_TRUE(form.LoadFirmwareElf(kDemoElf, true));

  // Nothing the composition reads stays greyed in the demo's list.
  {
    QTest::mouseClick(Find<QToolButton>(QStringLiteral("Pick1")), Qt::LeftButton);
    SymbolPicker* picker = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (picker = form.findChild<SymbolPicker*>()) && picker->isVisible(); }));
    const QAbstractItemModel* list = Child<QListView>(picker, QStringLiteral("SymbolList"))->model();
    for (int r = 0; r < list->rowCount(); ++r) {
      const QModelIndex i = list->index(r, 0);
      if (list->flags(i) & Qt::ItemIsEnabled) continue;
      // In the demo only the vector table stays out: it is in flash and never changes.
      const QString text = i.data().toString();
      EXPECT_TRUE(text.startsWith(QLatin1String("vectors[")) && text.contains(QLatin1String("read-only")))
          << text.toStdString();
    }
    QTest::keyClick(Child<QLineEdit>(picker, QStringLiteral("SymbolFilter")), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return form.findChild<SymbolPicker*>() == nullptr; }));
  }

  // CH1's words scaled and unsigned from before: nothing of it applies to the composed value.
  UnitSettings units = form.unitSettings();
  units.scaling[0].isUnsigned = true;
  units.scaling[0].form = plot::ChannelScaling::Form::kGainOffset;
  units.scaling[0].gain = 0.001;
  form.ApplyUnitSettings(units);
  ASSERT_NO_FATAL_FAILURE(Pick(2, QStringLiteral("volts")));  // on CH2: the pair CH1+CH2
  ASSERT_NO_FATAL_FAILURE(Pick(3, QStringLiteral("ticks")));
  EXPECT_EQ(Edit("Edit1")->text(), QStringLiteral("20000020"));
  EXPECT_EQ(Edit("Edit2")->text(), QStringLiteral("20000022"));
  EXPECT_EQ(Edit("Edit3")->text(), QStringLiteral("20000024"));
  EXPECT_EQ(Edit("Edit4")->text(), QStringLiteral("20000026"));
  for (int c = 1; c <= 4; ++c) EXPECT_TRUE(Box(c)->isChecked()) << c;
  ScopeChart& chart = *form.chart();
  // One trace a variable, in the first channel's place; the halves are not drawn.
  EXPECT_GE(chart.SlotSource(0), 0);
  EXPECT_GE(chart.SlotSource(2), 0);
  EXPECT_FALSE(chart.GetChannel(1).Visible());
  EXPECT_FALSE(chart.GetChannel(3).Visible());

  // Started only now, and slow enough, that the run starts before the counter's low half wraps
  // (frame 536) and goes on past it.
  Simulator sim({QStringLiteral("--period-us"), QStringLiteral("2000")});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, sim.slavePath()));
  ASSERT_NO_FATAL_FAILURE(Run(form, 1000));
  dialogs_.answers = {Path("run.csv")};
  form.ExportCsvClick();
  ASSERT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  QByteArray head;
  const auto rows = CsvRows("run.csv", head);
  EXPECT_TRUE(head.endsWith(",volts,ticks")) << head.toStdString();
  const int volts = int(head.split(',').size()) - 2, ticks = volts + 1;

  // The chart's own values of the two traces, point for point beside the rows.
  const plot::SampleStore& store = form.store();
  auto hold = store.Hold();
  const plot::ShownTrace* voltsTrace = store.Computed(chart.SlotSource(0));
  const plot::ShownTrace* ticksTrace = store.Computed(chart.SlotSource(2));
  ASSERT_TRUE(voltsTrace && ticksTrace);
  ASSERT_EQ(voltsTrace->Count(), rows.size());
  std::size_t frames = 0;
  double last = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double t = rows[i][ticks].toDouble();
    if (t == 0) continue;  // the lead-in's zeros
    SCOPED_TRACE(i);
    const auto k = std::uint64_t(t) - 65000;
    ASSERT_EQ(float(rows[i][volts].toDouble()), float(2.5 * std::sin(2.0 * M_PI * double(k % 200) / 200.0)));
    ASSERT_EQ(float(voltsTrace->Y(i)), float(rows[i][volts].toDouble()));
    ASSERT_EQ(ticksTrace->Y(i), t);
    if (frames > 0) {
      ASSERT_EQ(t, last + 1);  // every frame, and no jump back by 65536
    }
    last = t;
    ++frames;
  }
  const double lastX = voltsTrace->X(voltsTrace->Count() - 1), lastVolts = voltsTrace->Y(voltsTrace->Count() - 1);
  hold.unlock();
  EXPECT_GE(frames, 1000u);
  // The cursor and the DATA box read the composed value where it is drawn.
  chart.GetXAxis().SetMin(lastX - 100);
  chart.GetXAxis().SetSpan(200);
  chart.GetDataCursor().SetPointer1Position(50);
  EXPECT_EQ(chart.GetDataCursor().ChannelY(0), lastVolts);
  EXPECT_EQ(chart.SlotValueText(0, lastVolts), QString::number(lastVolts, 'g', 7));
  // Statistics over the whole run: one row a variable, named by it; the sine's peaks are 2.5 V.
  chart.GetXAxis().SetMin(0);
  chart.GetXAxis().SetSpan(lastX + 1);
  Entry(QStringLiteral("&View"), QStringLiteral("S&tatistics"))->trigger();
  form.UpdateStatistics();
  auto* table = Find<QTableWidget>(QStringLiteral("StatisticsTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->verticalHeaderItem(0)->text(), QStringLiteral("volts"));
  EXPECT_TRUE(table->isRowHidden(1));
  EXPECT_EQ(table->verticalHeaderItem(2)->text(), QStringLiteral("ticks"));
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("2.5"));  // Max
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("-2.5"));  // Min
  EXPECT_LT(last - double(frames) + 1, 65536.0);
  EXPECT_GT(last, 65536.0);

  // A restart reads the pairs back: composed from the start.
  form.close();
  form_.reset();
  TForm1& again = ShowForm();
  ASSERT_TRUE(again.symbolChoices().reads[0].has_value());
  EXPECT_EQ(again.symbolChoices().reads[0]->kind, symbols::ComposeKind::kFloat32);
  EXPECT_EQ(again.symbolChoices().reads[2]->kind, symbols::ComposeKind::kUint32);
  EXPECT_GE(again.chart()->SlotSource(0), 0);
  EXPECT_FALSE(again.chart()->GetChannel(1).Visible());
  EXPECT_EQ(QFileInfo(SettingsFilePath()).size(), 136);

  // A 16-bit variable chosen on the pair's second channel ends the pair: both show their words.
  ASSERT_NO_FATAL_FAILURE(Pick(2, QStringLiteral("sine")));
  EXPECT_LT(again.chart()->SlotSource(0), 0);
  EXPECT_TRUE(again.chart()->GetChannel(0).Visible());
  EXPECT_TRUE(again.chart()->GetChannel(1).Visible());
  EXPECT_FALSE(again.symbolChoices().reads[0].has_value());
  EXPECT_GE(again.chart()->SlotSource(2), 0);  // the other pair stays
}

// A byte at an odd address and an enum byte of one word, each from the word that holds it; the
// enum's values read as their names in the cursor's and the DATA box's texts.
TEST_F(ComputedWindowTest, BytesOfOneWordAndEnumNames) {
  if (!symbols::CanReadElf()) GTEST_SKIP() << "built without the ELF reader";
  if (!QFile::exists(kDemoElf)) GTEST_SKIP() << "no demo firmware (arm-none-eabi-gcc missing)";
  Simulator sim({QStringLiteral("--period-us"), QStringLiteral("500")});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, sim.slavePath()));
  TForm1& form = ShowForm();
  serial_.settings.port = 6;
  ASSERT_TRUE(form.LoadFirmwareElf(kDemoElf, true));
  ASSERT_NO_FATAL_FAILURE(Pick(1, QStringLiteral("level")));
  ASSERT_NO_FATAL_FAILURE(Pick(2, QStringLiteral("mode")));
  EXPECT_EQ(Edit("Edit1")->text(), QStringLiteral("20000028"));  // the aligned word, not 20000029
  EXPECT_EQ(Edit("Edit2")->text(), QStringLiteral("20000028"));
  ASSERT_NO_FATAL_FAILURE(Run(form, 400));
  ScopeChart& chart = *form.chart();
  const plot::SampleStore& store = form.store();
  const std::vector<std::int16_t> words = ChannelSamples(store, 0);
  auto hold = store.Hold();
  const plot::ShownTrace* level = store.Computed(chart.SlotSource(0));
  const plot::ShownTrace* mode = store.Computed(chart.SlotSource(1));
  ASSERT_TRUE(level && mode);
  for (std::size_t k = form.ScreenWidth(); k < words.size(); ++k) {
    const auto w = std::uint16_t(words[k]);
    ASSERT_EQ(level->Y(k), double(std::int8_t(w >> 8))) << k;  // sign-extended
    ASSERT_EQ(mode->Y(k), double(w & 0xFF)) << k;
  }
  hold.unlock();
  EXPECT_EQ(chart.SlotValueText(1, 1), QStringLiteral("MODE_RUN"));
  EXPECT_EQ(chart.SlotValueText(1, 7), QStringLiteral("7"));  // no name for it
}

// A derived channel typed in its form: an error shows where it is while typing, the corrected
// expression plots its values at once, and it is there again after a restart.
TEST_F(ComputedWindowTest, DerivedChannelCheckedAsTypedPlottedAndKept) {
  Simulator sim({QStringLiteral("--period-us"), QStringLiteral("500")});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, sim.slavePath()));
  TForm1& form = ShowForm();
  serial_.settings.port = 6;
  Edit("Edit1")->setText(QStringLiteral("20000000"));  // the sine
  form.Edit1Exit();
  Edit("Edit2")->setText(QStringLiteral("2000000C"));  // the counter
  form.Edit2Exit();
  ASSERT_NO_FATAL_FAILURE(Run(form, 300));

  QAction* entry = Entry(QStringLiteral("&Setup"), QStringLiteral("Derived Channels..."));
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  auto* dialog = form.findChild<DerivedChannelsForm*>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  QLineEdit* expression = Child<QLineEdit>(dialog, QStringLiteral("DerivedExpression1"));
  QLabel* problem = Child<QLabel>(dialog, QStringLiteral("DerivedProblem1"));
  QTest::keyClicks(expression, QStringLiteral("ch1 * (ch2 +"));
  EXPECT_TRUE(problem->text().startsWith(QStringLiteral("at character "))) << problem->text().toStdString();
  EXPECT_FALSE(form.chart()->GetChannel(4).Visible());  // nothing plotted from it
  QTest::keyClicks(expression, QStringLiteral(" 1))"));  // one too many
  EXPECT_TRUE(problem->text().startsWith(QStringLiteral("at character 16"))) << problem->text().toStdString();
  QTest::keyClick(expression, Qt::Key_Backspace);
  EXPECT_TRUE(problem->text().isEmpty()) << problem->text().toStdString();
  QTest::keyClicks(Child<QLineEdit>(dialog, QStringLiteral("DerivedUnit1")), QStringLiteral("W"));

  // Plotted at once, on its own axis, from the samples already held.
  ScopeChart& chart = *form.chart();
  EXPECT_TRUE(chart.GetChannel(4).Visible());
  EXPECT_TRUE(chart.GetYAxis(4).Visible());
  EXPECT_EQ(chart.GetChannel(4).Title(), QStringLiteral("ch1 * (ch2 + 1)"));
  EXPECT_TRUE(chart.SlotValueText(4, 2.5).endsWith(QStringLiteral(" W")));
  const std::vector<std::int16_t> ch1 = ChannelSamples(form.store(), 0), ch2 = ChannelSamples(form.store(), 1);
  {
    auto hold = form.store().Hold();
    const plot::ShownTrace* d = form.store().Computed(chart.SlotSource(4));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Count(), ch1.size());
    for (std::size_t k = 0; k < ch1.size(); ++k) ASSERT_EQ(d->Y(k), double(ch1[k]) * (double(ch2[k]) + 1)) << k;
  }
  QTest::keyClick(dialog, Qt::Key_Escape);

  // Statistics and CSV take it as a trace of its own, titled with the expression.
  QAction* statistics = Entry(QStringLiteral("&View"), QStringLiteral("S&tatistics"));
  ASSERT_NE(statistics, nullptr);
  statistics->trigger();
  form.UpdateStatistics();
  auto* table = Find<QTableWidget>(QStringLiteral("StatisticsTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->isRowHidden(4));
  EXPECT_EQ(table->verticalHeaderItem(4)->text(), QStringLiteral("ch1 * (ch2 + 1)"));
  EXPECT_FALSE(table->item(4, 6)->text().isEmpty());
  dialogs_.answers = {Path("derived.csv")};
  form.ExportCsvClick();
  QByteArray head;
  const auto rows = CsvRows("derived.csv", head);
  EXPECT_TRUE(head.endsWith(",ch1 * (ch2 + 1) (W)")) << head.toStdString();
  ASSERT_EQ(rows.size(), ch1.size());
  for (std::size_t k = 0; k < rows.size(); k += 97) {
    const QByteArray& line = rows[k].join(',');
    EXPECT_EQ(line.mid(line.lastIndexOf(',') + 1).toDouble(), double(ch1[k]) * (double(ch2[k]) + 1)) << k;
  }

  form.close();
  form_.reset();
  TForm1& again = ShowForm();
  ASSERT_EQ(again.workspace().derived().size(), 1u);
  EXPECT_EQ(again.workspace().derived()[0].expression, QStringLiteral("ch1 * (ch2 + 1)"));
  EXPECT_EQ(again.workspace().derived()[0].unit, QStringLiteral("W"));
  EXPECT_TRUE(again.chart()->GetChannel(4).Visible());
  EXPECT_GE(again.chart()->SlotSource(4), 0);
  EXPECT_EQ(again.findChild<DerivedChannelsForm*>(), nullptr);  // built on first use only
}

// The window's Record switch keeps the pairing and the derived channels in the recording, which
// reopens composed: the same traces in the same slots, titled, with enum names, statistics and
// a CSV equal to the live run's row for row. A recording without them is the first format's and
// opens as before; opening one or running again shows the traces of what is shown now.
TEST_F(ComputedWindowTest, RecordedRunReopensComposed) {
  if (!symbols::CanReadElf()) GTEST_SKIP() << "built without the ELF reader";
  if (!QFile::exists(kDemoElf)) GTEST_SKIP() << "no demo firmware (arm-none-eabi-gcc missing)";
  {
    QSettings ini(TrelvikIniPath(), QSettings::IniFormat);
    ini.setValue("recording/record", false);
    ini.setValue("recording/folder", Path("recordings"));
  }
  Simulator sim({QStringLiteral("--period-us"), QStringLiteral("500")});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, sim.slavePath()));
  TForm1& form = ShowForm();
  serial_.settings.port = 6;
  ScopeChart& chart = *form.chart();
  QTest::mouseClick(Find<QToolButton>(QStringLiteral("ToolButton_Record")), Qt::LeftButton);
  ASSERT_TRUE(form.recordingSettings().record);

  // Plain words: the first format, as ever.
  ASSERT_NO_FATAL_FAILURE(Run(form, 100));
  const QString plain = form.RecordingPath();
  {
    RecordingReader r;
    ASSERT_EQ(r.Open(plain), RecordingError::kNone);
    EXPECT_EQ(r.header().version, kRecordingVersionUnpaired);
    EXPECT_TRUE(r.header().computed.empty());
  }

  ASSERT_TRUE(form.LoadFirmwareElf(kDemoElf, true));
  ASSERT_NO_FATAL_FAILURE(Pick(1, QStringLiteral("volts")));
  ASSERT_NO_FATAL_FAILURE(Pick(3, QStringLiteral("mode")));
  Entry(QStringLiteral("&Setup"), QStringLiteral("Derived Channels..."))->trigger();
  auto* dialog = form.findChild<DerivedChannelsForm*>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  QTest::keyClicks(Child<QLineEdit>(dialog, QStringLiteral("DerivedExpression1")), QStringLiteral("ch3 * 2 + ch4"));
  QTest::keyClicks(Child<QLineEdit>(dialog, QStringLiteral("DerivedUnit1")), QStringLiteral("mA"));
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(chart.GetChannel(4).Visible());

  ASSERT_NO_FATAL_FAILURE(Run(form, 400));
  const QString paired = form.RecordingPath();
  ASSERT_NE(paired, plain);
  dialogs_.answers = {Path("live.csv")};
  form.ExportCsvClick();
  {
    RecordingReader r;
    ASSERT_EQ(r.Open(paired), RecordingError::kNone);
    EXPECT_EQ(r.header().version, kRecordingVersion);
    ASSERT_EQ(r.header().computed.size(), 3u);
    EXPECT_EQ(r.header().computed[0].kind, RecordedComputed::Kind::kFloat32);
    EXPECT_EQ(r.header().computed[1].kind, RecordedComputed::Kind::kBits);
    EXPECT_FALSE(r.header().computed[1].enumerators.empty());
    EXPECT_EQ(r.header().computed[2].expression, QStringLiteral("ch3 * 2 + ch4"));
  }

  // Reopened: as the live run showed it.
  dialogs_.answers = {paired};
  form.OpenRecordingClick();
  ASSERT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  ASSERT_NE(form.fileCommands().OpenedRecording(), nullptr);
  const plot::ShownData& shown = form.fileCommands().Shown();
  for (int s : {0, 2, 4}) {
    SCOPED_TRACE(s);
    ASSERT_GE(chart.SlotSource(s), 0);
    EXPECT_NE(shown.Computed(chart.SlotSource(s)), nullptr);
    EXPECT_TRUE(chart.GetChannel(s).Visible());
  }
  EXPECT_FALSE(chart.GetChannel(1).Visible());  // the float's second half
  EXPECT_EQ(chart.GetChannel(0).Title(), QStringLiteral("volts"));
  EXPECT_EQ(chart.GetChannel(4).Title(), QStringLiteral("ch3 * 2 + ch4"));
  EXPECT_EQ(chart.SlotValueText(2, 1), QStringLiteral("MODE_RUN"));
  EXPECT_TRUE(chart.SlotValueText(4, 3).endsWith(QStringLiteral(" mA")));
  // The derived channel's DATA box reads its value under the mouse, as the channels' do.
  QTest::mouseMove(&chart, chart.dataViewRect().center());
  auto* d1 = Find<QLineEdit>(QStringLiteral("D1DataEdit"));
  ASSERT_NE(d1, nullptr);
  EXPECT_TRUE(d1->isVisible());
  EXPECT_EQ(d1->text(), chart.SlotValueText(4, chart.GetDataCursor().ChannelY(4)));
  EXPECT_TRUE(d1->text().endsWith(QStringLiteral(" mA"))) << d1->text().toStdString();
  Entry(QStringLiteral("&View"), QStringLiteral("S&tatistics"))->trigger();
  form.UpdateStatistics();
  auto* table = Find<QTableWidget>(QStringLiteral("StatisticsTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->verticalHeaderItem(0)->text(), QStringLiteral("volts"));
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("2.5"));  // Max
  EXPECT_FALSE(table->isRowHidden(4));
  EXPECT_FALSE(table->item(4, 3)->text().isEmpty());  // Mean

  dialogs_.answers = {Path("reopened.csv")};
  form.ExportCsvClick();
  ASSERT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  QByteArray liveHead, head;
  const auto live = CsvRows("live.csv", liveHead);
  const auto rows = CsvRows("reopened.csv", head);
  // The same columns after the index: the channels, then volts, mode and the expression.
  EXPECT_EQ(head.mid(head.indexOf(',')), liveHead.mid(liveHead.indexOf(','))) << head.toStdString();
  EXPECT_TRUE(head.endsWith(",volts,mode,ch3 * 2 + ch4 (mA)")) << head.toStdString();
  // The recording holds the run's frames; the live export has the lead-in before them.
  ASSERT_GE(rows.size(), 400u);
  ASSERT_GE(live.size(), rows.size());
  const std::size_t skip = live.size() - rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i].size(), live[skip + i].size());
    for (qsizetype col = 1; col < rows[i].size(); ++col) ASSERT_EQ(rows[i][col], live[skip + i][col]) << col;
  }

  // RUN leaves it: the live setup's traces, computed by the store, in the same slots.
  ASSERT_NO_FATAL_FAILURE(Run(form, 50));
  EXPECT_EQ(form.fileCommands().OpenedRecording(), nullptr);
  {
    auto hold = form.store().Hold();
    for (int s : {0, 2, 4}) EXPECT_NE(form.store().Computed(chart.SlotSource(s)), nullptr) << s;
  }
  EXPECT_EQ(chart.GetChannel(4).Title(), QStringLiteral("ch3 * 2 + ch4"));

  // Another recording, without computed traces: none are left from this one.
  dialogs_.answers = {plain};
  form.OpenRecordingClick();
  ASSERT_NE(form.fileCommands().OpenedRecording(), nullptr);
  for (int s = 0; s < plot::kSlots; ++s) EXPECT_LT(chart.SlotSource(s), 0) << s;
  EXPECT_FALSE(chart.GetChannel(4).Visible());
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(chart.GetChannel(c).Visible()) << c;
  EXPECT_EQ(chart.GetChannel(0).Title(), QStringLiteral("CH1"));
  EXPECT_FALSE(Find<QWidget>(QStringLiteral("DerivedGroupBox"))->isVisible());
}

// The trigger on a variable: the Source list offers `volts` by name, its level is typed in volts,
// and Single catches the sine's rising crossing of 1.0 V at the first sample at or above it. The
// capture shows the computed traces with the channels, sample for sample.
TEST_F(ComputedWindowTest, SingleTriggerOnAFloatVariableInItsValues) {
  if (!symbols::CanReadElf()) GTEST_SKIP() << "built without the ELF reader";
  if (!QFile::exists(kDemoElf)) GTEST_SKIP() << "no demo firmware (arm-none-eabi-gcc missing)";
  {
    QSettings ini(TrelvikIniPath(), QSettings::IniFormat);
    ini.remove("trigger");
    ini.setValue("recording/record", false);
  }
  Simulator sim({QStringLiteral("--period-us"), QStringLiteral("500")});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, sim.slavePath()));
  TForm1& form = ShowForm();
  serial_.settings.port = 6;
  ASSERT_TRUE(form.LoadFirmwareElf(kDemoElf, true));
  ASSERT_NO_FATAL_FAILURE(Pick(1, QStringLiteral("volts")));
  ASSERT_NO_FATAL_FAILURE(Pick(3, QStringLiteral("ticks")));  // which frame each sample is
  EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("DerivedGroupBox")), nullptr);  // no derived channel

  QAction* bar = nullptr;
  for (QAction* m : form.menuBar()->actions())
    if (m->menu())
      for (QAction* a : m->menu()->actions())
        if (a->objectName() == QLatin1String("TriggerBar1")) bar = a;
  ASSERT_NE(bar, nullptr);
  bar->trigger();
  auto* source = Find<QComboBox>(QStringLiteral("TriggerSource"));
  ASSERT_EQ(source->count(), 6);
  EXPECT_EQ(source->itemText(4), QStringLiteral("volts"));
  EXPECT_EQ(source->itemText(5), QStringLiteral("ticks"));
  auto* mode = Find<QComboBox>(QStringLiteral("TriggerMode"));
  for (int i = 0; i < 3; ++i) QTest::keyClick(mode, Qt::Key_Down);  // Single
  for (int i = 0; i < 4; ++i) QTest::keyClick(source, Qt::Key_Down);  // volts
  const auto type = [&](const QString& spin, const QString& value) {
    auto* s = Find<QAbstractSpinBox>(spin);
    QTest::keyClick(s, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(s, value);
    QTest::keyClick(s, Qt::Key_Return);
  };
  type(QStringLiteral("TriggerLevel"), QStringLiteral("1"));
  type(QStringLiteral("TriggerLength"), QStringLiteral("400"));
  type(QStringLiteral("TriggerPre"), QStringLiteral("25"));
  const TriggerBar& trigger = *form.trigger();
  ASSERT_EQ(trigger.setup().mode, TriggerSetup::Mode::kSingle);
  ASSERT_EQ(trigger.setup().trace, QStringLiteral("volts"));
  ASSERT_EQ(trigger.setup().rule.level, 1.0);
  EXPECT_TRUE(Find<QDoubleSpinBox>(QStringLiteral("TriggerLevel"))->suffix().isEmpty());
  ASSERT_TRUE(form.chart()->triggerMarks().has_value());
  EXPECT_EQ(form.chart()->triggerMarks()->channel, 0);  // on volts' own axis

  QTest::mouseClick(RunButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return trigger.capture() != nullptr; }, 10000));
  form.StopClick();
  const std::shared_ptr<const plot::CaptureData> capture = trigger.capture();
  ASSERT_EQ(capture->ComputedCount(), 2);
  const plot::ShownTrace& volts = *capture->Computed(form.chart()->SlotSource(0));
  const plot::ShownTrace& ticks = *capture->Computed(form.chart()->SlotSource(2));
  ASSERT_EQ(volts.Count(), 400u);
  const std::uint32_t at = capture->TriggerOffset();
  ASSERT_EQ(at, 100u);
  // The sine's first sample of a period at or above 1.0 V, as the simulator's float holds it.
  const auto sine = [](std::uint64_t k) { return float(2.5 * std::sin(2.0 * M_PI * double(k % 200) / 200.0)); };
  std::uint64_t first = 0;
  while (!(sine(first) >= 1.0f)) ++first;
  const auto k = std::uint64_t(ticks.Y(at)) - 65000;
  EXPECT_EQ(k % 200, first);
  EXPECT_EQ(float(volts.Y(at)), sine(k));
  EXPECT_LT(volts.Y(at - 1), 1.0);
  // Every sample of the capture is the simulator's frame after frame (after the lead-in's zeros,
  // when the run began within the pre-trigger part).
  for (std::uint32_t i = 1; i < volts.Count(); ++i) {
    SCOPED_TRACE(i);
    if (ticks.Y(i - 1) == 0) continue;
    ASSERT_EQ(ticks.Y(i), ticks.Y(i - 1) + 1);
    ASSERT_EQ(float(volts.Y(i)), sine(std::uint64_t(ticks.Y(i)) - 65000));
  }
  // Kept by its name for the next session.
  EXPECT_EQ(LoadTriggerSetup(TrelvikIniPath()).trace, QStringLiteral("volts"));
}

}  // namespace
