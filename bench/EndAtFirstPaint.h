#pragma once
// Ends the process once the first paint of `window` (or of a widget in it) is done: the start-up
// probes are timed from outside up to that moment. Nothing is torn down, on both sides alike.
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

class EndAtFirstPaint : public QObject {
 public:
  explicit EndAtFirstPaint(const QWidget* window) : window_(window) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && !done_ && o->isWidgetType() && static_cast<QWidget*>(o)->window() == window_) {
      done_ = true;
      QTimer::singleShot(0, [] { std::_Exit(0); });
    }
    return false;
  }

 private:
  const QWidget* window_;
  bool done_ = false;
};
