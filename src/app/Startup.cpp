#include "app/Startup.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <exception>
#include <functional>
#include <utility>

#include "app/About.h"
#include "app/ExternalTools.h"
#include "app/ProtocolHelp.h"
#include "assistant/gui/DEdaAssistant.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Icons.h"
#include "serial/SerialPort.h"
#include "settings/gui/CommSet.h"
#include "window/gui/MainForm.h"

namespace {

void ShowEscapedException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowMessage(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    // Anything else becomes an exception without a message, shown the same way.
    ShowMessage(QString());
  }
}

// An exception escaping an event handler is shown and the program goes on, instead of Qt
// terminating it.
class TrelvikApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      ShowEscapedException();
      return false;
    }
  }
};

// Runs `work` once, just after the first paint of `window`.
class AfterFirstPaint : public QObject {
 public:
  AfterFirstPaint(QWidget* window, std::function<void()> work) : QObject(window), work_(std::move(work)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched == parent()) {
      watched->removeEventFilter(this);
      // Queued: the paint in progress reaches the screen first.
      QTimer::singleShot(0, this, [this] {
        work_();
        deleteLater();
      });
    }
    return false;
  }

 private:
  std::function<void()> work_;
};

}  // namespace

namespace {
// What the windows share: the one serial port and its settings. Made before the windows, which
// are given them, and gone after them.
struct Shared {
  SerialPort port;
  SerialSetup serial;
};
Shared* gShared = nullptr;
}  // namespace

void CreateWindows() {
  if (!gShared) gShared = new Shared;
  Form1 = new TForm1(gShared->port, gShared->serial);
  // The hidden dialogs' controls wait until the main window is on screen (below).
  CommForm = new TCommForm(gShared->port, gShared->serial, Form1, TCommForm::Controls::kLater);
  Form1->ShowCommStatus();
  AboutBox = new TAboutBox(nullptr, TAboutBox::Controls::kLater);
  ProtocolForm = new TProtocolForm(nullptr, TProtocolForm::Controls::kLater);
  DEdaAssistantForm = new TSComAssistantForm(gShared->port, gShared->serial, CommForm);

  // Only the main window's closing ends the program, even while the assistant is open.
  for (QWidget* w : {static_cast<QWidget*>(CommForm), static_cast<QWidget*>(AboutBox),
                     static_cast<QWidget*>(ProtocolForm), static_cast<QWidget*>(DEdaAssistantForm)})
    w->setAttribute(Qt::WA_QuitOnClose, false);

  Form1->SetAuxiliaryWindows(CommForm, AboutBox, ProtocolForm, DEdaAssistantForm);
  Form1->SetDesktopToolLauncher([](bool calculator) {
    RunDesktopTool(calculator ? DesktopTool::kCalculator : DesktopTool::kTextEditor, Form1);
  });
  // What the hidden windows still need is done once the main window is on screen, in their
  // order; showing one of them first does its part then.
  new AfterFirstPaint(Form1, [] {
    if (CommForm) CommForm->BuildControls();
    if (AboutBox) AboutBox->BuildControls();
    if (ProtocolForm) ProtocolForm->BuildControls();
    if (DEdaAssistantForm) DEdaAssistantForm->CompleteSetup();
  });
}

void DestroyWindows() {
  // The assistant goes first: its destructor stops its timers before its controls go.
  delete DEdaAssistantForm;
  DEdaAssistantForm = nullptr;
  delete ProtocolForm;
  ProtocolForm = nullptr;
  delete AboutBox;
  AboutBox = nullptr;
  delete CommForm;
  CommForm = nullptr;
  delete Form1;
  Form1 = nullptr;
  delete gShared;  // closes the port, its reader joined
  gShared = nullptr;
}

void OpenNamedFile(TForm1& form, const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].startsWith(u'-')) continue;
    form.OpenFile(arguments[i]);
    return;
  }
}

int RunTrelvik(int argc, char** argv) {
  KeepLogLines();  // for Help > "Show Log", from the first line on
  TrelvikApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Trelvik"));
  QApplication::setWindowIcon(TrelvikIcon(QStringLiteral("trelvik")));
  QtMessageSink messages;
  SetMessageSink(&messages);

  int result = 0;
  try {
    CreateWindows();
    Form1->show();
    // Once the window is up, as if opened from it: a failure is said over the window.
    QTimer::singleShot(0, Form1, [] { OpenNamedFile(*Form1, QCoreApplication::arguments()); });
    result = QApplication::exec();
  } catch (...) {
    ShowEscapedException();
    result = 1;
  }
  DestroyWindows();
  SetMessageSink(nullptr);
  return result;
}
