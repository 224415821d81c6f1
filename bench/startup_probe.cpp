// Trelvik's start-up as main() does it (application, icon, message boxes, the five windows with
// the 4 x 50,000 lead-in, the main window shown), ending at the first paint of the main window
// so that startup_bench can time it and read its peak memory from outside.
//   startup_probe                 start-up alone
//   startup_probe --open FILE     and the capture FILE opened through the Open handler first
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EndAtFirstPaint.h"
#include "app/Startup.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Icons.h"
#include "plot/gui/ScopeChart.h"
#include "window/gui/MainForm.h"

namespace {

class PrintingSink : public MessageSink {
 public:
  void Show(const UserMessage& m) override {
    std::fprintf(stderr, "message: %s %s\n", qPrintable(m.text), qPrintable(m.detail));
  }
};

class FixedDialogs : public FileDialogs {
 public:
  QString GetOpenFileName(QWidget*, const FileDialogOptions&) override { return path; }
  QString GetSaveFileName(QWidget*, const FileDialogOptions&) override { return {}; }
  bool GetFont(QWidget*, QFont&) override { return false; }
  QString path;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Trelvik"));
  QApplication::setWindowIcon(TrelvikIcon(QStringLiteral("trelvik")));
  PrintingSink sink;
  SetMessageSink(&sink);
  CreateWindows();
  if (argc > 2 && std::strcmp(argv[1], "--open") == 0) {
    FixedDialogs dialogs;
    dialogs.path = QString::fromLocal8Bit(argv[2]);
    SetDialogs(&dialogs);
    Form1->ToolButton_OpenClick();
    SetDialogs(nullptr);
    if (Form1->store().Count(3) == 0) return 3;
  }
  EndAtFirstPaint end(Form1);
  app.installEventFilter(&end);
  Form1->show();
  return QApplication::exec();
}
