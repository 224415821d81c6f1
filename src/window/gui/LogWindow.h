#pragma once
// Help > "Show Log": the last lines of the program's diagnostic log, to read or to save and
// attach to a bug report.
#include <QDialog>

class QPlainTextEdit;

class LogWindow : public QDialog {
 public:
  explicit LogWindow(QWidget* parent);
  // The lines as they are now (the window shows what was kept when it was last shown).
  void Refresh();
  // "Save...": the lines to a text file of the user's choosing; false when not written (the
  // reason said).
  bool SaveClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPlainTextEdit* text_;
};
