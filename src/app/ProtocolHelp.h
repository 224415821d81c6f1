#pragma once
// The read-only window that documents the wire protocol and example MPU firmware for the
// firmware author.
#include "platform/gui/DeferredDialog.h"
#include <QString>

class QPlainTextEdit;

// The fixed text the window shows, one line per '\n' (no trailing newline).
const QString& ProtocolText();

class TProtocolForm : public DeferredDialog {
  Q_OBJECT
 public:
  explicit TProtocolForm(QWidget* parent = nullptr, Controls controls = Controls::kNow);

  QPlainTextEdit* Memo1 = nullptr;

 protected:
  void CreateControls() override;
};

extern TProtocolForm* ProtocolForm;
