#pragma once
// Shared by the reliability scenarios: waiting on the window thread, recording file dialogs,
// the process's open descriptors and CPU time.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <deque>
#include <functional>
#include <sys/resource.h>
#include <vector>

#include "platform/gui/Dialogs.h"

namespace reliability {

// Runs the window thread's events until `done` holds; false after a generous timeout.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// Keeps the window thread serving events for `ms` milliseconds.
inline void Pump(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

class RecordingDialogs : public FileDialogs {
 public:
  RecordingDialogs() { SetDialogs(this); }
  ~RecordingDialogs() override { SetDialogs(nullptr); }
  QString GetOpenFileName(QWidget*, const FileDialogOptions&) override { return Next(); }
  QString GetSaveFileName(QWidget*, const FileDialogOptions&) override { return Next(); }
  bool GetFont(QWidget*, QFont&) override { return false; }
  std::deque<QString> answers;  // empty: cancelled

 private:
  QString Next() {
    if (answers.empty()) return {};
    QString a = answers.front();
    answers.pop_front();
    return a;
  }
};

inline int OpenDescriptors() {
  return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// User plus system CPU time of the whole process, in seconds.
inline double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace reliability
