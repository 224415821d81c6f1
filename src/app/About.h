#pragma once
// The About box: the program's icon, name and version, and OK.
#include "platform/gui/DeferredDialog.h"

class QLabel;
class QPushButton;

class TAboutBox : public DeferredDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr, Controls controls = Controls::kNow);

  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QPushButton* OKButton = nullptr;

 protected:
  void CreateControls() override;
};

extern TAboutBox* AboutBox;
