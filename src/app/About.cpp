/*
 * Lays out a small fixed-size dialog by hand, with a sunken panel for the icon and two labels and
 * a button below it that accepts the dialog; the constructor sets up the window itself and creates
 * the contents at once only when asked to, so the label and button pointers stay null until
 * CreateControls has run.
 */
#include "app/About.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "platform/gui/Icons.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent, Controls controls) : DeferredDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(298, 169);
  // Done here and not in the base constructor, from which a virtual call would not reach this
  // class's CreateControls.
  if (controls == Controls::kNow) BuildControls();
}

void TAboutBox::CreateControls() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setGeometry(8, 8, 282, 113);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setPixmap(TrelvikIcon(QStringLiteral("trelvik")).pixmap(64, 64));
  icon->setGeometry(16, 24, 64, 64);

  ProductName = new QLabel(QStringLiteral("Trelvik"), panel);
  ProductName->setObjectName(QStringLiteral("ProductName"));
  QFont big = ProductName->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  ProductName->setFont(big);
  ProductName->setGeometry(100, 26, 170, 32);

  Version = new QLabel(QStringLiteral("Version:V1.0"), panel);
  Version->setObjectName(QStringLiteral("Version"));
  Version->setGeometry(100, 62, 170, 24);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  // Centred in the 298-wide dialog: 111 pixels to the left, 112 to the right.
  OKButton->setGeometry(111, 131, 75, 27);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}
