#include "window/gui/ChannelPanel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QValidator>
#include <algorithm>

#include "platform/Messages.h"
#include "symbols/SymbolIndex.h"
#include "window/ScopeWorkspace.h"

namespace {

// Address edits force letters to upper case as they are typed; every character is let
// through so that the exit handler can name the channel of an invalid one.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

// Title edits take at most 10 typed characters, yet show a longer title that a file brings
// (up to 19) in full, as a length limit on typing alone would.
class TypedLengthValidator : public QValidator {
 public:
  TypedLengthValidator(QLineEdit* edit, int maxTyped) : QValidator(edit), maxTyped_(maxTyped) {
    // The edit's text is already the new one while it is validated: remember the last one.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { lastLength_ = t.size(); });
  }
  State validate(QString& input, int&) const override {
    return input.size() <= maxTyped_ || input.size() <= lastLength_ ? Acceptable : Invalid;
  }

 private:
  int maxTyped_;
  qsizetype lastLength_ = 0;
};

}  // namespace

ChannelPanel::ChannelPanel(ScopeWorkspace& workspace, std::function<void(int)> pick, QObject* parent)
    : QObject(parent), workspace_(workspace), pick_(std::move(pick)) {
  connect(&workspace_, &ScopeWorkspace::channelsChanged, this, [this](int c) {
    if (c >= 0) return Show(c, false);
    for (int i = 0; i < 4; ++i) Show(i, false);
  });
  connect(&workspace_, &ScopeWorkspace::switchChanged, this, [this](int c) { Show(c, true); });
}

QGridLayout* ChannelPanel::TightGrid(QGroupBox* box) {
  auto* grid = new QGridLayout(box);
  // Three rows of edits under a group title fill the 93 pixels at 8 points.
  grid->setContentsMargins(4, 1, 4, 1);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(1);
  return grid;
}

QLineEdit* ChannelPanel::MakeEdit(QWidget* parent, const QString& name, const QString& text, const QString& hint) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  if (!hint.isEmpty()) {
    edit->setStatusTip(hint);
    edit->setToolTip(hint);
  }
  return edit;
}

void ChannelPanel::Build(QWidget* panel, QBoxLayout* layout) {
  panel_ = panel;
  layout_ = layout;
  for (int i = 0; i < 4; ++i) {
    const QString n = QString::number(i + 1);
    auto* box = new QGroupBox(QStringLiteral("CH") + n, panel);
    box->setObjectName(QStringLiteral("GroupBox") + n);
    QGridLayout* grid = TightGrid(box);

    titleEdits_[i] = MakeEdit(box, QStringLiteral("Ch%1Title").arg(n), QStringLiteral("CH") + n,
                              QStringLiteral("Channel %1 Title").arg(n));
    titleEdits_[i]->setValidator(new TypedLengthValidator(titleEdits_[i], 10));
    connect(titleEdits_[i], &QLineEdit::textChanged, this, [this, i](const QString& t) {
      if (!showing_) workspace_.SetTitle(i, t);
    });

    enableBoxes_[i] = new QCheckBox(QStringLiteral("Addr (HEX)"), box);
    enableBoxes_[i]->setObjectName(QStringLiteral("CheckBox") + n);
    enableBoxes_[i]->setStatusTip(QStringLiteral("switch channel %1 on or  off").arg(n));
    enableBoxes_[i]->setToolTip(enableBoxes_[i]->statusTip());
    // toggled, not clicked: a box ticked by the program runs the handler too.
    connect(enableBoxes_[i], &QCheckBox::toggled, this, [this, i](bool on) { workspace_.SetOn(i, on); });

    addressEdits_[i] = MakeEdit(box, QStringLiteral("Edit") + n, QStringLiteral("00000000"),
                                QStringLiteral("Ch%1 address(HEX)").arg(n));
    addressEdits_[i]->setMaxLength(8);
    // Eight hex digits whole at any window width: a narrow window scrolls the panel instead.
    addressEdits_[i]->setMinimumWidth(addressEdits_[i]->fontMetrics().horizontalAdvance(QStringLiteral("DDDDDDDD")) + 8);
    addressEdits_[i]->setValidator(new UpperCaseValidator(addressEdits_[i]));
    addressEdits_[i]->installEventFilter(this);

    dataEdits_[i] = MakeEdit(box, QStringLiteral("Ch%1DataEdit").arg(n), QStringLiteral("0"),
                             QStringLiteral("Ch%1 data").arg(n));

    grid->addWidget(new QLabel(QStringLiteral("TITLE"), box), 0, 0);
    grid->addWidget(titleEdits_[i], 0, 1, 1, 2);
    grid->addWidget(enableBoxes_[i], 1, 0);
    if (!symbols::CanReadElf()) {
      grid->addWidget(addressEdits_[i], 1, 1, 1, 2);
    } else {
      grid->addWidget(addressEdits_[i], 1, 1);
      pickButtons_[i] = new QToolButton(box);
      pickButtons_[i]->setObjectName(QStringLiteral("Pick") + n);
      pickButtons_[i]->setText(QStringLiteral("\u2026"));
      pickButtons_[i]->setToolTip(QStringLiteral("Choose channel %1's variable by name from the firmware ELF").arg(n));
      pickButtons_[i]->setStatusTip(pickButtons_[i]->toolTip());
      // As tall as the address box beside it and no wider than its ellipsis: the box keeps the
      // width that eight hex digits need at the smallest window size.
      pickButtons_[i]->setFixedWidth(pickButtons_[i]->fontMetrics().horizontalAdvance(QChar(0x2026)) + 4);
      pickButtons_[i]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      connect(pickButtons_[i], &QToolButton::clicked, this, [this, i] {
        if (pick_) pick_(i);
      });
      grid->addWidget(pickButtons_[i], 1, 2);
    }
    grid->addWidget(new QLabel(QStringLiteral("DATA"), box), 2, 0);
    grid->addWidget(dataEdits_[i], 2, 1, 1, 2);
    layout->addWidget(box, 1);
  }
  derivedAt_ = layout->count();
}

void ChannelPanel::ShowDerived(const std::array<bool, 4>& shown, const std::array<QString, 4>& titles) {
  const bool any = std::find(shown.begin(), shown.end(), true) != shown.end();
  if (!derivedBox_) {
    if (!any || !layout_) return;  // built when first needed: most windows never show one
    derivedBox_ = new QGroupBox(QStringLiteral("Derived"), panel_);
    derivedBox_->setObjectName(QStringLiteral("DerivedGroupBox"));
    QGridLayout* grid = TightGrid(derivedBox_);
    for (int i = 0; i < 4; ++i) {
      const QString n = QString::number(i + 1);
      derivedLabels_[i] = new QLabel(QStringLiteral("D") + n, derivedBox_);
      derivedEdits_[i] = MakeEdit(derivedBox_, QStringLiteral("D%1DataEdit").arg(n), QString(), QString());
      derivedEdits_[i]->setReadOnly(true);
      grid->addWidget(derivedLabels_[i], i / 2, (i % 2) * 2);
      grid->addWidget(derivedEdits_[i], i / 2, (i % 2) * 2 + 1);
    }
    layout_->insertWidget(derivedAt_, derivedBox_, 1);
  }
  for (int i = 0; i < 4; ++i) {
    derivedLabels_[i]->setVisible(shown[i]);
    derivedEdits_[i]->setVisible(shown[i]);
    // The expression, as the readout's hint.
    const QString hint = QStringLiteral("D%1 data: %2").arg(i + 1).arg(titles[i]);
    derivedEdits_[i]->setToolTip(hint);
    derivedEdits_[i]->setStatusTip(hint);
    if (!shown[i]) derivedEdits_[i]->clear();
  }
  derivedBox_->setVisible(any);
}

void ChannelPanel::AddressExit(int channel) {
  const std::optional<std::uint32_t> address = ParseAddressText(addressEdits_[channel]->text());
  if (!address) {
    ShowMessage(QStringLiteral("CH%1 invalid address!").arg(channel + 1));
    return;
  }
  workspace_.SetAddress(channel, *address);
}

void ChannelPanel::Show(int c, bool switchOnly) {
  if (!enableBoxes_[c]) return;  // not built yet
  const ChannelSetup& setup = workspace_.channels();
  showing_ = true;
  if (enableBoxes_[c]->isChecked() != setup.On(c)) {
    QSignalBlocker block(enableBoxes_[c]);  // shown, not switched: the setup is already so
    enableBoxes_[c]->setChecked(setup.On(c));
  }
  if (!switchOnly) {
    if (titleEdits_[c]->text() != setup.Title(c)) titleEdits_[c]->setText(setup.Title(c));
    addressEdits_[c]->setText(AddressText(setup.Address(c)));
  }
  showing_ = false;
}

bool ChannelPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // Leaving the edit for another control of this window, as the original exit event does;
    // switching windows or opening a menu is not leaving it.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
      for (int i = 0; i < 4; ++i)
        if (watched == addressEdits_[i]) AddressExit(i);
  }
  return QObject::eventFilter(watched, event);
}
