#pragma once
// A dialog created hidden at start-up whose controls may wait until the main window is on screen:
// BuildControls makes them once, at the latest when the dialog is first shown.
#include <QDialog>

class DeferredDialog : public QDialog {
 public:
  // kNow builds the controls in the constructor; kLater leaves them to BuildControls.
  enum class Controls { kNow, kLater };

  using QDialog::QDialog;

  // Builds the controls unless they are built.
  void BuildControls() {
    if (built_) return;
    built_ = true;
    CreateControls();
  }
  void setVisible(bool visible) override {
    if (visible) BuildControls();
    QDialog::setVisible(visible);
  }

 protected:
  virtual void CreateControls() = 0;

 private:
  bool built_ = false;
};
