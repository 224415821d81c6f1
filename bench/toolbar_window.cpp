// A floor for the start-up figure: the least a scope's main window shows, made of plain Qt
// widgets (a toolbar of six text buttons, four labelled address fields, a status line, an
// empty area), ending at its first paint like the other probes. What it costs over
// bare_window is what any window with text and controls pays before Trelvik's own work.
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "EndAtFirstPaint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.resize(1024, 623);
  QToolBar* tools = w.addToolBar(QStringLiteral("tools"));
  for (const char* t : {"Open", "Save", "RUN", "STOP", "Settings", "Help"}) tools->addAction(QString::fromLatin1(t));
  auto* central = new QWidget;
  auto* column = new QVBoxLayout(central);
  auto* addresses = new QGroupBox(QStringLiteral("Addresses"));
  auto* row = new QHBoxLayout(addresses);
  for (int i = 1; i <= 4; ++i) {
    row->addWidget(new QLabel(QStringLiteral("CH%1").arg(i)));
    row->addWidget(new QLineEdit(QStringLiteral("0x20000000")));
  }
  column->addWidget(addresses);
  column->addWidget(new QWidget, 1);
  w.setCentralWidget(central);
  w.statusBar()->showMessage(QStringLiteral("Ready"));
  EndAtFirstPaint end(&w);
  app.installEventFilter(&end);
  w.show();
  return QApplication::exec();
}
