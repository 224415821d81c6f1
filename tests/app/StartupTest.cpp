#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/About.h"
#include "app/ProtocolHelp.h"
#include "app/Startup.h"
#include "assistant/gui/DEdaAssistant.h"
#include "settings/SerialSetup.h"
#include "settings/gui/CommSet.h"
#include "files/CaptureFile.h"
#include "support/MessageRecorder.h"
#include "support/RecordingFiles.h"
#include "window/gui/MainForm.h"

namespace {

// Records which of the watched windows receives its first event first: each window gets
// events (its children being added) while it is being built, so this is the creation order.
class FirstEventOrder : public QObject {
 public:
  FirstEventOrder() { qApp->installEventFilter(this); }
  ~FirstEventOrder() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent*) override {
    if (!seen_.contains(watched)) seen_ << watched;
    return false;
  }
  QList<QObject*> OrderOf(const QList<QObject*>& windows) const {
    QList<QObject*> out;
    for (QObject* o : seen_)
      if (windows.contains(o)) out << o;
    return out;
  }

 private:
  QList<QObject*> seen_;
};

}  // namespace

TEST(Startup, CreatesWindowsInOrderAndWiresTheMenus) {
  MessageRecorder messages;
  QList<QObject*> order;
  {
    FirstEventOrder recorder;
    CreateWindows();
    order = recorder.OrderOf({Form1, CommForm, AboutBox, ProtocolForm, DEdaAssistantForm});
  }
  ASSERT_NE(Form1, nullptr);
  ASSERT_NE(CommForm, nullptr);
  ASSERT_NE(AboutBox, nullptr);
  ASSERT_NE(ProtocolForm, nullptr);
  ASSERT_NE(DEdaAssistantForm, nullptr);
  EXPECT_EQ(order, (QList<QObject*>{Form1, CommForm, AboutBox, ProtocolForm, DEdaAssistantForm}));
  EXPECT_FALSE(Form1->isVisible());
  EXPECT_FALSE(DEdaAssistantForm->isVisible());

  // Both status bars describe the settings the main window loaded.
  ASSERT_FALSE(Form1->serialSetup().statusText.isEmpty());
  EXPECT_EQ(Form1->serialSetup().statusText, BuildCommStatusText(Form1->serialSetup().settings));
  auto* panel1 = Form1->findChild<QLabel*>(QStringLiteral("StatusPanel1"));
  ASSERT_NE(panel1, nullptr);
  EXPECT_EQ(panel1->text(), Form1->serialSetup().statusText);
  EXPECT_EQ(DEdaAssistantForm->StatusPanel0->text(), Form1->serialSetup().statusText);

  // Help > About and Help > Communication Protocol open our two boxes modally.
  bool aboutShown = false;
  QTimer::singleShot(0, [&] {
    aboutShown = AboutBox->isVisible() && QApplication::activeModalWidget() == AboutBox;
    AboutBox->accept();
  });
  Form1->About1Click();
  EXPECT_TRUE(aboutShown);
  bool protocolShown = false;
  QTimer::singleShot(0, [&] {
    protocolShown = ProtocolForm->isVisible();
    ProtocolForm->reject();
  });
  Form1->CommunicationProcole1Click();
  EXPECT_TRUE(protocolShown);

  // Tools > Calc reaches the desktop tool launcher: with nothing on PATH it says so.
  QTemporaryDir empty;
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", empty.path().toLocal8Bit());
  Form1->Calc1Click();
  qputenv("PATH", oldPath);
  ASSERT_EQ(messages.texts().size(), 1);
  EXPECT_TRUE(messages.texts()[0].startsWith("No calculator found."));

  // Only the main window keeps the program alive.
  EXPECT_TRUE(Form1->testAttribute(Qt::WA_QuitOnClose));
  EXPECT_FALSE(DEdaAssistantForm->testAttribute(Qt::WA_QuitOnClose));

  DestroyWindows();
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(CommForm, nullptr);
  EXPECT_EQ(AboutBox, nullptr);
  EXPECT_EQ(ProtocolForm, nullptr);
  EXPECT_EQ(DEdaAssistantForm, nullptr);
}

// The hidden windows finish their set-up once the main window is on screen, or on being shown
// if that comes first: whole whenever the user sees them, and the never-shown assistant's
// receive area wraps (and so trims) at its real width.
TEST(Startup, HiddenWindowsAreWholeWhenShownAndOnceTheMainWindowIsOnScreen) {
  MessageRecorder messages;
  CreateWindows();
  bool aboutWhole = false;
  QTimer::singleShot(0, [&] {
    aboutWhole = AboutBox->findChild<QPushButton*>(QStringLiteral("OKButton")) != nullptr &&
                 AboutBox->findChild<QLabel*>(QStringLiteral("ProductName")) != nullptr;
    AboutBox->accept();
  });
  Form1->About1Click();  // before the main window was ever painted
  EXPECT_TRUE(aboutWhole);

  Form1->show();
  QElapsedTimer waited;
  waited.start();
  while (CommForm->findChild<QPushButton*>(QStringLiteral("Button1")) == nullptr && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_NE(CommForm->findChild<QPushButton*>(QStringLiteral("Button1")), nullptr);
  ASSERT_NE(ProtocolForm->Memo1, nullptr);
  EXPECT_FALSE(ProtocolForm->Memo1->toPlainText().isEmpty());
  EXPECT_FALSE(DEdaAssistantForm->isVisible());
  EXPECT_GT(DEdaAssistantForm->Memo2->viewport()->width(), 300);
  DestroyWindows();
}

// Asked from a shell, the program answers there and opens no window (which, headless, would
// leave it running until the test's time-out).
TEST(Startup, HelpAndVersionAreAnsweredOnTheCommandLine) {
  struct Case {
    const char* arg;
    const char* startsWith;
  };
  for (const Case& c : {Case{"--help", "Usage: trelvik "}, Case{"-h", "Usage: trelvik "}, Case{"--version", "trelvik "}}) {
    SCOPED_TRACE(c.arg);
    QProcess app;
    app.start(QStringLiteral(TRELVIK_APP_PATH), {QString::fromLatin1(c.arg)});
    const bool ended = app.waitForFinished(10000);
    if (!ended) app.kill();
    ASSERT_TRUE(ended) << "the window was started";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(app.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QLatin1String(c.startsWith))) << out.toStdString();
    if (c.arg[1] != '-' || c.arg[2] == 'h') {
      EXPECT_TRUE(out.contains("--version")) << out.toStdString();
    }
  }
}

// `trelvik FILE`: a capture or a recording named on the command line opens in the main window
// as Open and Open Recording open it; options around it are passed over; a missing file is said.
TEST(Startup, AFileNamedOnTheCommandLineOpens) {
  MessageRecorder messages;
  QTemporaryDir dir;
  Capture capture;
  for (auto& s : capture.samples) s = {5, 6, 7};
  const QString dat = dir.filePath("cap.dat"), tvr = dir.filePath("rec.tvr");
  ASSERT_TRUE(WriteCaptureFile(dat, capture).ok);
  ASSERT_TRUE(testing_support::WriteRecording(tvr, std::vector<SampleFrame>(5000, SampleFrame{1, 2, 3, 4})));
  CreateWindows();
  Form1->show();

  OpenNamedFile(*Form1, {"trelvik", "--some-option", dat});
  EXPECT_TRUE(Form1->windowTitle().endsWith(QFileInfo(dat).absoluteFilePath())) << Form1->windowTitle().toStdString();
  EXPECT_EQ(Form1->fileCommands().OpenedRecording(), nullptr);

  OpenNamedFile(*Form1, {"trelvik", tvr});
  ASSERT_NE(Form1->fileCommands().OpenedRecording(), nullptr);
  EXPECT_TRUE(Form1->windowTitle().endsWith(QFileInfo(tvr).absoluteFilePath()));

  const QString title = Form1->windowTitle();
  OpenNamedFile(*Form1, {"trelvik", dir.filePath("gone.dat")});
  EXPECT_EQ(messages.texts().size(), 1) << messages.texts().join('|').toStdString();
  EXPECT_EQ(Form1->windowTitle(), title);
  OpenNamedFile(*Form1, {"trelvik"});  // nothing named: nothing happens
  EXPECT_EQ(messages.texts().size(), 1);
  DestroyWindows();
}
