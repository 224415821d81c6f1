// The start-up baseline: a bare Qt program that shows one empty window and ends at its first
// paint (startup_bench times it from outside).
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

namespace {
class EndAtFirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    // Ends once the paint in progress is done; nothing torn down, like the program it is compared with.
    if (e->type() == QEvent::Paint && !done_) {
      done_ = true;
      QTimer::singleShot(0, [] { std::_Exit(0); });
    }
    return false;
  }

 private:
  bool done_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.resize(1024, 700);
  EndAtFirstPaint end;
  w.installEventFilter(&end);
  w.show();
  return QApplication::exec();
}
