#include "platform/gui/Icons.h"

#include <algorithm>

#include <QColor>
#include <QFile>
#include <QHash>
#include <QIconEngine>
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

// Draws the picture at the size asked for when it is first asked for, and keeps it: start-up
// creates far more icons than it shows at once.
class SvgIconEngine : public QIconEngine {
 public:
  explicit SvgIconEngine(const QString& path) : path_(path) {}
  QIconEngine* clone() const override { return new SvgIconEngine(*this); }
  QString key() const override { return QStringLiteral("TrelvikSvgIcon"); }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const int side = std::max(1, std::min(size.width(), size.height()));
    const bool greyed = mode == QIcon::Disabled;
    const int key = side * 2 + (greyed ? 1 : 0);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      QSvgRenderer svg(path_);
      const QImage image = Render(svg, side);
      it = cache_.insert(key, QPixmap::fromImage(greyed ? Greyed(image) : image));
    }
    return *it;
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap p = pixmap(size * scale, mode, state);
    p.setDevicePixelRatio(scale);
    return p;
  }

 private:
  QString path_;
  QHash<int, QPixmap> cache_;
};

}  // namespace

QIcon TrelvikIcon(const QString& name) {
  static const bool initialised = (InitIconResource(), true);
  (void)initialised;
  const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
  if (!QFile::exists(path)) return QIcon();
  // Rendered by our own engine rather than the SVG icon plugin, so the pictures do not depend on
  // a plugin being installed at run time.
  return QIcon(new SvgIconEngine(path));
}
