// Saves a picture of Trelvik's main window in the middle of a run, for the documentation. It
// starts the real windows as Trelvik does, presses RUN, waits, grabs the window and quits;
// scripts/screenshot provides the simulated MPU on COM1 and the channel set-up.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/Startup.h"
#include "platform/Messages.h"
#include "platform/gui/Icons.h"
#include "window/gui/ChartNavigator.h"
#include "window/gui/MainForm.h"

namespace {

// No one is there to close a message box: print it and fail instead.
class PrintingSink : public MessageSink {
 public:
  void Show(const UserMessage& m) override {
    std::fprintf(stderr, "message: %s %s\n", qPrintable(m.text), qPrintable(m.detail));
    failed = true;
    QApplication::exit(1);
  }
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [RUN-MILLISECONDS [--as-set]]\n", argv[0]);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  const int runMs = argc > 2 ? std::atoi(argv[2]) : 3000;
  // The view as trelvik.ini's settings leave it (a triggered capture held), not narrowed.
  const bool asSet = argc > 3 && QString::fromLocal8Bit(argv[3]) == QLatin1String("--as-set");
  QApplication::setApplicationName(QStringLiteral("Trelvik"));
  QApplication::setWindowIcon(TrelvikIcon(QStringLiteral("trelvik")));
  PrintingSink sink;
  SetMessageSink(&sink);

  CreateWindows();
  Form1->show();
  // The headless screen is 800 x 600, which the window fits itself to: the picture shows the
  // size a desktop opens it at.
  Form1->resize(1024, 623);
  bool saved = false;
  QTimer::singleShot(300, [] { Form1->RunClick(); });
  // Narrow the X span to the newest few thousand samples so the traces show their shape.
  if (!asSet) {
    QTimer::singleShot(300 + runMs / 2, [] {
      for (int i = 0; i < 4; ++i) Form1->navigator()->ToolButton_ZoomInXClick();
      Form1->navigator()->ToolButton_ResumeClick();
    });
  }
  QTimer::singleShot(300 + runMs, [&] {
    saved = Form1->grab().save(output);
    Form1->StopClick();
    Form1->close();
  });
  const int rc = app.exec();
  DestroyWindows();
  SetMessageSink(nullptr);
  if (!saved) std::fprintf(stderr, "could not save %s\n", qPrintable(output));
  return rc == 0 && saved && !sink.failed ? 0 : 1;
}
