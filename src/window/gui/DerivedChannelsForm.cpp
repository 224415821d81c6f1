/*
 * Edits a list of derived channels in a fixed set of rows, each an expression, a unit and a
 * problem line. Typing in either edit of a row reaches Edited, which checks that row and then
 * hands the whole list to the callback given at construction. SetDerived fills the same edits from
 * outside with showing_ raised, so their signals apply nothing. The edits hold the only copy of
 * the list here, and Derived reads it back from them.
 */
#include "window/gui/DerivedChannelsForm.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "plot/ExpressionFormula.h"

namespace {

constexpr int kLongestUnit = 16;  // as trelvik.ini keeps it

}  // namespace

DerivedChannelsForm::DerivedChannelsForm(std::function<void(const std::vector<DerivedChannel>&)> apply, QWidget* parent)
    : QDialog(parent), apply_(std::move(apply)) {
  setObjectName(QStringLiteral("DerivedChannelsForm"));
  setWindowTitle(QStringLiteral("Derived Channels"));
  auto* layout = new QVBoxLayout(this);
  auto* help = new QLabel(
      QStringLiteral("Expressions over ch1 .. ch4 in their units, e.g. ch1*ch2, ch1-ch2, atan2(ch2,ch1), "
                     "bit(ch3,5), abs(ch1), min(ch1,ch2), lp(ch1,50) (a low-pass of 50 samples)."),
      this);
  help->setWordWrap(true);
  layout->addWidget(help);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Expression"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Unit"), this), 0, 2);
  for (int i = 0; i < kMaxDerivedChannels; ++i) {
    Row& r = rows_[std::size_t(i)];
    const QString n = QString::number(i + 1);
    r.expression = new QLineEdit(this);
    r.expression->setObjectName(QStringLiteral("DerivedExpression") + n);
    r.expression->setMinimumWidth(r.expression->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
    r.unit = new QLineEdit(this);
    r.unit->setObjectName(QStringLiteral("DerivedUnit") + n);
    r.unit->setMaxLength(kLongestUnit);
    r.unit->setMaximumWidth(r.unit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 10);
    r.problem = new QLabel(this);
    r.problem->setObjectName(QStringLiteral("DerivedProblem") + n);
    r.problem->setStyleSheet(QStringLiteral("color: #b00000"));
    grid->addWidget(new QLabel(QStringLiteral("D") + n, this), 1 + 2 * i, 0);
    grid->addWidget(r.expression, 1 + 2 * i, 1);
    grid->addWidget(r.unit, 1 + 2 * i, 2);
    grid->addWidget(r.problem, 2 + 2 * i, 1, 1, 2);
    connect(r.expression, &QLineEdit::textChanged, this, [this, i] { Edited(i); });
    connect(r.unit, &QLineEdit::textChanged, this, [this, i] { Edited(i); });
  }
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void DerivedChannelsForm::SetDerived(const std::vector<DerivedChannel>& derived) {
  // setText emits textChanged at once; without the flag, Edited would apply a list half old and
  // half new.
  showing_ = true;
  for (int i = 0; i < kMaxDerivedChannels; ++i) {
    Row& r = rows_[std::size_t(i)];
    const bool has = i < int(derived.size());
    r.expression->setText(has ? derived[std::size_t(i)].expression : QString());
    r.unit->setText(has ? derived[std::size_t(i)].unit : QString());
    // Edited returns early while showing_ is set, so the row is checked here.
    Check(i);
  }
  showing_ = false;
}

std::vector<DerivedChannel> DerivedChannelsForm::Derived() const {
  std::vector<DerivedChannel> out;
  // Blank rows are skipped and the rest close up: with D1 empty and D2 filled the list has one
  // entry, which SetDerived would show in D1.
  for (const Row& r : rows_)
    if (!r.expression->text().trimmed().isEmpty()) out.push_back({r.expression->text(), r.unit->text()});
  return out;
}

void DerivedChannelsForm::Check(int row) {
  Row& r = rows_[std::size_t(row)];
  const QString text = r.expression->text();
  const plot::ExpressionCheck check =
      text.trimmed().isEmpty() ? plot::ExpressionCheck{} : plot::ExpressionFormula::Check(text);
  if (check.ok) {
    r.problem->clear();
    r.expression->setStyleSheet({});
    return;
  }
  // Where it goes wrong, counted as the user reads the text (from 1).
  const int at = std::clamp(check.position, 0, int(text.size()));
  // The position counts from 0 and may equal the length: in a text of 4 characters, 4 shows as
  // character 5, just past the end.
  r.problem->setText(QStringLiteral("at character %1: %2").arg(at + 1).arg(check.message));
  r.expression->setStyleSheet(QStringLiteral("background: #ffe0e0"));
}

void DerivedChannelsForm::Edited(int row) {
  if (showing_) return;
  Check(row);
  // The list goes out whatever Check found, invalid text included.
  if (apply_) apply_(Derived());
}
