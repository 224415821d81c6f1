// The main window, headless and real: its controls, the acquisition run on a pseudo-terminal,
// config.dat at start and close, and the capture-file handlers through recording dialogs.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QProgressDialog>
#include <QElapsedTimer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QXmlStreamReader>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTableWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "files/CaptureFile.h"
#include "files/RecordingView.h"
#include "platform/Log.h"
#include "platform/gui/Dialogs.h"
#include "plot/AxisMath.h"
#include "plot/gui/ScopeChart.h"
#include "scope/Protocol.h"
#include "serial/ComPort.h"
#include "settings/SerialSetup.h"
#include "serial/SerialPort.h"
#include "support/SettingsFilesLock.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingFiles.h"
#include "support/Wait.h"
#include "support/StoreAccess.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/Simulator.h"
#include "support/WindowRig.h"
#include "symbols/SymbolIndex.h"
#include "window/ChannelConfig.h"
#include "window/SettingsFile.h"
#include "window/SymbolChoices.h"
#include "window/UnitSettings.h"
#include "window/gui/ChartNavigator.h"
#include "window/gui/MainForm.h"

namespace {


// Closes itself as soon as it is shown, so that exec() returns in a test.
class SelfClosingDialog : public QDialog {
 public:
  int shown = 0;

 protected:
  void showEvent(QShowEvent* e) override {
    ++shown;
    QDialog::showEvent(e);
    QTimer::singleShot(0, this, &QDialog::reject);
  }
};


void TypeInto(QLineEdit* edit, const QString& text) {
  edit->clear();
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

// trelvik.ini's settings but for the files opened last, which opening a file adds to.
QMap<QString, QVariant> IniSettingsButRecent() {
  QSettings ini(TrelvikIniPath(), QSettings::IniFormat);
  QMap<QString, QVariant> out;
  for (const QString& key : ini.allKeys())
    if (!key.startsWith(QStringLiteral("recent/"))) out[key] = ini.value(key);
  return out;
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<std::int16_t> ChannelY(ScopeChart* chart, int i) { return ChannelSamples(chart->store(), i); }

class MainFormTest : public WindowRig {
 protected:
  void SetUp() override {
    // config.dat lies beside the test programs, which ctest may run side by side: one at a time.
    ASSERT_TRUE(settingsFiles_.Acquire());
    WindowRig::SetUp();
  }
  void TearDown() override {
    WindowRig::TearDown();
    settingsFiles_.Release();
  }

  // The device's side of COM`port`: a pseudo-terminal linked in a ports folder of its own and
  // chosen in the settings (after MakeForm, whose start values would replace it).
  PseudoTerminal& Device(int port) {
    deviceLinks_ = std::make_unique<PortsFolder>();
    device_ = std::make_unique<PseudoTerminal>();
    EXPECT_TRUE(device_->ok());
    EXPECT_TRUE(deviceLinks_->Link(port, device_->slavePath()));
    serial_.settings.port = port;
    return *device_;
  }
  ScopeChart* Chart() { return form_->chart(); }
  // A menu entry found as the user finds it: by the menu's title and the entry's text.
  QAction* MenuEntry(const char* menu, const char* text) {
    for (QAction* m : form_->menuBar()->actions())
      if (m->text() == QString::fromLatin1(menu) && m->menu())
        for (QAction* a : m->menu()->actions())
          if (a->text() == QString::fromLatin1(text)) return a;
    ADD_FAILURE() << "no entry " << menu << " > " << text;
    return nullptr;
  }

  static void WriteSettings(const QByteArray& bytes) {
    QFile f(SettingsFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  SettingsFilesLock settingsFiles_;
  std::unique_ptr<PortsFolder> deviceLinks_;
  std::unique_ptr<PseudoTerminal> device_;
};

// ---- start-up, layout, settings ----

TEST_F(MainFormTest, FirstStartShowsStartValuesAndCloseWritesConfig) {
  TForm1& form = MakeForm();
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.windowTitle(), "Trelvik");
  EXPECT_EQ(form.size(), QSize(1024, 623));  // on a screen with room for it
  EXPECT_TRUE(RunButton()->isEnabled());
  EXPECT_FALSE(StopButton()->isEnabled());
  for (int i = 0; i < 4; ++i) {
    const QString n = QString::number(i + 1);
    EXPECT_EQ(Edit(("Ch" + n + "Title").toLatin1())->text(), "CH" + n);
    EXPECT_EQ(Edit(("Edit" + n).toLatin1())->text(), "00000000");
    EXPECT_TRUE(Box(i + 1)->isChecked());
    EXPECT_TRUE(Chart()->GetChannel(i).Visible());
    EXPECT_EQ(Chart()->store().Count(i), 50000u);
  }
  EXPECT_EQ(form.SampleCounter(), 50000u);
  EXPECT_EQ(serial_.settings, SerialSettings{});
  EXPECT_TRUE(messages_.texts().isEmpty());

  EXPECT_TRUE(form.close());
  const QByteArray saved = FileBytes(SettingsFilePath());
  ASSERT_EQ(saved.size(), 136);
  EXPECT_EQ(saved.left(4), QByteArray("\x88\x00\x00\x00", 4));
}

// Choosing by name is offered exactly when the build reads ELF files: the File menu's entry and
// the four pick buttons. A firmware named in trelvik.ini is read at start only then; a build
// without the reader says nothing about it.
TEST_F(MainFormTest, ElfFeaturesOnlyWhereTheBuildReadsElf) {
  SymbolChoices choices;
  choices.elfPath = Path(QStringLiteral("gone.elf"));
  SaveSymbolChoices(TrelvikIniPath(), choices);
  TForm1& form = MakeForm();
  QFile::remove(TrelvikIniPath());
  const bool elf = symbols::CanReadElf();
  bool entry = false;
  for (QAction* m : form.menuBar()->actions())
    if (m->menu())
      for (QAction* a : m->menu()->actions()) entry = entry || a->text() == QStringLiteral("Load Firmware &ELF...");
  EXPECT_EQ(entry, elf);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(form.findChild<QToolButton*>(QStringLiteral("Pick%1").arg(n)) != nullptr, elf) << n;
  // Read while the window comes up: said once the read is done.
  auto said = [&] { return form.StatusHintText().contains(QStringLiteral("Can't use gone.elf")); };
  if (elf) EXPECT_TRUE(WaitUntil(said)) << form.StatusHintText().toStdString();
  else EXPECT_FALSE(said()) << form.StatusHintText().toStdString();
}

// Every text on the window is shown whole at its smallest size: no label, check box, button or
// group title squeezed below what its text needs or reaching outside the panel that holds it.
// ctest runs this case again at 125 % and 200 % (QT_SCALE_FACTOR).
TEST_F(MainFormTest, NoTextIsCutAtTheSmallestSize) {
  TForm1& form = MakeForm();
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  EXPECT_EQ(form.font().family(), general.family());
  EXPECT_EQ(form.font().pointSizeF(), 8.0);
  EXPECT_EQ(QFontInfo(form.font()).family(), QFontInfo(general).family());  // a font that exists
  for (int i = 1; i <= 4; ++i) Edit(QStringLiteral("Ch%1DataEdit").arg(i).toLatin1())->setText("-32768");
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The smallest size its panels allow, which fits the 960 x 540 of a 1920 x 1080 screen at 200 %.
  const QSize smallest = form.minimumSizeHint().expandedTo(form.minimumSize());
  form.resize(smallest);
  QCoreApplication::processEvents();
  ASSERT_EQ(form.size(), smallest);

  std::vector<std::string> cut;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&form) || qobject_cast<QToolButton*>(w)) continue;  // pictures, no text
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    QString text;
    bool tooSmall = false;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // The text must fit the edit's text area.
      QStyleOptionFrame option;
      option.initFrom(edit);
      option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
      const QRect area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
      text = edit->text();
      tooSmall = area.width() - 4 < edit->fontMetrics().horizontalAdvance(text) ||
                 area.height() < edit->fontMetrics().height();
    } else if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w)) {
      const QSize need = w->minimumSizeHint();
      tooSmall = w->width() < need.width() || w->height() < need.height();
    } else {
      continue;
    }
    // Inside every panel up to the window; what a scroll area holds is scrolled into view.
    bool outside = false;
    for (QWidget* p = w; p != &form && p->parentWidget(); p = p->parentWidget()) {
      if (qobject_cast<QScrollArea*>(p->parentWidget()->parentWidget())) continue;
      if (!p->parentWidget()->rect().contains(p->geometry())) outside = true;
    }
    if (tooSmall || outside) {
      cut.push_back(name.toStdString() + (tooSmall ? " too small" : " outside its panel") + " at " +
                    std::to_string(w->width()) + "x" + std::to_string(w->height()) + " needs " +
                    std::to_string(w->minimumSizeHint().width()) + "x" + std::to_string(w->minimumSizeHint().height()));
    }
  }
  EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

// The window fits the screen's available area at any scaling: at 200 % the tests' 1920 x 1080
// screen is 960 x 540 (ctest runs this case at 200 % too). Shown again after being made larger
// than the screen and moved over its edge, it comes back inside.
TEST_F(MainFormTest, WindowFitsTheScreen) {
  TForm1& form = MakeForm();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect available = form.screen()->availableGeometry();
  const QSize smallest = form.minimumSizeHint().expandedTo(form.minimumSize());
  EXPECT_LE(smallest.width(), 960);
  EXPECT_LE(smallest.height(), 540);
  EXPECT_TRUE(available.contains(form.frameGeometry()))
      << form.frameGeometry().width() << "x" << form.frameGeometry().height() << " on " << available.width() << "x"
      << available.height();
  EXPECT_EQ(form.size(), QSize(1024, 623).boundedTo(available.size() - (form.frameGeometry().size() - form.size())));

  form.hide();
  form.resize(available.size() * 2);
  form.move(available.right() - 100, available.bottom() - 100);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(available.contains(form.frameGeometry()));
}

// The statistics table has room for a row of each of the four channels, whatever height the
// style gives its rows.
TEST_F(MainFormTest, StatisticsShowEveryChannelInEveryStyle) {
  const QString was = QApplication::style()->name();
  for (const QString& style : QStyleFactory::keys()) {
    SCOPED_TRACE(style.toStdString());
    QApplication::setStyle(style);
    TForm1& form = MakeForm();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    MenuEntry("&View", "S&tatistics")->trigger();
    QCoreApplication::processEvents();
    auto* table = Find<QTableWidget>("StatisticsTable");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isVisible());
    for (int r = 0; r < 4; ++r) {
      SCOPED_TRACE(r);
      EXPECT_FALSE(table->isRowHidden(r));  // every channel is shown at first
      EXPECT_GE(table->rowViewportPosition(r), 0);
      EXPECT_LE(table->rowViewportPosition(r) + table->rowHeight(r), table->viewport()->height());
    }
    MenuEntry("&View", "S&tatistics")->trigger();  // as it was, for the next window
    form_.reset();
  }
  QApplication::setStyle(was);
}

TEST_F(MainFormTest, SettingsSurviveCloseAndNewWindow) {
  {
    TForm1& form = MakeForm();
    Edit("Ch3Title")->setText("Motor 1234");
    TypeInto(Edit("Edit1"), "1a2b");
    EXPECT_EQ(Edit("Edit1")->text(), "1A2B");
    form.Edit1Exit();
    Box(2)->click();
    EXPECT_FALSE(Chart()->GetChannel(1).Visible());
    EXPECT_EQ(form.channelConfig().ch[1].enabled, 0);
    serial_.settings.baud = 115200;
    form.close();
  }
  MakeForm();
  EXPECT_EQ(Edit("Ch3Title")->text(), "Motor 1234");
  EXPECT_EQ(Edit("Edit1")->text(), "00001A2B");
  EXPECT_FALSE(Box(2)->isChecked());
  EXPECT_FALSE(Chart()->GetChannel(1).Visible());
  EXPECT_TRUE(Box(1)->isChecked());
  EXPECT_TRUE(Chart()->GetChannel(0).Visible());
  EXPECT_EQ(serial_.settings.baud, 115200);
}

TEST_F(MainFormTest, BadSettingsLengthKeepsDesignStateAndCloseEnablesAll) {
  QByteArray bytes = SettingsFileBytes(DefaultChannelConfig(), SerialSettings{});
  bytes.chop(1);  // 135 bytes that claim 136
  WriteSettings(bytes);
  TForm1& form = MakeForm();
  EXPECT_EQ(messages_.texts(), QStringList{"File Open Error: " + QDir::toNativeSeparators(SettingsFilePath())});
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(Box(i + 1)->isChecked());
    EXPECT_FALSE(Chart()->GetChannel(i).Visible());
  }
  form.close();
  const QByteArray saved = FileBytes(SettingsFilePath());
  ASSERT_EQ(saved.size(), 136);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(saved[100 + 4 * i], 1) << i;
}

TEST_F(MainFormTest, AddressEditsTakeOverValidHexOnly) {
  TForm1& form = MakeForm();
  struct Case {
    const char* typed;
    const char* shown;
    std::optional<std::uint32_t> address;  // nullopt: refused, previous kept
  };
  const Case cases[] = {
      {"1a2b", "1A2B", 0x1A2Bu},   {"12g4", "12G4", std::nullopt}, {"", "", 0u},
      {"ffffffff", "FFFFFFFF", 0xFFFFFFFFu}, {"80000000", "80000000", 0x80000000u},
      {"123456789", "12345678", 0x12345678u}, {"-1", "-1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TypeInto(Edit("Edit3"), "55");
    form.Edit3Exit();
    messages_.clear();
    TypeInto(Edit("Edit3"), c.typed);
    EXPECT_EQ(Edit("Edit3")->text(), c.shown);
    form.Edit3Exit();
    if (c.address) {
      EXPECT_EQ(form.channelConfig().ch[2].address, *c.address);
      EXPECT_TRUE(messages_.texts().isEmpty());
    } else {
      EXPECT_EQ(form.channelConfig().ch[2].address, 0x55u);
      EXPECT_EQ(messages_.texts(), QStringList{"CH3 invalid address!"});
    }
  }
}

TEST_F(MainFormTest, LeavingAnAddressEditRunsItsExitHandler) {
  TForm1& form = MakeForm();
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(WaitUntil([&] { return form.isActiveWindow(); }, 2000));
  Edit("Edit1")->setFocus(Qt::OtherFocusReason);
  TypeInto(Edit("Edit1"), "12G4");
  Edit("Edit2")->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(messages_.texts(), QStringList{"CH1 invalid address!"});
  TypeInto(Edit("Edit5"), "abc");
  Edit("Edit5")->setFocus(Qt::OtherFocusReason);
  Edit("Edit1")->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(messages_.texts(), QStringList({"CH1 invalid address!", "Invalid Screen Width"}));
}

TEST_F(MainFormTest, ScreenWidthSetsSpanPausesAndSizesTheNextLeadIn) {
  TForm1& form = MakeForm();
  PortsFolder ports;  // COM77 resolves to nothing: RUN fails after preparing the channels
  serial_.settings.port = 77;

  TypeInto(Edit("Edit5"), "abc");
  form.Edit5Exit();
  EXPECT_EQ(messages_.texts(), QStringList{"Invalid Screen Width"});
  EXPECT_EQ(form.ScreenWidth(), 50000u);
  messages_.clear();

  struct Case {
    const char* text;
    std::uint32_t leadIn;
    std::uint32_t counter;
  };
  // Above the channels' capacity they hold the newest of the lead-in's points, so the first
  // frame continues them at the counter (the store stays compact); a negative width gives none.
  for (const Case& c : {Case{"1000", 1000, 1000}, Case{"2000000", 1500000, 2000000}, Case{"-5", 0, 0}}) {
    SCOPED_TRACE(c.text);
    TypeInto(Edit("Edit5"), c.text);
    form.Edit5Exit();
    form.RunClick();
    EXPECT_EQ(Chart()->store().Count(0), c.leadIn);
    EXPECT_EQ(Chart()->store().Count(3), c.leadIn);
    EXPECT_EQ(form.SampleCounter(), c.counter);
    if (c.leadIn == 0) continue;
    EXPECT_EQ(SampleX(Chart()->store(), 0, c.leadIn - 1), c.counter - 1.0);
    const SampleFrame frame{1, 2, 3, 4};
    Chart()->store().AppendFrames(form.SampleCounter(), &frame, 1);
    EXPECT_TRUE(Chart()->store().Read([](const plot::SampleStore::Rings& r) { return r[0].Compact(); }));
  }
  TypeInto(Edit("Edit5"), "1000");
  form.Edit5Exit();
  EXPECT_EQ(Chart()->GetXAxis(0).Span(), 1000.0);
  EXPECT_TRUE(form.navigator()->action("ToolButton_Resume")->isEnabled());
  EXPECT_FALSE(form.navigator()->action("ToolButton_Pause")->isEnabled());
}

TEST_F(MainFormTest, ChartDoubleClickReachesTheNavigatorAsZoomFit) {
  TForm1& form = MakeForm();
  TypeInto(Edit("Edit5"), "1000");
  form.Edit5Exit();
  form.navigator()->action("ToolButton_ZoomOut")->trigger();
  ASSERT_EQ(Chart()->GetXAxis(0).Span(), 2000.0);
  form.show();
  QTest::mouseDClick(Chart(), Qt::LeftButton, {}, Chart()->dataViewRect().center());
  EXPECT_EQ(Chart()->GetXAxis(0).Span(), 1000.0);
}

// ---- acquisition run ----

TEST_F(MainFormTest, RunOnMissingPortLeavesWindowIdleWithLeadIn) {
  TForm1& form = MakeForm();
  PortsFolder ports;
  serial_.settings.port = 77;
  // Something else in the chart first, to see that RUN cleared it.
  Capture small;
  for (auto& s : small.samples) s = {5, 6, 7};
  ASSERT_TRUE(WriteCaptureFile(Path("small.dat"), small).ok);
  dialogs_.answers = {Path("small.dat")};
  form.ToolButton_OpenClick();
  ASSERT_EQ(Chart()->store().Count(0), 3u);
  const QString caption = form.windowTitle();

  form.RunClick();
  EXPECT_EQ(messages_.texts(), QStringList{"Open COM77 Err!"});
  EXPECT_TRUE(RunButton()->isEnabled());
  EXPECT_FALSE(StopButton()->isEnabled());
  EXPECT_EQ(form.windowTitle(), caption);
  const auto y = ChannelY(Chart(), 0);
  ASSERT_EQ(y.size(), 50000u);
  EXPECT_EQ(std::count(y.begin(), y.end(), 0), 50000);
  EXPECT_EQ(form.SampleCounter(), 50000u);
}

// A capture or recording dragged from a file manager and dropped on the window opens; a drag
// of anything else is refused on entering.
TEST_F(MainFormTest, AFileDroppedOnTheWindowOpens) {
  TForm1& form = MakeForm();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  Capture small;
  for (auto& s : small.samples) s = {5, 6, 7};
  ASSERT_TRUE(WriteCaptureFile(Path("small.dat"), small).ok);
  ASSERT_TRUE(testing_support::WriteRecording(Path("long.tvr"), std::vector<SampleFrame>(5000, SampleFrame{1, 2, 3, 4})));
  ASSERT_TRUE(QFile(Path("notes.txt")).open(QIODevice::WriteOnly));
  const QPoint at = form.rect().center();
  auto drag = [&](const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    return drop.isAccepted();
  };
  EXPECT_FALSE(drag(Path("notes.txt")));
  ASSERT_TRUE(drag(Path("small.dat")));
  QTRY_COMPARE(Chart()->store().Count(0), 3u);
  EXPECT_TRUE(form.windowTitle().endsWith(QFileInfo(Path("small.dat")).absoluteFilePath()));
  ASSERT_TRUE(drag(Path("long.tvr")));
  QTRY_VERIFY(form.fileCommands().OpenedRecording() != nullptr);
  EXPECT_TRUE(form.windowTitle().endsWith(QFileInfo(Path("long.tvr")).absoluteFilePath()));
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join('|').toStdString();
}

// File > Recent: the files opened last, newest first, kept for the next start; one that went
// away is greyed; choosing one opens it.
TEST_F(MainFormTest, RecentFilesAreListedKeptAndOpened) {
  TForm1* form = &MakeForm();
  Capture small;
  for (auto& s : small.samples) s = {5, 6, 7};
  ASSERT_TRUE(WriteCaptureFile(Path("small.dat"), small).ok);
  ASSERT_TRUE(testing_support::WriteRecording(Path("long.tvr"), std::vector<SampleFrame>(5000, SampleFrame{1, 2, 3, 4})));
  auto entries = [&form] {
    // Shown as the user shows it: the menu fills itself as it opens.
    auto* recent = form->findChild<QMenu*>(QStringLiteral("Recent1"));
    recent->popup(form->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(recent));
    QStringList texts;
    for (QAction* a : recent->actions()) texts << (a->isEnabled() ? "" : "greyed ") + a->text();
    return std::make_pair(recent, texts);
  };
  auto named = [](int i, const QString& path) { return QStringLiteral("&%1 ").arg(i) + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()); };
  {
    const auto [recent, texts] = entries();
    EXPECT_EQ(texts, QStringList{"greyed No Recent Files"});
    recent->hide();
  }
  dialogs_.answers = {Path("small.dat")};
  form->ToolButton_OpenClick();
  ASSERT_TRUE(form->OpenFile(Path("long.tvr")));
  {
    const auto [recent, texts] = entries();
    EXPECT_EQ(texts, (QStringList{named(1, Path("long.tvr")), named(2, Path("small.dat"))}));
    QTest::mouseClick(recent, Qt::LeftButton, {}, recent->actionGeometry(recent->actions()[1]).center());
  }
  QTRY_COMPARE(Chart()->store().Count(0), 3u);  // small.dat, chosen from the menu
  ASSERT_TRUE(QFile::remove(Path("long.tvr")));
  form = &MakeForm();  // the next start
  {
    const auto [recent, texts] = entries();
    EXPECT_EQ(texts, (QStringList{named(1, Path("small.dat")), "greyed " + named(2, Path("long.tvr"))}));
    recent->hide();
  }
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join('|').toStdString();
}

// Help > "Show Log": what the program logged (a file opened) is shown, and saved as text.
TEST_F(MainFormTest, TheLogIsShownAndSaved) {
  KeepLogLines();
  TForm1& form = MakeForm();
  form.show();
  Capture small;
  for (auto& s : small.samples) s = {5, 6, 7};
  ASSERT_TRUE(WriteCaptureFile(Path("small.dat"), small).ok);
  ASSERT_TRUE(form.OpenFile(Path("small.dat")));
  MenuEntry("&Help", "Show Log")->trigger();
  auto* text = form.findChild<QPlainTextEdit*>(QStringLiteral("LogText"));
  ASSERT_NE(text, nullptr);
  QTRY_VERIFY(text->isVisible());
  const QString line = QStringLiteral("trelvik.files info: done: \"%1\"").arg(Path("small.dat"));
  EXPECT_TRUE(text->toPlainText().contains(line)) << text->toPlainText().right(400).toStdString();
  dialogs_.answers = {Path("log.txt")};
  QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("LogSave")), Qt::LeftButton);
  EXPECT_TRUE(FileBytes(Path("log.txt")).contains(line.toUtf8()));
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join('|').toStdString();
}

QByteArray Frames(std::initializer_list<SampleFrame> frames) {
  QByteArray out;
  for (const SampleFrame& f : frames) {
    const auto bytes = EncodeSampleFrame(f);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return out;
}

// A run that receives nothing says so within a second or two; frames put the figures in the
// status bar and take the message away.
TEST_F(MainFormTest, RunTellsOfASilentDeviceAndShowsTheLinkFigures) {
  TForm1& form = MakeForm();
  PseudoTerminal& pty = Device(5);
  RunButton()->click();
  ASSERT_TRUE(StopButton()->isEnabled());
  EXPECT_TRUE(WaitUntil([&] { return form.StatusHintText() == "No frames from the device"; }, 5000));
  QByteArray stream("\x01\x02\x03", 3);  // noise first: skipped
  for (int k = 0; k < 600; ++k) stream += Frames({{std::int16_t(k), 0, 0, 0}});
  ASSERT_TRUE(pty.Write(stream));
  QLabel* link = form.findChild<QLabel*>("StatusLink");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return link->text().contains("skipped 3 bytes"); }, 5000)) << link->text().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return form.StatusHintText().isEmpty(); }, 5000));
  StopButton()->click();
}

TEST_F(MainFormTest, RunPlotsFramesAfterLeadInAndStopKeepsThem) {
  TForm1& form = MakeForm();
  PseudoTerminal& pty = Device(5);
  TypeInto(Edit("Edit1"), "20000014");
  TypeInto(Edit("Edit2"), "2000000c");
  TypeInto(Edit("Edit4"), "00000010");
  Box(4)->click();  // off at RUN: hidden, requested as address 0

  QByteArray request;
  std::thread reader([&] { request = pty.Read(int(kRequestSize), 3000); });
  form.RunClick();
  reader.join();
  const ScopeRequest expected = BuildScopeRequest({0x20000014, 0x2000000C, 0, 0x10}, {true, true, true, false});
  EXPECT_EQ(request, QByteArray(reinterpret_cast<const char*>(expected.data()), int(expected.size())));
  EXPECT_TRUE(messages_.texts().isEmpty());
  EXPECT_FALSE(RunButton()->isEnabled());
  EXPECT_TRUE(StopButton()->isEnabled());
  EXPECT_EQ(form.windowTitle(), "Trelvik  ---  Running...");
  EXPECT_FALSE(Chart()->GetChannel(3).Visible());

  // 25 frames: each is recognised when the next byte comes, so 24 are plotted.
  QByteArray stream;
  for (int k = 0; k < 25; ++k) stream += Frames({{std::int16_t(k), std::int16_t(-k), 4660, std::int16_t(100 + k)}});
  ASSERT_TRUE(pty.Write(stream));
  ASSERT_TRUE(WaitUntil([&] { return Chart()->store().Count(3) == 50024; }));
  EXPECT_EQ(form.SampleCounter(), 50024u);
  for (int c = 0; c < 4; ++c) {
    const auto y = ChannelY(Chart(), c);
    EXPECT_EQ(std::count(y.begin(), y.begin() + 50000, 0), 50000) << c;
    for (int k = 0; k < 24; ++k) {
      const std::int16_t want[4] = {std::int16_t(k), std::int16_t(-k), 4660, std::int16_t(100 + k)};
      ASSERT_EQ(y[50000 + k], want[c]) << c << " " << k;
      ASSERT_EQ(SampleX(Chart()->store(), c, 50000 + k), 50000.0 + k);
    }
  }
  Box(4)->click();  // ticking during the run shows what the hidden channel received
  EXPECT_TRUE(Chart()->GetChannel(3).Visible());

  // Files refuse to work during a run.
  messages_.clear();
  form.ToolButton_SaveClick();
  form.ToolButton_OpenClick();
  form.SaveforMatlabAna1Click();
  EXPECT_EQ(messages_.texts(), QStringList({"Please Stop First!!!", "Please Stop First!!!", "Please Stop First!!!"}));
  EXPECT_TRUE(dialogs_.asked.empty());

  form.StopClick();
  EXPECT_EQ(form.windowTitle(), "Trelvik");
  EXPECT_TRUE(RunButton()->isEnabled());
  EXPECT_FALSE(StopButton()->isEnabled());
  EXPECT_FALSE(form.port().IsOpen());
  EXPECT_EQ(Chart()->store().Count(0), 50024u);
  EXPECT_EQ(form.SampleCounter(), 50024u);

  // A second RUN starts over at the lead-in; the frame left waiting from the first run is dropped.
  form.RunClick();
  EXPECT_EQ(Chart()->store().Count(0), 50000u);
  EXPECT_EQ(form.SampleCounter(), 50000u);
  pty.Read(int(kRequestSize), 500);
  ASSERT_TRUE(pty.Write(Frames({{1, 2, 3, 4}, {9, 9, 9, 9}})));
  ASSERT_TRUE(WaitUntil([&] { return Chart()->store().Count(0) == 50001; }));
  EXPECT_EQ(SampleX(Chart()->store(), 0, 50000), 50000.0);
  EXPECT_EQ(SampleY(Chart()->store(), 0, 50000), 1.0);

  // The device vanishes: the window says so in the status bar, not in a box; STOP keeps the data.
  messages_.clear();
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return form.StatusHintText() == "Port stopped answering"; }));
  EXPECT_TRUE(messages_.texts().isEmpty());
  form.StopClick();
  EXPECT_TRUE(RunButton()->isEnabled());
  EXPECT_EQ(Chart()->store().Count(0), 50001u);
}

TEST_F(MainFormTest, RunOnTheSimulatedMpuPlotsItsMemory) {
  Simulator sim;
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(3, sim.slavePath()));
  TForm1& form = MakeForm();
  serial_.settings.port = 3;
  TypeInto(Edit("Edit1"), "20000014");  // 0x1234
  TypeInto(Edit("Edit2"), "2000000C");  // +1 per frame
  TypeInto(Edit("Edit3"), "20000018");  // -1
  TypeInto(Edit("Edit4"), "20000014");
  Box(4)->click();  // off: the MPU is asked for address 0, which reads 0

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    form.RunClick();
    ASSERT_FALSE(RunButton()->isEnabled());
    // The lead-in, and at most the few frames the reader took during the request's last pause.
    EXPECT_GE(Chart()->store().Count(0), 50000u);
    EXPECT_LE(Chart()->store().Count(0), 50020u);
    ASSERT_TRUE(WaitUntil([&] { return Chart()->store().Count(3) >= 50300; }));
    form.StopClick();
    const std::uint32_t n = Chart()->store().Count(0);
    EXPECT_EQ(form.SampleCounter(), n);
    EXPECT_EQ(SampleX(Chart()->store(), 0, 49999), 49999.0);
    EXPECT_EQ(SampleX(Chart()->store(), 0, 50000), 50000.0);
    EXPECT_EQ(SampleX(Chart()->store(), 0, n - 1), double(n - 1));
    std::array<std::vector<std::int16_t>, 4> y;
    for (int c = 0; c < 4; ++c) {
      y[c] = ChannelY(Chart(), c);
      ASSERT_EQ(y[c].size(), n);
      EXPECT_EQ(std::count(y[c].begin(), y[c].begin() + 50000, 0), 50000);
    }
    // From the first frame on, the requested values: none the MPU made before it had the request.
    for (std::uint32_t k = 50000; k < n; ++k) {
      ASSERT_EQ(y[0][k], 0x1234) << k;
      if (k > 50000) {
        ASSERT_EQ(y[1][k], std::int16_t(y[1][k - 1] + 1)) << k;
      }
      ASSERT_EQ(y[2][k], -1) << k;
      ASSERT_EQ(y[3][k], 0) << k;
    }
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(Chart()->store().Count(0), n);  // STOP ended the appends
  }
}

TEST_F(MainFormTest, ClosingDuringRunStopsAcquisitionBeforeSavingSettings) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(6, pty.slavePath()));
  TForm1& form = MakeForm();
  serial_.settings.port = 6;
  form.RunClick();
  ASSERT_FALSE(RunButton()->isEnabled());
  form.close();
  EXPECT_FALSE(form.port().IsOpen());
  const QByteArray saved = FileBytes(SettingsFilePath());
  ASSERT_EQ(saved.size(), 136);
  EXPECT_EQ(saved[116], 6);  // the port of this run
  const std::uint32_t count = Chart()->store().Count(0);
  ASSERT_TRUE(pty.Write(Frames({{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}})));
  QThread::msleep(60);  // no tick may be left to take these
  QCoreApplication::processEvents();
  EXPECT_EQ(Chart()->store().Count(0), count);
}

// ---- capture files ----

TEST_F(MainFormTest, SaveAndExportRightAfterStartHoldTheLeadIn) {
  TForm1& form = MakeForm();
  Edit("Ch2Title")->setText("Speed");
  dialogs_.answers = {Path("start.dat"), Path("start.mdt")};
  form.ToolButton_SaveClick();
  form.SaveforMatlabAna1Click();
  ASSERT_EQ(dialogs_.asked.size(), 2u);
  EXPECT_EQ(dialogs_.asked[0].filter, "Data(*.dat)");
  EXPECT_EQ(dialogs_.asked[0].defaultSuffix, "dat");
  EXPECT_EQ(dialogs_.asked[1].filter, "Data(*.mdt)");
  EXPECT_EQ(dialogs_.asked[1].defaultSuffix, "mdt");
  EXPECT_TRUE(messages_.texts().isEmpty());

  const QByteArray capture = FileBytes(Path("start.dat"));
  const QByteArray exported = FileBytes(Path("start.mdt"));
  ASSERT_EQ(capture.size(), 132 + 8 * 50000);
  ASSERT_EQ(exported.size(), 4 + 8 * 50000);
  EXPECT_EQ(form.windowTitle(), "Trelvik--" + Path("start.dat"));
  EXPECT_EQ(TitleFromSlot(form.channelConfig().ch[1].title), "Speed");
  // Same samples in both; the export's n equals the capture's count field.
  EXPECT_EQ(exported.left(4), capture.mid(32, 4));
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(exported.mid(4 + c * 100000, 100000), capture.mid(4 + c * 100032 + 32, 100000)) << c;
  EXPECT_EQ(exported.mid(4).count('\0'), exported.size() - 4);
}

// CSV out of an opened capture: every sample, or the ones in view; the shown channels only,
// titled with their titles and addresses; read back sample for sample.
TEST_F(MainFormTest, ExportCsvWritesTheShownChannelsAllOrInView) {
  TForm1& form = MakeForm();
  Capture c;
  const std::size_t n = 5000;
  for (int i = 0; i < 4; ++i) {
    SetTitleSlot(c.headers[i].title, i == 1 ? QStringLiteral("Speed, rpm") : QStringLiteral("C%1").arg(i));
    c.headers[i].address = 0x20000000u + 4u * i;
    for (std::size_t k = 0; k < n; ++k) c.samples[i].push_back(std::int16_t(int(k) * (i + 1) - 20000));
  }
  c.headers[2].enabled = 0;
  ASSERT_TRUE(WriteCaptureFile(Path("cap.dat"), c).ok);
  dialogs_.answers = {Path("cap.dat")};
  form.ToolButton_OpenClick();

  auto rows = [this](const QString& name) {
    QFile f(Path(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_TRUE(lines.back().isEmpty());
    lines.removeLast();
    return lines;
  };
  dialogs_.answers = {Path("all.csv")};
  form.ExportCsvClick();
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_EQ(dialogs_.asked.back().filter, "CSV(*.csv)");
  QList<QByteArray> all = rows("all.csv");
  ASSERT_EQ(all.size(), qsizetype(n + 1));
  EXPECT_EQ(all[0], "index,C0 (0x20000000),\"Speed, rpm (0x20000004)\",C3 (0x2000000C)");
  for (std::size_t k = 0; k < n; ++k) {
    const QList<QByteArray> f = all[qsizetype(k + 1)].split(',');
    ASSERT_EQ(f.size(), 4);
    ASSERT_EQ(f[0].toLongLong(), qlonglong(k));
    ASSERT_EQ(f[1].toInt(), c.samples[0][k]);
    ASSERT_EQ(f[2].toInt(), c.samples[1][k]);
    ASSERT_EQ(f[3].toInt(), c.samples[3][k]);
  }

  Chart()->GetXAxis(0).SetMin(1000.5);
  Chart()->GetXAxis(0).SetSpan(99);
  dialogs_.answers = {Path("view.csv")};
  form.ExportVisibleCsvClick();
  const QList<QByteArray> view = rows("view.csv");
  ASSERT_EQ(view.size(), 1 + 99);  // 1001 .. 1099
  EXPECT_TRUE(view[1].startsWith("1001,"));
  EXPECT_TRUE(view.back().startsWith("1099,"));
}

// A picture for a bug report: PNG at the chart's size, SVG with a shape for each shown trace in
// its colour, and the clipboard.
TEST_F(MainFormTest, ExportPictureAsPngAndSvgWithEveryTrace) {
  TForm1& form = MakeForm();
  form.show();
  Capture c;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 20000; ++k) c.samples[i].push_back(std::int16_t(5000 * i - 8000 + (k % 100) * 10));
  ASSERT_TRUE(WriteCaptureFile(Path("pic.dat"), c).ok);
  dialogs_.answers = {Path("pic.dat")};
  form.ToolButton_OpenClick();
  Chart()->GetXAxis(0).SetMin(0);
  Chart()->GetXAxis(0).SetSpan(20000);

  dialogs_.answers = {Path("chart.png"), Path("chart.svg")};
  form.ExportPictureClick();
  form.ExportPictureClick();
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  const QImage png(Path("chart.png"));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), Chart()->size() * Chart()->devicePixelRatioF());

  QFile svg(Path("chart.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&svg);
  QSet<QString> strokes;
  int paths = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline")) ++paths;
    // The painter's pen is kept on the enclosing group.
    const QString stroke = xml.attributes().value(QLatin1String("stroke")).toString().toLower();
    if (!stroke.isEmpty()) strokes.insert(stroke);
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_GE(paths, 4);
  for (const char* colour : {"#ff0000", "#ffff00", "#0000ff", "#ff00ff"}) EXPECT_TRUE(strokes.contains(colour)) << colour;

  // A chosen size is drawn anew at that size, every trace in it; a cancelled size writes nothing.
  dialogs_.answers = {Path("big.png"), Path("none.png")};
  dialogs_.pictureSizes = {QSize(1800, 1100), QSize()};
  form.ExportPictureClick();
  form.ExportPictureClick();
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_FALSE(QFile::exists(Path("none.png")));
  const QImage big = QImage(Path("big.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(big.size(), QSize(1800, 1100));
  QSet<QRgb> colours;
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x) colours.insert(big.pixel(x, y));
  for (QRgb trace : {qRgb(255, 0, 0), qRgb(255, 255, 0), qRgb(0, 0, 255), qRgb(255, 0, 255)})
    EXPECT_TRUE(colours.contains(trace)) << std::hex << trace;

  form.CopyPictureClick();
  EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
}

// A name typed without extension takes the type chosen in the dialog, and that type's extension:
// through the seam, and in the real save dialog with its filter switched by the keyboard.
TEST_F(MainFormTest, ExportPictureBareNameTakesTheChosenType) {
  TForm1& form = MakeForm();
  form.show();
  auto isSvg = [this](const QString& name) {
    QFile f(Path(name));
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("<svg");
  };
  dialogs_.filters = {QStringLiteral("SVG drawing(*.svg)"), QStringLiteral("PNG image(*.png)")};
  dialogs_.answers = {Path("drawing"), Path("image")};
  form.ExportPictureClick();
  form.ExportPictureClick();
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_FALSE(QFile::exists(Path("drawing")));
  EXPECT_TRUE(isSvg("drawing.svg"));
  EXPECT_FALSE(QImage(Path("image.png")).isNull());

  SetDialogs(nullptr);
  bool answered = false;
  QTimer::singleShot(0, [&] {
    QFileDialog* dialog = nullptr;
    WaitUntil([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr; });
    if (!dialog) return;
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!types || !name) return dialog->reject();
    dialog->setDirectory(tmp_.path());
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(types->currentText(), QStringLiteral("SVG drawing(*.svg)"));
    QTest::keyClicks(name, QStringLiteral("real"));
    QTest::keyClick(name, Qt::Key_Return);
    answered = true;
    if (dialog->isVisible()) dialog->reject();
    // A box the export should not open (a PNG's size) is cancelled rather than waited on.
    QTimer::singleShot(500, [] {
      if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
    });
  });
  form.ExportPictureClick();
  SetDialogs(&dialogs_);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_FALSE(QFile::exists(Path("real.png")));
  EXPECT_TRUE(isSvg("real.svg"));
}

TEST_F(MainFormTest, OpenFillsChartControlsAndConfig) {
  TForm1& form = MakeForm();
  Capture c;
  const char* titles[4] = {"Left", "Right", "Sum of both channels", "Diff"};  // cut to 19 in the file
  for (int i = 0; i < 4; ++i) {
    SetTitleSlot(c.headers[i].title, titles[i]);
    c.headers[i].address = 0x20000000u + 4u * i;
    c.samples[i] = {std::int16_t(i), std::int16_t(-1000 * i), 32767, -32768};
  }
  c.headers[1].address = 0x20001234;
  c.headers[2].enabled = 0;
  c.headers[3].enabled = 7;
  ASSERT_TRUE(WriteCaptureFile(Path("run1.dat"), c).ok);
  Box(1)->click();  // off before: a flag of 1 in the file turns it on again

  dialogs_.answers = {Path("run1.dat")};
  form.ToolButton_OpenClick();
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].defaultSuffix, "scd");
  EXPECT_EQ(dialogs_.asked[0].filter, "Data(*.dat)");
  EXPECT_TRUE(messages_.texts().isEmpty());
  EXPECT_EQ(form.windowTitle(), "Trelvik--" + Path("run1.dat"));
  EXPECT_EQ(Edit("Edit2")->text(), "20001234");
  EXPECT_EQ(Edit("Ch3Title")->text(), "Sum of both channel");
  EXPECT_EQ(form.channelConfig().ch[1].address, 0x20001234u);
  EXPECT_EQ(form.SampleCounter(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ChannelY(Chart(), i), c.samples[i]) << i;
    EXPECT_EQ(SampleX(Chart()->store(), i, 3), 3.0);
    const bool on = c.headers[i].enabled != 0;
    EXPECT_EQ(Box(i + 1)->isChecked(), on) << i;
    EXPECT_EQ(Chart()->GetChannel(i).Visible(), on) << i;
    EXPECT_EQ(form.channelConfig().ch[i].enabled != 0, on) << i;
  }

  // Saving it again gives the same file.
  dialogs_.answers = {Path("again.dat")};
  form.ToolButton_SaveClick();
  const QByteArray again = FileBytes(Path("again.dat"));
  EXPECT_EQ(again, FileBytes(Path("run1.dat")));
}

TEST_F(MainFormTest, OpenRefusesBadFilesAndLeavesEverythingAsItWas) {
  TForm1& form = MakeForm();
  Capture c;
  for (auto& s : c.samples) s = {1, 2};
  ASSERT_TRUE(WriteCaptureFile(Path("long.dat"), c).ok);
  {
    QFile f(Path("long.dat"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x", 1);
  }
  dialogs_.answers = {Path("long.dat"), Path("missing.dat"), QString()};
  form.ToolButton_OpenClick();
  form.ToolButton_OpenClick();
  form.ToolButton_OpenClick();  // cancelled
  const auto recorded = messages_.messages();
  ASSERT_EQ(recorded.size(), 2u);
  for (const UserMessage& m : recorded) {
    EXPECT_EQ(m.text, "Invalid file");
    EXPECT_EQ(m.caption, "File Error");
    EXPECT_TRUE(m.okCancel);
  }
  EXPECT_EQ(Chart()->store().Count(0), 50000u);
  EXPECT_EQ(form.SampleCounter(), 50000u);
  EXPECT_EQ(form.windowTitle(), "Trelvik");
}

TEST_F(MainFormTest, FailedSaveIsReportedAndCaptionKept) {
  TForm1& form = MakeForm();
  dialogs_.answers = {Path("no/such/folder/x.dat"), Path("no/such/folder/x.mdt")};
  form.ToolButton_SaveClick();
  form.SaveforMatlabAna1Click();
  const auto recorded = messages_.messages();
  ASSERT_EQ(recorded.size(), 2u);
  for (const UserMessage& m : recorded) {
    EXPECT_EQ(m.caption, "File Error");
    EXPECT_TRUE(m.okCancel);
  }
  EXPECT_EQ(form.windowTitle(), "Trelvik");
}

TEST_F(MainFormTest, SaveOverAnotherExtensionKeepsTheOldFileAsDat) {
  TForm1& form = MakeForm();
  {
    QFile f(Path("old.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("notes");
  }
  dialogs_.answers = {Path("old.txt")};
  form.ToolButton_SaveClick();
  EXPECT_EQ(FileBytes(Path("old.dat")), "notes");
  EXPECT_EQ(FileBytes(Path("old.txt")).size(), 132 + 8 * 50000);
}

// ---- shell ----

TEST_F(MainFormTest, ShellEntriesOpenTheirWindows) {
  TForm1& form = MakeForm();
  SelfClosingDialog comm, about, protocol;
  QWidget assistant;
  form.SetAuxiliaryWindows(&comm, &about, &protocol, &assistant);
  std::vector<bool> launched;
  form.SetDesktopToolLauncher([&](bool calculator) { launched.push_back(calculator); });
  serial_.statusText = QStringLiteral("COM3 19200 8 N 1");

  // A click anywhere on the status bar is Communication Setup; panel 1 shows the text afterwards.
  QLabel* panel0 = Find<QLabel>("StatusPanel0");
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(panel0, &press);
  QApplication::sendEvent(panel0, &release);
  EXPECT_EQ(comm.shown, 1);
  EXPECT_EQ(Find<QLabel>("StatusPanel1")->text(), "COM3 19200 8 N 1");
  MenuEntry("&Setup", "Communication Setup")->trigger();
  EXPECT_EQ(comm.shown, 2);

  MenuEntry("&Help", "&About...")->trigger();
  MenuEntry("&Help", "Communication Protocol")->trigger();
  EXPECT_EQ(about.shown, 1);
  EXPECT_EQ(protocol.shown, 1);

  QAction* assistantEntry = MenuEntry("Tools", "DEda &Assistant");
  assistantEntry->trigger();
  assistantEntry->trigger();
  EXPECT_TRUE(assistant.isVisible());
  assistant.close();
  assistantEntry->trigger();
  EXPECT_TRUE(assistant.isVisible());
  assistant.close();

  MenuEntry("Tools", "&Calc")->trigger();
  MenuEntry("Tools", "&Notepad")->trigger();
  EXPECT_EQ(launched, (std::vector<bool>{true, false}));

  // The export entry's format hint goes to status panel 0 (a menu shows it through its menu bar).
  QAction* exportEntry = MenuEntry("&File", "Save for Matlab Analysis");
  exportEntry->showStatusText(form.menuBar());
  EXPECT_EQ(form.statusBar()->currentMessage(),
            "Format: n+Ch1D1+...Ch1Dn+Ch2D1+...Ch2Dn+Ch3D1+...Ch3Dn+Ch4D1+...Ch4Dn,");

  // Open and Save, from the menu and from the tool bar, ask for a capture file (cancelled here).
  MenuEntry("&File", "&Open")->trigger();
  MenuEntry("&File", "&Save")->trigger();
  Find<QToolButton>("ToolButton_Open")->click();
  Find<QToolButton>("ToolButton_Save")->click();
  EXPECT_EQ(Find<QToolButton>("ToolButton_Open")->toolTip(), "Open File");
  EXPECT_EQ(Find<QToolButton>("ToolButton_Save")->statusTip(), "Save Data To File");
  ASSERT_EQ(dialogs_.asked.size(), 4u);
  for (const FileDialogOptions& o : dialogs_.asked) EXPECT_EQ(o.filter, "Data(*.dat)");
  EXPECT_FALSE(dialogs_.asked[0].confirmOverwrite);
  EXPECT_TRUE(dialogs_.asked[1].confirmOverwrite);

  form.show();
  MenuEntry("&File", "&Exit")->trigger();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(FileBytes(SettingsFilePath()).size(), 136);
}

TEST_F(MainFormTest, TitlesTakeTenTypedCharactersAndTheIntervalBoxTakesNone) {
  MakeForm();
  TypeInto(Edit("Ch2Title"), "Temperature1");
  EXPECT_EQ(Edit("Ch2Title")->text(), "Temperatur");
  QTest::keyClicks(Edit("TimeIntervalEdit"), "12");
  EXPECT_EQ(Edit("TimeIntervalEdit")->text(), "0");  // only the program writes it
}

}  // namespace

// ---- real units ----

namespace {

QPoint PixelOfX(ScopeChart* chart, double x) {
  const QRect dv = chart->dataViewRect();
  const double p = (x - chart->GetXAxis(0).Min()) / chart->GetXAxis(0).Span();
  return {dv.left() + int(std::lround(p * dv.width())), dv.center().y()};
}

QPoint PixelOfY(ScopeChart* chart, double y) {
  const QRect dv = chart->dataViewRect();
  const double p = (y - chart->GetYAxis(0).Min()) / chart->GetYAxis(0).Span();
  return {dv.left() + dv.width() * 3 / 4, dv.bottom() + 1 - int(std::lround(p * dv.height()))};
}

void DragOn(QWidget* w, QPoint from, QPoint to) {
  QTest::mouseMove(w, from);
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(w, (from + to) / 2);
  QTest::mouseMove(w, to);
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

// Chooses a style in the data cursor's menu, opened by a right click on its hint at `onHint`.
void ChooseCursorStyle(ScopeChart* chart, QPoint onHint, const char* action) {
  QTest::mouseMove(chart, onHint - QPoint(0, 1));
  QTest::mouseMove(chart, onHint);
  QTest::mouseClick(chart, Qt::RightButton, Qt::NoModifier, onHint);
  QMenu* menu = chart->cursorMenu();
  ASSERT_TRUE(WaitUntil([menu] { return menu->isVisible(); }));
  QAction* a = menu->findChild<QAction*>(QString::fromLatin1(action));
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
  menu->hide();
}

}  // namespace

// Done when a user can put two pointers on a waveform and read its period in milliseconds and its
// amplitude in the channel's unit: the simulated MPU's square (period 100 samples) and sine
// (amplitude 10000) at a 1 ms sampling period, measured with the mouse and keys.
TEST_F(MainFormTest, PointersReadTheSimulatorsSquarePeriodAndSineAmplitudeInUnits) {
  Simulator sim({"--period-us", "1000"});
  ASSERT_TRUE(sim.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(3, sim.slavePath()));
  TForm1& form = MakeForm();
  serial_.settings.port = 3;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TypeInto(Edit("Edit1"), "20000008");  // square, +-5000
  TypeInto(Edit("Edit2"), "20000000");  // sine, amplitude 10000
  Box(3)->click();
  Box(4)->click();

  // A wrong period (2 ms for frames that come every 1 ms) is said in the status bar.
  UnitSettings units;
  units.samplePeriodUs = 2000;
  form.ApplyUnitSettings(units);
  form.RunClick();
  ASSERT_TRUE(WaitUntil([&] { return form.StatusHintText().contains("does not match"); }))
      << form.StatusHintText().toStdString();
  EXPECT_TRUE(form.StatusHintText().contains("(500.0/s expected)")) << form.StatusHintText().toStdString();
  units.samplePeriodUs = 1000;
  form.ApplyUnitSettings(units);
  ASSERT_TRUE(WaitUntil([&] { return !form.StatusHintText().contains("does not match"); }))
      << form.StatusHintText().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return Chart()->store().Count(0) >= 50700; }));
  // Statistics follow the view while it tracks, without being asked.
  units.statisticsShown = true;
  form.ApplyUnitSettings(units);
  QLabel* range = Find<QLabel>("StatisticsRange");
  const QString firstRange = range->text();
  EXPECT_TRUE(firstRange.startsWith("Visible range: ")) << firstRange.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return range->text() != firstRange; }));
  form.StopClick();

  // Two rising edges of the square near the end.
  const std::vector<std::int16_t> square = ChannelY(Chart(), 0);
  std::size_t edge = square.size() - 300;
  while (!(square[edge - 1] == -5000 && square[edge] == 5000)) ++edge;
  ASSERT_EQ(square[edge + 100], 5000);
  ASSERT_EQ(square[edge + 99], -5000);
  const double x0 = SampleX(Chart()->store(), 0, std::uint32_t(edge));
  Chart()->GetXAxis(0).SetMin(x0 - 30);
  Chart()->GetXAxis(0).SetSpan(200);
  Chart()->GetYAxis(0).SetMin(-11000);
  Chart()->GetYAxis(0).SetSpan(22000);
  auto* cursorButton = form.findChild<QToolButton*>(QStringLiteral("ToolButton_Cursor"));
  QTest::mouseClick(cursorButton, Qt::LeftButton);
  ASSERT_TRUE(Chart()->GetToolBar(0).GetCursorActive());

  const QRect dv = Chart()->dataViewRect();
  ChooseCursorStyle(Chart(), {dv.center().x(), dv.top() + 10}, "CursorPeriod");
  ChartDataCursor& cursor = Chart()->GetDataCursor(0);
  ASSERT_EQ(cursor.Style(), CursorStyle::kPeriod);
  DragOn(Chart(), PixelOfX(Chart(), cursor.PointerX(0)), PixelOfX(Chart(), x0));
  DragOn(Chart(), PixelOfX(Chart(), cursor.PointerX(1)), PixelOfX(Chart(), x0 + 101));
  QTest::keyClick(Chart(), Qt::Key_Left);  // one sample back, onto the edge
  EXPECT_EQ(cursor.PointerX(0), x0);
  EXPECT_EQ(cursor.PointerX(1), x0 + 100);
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Period: 100 samples = 100 ms");

  // The statistics between the pointers: 51 samples of +5000 and 50 of -5000, in volts.
  plot::ChannelScaling volts;
  volts.form = plot::ChannelScaling::Form::kGainOffset;
  volts.gain = 0.001;
  volts.unit = "V";
  units.scaling[0] = units.scaling[1] = volts;
  units.statisticsShown = true;
  form.ApplyUnitSettings(units);
  auto* table = form.findChild<QTableWidget*>(QStringLiteral("StatisticsTable"));
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->isVisible());
  form.UpdateStatistics();
  EXPECT_EQ(table->item(0, 0)->text(), "-5.000 V");
  EXPECT_EQ(table->item(0, 1)->text(), "5.000 V");
  EXPECT_EQ(table->item(0, 2)->text(), "10.000 V");
  EXPECT_EQ(table->item(0, 3)->text(), QString::number(5.0 / 101, 'f', 5) + " V");
  EXPECT_EQ(table->item(0, 4)->text(), "5.00000 V");
  EXPECT_EQ(table->item(0, 6)->text(), "101");
  EXPECT_TRUE(table->isRowHidden(2));

  // Peak-Peak on the sine alone: near its crest and trough by mouse, exact by key.
  Box(1)->click();
  ChooseCursorStyle(Chart(), dv.topLeft() + QPoint(12, 12), "CursorPeakPeak");
  ASSERT_EQ(cursor.Style(), CursorStyle::kPeakPeak);
  for (int k = 0; k < 2; ++k) {
    const double target = k == 0 ? 10000 : -10000;
    DragOn(Chart(), PixelOfY(Chart(), cursor.PointerY(k)), PixelOfY(Chart(), target));
    for (int i = 0; i < 300 && cursor.PointerY(k) != target; ++i)
      QTest::keyClick(Chart(), cursor.PointerY(k) < target ? Qt::Key_Up : Qt::Key_Down);
    ASSERT_EQ(cursor.PointerY(k), target);
  }
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Peak-Peak: 20.000 V");
  // The sine does reach both: its own extremes over the run.
  const std::vector<std::int16_t> sine = ChannelY(Chart(), 1);
  EXPECT_EQ(*std::max_element(sine.end() - 400, sine.end()), 10000);
  EXPECT_EQ(*std::min_element(sine.end() - 400, sine.end()), -10000);

  // The readout under the mouse in volts; Hex still the raw word.
  QTest::mouseMove(Chart(), PixelOfX(Chart(), x0 + 60));
  EXPECT_TRUE(Edit("Ch2DataEdit")->text().endsWith(" V")) << Edit("Ch2DataEdit")->text().toStdString();
  form.navigator()->Hex1Click();
  QTest::mouseMove(Chart(), PixelOfX(Chart(), x0 + 61));
  EXPECT_EQ(Edit("Ch2DataEdit")->text().size(), 4);
  form.navigator()->Dec1Click();

  // Two measuring double-clicks: the interval in samples, and beside it in time.
  QTest::mouseDClick(Chart(), Qt::LeftButton, Qt::NoModifier, PixelOfX(Chart(), x0 + 50));
  QTest::mouseDClick(Chart(), Qt::LeftButton, Qt::NoModifier, PixelOfX(Chart(), x0 + 150));
  bool ok = false;
  const int interval = Edit("TimeIntervalEdit")->text().toInt(&ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(interval, 100, 1);
  EXPECT_EQ(Find<QLabel>("TimeIntervalTime")->text(), QStringLiteral("= %1 ms").arg(interval));

  // The settings are in trelvik.ini; config.dat keeps its 136 bytes.
  EXPECT_EQ(LoadUnitSettings(TrelvikIniPath()), form.unitSettings());
  form.close();
  EXPECT_EQ(FileBytes(SettingsFilePath()).size(), 136);
}

// The CSV export writes the time column once the period is known, and scaled channels in their units.
TEST_F(MainFormTest, ExportCsvUsesThePeriodAndTheScaling) {
  TForm1& form = MakeForm();
  const std::int16_t a[] = {-32768, -1, 0, 32767};
  const std::int16_t b[] = {1, 2, 3, 4};
  const std::int16_t* chans[4] = {a, b, b, b};
  form.store().ReplaceAll(chans, 4);
  UnitSettings units;
  units.samplePeriodUs = 20000;
  units.scaling[0].isUnsigned = true;
  units.scaling[0].form = plot::ChannelScaling::Form::kFixedPoint;
  units.scaling[0].fractionBits = 8;
  units.scaling[0].unit = "A";
  form.ApplyUnitSettings(units);
  for (int n : {2, 3, 4}) Box(n)->click();
  dialogs_.answers = {Path("out.csv")};
  form.ExportCsvClick();
  const QList<QByteArray> lines = FileBytes(Path("out.csv")).split('\n');
  ASSERT_GE(lines.size(), 5);
  EXPECT_EQ(lines[0], "index,time_s,CH1 (0x00000000) [A]");
  EXPECT_EQ(lines[1], "0,0,128.000");
  EXPECT_EQ(lines[2], "1,0.02,255.996");
  EXPECT_EQ(lines[3], "2,0.04,0.000");
  EXPECT_EQ(lines[4], "3,0.06,127.996");
}

// Setup > "Channel Units..." typed into as a user does; View > "Time Axis" and "Statistics" tick
// and are kept; a new window starts with them.
TEST_F(MainFormTest, ChannelUnitsDialogAndViewEntriesAreKeptInTrelvikIni) {
  TForm1& form = MakeForm();
  bool filled = false;
  QTimer::singleShot(0, &form, [&] {
    QDialog* d = form.findChild<QDialog*>(QStringLiteral("ChannelUnitsForm"));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(WaitUntil([d] { return d->isVisible(); }, 3000));
    auto* period = d->findChild<QLineEdit*>(QStringLiteral("UnitsPeriod"));
    QTest::keyClicks(period, "50");
    auto* word = d->findChild<QComboBox*>(QStringLiteral("UnitsWord2"));
    QTest::keyClick(word, Qt::Key_Down);  // unsigned
    auto* formBox = d->findChild<QComboBox*>(QStringLiteral("UnitsForm2"));
    QTest::keyClick(formBox, Qt::Key_Down);
    QTest::keyClick(formBox, Qt::Key_Down);  // gain and offset
    auto* gain = d->findChild<QLineEdit*>(QStringLiteral("UnitsGain2"));
    gain->selectAll();
    QTest::keyClicks(gain, "0.5");
    auto* offset = d->findChild<QLineEdit*>(QStringLiteral("UnitsOffset2"));
    offset->selectAll();
    QTest::keyClicks(offset, "-10");
    QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("UnitsUnit2")), "mA");
    QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    filled = true;
  });
  MenuEntry("&Setup", "Channel Units...")->trigger();
  ASSERT_TRUE(filled);
  UnitSettings u = form.unitSettings();
  EXPECT_EQ(u.samplePeriodUs, 50);
  EXPECT_DOUBLE_EQ(Chart()->SecondsPerSample(), 50e-6);
  const plot::ChannelScaling& s = Chart()->ChannelScaling(1);
  EXPECT_TRUE(s.isUnsigned);
  EXPECT_EQ(s.form, plot::ChannelScaling::Form::kGainOffset);
  EXPECT_EQ(s.Value(-1), 0.5 * 65535 - 10);
  EXPECT_EQ(s.unit, "mA");
  EXPECT_TRUE(Chart()->ChannelScaling(0).IsIdentity());

  MenuEntry("&View", "&Time Axis")->trigger();
  MenuEntry("&View", "S&tatistics")->trigger();
  EXPECT_TRUE(Chart()->TimeAxis());
  EXPECT_TRUE(Find<QWidget>("StatisticsPanel")->isVisibleTo(&form));
  form.close();
  form_.reset();

  TForm1& again = MakeForm();
  u.timeAxis = u.statisticsShown = true;
  EXPECT_EQ(again.unitSettings(), u);
  EXPECT_TRUE(again.chart()->TimeAxis());
  EXPECT_TRUE(Find<QAction>("TimeAxis1")->isChecked());
  EXPECT_TRUE(Find<QWidget>("StatisticsPanel")->isVisibleTo(&again));
}

// ---- recordings ----

// File > Open Recording... shows a long recording whole (its damaged tail told in the status
// bar), the readouts read it under the mouse, Save takes the view when the whole does not fit a
// capture file, and RUN goes back to the store.
TEST_F(MainFormTest, OpenRecordingShowsItWholeSavesTheViewAndRunGoesBack) {
  TForm1& form = MakeForm();
  const QString path = Path("long.tvr");
  const std::vector<SampleFrame> frames = testing_support::NoisyFrames(1600000, 21);
  RecordingHeader header;
  SetTitleSlot(header.channels[0].title, QStringLiteral("pressure"));
  header.channels[0].address = 0x20000040;
  header.channels[0].enabled = 1;
  header.channels[1].enabled = 1;
  header.channels[2].enabled = 0;
  header.channels[3].enabled = 0;
  ASSERT_TRUE(testing_support::WriteRecording(path, frames, {{1500000, 1000}}, header));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  {
    QFile f(path);
    ASSERT_TRUE(f.resize(f.size() - 100));  // cut inside the last chunk
  }
  dialogs_.answers = {path};
  MenuEntry("&File", "Open Recording...")->trigger();
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].filter, "Recording(*.tvr)");
  ASSERT_NE(form.fileCommands().OpenedRecording(), nullptr);
  EXPECT_EQ(&Chart()->shown(), form.fileCommands().OpenedRecording());
  EXPECT_TRUE(messages_.texts().isEmpty());
  const std::uint64_t shown = form.fileCommands().OpenedRecording()->FrameCount();
  EXPECT_LT(shown, frames.size());
  EXPECT_GT(shown, frames.size() - 2 * kRecordingChunkFrames);
  EXPECT_TRUE(form.StatusHintText().contains("damaged or was cut short")) << form.StatusHintText().toStdString();
  EXPECT_EQ(form.windowTitle(), "Trelvik--" + path);
  EXPECT_EQ(Edit("Ch1Title")->text(), "pressure");
  EXPECT_EQ(Edit("Edit1")->text(), "20000040");
  EXPECT_TRUE(Chart()->GetChannel(1).Visible());
  EXPECT_FALSE(Chart()->GetChannel(2).Visible());
  // Whole: from the first frame to the last, X running on over the gap.
  EXPECT_EQ(Chart()->GetXAxis().Min(), 0);
  EXPECT_GE(Chart()->GetXAxis().Min() + Chart()->GetXAxis().Span(), double(shown - 1 + 1000));
  // The tool bar's zoom and Un Zoom, by click.
  const double wholeSpan = Chart()->GetXAxis().Span();
  QTest::mouseClick(form.findChild<QToolButton*>("ToolButton_ZoomIn"), Qt::LeftButton);
  QTest::mouseClick(form.findChild<QToolButton*>("ToolButton_ZoomIn"), Qt::LeftButton);
  EXPECT_EQ(Chart()->GetXAxis().Span(), wholeSpan / 4);
  QTest::mouseClick(form.findChild<QToolButton*>("ToolButton_UnZoom"), Qt::LeftButton);
  QTest::mouseClick(form.findChild<QToolButton*>("ToolButton_UnZoom"), Qt::LeftButton);
  EXPECT_EQ(Chart()->GetXAxis().Span(), wholeSpan);
  EXPECT_EQ(Chart()->GetXAxis().Min(), 0);

  // Zoomed in to single frames; the readout under the mouse is the frame's value.
  Chart()->GetXAxis().SetMin(700000);
  Chart()->GetXAxis().SetSpan(400);
  const QRect dv = Chart()->dataViewRect();
  QTest::mouseMove(Chart(), dv.center());
  const double x = Chart()->GetDataCursor().ChannelX(0);
  ASSERT_EQ(x, std::round(x));
  ASSERT_GT(x, 700000);
  ASSERT_LT(x, 700400);
  EXPECT_EQ(Edit("Ch1DataEdit")->text(), QString::number(frames[std::size_t(x)][0]));
  EXPECT_EQ(Edit("Ch2DataEdit")->text(), QString::number(frames[std::size_t(x)][1]));

  // The statistics of the view: every frame in it; over the whole, the summary's min and max.
  UnitSettings units = form.unitSettings();
  units.statisticsShown = true;
  form.ApplyUnitSettings(units);
  auto* table = form.findChild<QTableWidget*>(QStringLiteral("StatisticsTable"));
  ASSERT_NE(table, nullptr);
  form.UpdateStatistics();
  std::int16_t lo = 32767, hi = -32768;
  double sum = 0;
  for (std::size_t k = 700000; k <= 700400; ++k) {
    lo = std::min(lo, frames[k][0]);
    hi = std::max(hi, frames[k][0]);
    sum += frames[k][0];
  }
  EXPECT_EQ(table->item(0, 6)->text(), "401");
  EXPECT_EQ(table->item(0, 0)->text().toDouble(), lo);
  EXPECT_EQ(table->item(0, 1)->text().toDouble(), hi);
  EXPECT_NEAR(table->item(0, 3)->text().toDouble(), sum / 401, 0.01);
  Chart()->GetXAxis().ZoomToFit();
  form.UpdateStatistics();
  EXPECT_EQ(table->item(0, 6)->text(), QString::number(shown));
  lo = 32767;
  for (std::size_t k = 0; k < shown; ++k) lo = std::min(lo, frames[k][0]);
  EXPECT_EQ(table->item(0, 0)->text().toDouble(), lo);
  EXPECT_TRUE(table->item(0, 3)->text().isEmpty());

  // Saving the whole does not fit a capture file: the view is taken, once it fits.
  Chart()->GetXAxis().SetMin(0);
  Chart()->GetXAxis().SetSpan(1600000);
  messages_.clear();
  dialogs_.asked.clear();
  form.ToolButton_SaveClick();
  EXPECT_TRUE(dialogs_.asked.empty());
  ASSERT_EQ(messages_.texts().size(), 1);
  EXPECT_TRUE(messages_.texts()[0].contains("1,500,000")) << messages_.texts()[0].toStdString();
  messages_.clear();
  Chart()->GetXAxis().SetMin(1000);
  Chart()->GetXAxis().SetSpan(5000);
  dialogs_.answers = {Path("part.dat")};
  form.ToolButton_SaveClick();
  form.WaitForSavedFiles();
  CaptureFileReader saved;
  ASSERT_EQ(saved.Open(Path("part.dat")), CaptureError::kNone) << saved.reason().toStdString();
  ASSERT_EQ(saved.count(), 5001u);  // X 1000 to 6000, both ends in
  EXPECT_EQ(TitleFromSlot(saved.headers()[0].title), "pressure");
  for (int c = 0; c < 4; ++c) {
    std::vector<std::int16_t> got(5001);
    ASSERT_TRUE(saved.ReadSamples(c, 0, got.data(), 5001));
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], frames[1000 + i][c]) << c << " " << i;
  }

  // The analysis export of the same view: n, then each channel's n samples, byte for byte.
  dialogs_.answers = {Path("part.mdt")};
  form.SaveforMatlabAna1Click();
  form.WaitForSavedFiles();
  QByteArray mdt(4, 0);
  qToLittleEndian<std::int32_t>(5001, mdt.data());
  for (int c = 0; c < 4; ++c)
    for (std::size_t i = 0; i < 5001; ++i) {
      char le[2];
      qToLittleEndian<std::int16_t>(frames[1000 + i][c], le);
      mdt.append(le, 2);
    }
  EXPECT_TRUE(FileBytes(Path("part.mdt")) == mdt);
  // The visible range as CSV: the frames of X 1000 to 6000 with their X.
  dialogs_.answers = {Path("part.csv")};
  form.ExportVisibleCsvClick();
  const QList<QByteArray> rows = FileBytes(Path("part.csv")).trimmed().split('\n');
  ASSERT_EQ(rows.size(), 1 + 5001);
  EXPECT_EQ(rows[1], "1000," + QByteArray::number(frames[1000][0]) + "," + QByteArray::number(frames[1000][1]));
  EXPECT_TRUE(rows.back().startsWith("6000,"));
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();

  // RUN shows the store again.
  Device(5);
  form.RunClick();
  EXPECT_EQ(&Chart()->shown(), &form.store());
  EXPECT_EQ(form.fileCommands().OpenedRecording(), nullptr);
  form.StopClick();
}

// A first opening builds the summary off the window thread: after a moment a dialog shows how
// far it got, and a click on its Cancel ends the opening with the chart, the caption and the
// status as they were and no summary anywhere (beside the recording or in the cache folder).
// Opening it again afterwards works and keeps its summary.
TEST_F(MainFormTest, FirstOpenOfARecordingShowsProgressAndCancelLeavesNothing) {
  QTemporaryDir cache;
  ASSERT_TRUE(cache.isValid());
  qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
  TForm1& form = MakeForm();
  const QString path = Path("long.tvr");
  ASSERT_TRUE(testing_support::WriteRecording(path, testing_support::NoisyFrames(200000, 7)));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QString caption = form.windowTitle();
  const QString status = form.StatusHintText();
  // The pass is held from half-way until the user cancels: a recording long enough to take a
  // while, on a disk slow enough.
  form.fileCommands().FollowOpening([](const TaskProgress& p) {
    for (int i = 0; i < 5000 && p.permille.load() >= 500 && !p.cancelled.load(); ++i) QThread::msleep(1);
  });
  int shownAt = -1;
  bool answered = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* dialog = form.findChild<QProgressDialog*>(QStringLiteral("RecordingProgress"));
    if (!dialog || !dialog->isVisible() || answered) return;
    answered = true;
    shownAt = dialog->value();
    EXPECT_EQ(dialog->labelText(), "Building the recording's summary...");
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  user.start(20);
  dialogs_.answers = {path};
  MenuEntry("&File", "Open Recording...")->trigger();
  user.stop();
  EXPECT_TRUE(answered);
  EXPECT_GE(shownAt, 500);
  EXPECT_EQ(form.fileCommands().OpenedRecording(), nullptr);
  EXPECT_EQ(&Chart()->shown(), &form.store());
  EXPECT_EQ(form.windowTitle(), caption);
  EXPECT_EQ(form.StatusHintText(), status);
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"long.tvr"});
  QStringList cached;
  for (QDirIterator it(cache.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
    cached << it.next();
  EXPECT_TRUE(cached.isEmpty()) << cached.join(" ").toStdString();

  form.fileCommands().FollowOpening({});
  dialogs_.answers = {path};
  MenuEntry("&File", "Open Recording...")->trigger();
  ASSERT_NE(form.fileCommands().OpenedRecording(), nullptr);
  EXPECT_EQ(form.fileCommands().OpenedRecording()->FrameCount(), 200000u);
  EXPECT_EQ(&Chart()->shown(), form.fileCommands().OpenedRecording());
  EXPECT_EQ(form.windowTitle(), "Trelvik--" + path);
  EXPECT_TRUE(QFile::exists(RecordingView::SummaryPathBeside(path)));
  qunsetenv("XDG_CACHE_HOME");
}

// A recording made in other units than trelvik.ini's now is shown in its own (period, scaling,
// unit), says so, and leaves trelvik.ini as it is; leaving it for a capture brings today's back.
// One made in today's units opens without a word.
TEST_F(MainFormTest, RecordingOpensInItsOwnUnitsAndLeavingItBringsTodaysBack) {
  TForm1& form = MakeForm();
  UnitSettings today;
  today.samplePeriodUs = 1000;
  today.scaling[0].form = plot::ChannelScaling::Form::kGainOffset;
  today.scaling[0].gain = 2;
  today.scaling[0].unit = "V";
  form.ApplyUnitSettings(today);
  const QMap<QString, QVariant> ini = IniSettingsButRecent();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // Made at 250 µs, CH1 in mA (0.5 a count, -1 at 0), CH2 unsigned UQ8.8 amperes.
  RecordingHeader made;
  made.periodSeconds = 250e-6;
  made.scales[0] = {0.5, -1};
  std::memcpy(made.units[0].data(), "mA", 2);
  made.unsignedChannels = 1u << 1;
  made.scales[1] = {1.0 / 256, 0};
  std::memcpy(made.units[1].data(), "A", 1);
  const std::vector<SampleFrame> frames(20000, SampleFrame{100, -2, 0, 0});
  ASSERT_TRUE(testing_support::WriteRecording(Path("then.tvr"), frames, {}, made));
  dialogs_.answers = {Path("then.tvr")};
  MenuEntry("&File", "Open Recording...")->trigger();
  ASSERT_NE(form.fileCommands().OpenedRecording(), nullptr);
  EXPECT_TRUE(form.StatusHintText().contains(kRecordedUnitsNote)) << form.StatusHintText().toStdString();
  plot::ChannelScaling mA, amperes;
  mA.form = amperes.form = plot::ChannelScaling::Form::kGainOffset;
  mA.gain = 0.5;
  mA.offset = -1;
  mA.unit = "mA";
  amperes.isUnsigned = true;
  amperes.form = plot::ChannelScaling::Form::kFixedPoint;
  amperes.fractionBits = 8;
  amperes.unit = "A";
  EXPECT_EQ(form.unitSettings().samplePeriodUs, 250);
  EXPECT_EQ(form.unitSettings().scaling[0], mA);
  EXPECT_EQ(form.unitSettings().scaling[1], amperes);
  // The readouts under the mouse, and a measured interval of 100 samples in its time.
  Chart()->GetXAxis().SetMin(1000);
  Chart()->GetXAxis().SetSpan(400);
  QTest::mouseMove(Chart(), PixelOfX(Chart(), 1200));
  EXPECT_EQ(Edit("Ch1DataEdit")->text(), "49.0 mA");
  EXPECT_EQ(Edit("Ch2DataEdit")->text(), amperes.Text(65534.0 / 256));
  QTest::mouseClick(form.findChild<QToolButton*>(QStringLiteral("ToolButton_Cursor")), Qt::LeftButton);
  QTest::mouseDClick(Chart(), Qt::LeftButton, Qt::NoModifier, PixelOfX(Chart(), 1100));
  QTest::mouseDClick(Chart(), Qt::LeftButton, Qt::NoModifier, PixelOfX(Chart(), 1200));
  const int interval = Edit("TimeIntervalEdit")->text().toInt();
  EXPECT_NEAR(interval, 100, 1);
  EXPECT_EQ(Find<QLabel>("TimeIntervalTime")->text(), "= " + QString::fromStdString(plot::FormatSeconds(interval * 250e-6)));
  EXPECT_TRUE(IniSettingsButRecent() == ini);

  // Leaving it: a capture opened is read in today's units.
  Capture small;
  for (auto& s : small.samples) s = {100, 100, 100};
  ASSERT_TRUE(WriteCaptureFile(Path("small.dat"), small).ok);
  dialogs_.answers = {Path("small.dat")};
  QTest::mouseClick(form.findChild<QToolButton*>("ToolButton_Open"), Qt::LeftButton);
  EXPECT_EQ(form.fileCommands().OpenedRecording(), nullptr);
  EXPECT_EQ(form.unitSettings(), today);
  Chart()->GetXAxis().SetMin(0);
  Chart()->GetXAxis().SetSpan(2);
  QTest::mouseMove(Chart(), PixelOfX(Chart(), 1));
  EXPECT_EQ(Edit("Ch1DataEdit")->text(), "200 V");
  EXPECT_TRUE(IniSettingsButRecent() == ini);

  // Made in today's units: nothing to say.
  RecordingHeader same;
  same.periodSeconds = today.SecondsPerSample();
  same.scales[0] = {2, 0};
  std::memcpy(same.units[0].data(), "V", 1);
  ASSERT_TRUE(testing_support::WriteRecording(Path("now.tvr"), frames, {}, same));
  dialogs_.answers = {Path("now.tvr")};
  MenuEntry("&File", "Open Recording...")->trigger();
  ASSERT_NE(form.fileCommands().OpenedRecording(), nullptr);
  EXPECT_FALSE(form.StatusHintText().contains(kRecordedUnitsNote)) << form.StatusHintText().toStdString();
  EXPECT_EQ(form.unitSettings(), today);
}
