#pragma once
// A one-line label that gives way when its row is short: what does not fit ends in "…", and
// the whole text is its tooltip. text() stays the whole text.
#include <QLabel>

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  void setText(const QString& text);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
