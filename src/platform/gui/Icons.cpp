#include "platform/gui/Icons.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must be called outside any namespace.
static void InitIconResource() { Q_INIT_RESOURCE(icons); }

namespace {

QImage Render(QSvgRenderer& svg, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  svg.render(&painter);
  return image;
}

// Grey, lightened and half transparent: reads as unavailable on light and dark bars alike.
QImage Greyed(QImage image) {
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      const int grey = 128 + qGray(p) / 2;
      line[x] = qRgba(grey, grey, grey, qAlpha(p) / 2);
    }
  }
  return image;
}

}  // namespace

QIcon TrelvikIcon(const QString& name) {
  static const bool initialised = (InitIconResource(), true);
  (void)initialised;
  const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
  QIcon icon;
  if (!QFile::exists(path)) return icon;
  QSvgRenderer svg(path);
  if (svg.isValid()) {
    // Rendered here rather than left to the SVG icon plugin, so the pictures do not depend on
    // a plugin being installed at run time.
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(QPixmap::fromImage(Render(svg, size)));
    for (int size : {24, 32})
      icon.addPixmap(QPixmap::fromImage(Greyed(Render(svg, size))), QIcon::Disabled);
  }
  return icon;
}
