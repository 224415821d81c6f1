#pragma once
// The firmware's variables as a searchable list: type to filter, arrows to move, Enter or a
// double click to choose. What can be plotted comes first; what is read through the words that
// hold it (a 32-bit or float variable on two channels, a byte, a bit-field) says how; what
// cannot be read at all is shown greyed with its reason and cannot be chosen.
#include <QAbstractListModel>
#include <QDialog>
#include <memory>
#include <vector>

#include "symbols/SymbolCatalogue.h"
#include "symbols/SymbolIndex.h"

class QLabel;
class QLineEdit;
class QListView;

class SymbolListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit SymbolListModel(std::shared_ptr<const SymbolCatalogue> catalogue, QObject* parent = nullptr);
  void SetQuery(const QString& query);
  const symbols::Variable* At(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::shared_ptr<const SymbolCatalogue> catalogue_;
  std::vector<std::uint32_t> rows_;
};

class SymbolPicker : public QDialog {
  Q_OBJECT
 public:
  SymbolPicker(std::shared_ptr<const SymbolCatalogue> catalogue, const QString& caption, QWidget* parent = nullptr);

 signals:
  void chosen(const symbols::Variable& variable);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refilter();
  void ChooseRow(int row);
  void SelectFirstChoosable();

  std::shared_ptr<const SymbolCatalogue> catalogue_;
  SymbolListModel* model_;
  QLineEdit* filter_;
  QListView* list_;
  QLabel* count_;
};
