#include "plot/gui/ChartRenderer.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QPolygonF>
#include <QStaticText>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "plot/UnsignedTrace.h"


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

// The rows [r0, r1] of `clip` that a run from row a to row b (either order) covers; false when
// it covers none.
bool RunRows(const QRect& clip, double a, double b, int& r0, int& r1) {
  if (a > b) std::swap(a, b);
  if (b < clip.top() || a >= clip.bottom() + 1) return false;
  r0 = std::max(clip.top(), int(std::floor(a)));
  r1 = std::min(clip.bottom(), int(std::floor(b)));
  return true;
}

struct PixelSink {
  QRgb* bits;
  qsizetype stride;  // in pixels
  QRect clip;
  int phase = 0;  // the data view rotated left by this many columns (see DrawColumns)
  int Phys(int px) const {
    if (phase == 0) return px;
    int c = px - clip.left() + phase;
    if (c >= clip.width()) c -= clip.width();
    return clip.left() + c;
  }
  void Run(int px, double a, double b, QRgb c) const {
    int r0 = 0, r1 = 0;
    if (px < clip.left() || px > clip.right() || !RunRows(clip, a, b, r0, r1)) return;
    QRgb* p = bits + r0 * stride + Phys(px);
    for (int r = r0; r <= r1; ++r, p += stride) *p = c;
  }
  void Dot(int px, int py, QRgb c) const {
    if (clip.contains(px, py)) bits[py * stride + Phys(px)] = c;
  }
  // Calls f(first, count) on the physical stretches of columns [c0, c1): one or two.
  template <class F>
  void Stretches(int c0, int c1, F&& f) const {
    const int w = clip.width();
    int p0 = c0 + phase;
    if (p0 >= w) p0 -= w;
    const int n = c1 - c0;
    const int head = std::min(n, w - p0);
    if (head > 0) f(clip.left() + p0, head);
    if (n > head) f(clip.left(), n - head);
  }
};

const std::vector<QPoint>& MarkerPixels(MarkerShape shape, int r) {
  static std::map<std::pair<int, int>, std::vector<QPoint>> shapes;  // window thread only
  std::vector<QPoint>& s = shapes[{int(shape), r}];
  if (!s.empty()) return s;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const double d = std::sqrt(double(dx * dx + dy * dy));
      bool on = false;
      switch (shape) {
        case MarkerShape::kCircle: on = std::fabs(d - r) <= 0.5; break;
        case MarkerShape::kSquare: on = std::max(std::abs(dx), std::abs(dy)) == r; break;
        case MarkerShape::kDiamond: on = std::abs(dx) + std::abs(dy) == r; break;
        case MarkerShape::kCross: on = dx == 0 || dy == 0; break;
      }
      if (on) s.push_back({dx, dy});
    }
  }
  return s;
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

// A length given in widget pixels, in device pixels.
int Scaled(double v, double ratio) { return int(std::lround(v * ratio)); }

// Columns [c0, c1) of one channel. Each column's stroke depends on that column and the one
// before it alone (never on where drawing started), so a part gathered alone matches the same
// columns of a full gather.
// Templates over the points' source, so that a source whose type is known can be read directly.
template <class Source>
void GatherColumnsOf(Strokes& out, const QRect& dv, const ColumnGrid& grid, const AxisRange& y,
                     const Source& src, int c0, int c1) {
  using Index = typename Source::Index;
  const double top = dv.top();
  const double rowsPerUnit = dv.height() / y.span;
  auto row = [&](double v) { return ClampFar(top + (y.Max() - v) * rowsPerUnit); };
  auto run = [&out](int px, double a, double b) { out.runs.push_back({px, a, b}); };
  const int level = src.Compact() ? src.LevelForColumns(grid.unitsPerColumn) : -1;
  auto start = [&](std::int64_t c) { return src.AlignDown(src.LowerBoundX(grid.Edge(c)), level); };
  Index kb = start(c0);
  double prevRow = 0, prevTop = 0, prevBottom = 0;
  // A computed trace has points with no value (NaN): a column of none is a gap, and no line
  // joins across it.
  bool joined = false;
  // Joining to the point before the column: the line from it enters the column.
  auto afterPoint = [&] {
    prevRow = prevTop = prevBottom = row(src.Y(kb - 1));
    joined = !std::isnan(prevRow);
  };
  if (kb > 0) {
    afterPoint();
    if (level >= 0) {
      const Index kp = start(std::int64_t(c0) - 1);
      if (kp < kb) {
        const MinMax mm = src.YRangeAligned(kp, kb, level);
        prevTop = row(mm.hi);
        prevBottom = row(mm.lo);
        joined = mm.Valid();
      }
    }
  }
  for (int c = c0; c < c1; ++c) {
    const Index ke = start(std::int64_t(c) + 1);
    if (ke <= kb) {
      if (kb > 0 && level >= 0) afterPoint();
      continue;
    }
    const MinMax mm = src.YRangeAligned(kb, ke, level);
    if (!mm.Valid()) {
      joined = false;
      kb = ke;
      continue;
    }
    double a = row(mm.hi), b = row(mm.lo);
    if (kb > 0 && joined) {
      if (level < 0) {
        // Few points a column: join the previous column's last point to this one's first.
        a = std::min(a, prevRow);
        b = std::max(b, prevRow);
      } else {
        // Hundreds of points a column, read from summaries only (the raw first and last points
        // would cost two cache misses a column): the joining line lies between the two
        // columns' ranges, so reaching the previous range closes any gap.
        a = std::min(a, prevBottom);
        b = std::max(b, prevTop);
      }
    }
    joined = true;
    if (level < 0) {
      prevRow = row(src.Y(ke - 1));
      joined = !std::isnan(prevRow);
    }
    prevTop = row(mm.hi);
    prevBottom = row(mm.lo);
    run(dv.left() + c, a, b);
    kb = ke;
  }
  // Join the last column to the first point right of the view.
  if (c1 == dv.width() && level < 0 && kb > 0 && kb < src.Count() && joined) {
    const double next = row(src.Y(kb));
    if (!std::isnan(next)) run(dv.right(), prevRow, next);
  }
}

template <class Source>
void GatherLines(Strokes& out, const QRect& dv, const AxisRange& x, const AxisRange& y, const Source& src,
                 typename Source::Index k0, typename Source::Index k1) {
  if (k1 <= k0) return;
  const double sx = dv.width() / x.span, sy = dv.height() / y.span;
  out.line.reserve(qsizetype(k1 - k0));
  constexpr typename Source::Index kBatch = 512;  // points read from the source with one call
  double xs[kBatch], ys[kBatch];
  for (auto k = k0; k < k1; k += kBatch) {
    const auto n = std::min(kBatch, k1 - k);
    src.CopyPoints(k, k + n, xs, ys);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(ys[i])) {
        // No value: the line stops here and goes on from the next point that has one.
        if (!out.line.isEmpty() && (out.breaks.empty() || out.breaks.back() != out.line.size()))
          out.breaks.push_back(out.line.size());
        continue;
      }
      out.line.append(QPointF(ClampFar(dv.left() + (xs[i] - x.min) * sx + 0.5), ClampFar(dv.top() + (y.Max() - ys[i]) * sy)));
    }
  }
}

template <class Source>
bool Drawable(const Source& src, const QRect& dv, const AxisRange& x, const AxisRange& y) {
  return src.Count() != 0 && x.span > 0 && y.span > 0 && dv.width() > 0 && dv.height() > 0;
}

template <class Source>
bool InColumns(const Source& src, const QRect& dv, const AxisRange& x) {
  if (src.Count() == 0 || !src.MonotonicX() || !(x.span > 0) || dv.width() <= 0) return false;
  const auto kFirst = src.LowerBoundX(x.min);
  const auto kLast = src.LowerBoundX(x.Max());
  return double(kLast) - double(kFirst) > kColumnModeThreshold * dv.width();
}

template <class Source>
void GatherChannel(Strokes& out, const QRect& dv, const AxisRange& x, const AxisRange& y, const Source& src) {
  using Index = typename Source::Index;
  const Index n = src.Count();
  if (!Drawable(src, dv, x, y)) return;
  if (!src.MonotonicX()) {
    // Points out of X order cannot be reduced per column; they are drawn as they come.
    GatherLines(out, dv, x, y, src, 0, n);
    return;
  }
  if (InColumns(src, dv, x)) {
    GatherColumnsOf(out, dv, MakeColumnGrid(x, dv.width()), y, src, 0, dv.width());
  } else {
    const Index kFirst = src.LowerBoundX(x.min);
    const Index kLast = src.LowerBoundX(x.Max());
    // One point beyond each edge so that the lines reach the borders.
    GatherLines(out, dv, x, y, src, kFirst > 0 ? kFirst - 1 : 0, std::min<Index>(n, kLast + 1));
  }
}

void DrawRuns(const PixelSink& sink, const Strokes& st, const SceneChannel& ch) {
  const QRgb colour = ch.color.rgb();
  for (const Strokes::Run& r : st.runs) sink.Run(r.px, r.a, r.b, colour);
}

// The runs of several channels, each in its colour and later ones over earlier ones, drawn a
// band of columns at a time: a run is a column of pixels one image row apart, so drawing the
// channels one after the other across the whole view loads every row's cache line once per
// column and channel; a band's rows stay in the cache for all its columns. The runs of a
// channel come in column order (as gathered); the pixels are those of drawing the channels in
// turn, as a pixel is last written by the same channel either way.
void DrawRunsBanded(const PixelSink& sink, const std::array<const Strokes*, kSlots>& strokes,
                    const std::array<QRgb, kSlots>& colours) {
  constexpr int kBand = 16;  // 64 bytes of a row
  for (const Strokes* st : strokes) {
    if (!st) continue;
    const auto& runs = st->runs;
    if (!std::is_sorted(runs.begin(), runs.end(), [](const Strokes::Run& a, const Strokes::Run& b) { return a.px < b.px; })) {
      for (int i = 0; i < kSlots; ++i)
        if (strokes[i])
          for (const Strokes::Run& r : strokes[i]->runs) sink.Run(r.px, r.a, r.b, colours[i]);
      return;
    }
  }
  std::array<std::size_t, kSlots> next{};
  int px = std::numeric_limits<int>::max();
  for (int i = 0; i < kSlots; ++i)
    if (strokes[i] && !strokes[i]->runs.empty()) px = std::min(px, strokes[i]->runs.front().px);
  while (px != std::numeric_limits<int>::max()) {
    const int end = px + kBand;
    int after = std::numeric_limits<int>::max();
    for (int i = 0; i < kSlots; ++i) {
      if (!strokes[i]) continue;
      const std::vector<Strokes::Run>& runs = strokes[i]->runs;
      std::size_t& k = next[i];
      for (; k < runs.size() && runs[k].px < end; ++k) sink.Run(runs[k].px, runs[k].a, runs[k].b, colours[i]);
      if (k < runs.size()) after = std::min(after, runs[k].px);
    }
    px = after;
  }
}

// The visible channels' strokes and colours, as DrawRunsBanded takes them.
struct VisibleRuns {
  std::array<const Strokes*, kSlots> strokes{};
  std::array<QRgb, kSlots> colours{};
  bool lines = false;  // a visible channel is drawn as a line
};
VisibleRuns VisibleRunsOf(const ChartScene& scene, const std::array<Strokes, kSlots>& strokes) {
  VisibleRuns v;
  for (int i = 0; i < kSlots; ++i) {
    if (!scene.channels[i].visible) continue;
    v.strokes[i] = &strokes[i];
    v.colours[i] = scene.channels[i].color.rgb();
    v.lines = v.lines || !strokes[i].line.isEmpty();
  }
  return v;
}

// The line through the points, a piece between each two breaks (a point alone as a dot).
void DrawPieces(QPainter& painter, const Strokes& st) {
  qsizetype from = 0;
  for (std::size_t b = 0; b <= st.breaks.size(); ++b) {
    const qsizetype to = b < st.breaks.size() ? st.breaks[b] : st.line.size();
    if (to - from == 1) painter.drawPoint(st.line[from]);
    else if (to - from > 1) painter.drawPolyline(st.line.constData() + from, int(to - from));
    from = to;
  }
}

void DrawLines(QPainter& painter, const PixelSink& sink, const QRect& dv, const Strokes& st, const SceneChannel& ch,
               double ratio) {
  if (st.line.isEmpty()) return;
  painter.setPen(QPen(ch.color, 0));
  DrawPieces(painter, st);
  if (!ch.markers) return;
  const int radius = std::max(1, Scaled(kMarkerRadius, ratio));
  const std::vector<QPoint>& shape = MarkerPixels(ch.marker, radius);
  const QRgb colour = ch.color.rgb();
  for (const QPointF& p : st.line) {
    if (p.x() < dv.left() - radius || p.x() > dv.right() + radius) continue;
    const int px = int(std::floor(p.x())), py = int(std::floor(p.y()));
    for (const QPoint& o : shape) sink.Dot(px + o.x(), py + o.y(), colour);
  }
}

// n pixels of one colour: the compiler's loop for std::fill_n stores 16 bytes at a time with
// a check each; the string store runs at the memory's pace.
void Fill(QRgb* p, std::size_t n, QRgb c) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  if (n >= 256) {  // (a string store takes a while to start: the few new columns of a scroll go plainly)
    asm volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(c) : "memory");
    return;
  }
#endif
  std::fill_n(p, n, c);
}

PixelSink MakeSink(QImage& image, const QRect& dv, int phase = 0) {
  return PixelSink{reinterpret_cast<QRgb*>(image.bits()), image.bytesPerLine() / 4, dv & image.rect(), phase};
}

}  // namespace

Ticks ComputeTicks(const ChartLayout& layout, const ChartScene& scene) {
  Ticks t;
  const QRect& dv = layout.dataView;
  const double ratio = scene.pixelRatio;
  const AxisRange& x = scene.x;
  const int xTicks = std::max(1, int(dv.width() / (100 * ratio)));
  t.xStep = scene.xSecondsPerSample > 0 ? NiceTimeTickStep(x.span, scene.xSecondsPerSample, xTicks)
                                        : NiceTickStep(x.span, xTicks);
  if (x.span > 0 && std::isfinite(x.span) && std::isfinite(x.min)) {
    const ColumnGrid grid = MakeColumnGrid(x, dv.width());
    if (grid.aligned) {
      // On the column grid a tick keeps its column as the view scrolls: a tick is drawn where
      // its column is in view.
      const double n0 = std::floor((x.min - grid.unitsPerColumn) / t.xStep);
      for (double n = n0; t.x.size() < 100; n += 1) {
        const double v = n * t.xStep;
        const std::int64_t c = std::llround(v / grid.unitsPerColumn) - grid.first;
        if (c > dv.width()) break;
        if (c >= 0) t.x.push_back({dv.left() + int(c), v});
      }
    } else {
      const double n0 = std::ceil(x.min / t.xStep);
      for (double n = n0; t.x.size() < 100; n += 1) {
        const double v = n * t.xStep;
        if (v > x.Max()) break;
        t.x.push_back({int(std::lround(ValueToPixel(x, v, dv.left(), dv.width()))), v});
      }
    }
  }
  for (int i = 0; i < kSlots && t.gridAxis < 0; ++i)
    if (scene.yVisible[i]) t.gridAxis = i;
  for (int i = 0; i < kSlots; ++i) {
    const AxisRange& y = scene.y[i];
    if (!scene.yVisible[i] || !(y.span > 0) || !std::isfinite(y.span)) continue;
    // Ticks on nice values of the axis' units; placed on the raw word that gives each.
    const double g = scene.yScaling[i].Gain(), b = scene.yScaling[i].Offset();
    const double lo = std::min(g * y.min, g * y.Max()) + b, hi = std::max(g * y.min, g * y.Max()) + b;
    t.yStep[i] = NiceTickStep(hi - lo, std::max(1, int(dv.height() / (40 * ratio))));
    const double n0 = std::ceil(lo / t.yStep[i]);
    for (double n = n0; t.y[i].size() < 100; n += 1) {
      const double value = n * t.yStep[i];
      if (value > hi) break;
      const double v = g == 1 && b == 0 ? value : (value - b) / g;
      t.y[i].push_back({int(std::lround(dv.top() + (y.Max() - v) / y.span * dv.height())), v});
    }
  }
  return t;
}

namespace {

// The data view's grid in columns [c0, c1) in colour c, written straight to the pixels.
void DrawGrid(const PixelSink& sink, const Ticks& t, int c0, int c1, QRgb colour) {
  const QRect& dv = sink.clip;
  const QRgb grid = colour;
  for (const auto& [px, v] : t.x) {
    const int c = px - dv.left();
    if (c < c0 || c >= c1) continue;
    QRgb* p = sink.bits + dv.top() * sink.stride + sink.Phys(px);
    for (int r = dv.top(); r <= dv.bottom(); ++r, p += sink.stride) *p = grid;
  }
  if (t.gridAxis < 0) return;
  for (const auto& [py, v] : t.y[t.gridAxis]) {
    if (py < dv.top() || py > dv.bottom()) continue;
    QRgb* line = sink.bits + py * sink.stride;
    sink.Stretches(c0, c1, [&](int p, int n) { Fill(line + p, std::size_t(n), grid); });
  }
}

// The data view's background and grid in columns [c0, c1).
void DrawBackground(const PixelSink& sink, const Ticks& t, int c0, int c1) {
  const QRect& dv = sink.clip;
  if (c1 <= c0 || dv.isEmpty()) return;
  const QRgb view = kViewColour.rgb();
  for (int r = dv.top(); r <= dv.bottom(); ++r) {
    QRgb* line = sink.bits + r * sink.stride;
    sink.Stretches(c0, c1, [&](int p, int n) { Fill(line + p, std::size_t(n), view); });
  }
  if (t.gridAxis >= 0 || !t.x.empty()) DrawGrid(sink, t, c0, c1, kGridColour.rgb());
}

// Clears the data view by painting what was drawn on it over in the background colour: far
// fewer pixels than the view holds when the traces are thin (a larger image costs little more).
// False, and nothing done, when lines were drawn or the traces cover much of the view.
bool Undraw(const PixelSink& sink, const ChartLayout& layout, const DrawnView& before) {
  const QRect& dv = sink.clip;
  double pixels = 0;
  for (int i = 0; i < kSlots; ++i) {
    if (!before.scene->channels[i].visible) continue;
    const Strokes& st = (*before.strokes)[i];
    if (!st.line.isEmpty()) return false;
    for (const Strokes::Run& r : st.runs) pixels += std::fabs(r.b - r.a) + 1;
  }
  if (pixels > 0.25 * double(dv.width()) * dv.height()) return false;
  const QRgb view = kViewColour.rgb();
  std::array<const Strokes*, kSlots> old{};
  for (int i = 0; i < kSlots; ++i)
    if (before.scene->channels[i].visible) old[i] = &(*before.strokes)[i];
  std::array<QRgb, kSlots> undrawn;
  undrawn.fill(view);
  DrawRunsBanded(sink, old, undrawn);
  DrawGrid(sink, ComputeTicks(layout, *before.scene), 0, dv.width(), view);
  return true;
}

}  // namespace

QString XTickLabel(const ChartScene& scene, double x, double step) {
  if (scene.xSecondsPerSample > 0)
    return QString::fromStdString(TimeTickLabel(x * scene.xSecondsPerSample, step * scene.xSecondsPerSample));
  return TickLabel(x, step);
}

QString YTickLabel(const ChartScene& scene, int axis, double raw, double step) {
  const ChannelScaling& s = scene.yScaling[axis];
  return TickLabel(s.Gain() == 1 && s.Offset() == 0 && !s.isUnsigned ? raw : s.Value(raw), step);
}

QString TickLabel(double value, double step) {
  int decimals = 0;
  if (step < 1) decimals = std::min(9, int(std::ceil(-std::log10(step) - 1e-9)));
  if (std::fabs(value) < step * 1e-6) value = 0;
  return QString::number(value, 'f', decimals);
}

ChartLayout ComputeChartLayout(QSize size, const std::array<bool, kSlots>& yVisible, int fontHeight) {
  ChartLayout l;
  const int shown = int(std::count(yVisible.begin(), yVisible.end(), true));
  const int left = std::max(10, 4 + shown * kYBandWidth);
  const int bottomBand = fontHeight + 10;
  l.dataView = QRect(left, kTopMargin, std::max(1, size.width() - left - kRightMargin),
                     std::max(1, size.height() - kTopMargin - bottomBand));
  l.xBand = QRect(l.dataView.left(), l.dataView.bottom() + 1, l.dataView.width(), bottomBand);
  int j = 0;
  for (int i = 0; i < kSlots; ++i) {
    if (!yVisible[i]) continue;
    ++j;
    l.yBands[i] = QRect(l.dataView.left() - j * kYBandWidth, l.dataView.top(), kYBandWidth, l.dataView.height());
  }
  return l;
}

ChartLayout ScaleLayout(const ChartLayout& l, double ratio) {
  if (ratio == 1) return l;
  auto scale = [ratio](const QRect& r) {
    if (r.isEmpty()) return r;
    const int left = Scaled(r.left(), ratio), top = Scaled(r.top(), ratio);
    return QRect(left, top, Scaled(r.left() + r.width(), ratio) - left, Scaled(r.top() + r.height(), ratio) - top);
  };
  ChartLayout out;
  out.dataView = scale(l.dataView);
  out.xBand = scale(l.xBand);
  for (int i = 0; i < kSlots; ++i) out.yBands[i] = scale(l.yBands[i]);
  return out;
}

bool operator==(const ChartLayout& a, const ChartLayout& b) {
  return a.dataView == b.dataView && a.xBand == b.xBand && a.yBands == b.yBands;
}

ColumnGrid MakeColumnGrid(const AxisRange& x, int columns) {
  ColumnGrid g;
  g.min = x.min;
  g.unitsPerColumn = x.span / std::max(1, columns);
  const double q = x.min / g.unitsPerColumn;
  if (std::isfinite(q) && std::fabs(q) < 1e15) {
    const double whole = std::round(q);
    if (whole * g.unitsPerColumn == x.min) {
      g.first = std::int64_t(whole);
      g.aligned = true;
    }
  }
  return g;
}

double AlignToColumns(double v, double span, int columns) {
  const double upc = span / std::max(1, columns);
  const double q = std::ceil(v / upc);
  const double m = q * upc;
  return m < v ? (q + 1) * upc : m;
}

bool DrawnInColumns(const ShownTrace& trace, const QRect& dv, const AxisRange& x) { return InColumns(trace, dv, x); }

void GatherColumns(const ChartLayout& layout, const ChartScene& scene, int c0, int c1, std::array<Strokes, kSlots>& out) {
  const QRect& dv = layout.dataView;
  const ColumnGrid grid = MakeColumnGrid(scene.x, dv.width());
  for (int i = 0; i < kSlots; ++i) {
    out[i].Clear();
    const SceneChannel& ch = scene.channels[i];
    const AxisRange& y = scene.y[std::clamp(ch.yAxis, 0, kSlots - 1)];
    if (!ch.visible || ch.trace == nullptr) continue;
    const ChartTrace trace(*ch.trace, ch.isUnsigned);
    if (!Drawable(*trace, dv, scene.x, y) || !InColumns(*trace, dv, scene.x)) continue;
    GatherColumnsOf(out[i], dv, grid, y, *trace, c0, c1);
  }
}

void DrawColumns(QImage& image, const ChartLayout& layout, const ChartScene& scene, const Ticks& ticks,
                 const std::array<Strokes, kSlots>& strokes, int c0, int c1, int phase) {
  const PixelSink sink = MakeSink(image, layout.dataView, phase);
  if (sink.clip != layout.dataView) return;  // the image does not hold the view
  DrawBackground(sink, ticks, c0, c1);
  const VisibleRuns v = VisibleRunsOf(scene, strokes);
  DrawRunsBanded(sink, v.strokes, v.colours);
}

void DrawChannel(QImage& image, const QRect& dataView, const AxisRange& x, const AxisRange& y,
                 const SceneChannel& ch) {
  Strokes st;
  if (ch.trace) GatherChannel(st, dataView, x, y, *ChartTrace(*ch.trace, ch.isUnsigned));
  const PixelSink sink = MakeSink(image, dataView);
  DrawRuns(sink, st, ch);
  QPainter painter(&image);
  painter.setClipRect(dataView);
  DrawLines(painter, sink, dataView, st, ch, 1);
}

void GatherChart(const ChartLayout& layout, const ChartScene& scene, std::array<Strokes, kSlots>& out) {
  for (int i = 0; i < kSlots; ++i) {
    out[i].Clear();
    const SceneChannel& ch = scene.channels[i];
    if (!ch.visible) continue;
    const AxisRange& y = scene.y[std::clamp(ch.yAxis, 0, kSlots - 1)];
    if (ch.trace) GatherChannel(out[i], layout.dataView, scene.x, y, *ChartTrace(*ch.trace, ch.isUnsigned));
  }
}

void InkOfColumns(const ChartLayout& layout, const ChartScene& scene, const Ticks& ticks,
                  const std::array<Strokes, kSlots>& strokes, int c0, int c1, int phase, std::vector<ColumnInk>& ink) {
  const QRect& dv = layout.dataView;
  const int w = dv.width();
  if (int(ink.size()) != w || w <= 0) return;
  c0 = std::max(c0, 0);
  c1 = std::min(c1, w);
  auto at = [&](int c) -> ColumnInk& { return ink[std::size_t((c + phase) % w)]; };
  const bool lines = VisibleRunsOf(scene, strokes).lines;
  for (int c = c0; c < c1; ++c) at(c) = ColumnInk{{}, lines};
  if (lines) return;
  for (const auto& [px, v] : ticks.x) {
    const int c = px - dv.left();
    if (c >= c0 && c < c1) at(c).full = true;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!scene.channels[i].visible) continue;
    for (const Strokes::Run& r : strokes[i].runs) {
      const int c = r.px - dv.left();
      if (c < c0 || c >= c1) continue;
      int r0 = 0, r1 = 0;
      if (!RunRows(dv, r.a, r.b, r0, r1)) continue;  // the rows PixelSink::Run writes
      ColumnInk::Span& k = at(c).spans[std::size_t(i)];
      if (k.top > k.bottom) {
        k.top = std::int16_t(r0);
        k.bottom = std::int16_t(r1);
      } else {
        k.top = std::min(k.top, std::int16_t(r0));
        k.bottom = std::max(k.bottom, std::int16_t(r1));
      }
    }
  }
}

void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene) {
  std::array<Strokes, kSlots> strokes;
  GatherChart(layout, scene, strokes);
  DrawChart(image, layout, scene, strokes);
}

void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, kSlots>& strokes,
               const DrawnView* before) {
  const QRect& dv = layout.dataView;
  DrawFrame(image, layout, scene, false);
  const PixelSink sink = MakeSink(image, dv);
  const Ticks ticks = ComputeTicks(layout, scene);
  if (before && sink.clip == dv && Undraw(sink, layout, *before)) {
    DrawGrid(sink, ticks, 0, dv.width(), kGridColour.rgb());
  } else {
    DrawBackground(sink, ticks, 0, sink.clip.width());
  }
  // Channels drawn in columns alone (as at any long span) go in bands; a line is drawn between
  // the runs of its channel and the next.
  const VisibleRuns v = VisibleRunsOf(scene, strokes);
  if (!v.lines) {
    DrawRunsBanded(sink, v.strokes, v.colours);
    return;
  }
  std::unique_ptr<QPainter> painter;  // only for channels drawn as lines
  for (int i = 0; i < kSlots; ++i) {
    const SceneChannel& ch = scene.channels[i];
    if (!ch.visible) continue;
    DrawRuns(sink, strokes[i], ch);
    if (strokes[i].line.isEmpty()) continue;
    if (!painter) {
      painter = std::make_unique<QPainter>(&image);
      painter->setClipRect(dv);
    }
    DrawLines(*painter, sink, dv, strokes[i], ch, scene.pixelRatio);
  }
}

void DrawFrame(QImage& image, const ChartLayout& layout, const ChartScene& scene, bool xBandOnly) {
  QPainter painter(&image);
  DrawFrameOn(painter, image.rect(), layout, scene, xBandOnly);
}

namespace {

// Draws only what meets `only` when it is not null (the painter clipped to it by the caller):
// the ends of a scrolled X band. With `reach` > 0, no X label reaches further than that from
// its tick, so labels of ticks further from `only` are not even made.
void DrawFrameOn(QPainter& painter, const QRect& all, const ChartLayout& layout, const ChartScene& scene, bool xBandOnly,
                 const Ticks& ticks, const QRect& only, int reach = 0) {
  const QRect& dv = layout.dataView;
  const double ratio = scene.pixelRatio;
  const bool some = !only.isNull();
  auto meets = [&](double left, double right) { return !some || (right + 1 >= only.left() && left - 1 <= only.right()); };
  painter.save();
  painter.setFont(scene.font);
  // Each pixel filled once: the frame around the data view (the view is the caller's).
  const QRect bottom(all.left(), dv.bottom() + 1, all.width(), all.bottom() - dv.bottom());
  painter.fillRect(some ? bottom & only : bottom, kFrameColour);
  if (xBandOnly) {
    painter.setClipRect(bottom, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  } else {
    painter.fillRect(QRect(all.left(), all.top(), all.width(), dv.top()), kFrameColour);
    painter.fillRect(QRect(all.left(), dv.top(), dv.left(), dv.height()), kFrameColour);
    painter.fillRect(QRect(dv.right() + 1, dv.top(), all.right() - dv.right(), dv.height()), kFrameColour);
  }
  const int fontHeight = painter.fontMetrics().height();  // (each call looks the font up again)
  const int tick = Scaled(3, ratio), gap = Scaled(5, ratio);

  painter.setPen(QPen(kTickColour, 0));
  if (scene.xVisible) {
    painter.drawLine(dv.left(), dv.bottom() + 1, dv.right(), dv.bottom() + 1);
    for (const auto& [px, t] : ticks.x) {
      if (meets(px, px)) painter.drawLine(px, dv.bottom() + 1, px, dv.bottom() + 1 + tick);
      // A tick this far from `only` has its label elsewhere, unless moved in at the image's edge.
      if (reach > 0 && !meets(px - reach, px + reach) && px - reach >= all.left() && px + reach <= all.right()) continue;
      const QStaticText& s = Label(XTickLabel(scene, t, ticks.xStep), painter.font());
      // Centred under its tick, but moved in rather than cut at the image's edges.
      const double w = s.size().width();
      const double left = std::max(1.0, std::min(px - w / 2, all.width() - 1 - w));
      if (meets(left, left + w)) painter.drawStaticText(QPointF(left, dv.bottom() + gap), s);
    }
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!scene.yVisible[i]) continue;
    const QRect& band = layout.yBands[i];
    const int axisX = band.right();
    painter.setPen(QPen(scene.yColour[i].isValid() ? scene.yColour[i] : kTickColour, 0));
    if (!xBandOnly) painter.drawLine(axisX, dv.top(), axisX, dv.bottom());
    for (const auto& [py, t] : ticks.y[i]) {
      const double top = py - fontHeight / 2.0;
      // Alone, the X band needs only the labels that reach down into it.
      if (xBandOnly && top + fontHeight < bottom.top()) continue;
      const QStaticText& s = Label(YTickLabel(scene, i, t, ticks.yStep[i]), painter.font());
      const double left = axisX - gap - s.size().width();
      if (!meets(left, axisX)) continue;
      painter.drawLine(axisX - tick, py, axisX, py);
      painter.drawStaticText(QPointF(left, top), s);
    }
  }
  painter.restore();
}

}  // namespace

void DrawFrameOn(QPainter& painter, const QRect& all, const ChartLayout& layout, const ChartScene& scene, bool xBandOnly) {
  DrawFrameOn(painter, all, layout, scene, xBandOnly, ComputeTicks(layout, scene), QRect());
}

void ScrollXBand(QImage& image, const ChartLayout& layout, const ChartScene& scene, const Ticks& ticks, int shift) {
  const QRect& dv = layout.dataView;
  const QRect all = image.rect();
  const int top = dv.bottom() + 1;
  QPainter painter(&image);
  if (shift <= 0 || top > all.bottom() || !scene.xVisible) {
    DrawFrameOn(painter, all, layout, scene, true, ticks, QRect());
    return;
  }
  painter.setFont(scene.font);
  // How far in from either end of the view drawing is not a plain move: labels reach half their
  // width past their ticks, the Y labels reach down into the band left of the view, and the last
  // label was moved in from the image's right edge.
  double widest = 0;
  for (const auto& [px, t] : ticks.x)
    widest = std::max(widest, Label(XTickLabel(scene, t, ticks.xStep), painter.font()).size().width());
  const int reach = int(std::ceil(widest)) + Scaled(4, scene.pixelRatio);
  const int keepLeft = dv.left() + reach, keepRight = dv.right() - shift - 2 * reach;
  if (keepRight < keepLeft) {
    DrawFrameOn(painter, all, layout, scene, true, ticks, QRect());
    return;
  }
  const std::size_t bytes = std::size_t(keepRight - keepLeft + 1) * 4;
  for (int y = top; y <= all.bottom(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::memmove(row + keepLeft, row + keepLeft + shift, bytes);
  }
  // The two ends, each under a clip of one rectangle (the raster engine's quick case).
  const int rows = all.bottom() - top + 1;
  for (const QRect& end : {QRect(all.left(), top, keepLeft - all.left(), rows), QRect(keepRight + 1, top, all.right() - keepRight, rows)}) {
    painter.setClipRect(end);
    DrawFrameOn(painter, all, layout, scene, true, ticks, end, reach);
  }
}

void DrawChartVector(QPainter& painter, QSize size, const ChartLayout& layout, const ChartScene& scene,
                     const std::array<Strokes, kSlots>& strokes) {
  const QRect& dv = layout.dataView;
  const Ticks ticks = ComputeTicks(layout, scene);
  painter.save();
  painter.fillRect(dv, kViewColour);
  painter.setPen(QPen(kGridColour, 0));
  for (const auto& [px, t] : ticks.x) painter.drawLine(QPointF(px + 0.5, dv.top()), QPointF(px + 0.5, dv.bottom() + 1));
  if (ticks.gridAxis >= 0)
    for (const auto& [py, t] : ticks.y[ticks.gridAxis]) painter.drawLine(QPointF(dv.left(), py + 0.5), QPointF(dv.right() + 1, py + 0.5));
  painter.setClipRect(dv);
  for (int i = 0; i < kSlots; ++i) {
    const SceneChannel& ch = scene.channels[i];
    if (!ch.visible) continue;
    painter.setPen(QPen(ch.color, 0));
    // One path a channel: each column's run from its min to its max row.
    if (!strokes[i].runs.empty()) {
      QPainterPath path;
      for (const Strokes::Run& r : strokes[i].runs) {
        path.moveTo(r.px + 0.5, std::min(r.a, r.b));
        path.lineTo(r.px + 0.5, std::max(r.a, r.b) + 1);
      }
      painter.drawPath(path);
    }
    DrawPieces(painter, strokes[i]);
  }
  painter.setClipping(false);
  painter.restore();
  DrawFrameOn(painter, QRect(QPoint(0, 0), size), layout, scene, false);
}

}  // namespace plot
