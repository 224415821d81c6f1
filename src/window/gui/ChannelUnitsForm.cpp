/*
 * Builds the dialog from a sampling period field and four identical channel rows, and moves a
 * UnitSettings value into and out of those controls. SetSettings keeps a copy of what it was given
 * and fills the controls; Settings starts from that copy and overlays what the controls hold, so
 * anything without a control comes back unchanged. The OK button goes through accept, which closes
 * the dialog only when the period and the gain and offset fields in use can be read. Text that
 * cannot be read makes Settings fall back to the kept copy.
 */
#include "window/gui/ChannelUnitsForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The C locale writes a decimal point whatever the user's locale is. Twelve significant digits are
// kept, so a third shows as 0.333333333333.
QString NumberText(double v) { return QLocale::c().toString(v, 'g', 12); }

}  // namespace

TChannelUnitsForm::TChannelUnitsForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ChannelUnitsForm"));
  setWindowTitle(QStringLiteral("Channel Units"));
  auto* layout = new QVBoxLayout(this);
  auto* periodRow = new QHBoxLayout;
  periodRow->addWidget(new QLabel(QStringLiteral("MPU sampling period (\u00b5s, empty if unknown):"), this));
  period_ = new QLineEdit(this);
  period_->setObjectName(QStringLiteral("UnitsPeriod"));
  periodRow->addWidget(period_);
  layout->addLayout(periodRow);

  auto* grid = new QGridLayout;
  const char* heads[] = {"", "Word", "Form", "Q bits (n)", "Gain", "Offset", "Unit"};
  for (int c = 0; c < 7; ++c) grid->addWidget(new QLabel(QString::fromLatin1(heads[c]), this), 0, c);
  for (int i = 0; i < 4; ++i) {
    Row& r = rows_[i];
    const QString n = QString::number(i + 1);
    r.sign = new QComboBox(this);
    r.sign->addItems({QStringLiteral("Signed 16-bit"), QStringLiteral("Unsigned 16-bit")});
    r.form = new QComboBox(this);
    // The position of an item is its ChannelScaling::Form value: SetSettings and Settings cast
    // between the two, and FormChanged tests for 1 and 2. Reordering the items needs the
    // enumeration and those tests to follow.
    r.form->addItems({QStringLiteral("Raw"), QStringLiteral("Fixed point Q m.n"), QStringLiteral("Gain and offset")});
    r.fractionBits = new QSpinBox(this);
    r.fractionBits->setRange(0, 16);
    r.gain = new QLineEdit(this);
    r.offset = new QLineEdit(this);
    r.unit = new QLineEdit(this);
    r.unit->setMaxLength(16);
    r.sign->setObjectName(QStringLiteral("UnitsWord") + n);
    r.form->setObjectName(QStringLiteral("UnitsForm") + n);
    r.fractionBits->setObjectName(QStringLiteral("UnitsQBits") + n);
    r.gain->setObjectName(QStringLiteral("UnitsGain") + n);
    r.offset->setObjectName(QStringLiteral("UnitsOffset") + n);
    r.unit->setObjectName(QStringLiteral("UnitsUnit") + n);
    grid->addWidget(new QLabel(QStringLiteral("CH") + n, this), i + 1, 0);
    grid->addWidget(r.sign, i + 1, 1);
    grid->addWidget(r.form, i + 1, 2);
    grid->addWidget(r.fractionBits, i + 1, 3);
    grid->addWidget(r.gain, i + 1, 4);
    grid->addWidget(r.offset, i + 1, 5);
    grid->addWidget(r.unit, i + 1, 6);
    // Connected once every control of the row exists, because FormChanged uses the Q bits, gain
    // and offset fields.
    connect(r.form, &QComboBox::currentIndexChanged, this, [this, i] { FormChanged(i); });
    connect(r.sign, &QComboBox::currentIndexChanged, this, [this, i] {
      // Unsigned words allow 16 fraction bits, signed ones 15 beside their sign bit. Lowering the
      // maximum makes the spin box clamp: 16 becomes 15 on a change to signed.
      rows_[i].fractionBits->setMaximum(rows_[i].sign->currentIndex() == 1 ? 16 : 15);
    });
  }
  layout->addLayout(grid);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("UnitsProblem"));
  QPalette warning = problem_->palette();
  warning.setColor(QPalette::WindowText, QColor(0xc0, 0, 0));
  problem_->setPalette(warning);
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accept is virtual, so this pointer to the base member still runs the checks of
  // TChannelUnitsForm::accept.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Fills the controls with default settings, so it has to come after all of them are created.
  SetSettings({});
}

// Only the fields the chosen form uses can be edited; the others are disabled but keep their
// content, so switching back brings it up again.
void TChannelUnitsForm::FormChanged(int i) {
  Row& r = rows_[i];
  const int form = r.form->currentIndex();
  r.fractionBits->setEnabled(form == 1);
  r.gain->setEnabled(form == 2);
  r.offset->setEnabled(form == 2);
}

void TChannelUnitsForm::SetSettings(const UnitSettings& s) {
  shown_ = s;
  problem_->hide();
  // A period that is not above zero means unknown and shows as an empty field.
  period_->setText(s.samplePeriodUs > 0 ? NumberText(s.samplePeriodUs) : QString());
  for (int i = 0; i < 4; ++i) {
    const plot::ChannelScaling& c = s.scaling[i];
    Row& r = rows_[i];
    // Set before the Q bits, since a change of sign moves their maximum. With a maximum of 15 left
    // from a signed row, an unsigned setting of 16 bits would otherwise be cut to 15.
    r.sign->setCurrentIndex(c.isUnsigned ? 1 : 0);
    r.form->setCurrentIndex(int(c.form));
    r.fractionBits->setValue(c.fractionBits);
    r.gain->setText(NumberText(c.gain));
    r.offset->setText(NumberText(c.offset));
    r.unit->setText(c.unit);
    // The combo box signals only a changed index, so the enabling is brought up to date here even
    // when the form stays the same.
    FormChanged(i);
  }
}

UnitSettings TChannelUnitsForm::Settings() const {
  UnitSettings s = shown_;
  const TypedNumber period = TypedPeriodUs(period_->text());
  s.samplePeriodUs = period.problem.isEmpty() ? period.value : shown_.samplePeriodUs;
  for (int i = 0; i < 4; ++i) {
    plot::ChannelScaling& c = s.scaling[i];
    const Row& r = rows_[i];
    c.isUnsigned = r.sign->currentIndex() == 1;
    c.form = plot::ChannelScaling::Form(r.form->currentIndex());
    c.fractionBits = r.fractionBits->value();
    // A field of another form is not looked at; what it holds is kept when it reads.
    const TypedNumber gain = TypedGain(r.gain->text()), offset = TypedOffset(r.offset->text());
    c.gain = gain.problem.isEmpty() ? gain.value : shown_.scaling[i].gain;
    c.offset = offset.problem.isEmpty() ? offset.value : shown_.scaling[i].offset;
    c.unit = r.unit->text().trimmed();
  }
  return s;
}

// Looks for the first problem, period first and then CH1 to CH4 with gain before offset. When
// there is one, it is shown, its field gets the focus with the text selected, and the dialog stays
// open.
void TChannelUnitsForm::accept() {
  QLineEdit* wrong = nullptr;
  QString what;
  const TypedNumber period = TypedPeriodUs(period_->text());
  if (!period.problem.isEmpty()) {
    wrong = period_;
    what = QStringLiteral("Sampling period: ") + period.problem;
  }
  for (int i = 0; i < 4 && !wrong; ++i) {
    const Row& r = rows_[i];
    // Gain and offset count only in this form; unreadable text in a disabled field must not hold
    // up OK.
    if (r.form->currentIndex() != int(plot::ChannelScaling::Form::kGainOffset)) continue;
    const TypedNumber gain = TypedGain(r.gain->text()), offset = TypedOffset(r.offset->text());
    if (!gain.problem.isEmpty()) {
      wrong = r.gain;
      what = QStringLiteral("CH%1 gain: %2").arg(i + 1).arg(gain.problem);
    } else if (!offset.problem.isEmpty()) {
      wrong = r.offset;
      what = QStringLiteral("CH%1 offset: %2").arg(i + 1).arg(offset.problem);
    }
  }
  if (wrong) {
    problem_->setText(what);
    problem_->show();
    wrong->setFocus();
    wrong->selectAll();
    return;
  }
  problem_->hide();
  QDialog::accept();
}
