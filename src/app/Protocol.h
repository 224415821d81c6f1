#pragma once
// The read-only window that documents the wire protocol and example MPU firmware for the
// firmware author.
#include <QDialog>
#include <QString>

class QPlainTextEdit;

// The fixed text the window shows, one line per '\n' (no trailing newline).
const QString& ProtocolText();

class TProtocolForm : public QDialog {
  Q_OBJECT
 public:
  // kLater leaves the text box to BuildControls: start-up builds it once the main window is on
  // screen, and showing the window builds it first if that has not happened yet.
  enum class Controls { kNow, kLater };
  explicit TProtocolForm(QWidget* parent = nullptr, Controls controls = Controls::kNow);

  // Builds the controls unless they are built; idempotent.
  void BuildControls();
  void setVisible(bool visible) override;

  QPlainTextEdit* Memo1 = nullptr;
};

extern TProtocolForm* ProtocolForm;
