#include "platform/gui/ScreenFit.h"

#include <QMargins>
#include <QRect>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>
#include <algorithm>

void FitToScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  // Maximised or full screen, the window system already holds it to the screen.
  if (!screen || window.isMaximized() || window.isFullScreen()) return;
  const QRect available = screen->availableGeometry();
  // The frame is the window system's, known once the window exists; before that none is counted.
  const QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
  const QSize room = available.size().shrunkBy(frame);
  const QSize size = window.size().boundedTo(room).expandedTo(window.minimumSize());
  if (size != window.size()) window.resize(size);
  QRect outer(window.pos(), size.grownBy(frame));  // pos() is the frame's corner
  if (outer.right() > available.right()) outer.moveRight(available.right());
  if (outer.bottom() > available.bottom()) outer.moveBottom(available.bottom());
  if (outer.left() < available.left()) outer.moveLeft(available.left());
  if (outer.top() < available.top()) outer.moveTop(available.top());
  if (outer.topLeft() != window.pos()) window.move(outer.topLeft());
}

namespace {

class SideScroll : public QScrollArea {
 public:
  SideScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWidget(content);
  }
  QSize sizeHint() const override { return {widget()->sizeHint().width(), Height(width())}; }
  QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), Height(width())}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // The scroll bar comes or goes with the width: the height follows.
    if (Height(event->size().width()) != Height(event->oldSize().width())) updateGeometry();
  }

 private:
  int Height(int width) const {
    const bool scrolls = width < widget()->minimumSizeHint().width();
    const int content = std::max(widget()->minimumSizeHint().height(), widget()->minimumHeight());
    return content + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0);
  }
};

}  // namespace

QScrollArea* SideScrolling(QWidget* content, QWidget* parent) { return new SideScroll(content, parent); }
