// Channels chosen by name in the real main window, headless: the ELF loaded through the File
// menu, the picker driven by keys and the mouse, trelvik.ini, and a rebuild that moves or drops a
// chosen variable. The firmware is the symbol tests' fixture, compiled now by the host's gcc.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "serial/SerialPort.h"
#include "settings/SerialSetup.h"
#include "support/SettingsFilesLock.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/Simulator.h"
#include "support/StoreAccess.h"
#include "support/RecordingDialogs.h"
#include "support/Wait.h"
#include "support/WindowRig.h"
#include "symbols/SymbolIndex.h"
#include "symbols/gui/SymbolPicker.h"
#include "window/ChannelConfig.h"
#include "window/SettingsFile.h"
#include "window/gui/MainForm.h"

namespace {

const QString kFixtures = QStringLiteral(TRELVIK_SYMBOL_FIXTURES);

class SymbolPickerTest : public WindowRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settingsFiles_.Acquire());
    WindowRig::SetUp();
    elf_ = tmp_.filePath(QStringLiteral("firmware.elf"));
    ASSERT_TRUE(Compile(kFixtures + "/motor.c " + kFixtures + "/uart.c", elf_));
  }
  void TearDown() override {
    WindowRig::TearDown();
    settingsFiles_.Release();
  }
  // Built beside and renamed into place, as a build's final link step leaves it.
  bool Compile(const QString& sources, const QString& out) {
    const QString part = out + QStringLiteral(".part");
    const QString cmd = QStringLiteral("gcc -g -O0 -no-pie -Wl,--gc-sections %1 -o %2 && mv %2 %3").arg(sources, part, out);
    return std::system(cmd.toLocal8Bit().constData()) == 0;
  }
  TForm1& MakeForm() {
    form_ = std::make_unique<TForm1>(port_, serial_);
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
  }
  QAction* LoadEntry() {
    for (QAction* m : form_->menuBar()->actions())
      if (m->text() == QStringLiteral("&File"))
        for (QAction* a : m->menu()->actions())
          if (a->text() == QStringLiteral("Load Firmware &ELF...")) return a;
    return nullptr;
  }
  SymbolPicker* OpenPicker(int channel) {
    auto* button = form_->findChild<QToolButton*>(QStringLiteral("Pick%1").arg(channel));
    EXPECT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    SymbolPicker* picker = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
      picker = form_->findChild<SymbolPicker*>();
      return picker && picker->isVisible();
    }));
    return picker;
  }
  std::uint64_t AddressOf(const QString& name) {
    const symbols::SymbolTable t = symbols::LoadSymbolFile(elf_.toStdString());
    const symbols::Variable* v = symbols::FindVariable(t, name.toStdString());
    return v ? v->address : 0;
  }
  QString StatusText() { return form_->StatusHintText(); }

  SettingsFilesLock settingsFiles_;
  QString elf_;
};

TEST_F(SymbolPickerTest, ChooseByTypingAndByDoubleClick) {
  MakeForm();
  dialogs_.answers = {elf_};
  QAction* load = LoadEntry();
  ASSERT_NE(load, nullptr);
  load->trigger();
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join('\n').toStdString();

  // Type to filter, Enter to choose the one match.
  SymbolPicker* picker = OpenPicker(1);
  ASSERT_NE(picker, nullptr);
  auto* filter = picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter"));
  auto* list = picker->findChild<QListView*>(QStringLiteral("SymbolList"));
  QTest::keyClicks(filter, QStringLiteral("motor spe"));
  EXPECT_EQ(list->model()->rowCount(), 1);
  QTest::keyClick(filter, Qt::Key_Return);
  EXPECT_TRUE(WaitUntil([&] { return form_->findChild<SymbolPicker*>() == nullptr; }));
  EXPECT_EQ(Edit("Edit1")->text(), AddressText(static_cast<std::uint32_t>(AddressOf("motor.speed"))));
  EXPECT_EQ(form_->channelConfig().ch[0].address, AddressOf("motor.speed"));
  EXPECT_EQ(Edit("Ch1Title")->text(), QStringLiteral("speed"));

  // The arrows move past what cannot be plotted; a 32-bit integer picked on CH4 takes CH3+CH4.
  picker = OpenPicker(4);
  filter = picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter"));
  list = picker->findChild<QListView*>(QStringLiteral("SymbolList"));
  QTest::keyClicks(filter, QStringLiteral("ratio"));  // a double alone: nothing to choose
  QTest::keyClick(filter, Qt::Key_Return);
  EXPECT_TRUE(picker->isVisible());
  filter->clear();
  QTest::keyClicks(filter, QStringLiteral("UPTIME"));
  ASSERT_EQ(list->model()->rowCount(), 1);
  const QRect row = list->visualRect(list->model()->index(0, 0));
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_TRUE(WaitUntil([&] { return form_->findChild<SymbolPicker*>() == nullptr; }));
  const auto uptime = static_cast<std::uint32_t>(AddressOf("uptime"));  // little-endian: low half first
  EXPECT_EQ(Edit("Edit3")->text(), AddressText(uptime));
  EXPECT_EQ(Edit("Edit4")->text(), AddressText(uptime + 2));
  EXPECT_TRUE(StatusText().contains(QStringLiteral("CH3+CH4 read uptime"))) << StatusText().toStdString();

  // Escape leaves the channel as it was; an address typed by hand ends the following of a name.
  picker = OpenPicker(1);
  QTest::keyClick(picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter")), Qt::Key_Escape);
  EXPECT_TRUE(WaitUntil([&] { return form_->findChild<SymbolPicker*>() == nullptr; }));
  EXPECT_EQ(form_->channelConfig().ch[0].address, AddressOf("motor.speed"));
  Edit("Edit2")->setText(QStringLiteral("20000000"));
  form_->Edit2Exit();

  form_->close();
  QSettings ini(TrelvikIniPath(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("firmware/elf").toString(), QFileInfo(elf_).absoluteFilePath());
  EXPECT_EQ(ini.value("channel1/variable").toString(), QStringLiteral("motor.speed"));
  EXPECT_EQ(ini.value("channel2/variable").toString(), QString());
  EXPECT_EQ(ini.value("channel3/variable").toString(), QStringLiteral("uptime"));
  EXPECT_EQ(ini.value("channel3/read").toString(), QStringLiteral("uint32"));
  EXPECT_EQ(QFileInfo(SettingsFilePath()).size(), 136);
}

// What no channel can read is listed with its reason, and neither Enter nor a double click
// gives it to the channel; a byte or a bit-field says which word it is read through.
TEST_F(SymbolPickerTest, WhatCannotBeReadIsShownButNotChosen) {
  TForm1& form = MakeForm();
  ASSERT_TRUE(form.LoadFirmwareElf(elf_, true));
  const std::uint32_t before = form.channelConfig().ch[0].address;
  SymbolPicker* picker = OpenPicker(1);
  ASSERT_NE(picker, nullptr);
  auto* filter = picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter"));
  auto* list = picker->findChild<QListView*>(QStringLiteral("SymbolList"));
  const struct {
    const char* typed;
    const char* reason;
  } cases[] = {{"frame.value", "odd address"}, {"ratio", "floating point"}, {"total", "64 bits"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    filter->clear();
    QTest::keyClicks(filter, QString::fromLatin1(c.typed));
    ASSERT_EQ(list->model()->rowCount(), 1);
    const QModelIndex row = list->model()->index(0, 0);
    EXPECT_TRUE(row.data().toString().contains(QString::fromLatin1(c.reason))) << row.data().toString().toStdString();
    QTest::keyClick(filter, Qt::Key_Return);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    QApplication::processEvents();
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(form.channelConfig().ch[0].address, before);
  }
  for (const char* readable : {"duty", "edges.top"}) {
    filter->clear();
    QTest::keyClicks(filter, QString::fromLatin1(readable));
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_TRUE(list->model()->index(0, 0).data().toString().contains(QStringLiteral("of the word at")));
    EXPECT_TRUE(list->model()->flags(list->model()->index(0, 0)) & Qt::ItemIsEnabled) << readable;
  }
  QTest::keyClick(filter, Qt::Key_Escape);
}

TEST_F(SymbolPickerTest, FilesThatCannotBeUsedChangeNothing) {
  MakeForm();
  const QString object = tmp_.filePath(QStringLiteral("uart.o"));
  ASSERT_EQ(std::system(QStringLiteral("gcc -g -c %1/uart.c -o %2").arg(kFixtures, object).toLocal8Bit().constData()), 0);
  dialogs_.answers = {object};
  LoadEntry()->trigger();
  ASSERT_EQ(messages_.texts().size(), 1);
  EXPECT_TRUE(messages_.texts()[0].contains(QStringLiteral("relocatable object"))) << messages_.texts()[0].toStdString();
  EXPECT_FALSE(QFile::exists(TrelvikIniPath()));
}

// A variable chosen by name reads its words as its type says: an unsigned one above 32,767 is no
// negative number; a signed one chosen after it reads signed again.
TEST_F(SymbolPickerTest, ChosenVariableSetsSignedness) {
  TForm1& form = MakeForm();
  ASSERT_TRUE(form.LoadFirmwareElf(elf_, true));
  auto choose = [&](const QString& typed) {
    SymbolPicker* picker = OpenPicker(1);
    ASSERT_NE(picker, nullptr);
    auto* filter = picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter"));
    QTest::keyClicks(filter, typed);
    QTest::keyClick(filter, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return form.findChild<SymbolPicker*>() == nullptr; }));
  };
  const struct {
    const char* typed;
    bool isUnsigned;
  } cases[] = {{"motor curr", true}, {"motor spe", false}, {"status", true}, {"motor.pid.kp", false}};
  for (const auto& c : cases) {
    choose(QString::fromLatin1(c.typed));
    EXPECT_EQ(form.unitSettings().scaling[0].isUnsigned, c.isUnsigned) << c.typed;
    EXPECT_EQ(QSettings(TrelvikIniPath(), QSettings::IniFormat).value("channel1/unsigned").toString(),
              c.isUnsigned ? QStringLiteral("true") : QStringLiteral("false"))
        << c.typed;
  }
}

// A rebuild moves a chosen variable: the box follows and the status bar says so; a variable that
// is gone is named, and its channel keeps its address. The next window starts from trelvik.ini.
TEST_F(SymbolPickerTest, RebuildsAreFollowed) {
  TForm1& form = MakeForm();
  ASSERT_TRUE(form.LoadFirmwareElf(elf_, true));
  const symbols::SymbolTable before = symbols::LoadSymbolFile(elf_.toStdString());
  form.ChooseVariable(0, *symbols::FindVariable(before, "motor.speed"));
  form.ChooseVariable(1, *symbols::FindVariable(before, "uart.c:counter"));

  ASSERT_TRUE(Compile("-DGROWN " + kFixtures + "/motor.c " + kFixtures + "/uart.c", elf_));
  const std::uint64_t moved = AddressOf("motor.speed");
  ASSERT_NE(moved, symbols::FindVariable(before, "motor.speed")->address);
  ASSERT_TRUE(WaitUntil([&] { return StatusText().contains(QStringLiteral("moved")); })) << StatusText().toStdString();
  EXPECT_EQ(Edit("Edit1")->text(), AddressText(static_cast<std::uint32_t>(moved)));
  EXPECT_EQ(form.channelConfig().ch[0].address, moved);
  EXPECT_TRUE(StatusText().contains(QStringLiteral("CH1: motor.speed moved to ") + AddressText(static_cast<std::uint32_t>(moved))));

  // motor.c alone: uart.c's counter is gone, and "motor.c:counter" is plain "counter" now.
  const std::uint32_t counterAddress = form.channelConfig().ch[1].address;
  const QString stub = tmp_.filePath(QStringLiteral("stub.c"));
  QFile f(stub);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("short other_counter(void) { return 0; }\n");
  f.close();
  ASSERT_TRUE(Compile(kFixtures + "/motor.c " + stub, elf_));
  ASSERT_TRUE(WaitUntil([&] { return StatusText().contains(QStringLiteral("gone")); })) << StatusText().toStdString();
  EXPECT_TRUE(StatusText().contains(QStringLiteral("CH2: uart.c:counter is gone from the firmware")));
  EXPECT_EQ(form.channelConfig().ch[1].address, counterAddress);

  form.close();
  form_.reset();
  TForm1& again = MakeForm();
  EXPECT_EQ(again.symbolChoices().elfPath, QFileInfo(elf_).absoluteFilePath());
  EXPECT_EQ(again.symbolChoices().names[0], QStringLiteral("motor.speed"));
}

// A run keeps the addresses it asked for: a firmware read during it is taken up at STOP.
TEST_F(SymbolPickerTest, AFirmwareReadDuringARunIsFollowedAtStop) {
  Simulator sim({QStringLiteral("--period-us"), QStringLiteral("1000")});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, sim.slavePath()));
  TForm1& form = MakeForm();
  serial_.settings.port = 6;
  ASSERT_TRUE(form.LoadFirmwareElf(elf_, true));
  const symbols::SymbolTable before = symbols::LoadSymbolFile(elf_.toStdString());
  form.ChooseVariable(0, *symbols::FindVariable(before, "motor.speed"));
  const std::uint32_t asked = form.channelConfig().ch[0].address;

  form.RunClick();
  ASSERT_TRUE(form.workspace().Running());
  ASSERT_TRUE(Compile("-DGROWN " + kFixtures + "/motor.c " + kFixtures + "/uart.c", elf_));
  const auto moved = static_cast<std::uint32_t>(AddressOf("motor.speed"));
  ASSERT_NE(moved, asked);
  ASSERT_TRUE(form.LoadFirmwareElf(elf_, true));
  EXPECT_EQ(form.channelConfig().ch[0].address, asked);
  EXPECT_EQ(Edit("Edit1")->text(), AddressText(asked));

  form.StopClick();
  EXPECT_EQ(form.channelConfig().ch[0].address, moved);
  EXPECT_EQ(Edit("Edit1")->text(), AddressText(moved));
  EXPECT_TRUE(StatusText().contains(QStringLiteral("CH1: motor.speed moved to ") + AddressText(moved)))
      << StatusText().toStdString();
}

// What a new user does: the demo firmware's sine chosen by name, plotted from the simulated MPU.
TEST_F(SymbolPickerTest, DemoSineByName) {
  if (!QFile::exists(QStringLiteral(TRELVIK_DEMO_ELF))) GTEST_SKIP() << "no demo firmware (arm-none-eabi-gcc missing)";
  Simulator sim({QStringLiteral("--period-us"), QStringLiteral("1000")});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, sim.slavePath()));
  TForm1& form = MakeForm();
  serial_.settings.port = 6;
  ASSERT_TRUE(form.LoadFirmwareElf(QStringLiteral(TRELVIK_DEMO_ELF), true));
  SymbolPicker* picker = OpenPicker(1);
  ASSERT_NE(picker, nullptr);
  QTest::keyClicks(picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter")), QStringLiteral("sin"));
  QTest::keyClick(picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter")), Qt::Key_Return);
  EXPECT_EQ(Edit("Edit1")->text(), QStringLiteral("20000000"));
  EXPECT_EQ(Edit("Ch1Title")->text(), QStringLiteral("sine"));

  form.RunClick();
  const std::uint32_t leadIn = form.ScreenWidth();
  ASSERT_TRUE(WaitUntil([&] { return form.store().Count(0) >= leadIn + 400; }));
  form.StopClick();
  const std::vector<std::int16_t> y = ChannelSamples(form.store(), 0);
  int peak = 0;
  for (std::size_t k = leadIn; k < y.size(); ++k) peak = std::max(peak, std::abs(int(y[k])));
  EXPECT_EQ(peak, 10000);  // the simulator's sine, amplitude 10000
}

}  // namespace

// The firmware of the last session is read while the window comes up; a pick button pressed at
// once waits for that read instead of asking for a file, and the names it chose are followed.
TEST_F(SymbolPickerTest, TheLastSessionsFirmwareIsReadBehindTheWindow) {
  SymbolChoices choices;
  choices.elfPath = elf_;
  choices.names[0] = QStringLiteral("motor.speed");
  SaveSymbolChoices(TrelvikIniPath(), choices);
  MakeForm();
  SymbolPicker* picker = OpenPicker(2);
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(dialogs_.asked.empty());  // no file asked for
  QTest::keyClick(picker->findChild<QLineEdit*>(QStringLiteral("SymbolFilter")), Qt::Key_Escape);
  EXPECT_EQ(form_->channelConfig().ch[0].address, AddressOf("motor.speed"));
}
