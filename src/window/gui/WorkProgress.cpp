#include "window/gui/WorkProgress.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

void WaitWithProgress(QWidget* parent, const QString& text, const QString& objectName, TaskProgress& state) {
  QProgressDialog progress(text, QStringLiteral("Cancel"), 0, 1000, parent);
  progress.setObjectName(objectName);
  progress.setWindowModality(Qt::WindowModal);
  // A short piece of work (a recording whose summary is kept) ends before anything is shown.
  progress.setMinimumDuration(300);
  progress.setValue(0);  // from now: shown at 300 ms even when the share does not move
  progress.setAutoReset(false);  // full is not finished: the work says when it is
  QObject::connect(&progress, &QProgressDialog::canceled, [&state] { state.cancelled.store(true); });
  // The loop wakes at least this often to look at the work; events wake it sooner.
  QTimer tick;
  tick.start(10);
  QEventLoop loop;
  while (!state.done.load()) {
    if (!progress.wasCanceled()) progress.setValue(state.permille.load(std::memory_order_relaxed));
    // Until the dialog shows, input waits: the window answers paints and timers only.
    const QEventLoop::ProcessEventsFlags flags =
        progress.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    loop.processEvents(flags | QEventLoop::WaitForMoreEvents);
  }
  progress.reset();
}
