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
  explicit TProtocolForm(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1 = nullptr;
};

extern TProtocolForm* ProtocolForm;
