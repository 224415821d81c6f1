#pragma once
// What the benchmarks of whole windows share: an event loop run for a while, and a message sink
// that prints (no one is there to close a box).
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

#include "platform/Messages.h"

namespace bench {

inline void RunEventLoop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

class PrintingSink : public MessageSink {
 public:
  void Show(const UserMessage& m) override {
    std::fprintf(stderr, "message: %s %s\n", qPrintable(m.text), qPrintable(m.detail));
    ++shown;
  }
  int shown = 0;
};

}  // namespace bench
