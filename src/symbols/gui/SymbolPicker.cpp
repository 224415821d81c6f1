/*
 * Each edit of the filter box runs Refilter, which has the model match the query again, rewrites
 * the count line and puts the current row on the first entry that can be read. The model stores
 * only indices into the shared catalogue's variables and builds text, tooltip and flags on demand
 * from the entry behind a row. CanRead alone decides what may be chosen: the flags, the
 * preselection and ChooseRow all ask it. A choice leaves through the chosen signal, and then the
 * dialog accepts.
 */
#include "symbols/gui/SymbolPicker.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QVBoxLayout>

#include "symbols/Composition.h"

namespace {

// Whether a channel can be given it: read whole, or through the words that hold it.
bool CanRead(const symbols::Variable& v) { return symbols::ReadOf(v).has_value(); }

// Zero-padded to at least eight digits, so 0x1F4 gives "000001F4"; a wider address is not cut.
QString Hex(std::uint64_t a) { return QStringLiteral("%1").arg(a, 8, 16, QLatin1Char('0')).toUpper(); }

// How a variable that is not one plain word is read, in a few words; empty for a plain word.
QString HowRead(const symbols::Variable& v) {
  // No read gives an empty text as well, which makes data() show the reason instead.
  const std::optional<symbols::VariableRead> read = symbols::ReadOf(v);
  if (!read) return {};
  switch (read->how.kind) {
    case symbols::ComposeKind::kWord: return {};
    case symbols::ComposeKind::kInt32:
    case symbols::ComposeKind::kUint32:
    case symbols::ComposeKind::kFloat32:
      return QStringLiteral("two channels: %1 and %2").arg(Hex(read->addresses[0]), Hex(read->addresses[1]));
    case symbols::ComposeKind::kBits:
      // Width 8 at shift 0 is the low byte and at shift 8 the high one; an 8-bit field at shift 4
      // straddles both and is shown as bits 4-11 below.
      if (read->how.width == 8 && read->how.shift % 8 == 0)
        return QStringLiteral("%1 byte of the word at %2").arg(read->how.shift == 0 ? QStringLiteral("low") : QStringLiteral("high"),
                                                              Hex(read->addresses[0]));
      return QStringLiteral("bits %1-%2 of the word at %3")
          .arg(read->how.shift)
          .arg(read->how.shift + read->how.width - 1)
          .arg(Hex(read->addresses[0]));
  }
  return {};
}

}  // namespace

SymbolListModel::SymbolListModel(std::shared_ptr<const SymbolCatalogue> catalogue, QObject* parent)
    : QAbstractListModel(parent), catalogue_(std::move(catalogue)) {
  SetQuery({});
}

void SymbolListModel::SetQuery(const QString& query) {
  // The reset makes attached views drop their current row along with the old indices, so the
  // dialog has to select one again after each query.
  beginResetModel();
  catalogue_->filter.Match(query.toStdString(), rows_);
  endResetModel();
}

const symbols::Variable* SymbolListModel::At(int row) const {
  // An invalid index has row -1 and ends here as null. The pointer returned otherwise points into
  // the catalogue, so it is good only while the catalogue lives.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &catalogue_->table.variables[rows_[static_cast<std::size_t>(row)]];
}

int SymbolListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SymbolListModel::data(const QModelIndex& index, int role) const {
  const symbols::Variable* v = At(index.row());
  if (!v) return {};
  if (role == Qt::DisplayRole) {
    const QString address = QStringLiteral("%1").arg(v->address, 8, 16, QLatin1Char('0')).toUpper();
    QString text = QString::fromStdString(v->name) + QStringLiteral("   ") + address + QStringLiteral("   ") +
                   QString::fromStdString(v->type);
    if (!v->Plottable()) {
      const QString how = HowRead(*v);
      text += QStringLiteral("   (") + (how.isEmpty() ? QString::fromStdString(symbols::ReasonText(*v)) : how) + ')';
    }
    return text;
  }
  // Only an entry that cannot be read gets a tooltip.
  if (role == Qt::ToolTipRole && !v->Plottable() && !CanRead(*v)) return QString::fromStdString(symbols::ReasonText(*v));
  return {};
}

Qt::ItemFlags SymbolListModel::flags(const QModelIndex& index) const {
  const symbols::Variable* v = At(index.row());
  if (!v || !CanRead(*v)) return Qt::ItemNeverHasChildren;  // greyed and skipped by the arrows
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

SymbolPicker::SymbolPicker(std::shared_ptr<const SymbolCatalogue> catalogue, const QString& caption, QWidget* parent)
    : QDialog(parent), catalogue_(std::move(catalogue)) {
  setObjectName(QStringLiteral("SymbolPicker"));
  setWindowTitle(caption);
  // Closing deletes the dialog, so it has to be created with new and not used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("SymbolFilter"));
  filter_->setPlaceholderText(QStringLiteral("Type part of a name, e.g. motor speed"));
  filter_->setClearButtonEnabled(true);
  // Key presses meant for the filter box now pass through eventFilter() first.
  filter_->installEventFilter(this);
  model_ = new SymbolListModel(catalogue_, this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("SymbolList"));
  // Fixed-height rows: the view never measures 50,000 of them.
  list_->setUniformItemSizes(true);
  list_->setModel(model_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("SymbolCount"));
  layout->addWidget(filter_);
  layout->addWidget(list_, 1);
  layout->addWidget(count_);
  connect(filter_, &QLineEdit::textChanged, this, &SymbolPicker::Refilter);
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { ChooseRow(index.row()); });
  // No text change has fired yet, so the first fill is done by hand; it needs the model, list and
  // label created above.
  Refilter();
  filter_->setFocus();
}

void SymbolPicker::Refilter() {
  model_->SetQuery(filter_->text());
  // The path goes in last, so a "%1" inside it is not taken for a placeholder.
  count_->setText(QStringLiteral("%1 of %2 variables from %3")
                      .arg(model_->rowCount())
                      .arg(catalogue_->table.variables.size())
                      .arg(QString::fromStdString(catalogue_->path)));
  SelectFirstChoosable();
}

void SymbolPicker::SelectFirstChoosable() {
  // When no row qualifies the current index stays invalid, and Enter in the filter box then
  // chooses nothing.
  for (int row = 0; row < model_->rowCount(); ++row)
    if (CanRead(*model_->At(row))) {
      list_->setCurrentIndex(model_->index(row));
      return;
    }
}

void SymbolPicker::ChooseRow(int row) {
  const symbols::Variable* v = model_->At(row);
  // Checked again here because Enter and the list's activation both arrive with a bare row number.
  if (!v || !CanRead(*v)) return;
  // Receivers get a reference to this copy, which stays intact whatever they do with the
  // catalogue.
  const symbols::Variable copy = *v;
  emit chosen(copy);
  accept();
}

bool SymbolPicker::eventFilter(QObject* watched, QEvent* event) {
  // The arrows and Enter in the filter box act on the list, so that typing never stops.
  if (watched == filter_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        // The list handles the key while the focus, and so the typing, stays in the filter box.
        QCoreApplication::sendEvent(list_, event);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (list_->currentIndex().isValid()) ChooseRow(list_->currentIndex().row());
        // Swallowed even when nothing was chosen, so Enter goes no further.
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}
