#include "plot/gui/ChartRenderer.h"

#include <QFontMetrics>
#include <QPainter>
#include <QHash>
#include <QPolygonF>
#include <QStaticText>
#include <algorithm>
#include <cmath>
#include <vector>

namespace plot {

namespace {

const QColor kFrameColour(32, 32, 32);
const QColor kViewColour(0, 0, 0);
const QColor kGridColour(60, 60, 60);
const QColor kTickColour(200, 200, 200);
constexpr int kYBandWidth = 56;
constexpr int kRightMargin = 16;
constexpr int kTopMargin = 8;
// Pixel coordinates beyond this are clamped before they reach the painter, which keeps the
// line drawing exact inside the view at any zoom.
constexpr double kFar = 1e5;

struct PixelSink {
  QRgb* bits;
  qsizetype stride;  // in pixels
  QRect clip;
  void Run(int px, double a, double b, QRgb c) const {
    if (a > b) std::swap(a, b);
    if (px < clip.left() || px > clip.right()) return;
    if (b < clip.top() || a >= clip.bottom() + 1) return;
    const int r0 = std::max(clip.top(), int(std::floor(a)));
    const int r1 = std::min(clip.bottom(), int(std::floor(b)));
    QRgb* p = bits + r0 * stride + px;
    for (int r = r0; r <= r1; ++r, p += stride) *p = c;
  }
  void Dot(int px, int py, QRgb c) const {
    if (clip.contains(px, py)) bits[py * stride + px] = c;
  }
};

const std::vector<QPoint>& MarkerPixels(MarkerShape shape) {
  static const std::array<std::vector<QPoint>, 4> shapes = [] {
    std::array<std::vector<QPoint>, 4> s;
    const int r = kMarkerRadius;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        const double d = std::sqrt(double(dx * dx + dy * dy));
        if (std::fabs(d - r) <= 0.5) s[int(MarkerShape::kCircle)].push_back({dx, dy});
        if (std::max(std::abs(dx), std::abs(dy)) == r) s[int(MarkerShape::kSquare)].push_back({dx, dy});
        if (std::abs(dx) + std::abs(dy) == r) s[int(MarkerShape::kDiamond)].push_back({dx, dy});
        if (dx == 0 || dy == 0) s[int(MarkerShape::kCross)].push_back({dx, dy});
      }
    }
    return s;
  }();
  return shapes[int(shape)];
}

// Tick labels repeat from one repaint to the next; laying out text is the slow part of
// drawing the frame, so each label's layout is kept (window thread only).
const QStaticText& Label(const QString& s, const QFont& font) {
  static QHash<QString, QStaticText> cache;
  static QFont cachedFor;
  if (cache.size() > 4096 || font != cachedFor) {
    cache.clear();
    cachedFor = font;
  }
  auto it = cache.find(s);
  if (it == cache.end()) {
    QStaticText t(s);
    t.setTextFormat(Qt::PlainText);
    t.setPerformanceHint(QStaticText::AggressiveCaching);
    t.prepare(QTransform(), font);
    it = cache.insert(s, t);
  }
  return *it;
}

double ClampFar(double v) { return std::clamp(v, -kFar, kFar); }

void GatherColumns(Strokes& out, const QRect& dv, const AxisRange& x, const AxisRange& y, const SampleRing& ring) {
  const int w = dv.width();
  const double top = dv.top();
  const double rowsPerUnit = dv.height() / y.span;
  auto row = [&](double v) { return ClampFar(top + (y.Max() - v) * rowsPerUnit); };
  auto run = [&out](int px, double a, double b) { out.runs.push_back({px, a, b}); };
  const double unitsPerColumn = x.span / w;
  const int level = ring.Compact() ? ring.LevelForColumns(unitsPerColumn) : -1;
  std::uint32_t kb = ring.AlignDown(ring.LowerBoundX(x.min), level);
  bool havePrev = kb > 0;
  double prevRow = havePrev ? row(ring.Y(kb - 1)) : 0;
  double prevTop = prevRow, prevBottom = prevRow;
  for (int c = 0; c < w; ++c) {
    const std::uint32_t ke = ring.AlignDown(ring.LowerBoundX(x.min + (c + 1) * unitsPerColumn), level);
    if (ke <= kb) continue;
    const MinMax mm = ring.YRangeAligned(kb, ke, level);
    double a = row(mm.hi), b = row(mm.lo);
    if (level < 0) {
      // Few points a column: join the previous column's last point to this one's first.
      if (havePrev) {
        a = std::min(a, prevRow);
        b = std::max(b, prevRow);
      }
      prevRow = row(ring.Y(ke - 1));
    } else if (havePrev) {
      // Hundreds of points a column, read from summaries only (the raw first and last points
      // would cost two cache misses a column): the joining line lies between the two
      // columns' ranges, so reaching the previous range closes any gap.
      a = std::min(a, prevBottom);
      b = std::max(b, prevTop);
      prevTop = row(mm.hi);
      prevBottom = row(mm.lo);
    } else {
      prevTop = a;
      prevBottom = b;
    }
    run(dv.left() + c, a, b);
    havePrev = true;
    kb = ke;
  }
  // Join the last column to the first point right of the view.
  if (kb < ring.Count() && havePrev && level < 0) run(dv.right(), prevRow, row(ring.Y(kb)));
}

void GatherLines(Strokes& out, const QRect& dv, const AxisRange& x, const AxisRange& y, const SampleRing& ring,
                 std::uint32_t k0, std::uint32_t k1) {
  if (k1 <= k0) return;
  const double sx = dv.width() / x.span, sy = dv.height() / y.span;
  out.line.reserve(k1 - k0);
  for (std::uint32_t k = k0; k < k1; ++k) {
    out.line.append(QPointF(ClampFar(dv.left() + (ring.X(k) - x.min) * sx + 0.5),
                            ClampFar(dv.top() + (y.Max() - ring.Y(k)) * sy)));
  }
}

void GatherChannel(Strokes& out, const QRect& dv, const AxisRange& x, const AxisRange& y, const SampleRing& ring) {
  const std::uint32_t n = ring.Count();
  if (n == 0 || !(x.span > 0) || !(y.span > 0) || dv.width() <= 0 || dv.height() <= 0) return;
  if (!ring.MonotonicX()) {
    // Points out of X order cannot be reduced per column; they are drawn as they come.
    GatherLines(out, dv, x, y, ring, 0, n);
    return;
  }
  const std::uint32_t kFirst = ring.LowerBoundX(x.min);
  const std::uint32_t kLast = ring.LowerBoundX(x.Max());
  if (double(kLast) - kFirst > kColumnModeThreshold * dv.width()) {
    GatherColumns(out, dv, x, y, ring);
  } else {
    // One point beyond each edge so that the lines reach the borders.
    GatherLines(out, dv, x, y, ring, kFirst > 0 ? kFirst - 1 : 0, std::min(n, kLast + 1));
  }
}

void DrawStrokes(QPainter& painter, const PixelSink& sink, const QRect& dv, const Strokes& st, const SceneChannel& ch) {
  const QRgb colour = ch.color.rgb();
  for (const Strokes::Run& r : st.runs) sink.Run(r.px, r.a, r.b, colour);
  if (st.line.isEmpty()) return;
  painter.setPen(QPen(ch.color, 0));
  if (st.line.size() == 1) {
    painter.drawPoint(st.line[0]);
  } else {
    painter.drawPolyline(st.line);
  }
  if (!ch.markers) return;
  const std::vector<QPoint>& shape = MarkerPixels(ch.marker);
  for (const QPointF& p : st.line) {
    if (p.x() < dv.left() - kMarkerRadius || p.x() > dv.right() + kMarkerRadius) continue;
    const int px = int(std::floor(p.x())), py = int(std::floor(p.y()));
    for (const QPoint& o : shape) sink.Dot(px + o.x(), py + o.y(), colour);
  }
}

PixelSink MakeSink(QImage& image, const QRect& dv) {
  return PixelSink{reinterpret_cast<QRgb*>(image.bits()), image.bytesPerLine() / 4, dv & image.rect()};
}

}  // namespace

QString TickLabel(double value, double step) {
  int decimals = 0;
  if (step < 1) decimals = std::min(9, int(std::ceil(-std::log10(step) - 1e-9)));
  if (std::fabs(value) < step * 1e-6) value = 0;
  return QString::number(value, 'f', decimals);
}

ChartLayout ComputeChartLayout(QSize size, const std::array<bool, 4>& yVisible, int fontHeight) {
  ChartLayout l;
  const int shown = int(std::count(yVisible.begin(), yVisible.end(), true));
  const int left = std::max(10, 4 + shown * kYBandWidth);
  const int bottomBand = fontHeight + 10;
  l.dataView = QRect(left, kTopMargin, std::max(1, size.width() - left - kRightMargin),
                     std::max(1, size.height() - kTopMargin - bottomBand));
  l.xBand = QRect(l.dataView.left(), l.dataView.bottom() + 1, l.dataView.width(), bottomBand);
  int j = 0;
  for (int i = 0; i < 4; ++i) {
    if (!yVisible[i]) continue;
    ++j;
    l.yBands[i] = QRect(l.dataView.left() - j * kYBandWidth, l.dataView.top(), kYBandWidth, l.dataView.height());
  }
  return l;
}

void DrawChannel(QImage& image, const QRect& dataView, const AxisRange& x, const AxisRange& y,
                 const SceneChannel& ch) {
  Strokes st;
  if (ch.ring) GatherChannel(st, dataView, x, y, *ch.ring);
  const PixelSink sink = MakeSink(image, dataView);
  QPainter painter(&image);
  painter.setClipRect(dataView);
  DrawStrokes(painter, sink, dataView, st, ch);
}

void GatherChart(const ChartLayout& layout, const ChartScene& scene, std::array<Strokes, 4>& out) {
  for (int i = 0; i < 4; ++i) {
    out[i].Clear();
    const SceneChannel& ch = scene.channels[i];
    if (!ch.visible || ch.ring == nullptr) continue;
    GatherChannel(out[i], layout.dataView, scene.x, scene.y[std::clamp(ch.yAxis, 0, 3)], *ch.ring);
  }
}

void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene) {
  std::array<Strokes, 4> strokes;
  GatherChart(layout, scene, strokes);
  DrawChart(image, layout, scene, strokes);
}

void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, 4>& strokes) {
  const QRect& dv = layout.dataView;
  const PixelSink sink = MakeSink(image, dv);
  QPainter painter(&image);
  // Each pixel filled once: the frame around the data view, then the view.
  const QRect all = image.rect();
  painter.fillRect(QRect(all.left(), all.top(), all.width(), dv.top()), kFrameColour);
  painter.fillRect(QRect(all.left(), dv.bottom() + 1, all.width(), all.bottom() - dv.bottom()), kFrameColour);
  painter.fillRect(QRect(all.left(), dv.top(), dv.left(), dv.height()), kFrameColour);
  painter.fillRect(QRect(dv.right() + 1, dv.top(), all.right() - dv.right(), dv.height()), kFrameColour);
  painter.fillRect(dv, kViewColour);
  const QFontMetrics fm = painter.fontMetrics();

  // Grid and X ticks.
  painter.setPen(QPen(kGridColour, 0));
  const AxisRange& x = scene.x;
  const double xStep = NiceTickStep(x.span, std::max(1, dv.width() / 100));
  std::vector<std::pair<int, double>> xTicks;
  if (x.span > 0 && std::isfinite(x.span)) {
    for (double t = std::ceil(x.min / xStep) * xStep; t <= x.Max() && xTicks.size() < 100; t += xStep) {
      const int px = int(std::lround(ValueToPixel(x, t, dv.left(), dv.width())));
      painter.drawLine(px, dv.top(), px, dv.bottom());
      xTicks.push_back({px, t});
    }
  }
  int gridAxis = -1;
  for (int i = 0; i < 4 && gridAxis < 0; ++i)
    if (scene.yVisible[i]) gridAxis = i;
  std::array<std::vector<std::pair<int, double>>, 4> yTicks;
  std::array<double, 4> ySteps{};
  for (int i = 0; i < 4; ++i) {
    const AxisRange& y = scene.y[i];
    if (!scene.yVisible[i] || !(y.span > 0) || !std::isfinite(y.span)) continue;
    ySteps[i] = NiceTickStep(y.span, std::max(1, dv.height() / 40));
    for (double t = std::ceil(y.min / ySteps[i]) * ySteps[i]; t <= y.Max() && yTicks[i].size() < 100; t += ySteps[i]) {
      const int py = int(std::lround(dv.top() + (y.Max() - t) / y.span * dv.height()));
      if (i == gridAxis) painter.drawLine(dv.left(), py, dv.right(), py);
      yTicks[i].push_back({py, t});
    }
  }

  // Data.
  painter.setClipRect(dv);
  for (int i = 0; i < 4; ++i)
    if (scene.channels[i].visible) DrawStrokes(painter, sink, dv, strokes[i], scene.channels[i]);
  painter.setClipping(false);

  // Axes and labels.
  painter.setPen(QPen(kTickColour, 0));
  if (scene.xVisible) {
    painter.drawLine(dv.left(), dv.bottom() + 1, dv.right(), dv.bottom() + 1);
    for (const auto& [px, t] : xTicks) {
      painter.drawLine(px, dv.bottom() + 1, px, dv.bottom() + 4);
      const QStaticText& s = Label(TickLabel(t, xStep), painter.font());
      // Centred under its tick, but moved in rather than cut at the image's edges.
      const double w = s.size().width();
      const double left = std::max(1.0, std::min(px - w / 2, image.width() - 1 - w));
      painter.drawStaticText(QPointF(left, dv.bottom() + 5), s);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!scene.yVisible[i]) continue;
    const QRect& band = layout.yBands[i];
    const int axisX = band.right();
    painter.drawLine(axisX, dv.top(), axisX, dv.bottom());
    for (const auto& [py, t] : yTicks[i]) {
      painter.drawLine(axisX - 3, py, axisX, py);
      const QStaticText& s = Label(TickLabel(t, ySteps[i]), painter.font());
      painter.drawStaticText(QPointF(axisX - 5 - s.size().width(), py - fm.height() / 2.0), s);
    }
  }
}

}  // namespace plot
