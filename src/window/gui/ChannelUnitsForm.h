#pragma once
// Setup > "Channel Units...": the MPU's sampling period and, per channel, how its 16-bit words
// read (signed or unsigned, raw, Q m.n or gain and offset) and their unit.
#include <QDialog>
#include <array>

#include "window/UnitSettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class TChannelUnitsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TChannelUnitsForm(QWidget* parent = nullptr);
  // The form shows `s`; Settings() is what it holds, the panel's other fields kept from `s`.
  void SetSettings(const UnitSettings& s);
  UnitSettings Settings() const;
  // OK closes the form only on values trelvik.ini keeps as typed; else the form says what is
  // wrong and where.
  void accept() override;

 private:
  void FormChanged(int channel);
  UnitSettings shown_;
  QLineEdit* period_ = nullptr;
  QLabel* problem_ = nullptr;
  struct Row {
    QComboBox* sign = nullptr;
    QComboBox* form = nullptr;
    QSpinBox* fractionBits = nullptr;
    QLineEdit* gain = nullptr;
    QLineEdit* offset = nullptr;
    QLineEdit* unit = nullptr;
  };
  std::array<Row, 4> rows_;
};
