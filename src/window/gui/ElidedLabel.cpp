/*
 * Paints a label's text shortened to the width it has, while QLabel keeps the whole text.
 */
#include "window/gui/ElidedLabel.h"

#include <QPainter>
#include <algorithm>
#include <QStyle>

// QLabel::setText is not virtual, so a call through a QLabel pointer leaves the tooltip as it was.
void ElidedLabel::setText(const QString& text) {
  QLabel::setText(text);
  setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const {
  // Room for a few characters and the ellipsis; the rest is the row's to share.
  const QSize full = QLabel::minimumSizeHint();
  // A text narrower than the sample keeps its own smaller width.
  return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("0000…"))), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  const QRect area = contentsRect();
  if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}
