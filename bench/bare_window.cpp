// The start-up baseline: a bare Qt program that shows one empty window and ends at its first
// paint (startup_bench times it from outside).
#include <QApplication>
#include <QWidget>

#include "EndAtFirstPaint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.resize(1024, 700);
  EndAtFirstPaint end(&w);
  w.installEventFilter(&end);
  w.show();
  return QApplication::exec();
}
