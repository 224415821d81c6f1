#include "app/Startup.h"

#include <QApplication>
#include <QWidget>

int RunTrelvik(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle(QStringLiteral("Trelvik"));
  w.show();
  return app.exec();
}
