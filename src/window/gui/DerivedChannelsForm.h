#pragma once
// Setup > "Derived Channels...": up to four expressions over the channels in their units (ch1 ..
// ch4), each with its unit. Every expression is checked as it is typed, and where it goes wrong
// is shown under it; what is typed is applied at once (a valid expression plots, an invalid one
// is kept as typed and not plotted). Built on first use.
#include <QDialog>
#include <array>
#include <functional>
#include <vector>

#include "window/DerivedChannels.h"

class QLabel;
class QLineEdit;

class DerivedChannelsForm : public QDialog {
  Q_OBJECT
 public:
  // apply: called with every row that holds an expression, in order, whenever one changes.
  explicit DerivedChannelsForm(std::function<void(const std::vector<DerivedChannel>&)> apply, QWidget* parent = nullptr);
  // The rows show `derived` (nothing is applied).
  void SetDerived(const std::vector<DerivedChannel>& derived);
  std::vector<DerivedChannel> Derived() const;

 private:
  void Edited(int row);
  void Check(int row);

  std::function<void(const std::vector<DerivedChannel>&)> apply_;
  struct Row {
    QLineEdit* expression = nullptr;
    QLineEdit* unit = nullptr;
    QLabel* problem = nullptr;
  };
  std::array<Row, kMaxDerivedChannels> rows_;
  bool showing_ = false;
};
