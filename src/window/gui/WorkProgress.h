#pragma once
// Waiting on the window thread for work on another: the window goes on painting and answering
// meanwhile, but takes no input, so that no command starts halfway through another. Work that
// outlasts a moment gets a window-modal dialog with its progress and a Cancel button.
#include <QString>

#include "files/TaskProgress.h"

class QWidget;

// Returns once state.done; the dialog's Cancel (or Escape) sets state.cancelled.
void WaitWithProgress(QWidget* parent, const QString& text, const QString& objectName, TaskProgress& state);
