#pragma once
// The About box: the program's icon, name and version, and OK.
#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  // kLater leaves the controls to BuildControls: start-up builds them once the main window is
  // on screen, and showing the box builds them first if that has not happened yet.
  enum class Controls { kNow, kLater };
  explicit TAboutBox(QWidget* parent = nullptr, Controls controls = Controls::kNow);

  // Builds the controls unless they are built; idempotent.
  void BuildControls();
  void setVisible(bool visible) override;

  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QPushButton* OKButton = nullptr;
};

extern TAboutBox* AboutBox;
