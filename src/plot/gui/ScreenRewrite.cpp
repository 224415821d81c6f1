#include "plot/gui/ScreenRewrite.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plot {

namespace {

// The chart's data image. Traces are drawn as columns of pixels one row apart, each row on a
// page of its own at these widths: in 2 MB pages, where the system gives them, a column costs
// no address translation misses.
QImage DataImage(QSize size) {
#if defined(__linux__)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const qsizetype bpl = qsizetype(size.width()) * 4;
  const std::size_t bytes = std::size_t(bpl) * std::size_t(size.height());
  if (bytes >= kHuge) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    if (void* p = std::aligned_alloc(kHuge, rounded)) {
      ::madvise(p, rounded, MADV_HUGEPAGE);
      return QImage(static_cast<uchar*>(p), size.width(), size.height(), bpl, QImage::Format_RGB32, std::free, p);
    }
  }
#endif
  return QImage(size, QImage::Format_RGB32);
}

// The image under a painter when the data image's rows can be copied into it as they are: the
// raster engine, 32-bit pixels, device pixels = the image's pixels moved by whole pixels, and a
// clip of whole rectangles the copy can keep to. Null otherwise. Onto such a target (the
// screen's backing store) the rows are copied straight; QPainter would hand a large copy to its
// thread pool, which costs more in waking and waiting than the copy itself.
QImage* DirectTarget(QPainter& p) {
  QPaintEngine* engine = p.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
      engine->paintDevice()->devType() != QInternal::Image)
    return nullptr;
  auto* image = static_cast<QImage*>(engine->paintDevice());
  if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) return nullptr;
  const QTransform& t = p.deviceTransform();
  // Widget pixels to device pixels: a move, and at most the device's scale (the data image is in
  // device pixels already).
  if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.dx() != std::floor(t.dx()) ||
      t.dy() != std::floor(t.dy()))
    return nullptr;
  if (p.hasClipping() || engine->systemClip().isEmpty() || p.compositionMode() != QPainter::CompositionMode_SourceOver ||
      p.opacity() != 1)
    return nullptr;
  return image;
}

}  // namespace

std::int64_t PlanRewrite(const std::vector<ColumnInk>& shown, const std::vector<ColumnInk>& now, int phase,
                         int viewTop, int viewBottom, int screenLeft, std::vector<RewriteBand>& bands) {
  bands.clear();
  const int w = int(now.size());
  if (w == 0 || int(shown.size()) != w) return 0;
  std::int64_t pixels = 0;
  const int wrap = w - phase;  // the screen's column whose pixels start the image's row
  const int lead = kRewriteBand - screenLeft % kRewriteBand;
  for (int c0 = 0; c0 < w;) {
    int c1 = std::min(w, c0 == 0 ? lead : c0 + kRewriteBand);
    if (c0 < wrap && wrap < c1) c1 = wrap;  // one stretch of the image's columns
    // Per channel, before and now, the rows its trace spans across the band: a trace is
    // joined from column to column, so that is one stretch of rows.
    std::array<std::pair<int, int>, 2 * kSlots> rows;
    rows.fill({std::numeric_limits<int>::max(), std::numeric_limits<int>::min()});
    bool whole = false;  // a grid line was or is in the band: its whole height
    for (int c = c0; c < c1; ++c) {
      const ColumnInk& was = shown[std::size_t(c)];
      const ColumnInk& is = now[std::size_t((c + phase) % w)];
      whole = whole || was.full || is.full;
      auto take = [&rows](std::size_t k, const ColumnInk::Span& sp) {
        if (sp.top <= sp.bottom) rows[k] = {std::min(rows[k].first, int(sp.top)), std::max(rows[k].second, int(sp.bottom))};
      };
      for (std::size_t i = 0; i < std::size_t(kSlots); ++i) {
        take(i, was.spans[i]);
        take(i + kSlots, is.spans[i]);
      }
    }
    int n = 0;
    if (whole) {
      rows[std::size_t(n++)] = {viewTop, viewBottom};
    } else {
      for (const auto& r : rows)
        if (r.first <= r.second) rows[std::size_t(n++)] = r;
    }
    for (int k = 1; k < n; ++k)  // a handful: insertion
      for (int j = k; j > 0 && rows[std::size_t(j)].first < rows[std::size_t(j - 1)].first; --j)
        std::swap(rows[std::size_t(j)], rows[std::size_t(j - 1)]);
    for (int k = 0; k < n;) {
      const int top = rows[std::size_t(k)].first;
      int bottom = rows[std::size_t(k)].second;
      for (++k; k < n && rows[std::size_t(k)].first <= bottom + 1; ++k) bottom = std::max(bottom, rows[std::size_t(k)].second);
      bands.push_back({c0, c1 - c0, top, bottom});
      pixels += std::int64_t(bottom - top + 1) * kRewriteBand;
    }
    c0 = c1;
  }
  return pixels;
}

PaintTarget TargetOf(QPainter& p, const QPaintDevice* windowBuffer) {
  PaintTarget t;
  t.direct = DirectTarget(p);
  if (!t.direct) return t;
  t.clip = p.paintEngine()->systemClip();
  t.offset = QPoint(int(p.deviceTransform().dx()), int(p.deviceTransform().dy()));
  t.onScreen = windowBuffer == static_cast<const QPaintDevice*>(t.direct);
  return t;
}

bool ScreenRewrite::Resize(QSize size) {
  if (image_.size() == size) return false;
  image_ = DataImage(size);
  return true;
}

void ScreenRewrite::Redrawn(const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, kSlots>& strokes) {
  ++backgroundGen_;
  const int w = std::max(0, layout.dataView.width());
  ink_.assign(std::size_t(w), ColumnInk{});
  InkOfColumns(layout, scene, ComputeTicks(layout, scene), strokes, 0, w, 0, ink_);
  phase_ = 0;
}

void ScreenRewrite::Scroll(const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, kSlots>& strokes,
                           int shift, int c0, int c1) {
  const int w = layout.dataView.width();
  if (w <= 0) return;
  phase_ = (phase_ + shift) % w;
  // Once for the ink, the new columns' grid and the X band.
  const Ticks ticks = ComputeTicks(layout, scene);
  InkOfColumns(layout, scene, ticks, strokes, c0, c1, phase_, ink_);
  DrawColumns(image_, layout, scene, ticks, strokes, c0, c1, phase_);
  if (shift != 0) ScrollXBand(image_, layout, scene, ticks, shift);  // the X ticks and labels moved
}

void ScreenRewrite::Bypassed() {
  screenKnown_ = false;
  overlayOnScreen_ = true;  // (whatever it drew: the next paint of the view copies it whole)
}

void ScreenRewrite::Blit(QPainter& p, const PaintTarget& target, double ratio, const QRect& from, QPoint to) const {
  if (from.isEmpty()) return;
  if (QImage* direct = target.direct) {
    const QPoint shift = to + target.offset - from.topLeft();  // source pixel + shift = target pixel
    for (const QRect& r : target.clip) {
      const QRect onto = from.translated(shift) & r & direct->rect();
      if (onto.isEmpty()) continue;
      const std::size_t bytes = std::size_t(onto.width()) * 4;
      for (int y = onto.top(); y <= onto.bottom(); ++y)
        std::memcpy(direct->scanLine(y) + std::size_t(onto.left()) * 4,
                    image_.constScanLine(y - shift.y()) + std::size_t(onto.left() - shift.x()) * 4, bytes);
    }
    return;
  }
  p.drawImage(QRectF(to.x() / ratio, to.y() / ratio, from.width() / ratio, from.height() / ratio), image_, from);
}

void ScreenRewrite::Show(QPainter& p, const PaintTarget& target, const ChartLayout& layout, double ratio, bool overlay) {
  QImage* const direct = target.direct;
  const QPoint offset = target.offset;
  const QRect dv = layout.dataView;
  const int w = dv.width();
  auto blit = [&](const QRect& from, QPoint to) { Blit(p, target, ratio, from, to); };
  // Everything around the data view, from the image as it stands.
  auto blitFrame = [&] {
    const QRect all = image_.rect();
    blit(QRect(0, 0, all.width(), dv.top()), {0, 0});
    blit(QRect(0, dv.bottom() + 1, all.width(), all.bottom() - dv.bottom()), {0, dv.bottom() + 1});
    blit(QRect(0, dv.top(), dv.left(), dv.height()), {0, dv.top()});
    blit(QRect(dv.right() + 1, dv.top(), all.right() - dv.right(), dv.height()), {dv.right() + 1, dv.top()});
  };
  const QRect dvTarget = dv.translated(offset);
  const bool dvCovered = target.onScreen && (QRegion(dvTarget) - target.clip).isEmpty();
  const Screen screen{target.onScreen ? direct->constBits() : nullptr, target.onScreen ? direct->size() : QSize(),
                      offset, image_.size()};
  const bool inkKnown = int(ink_.size()) == w && w > 0 && dv == (dv & image_.rect());
  // The buffer holds our last picture of the view over the same background (the same grid
  // rows: the image was only scrolled since), and nothing was or is drawn over the view that a
  // rewrite of single pixels would leave behind.
  const bool known = screenKnown_ && screen_ == screen && shownGen_ == backgroundGen_ &&
                     int(shownInk_.size()) == w && inkKnown;
  const bool sparse = dvCovered && known && direct->rect().contains(dvTarget) && !overlay && !overlayOnScreen_;
  // Worth it while the traces are thin: under half the view in the rows rewritten.
  bool fewPixels = false;
  if (sparse) {
    const std::int64_t pixels = PlanRewrite(shownInk_, ink_, phase_, dv.top(), dv.bottom(), offset.x() + dv.left(), bands_);
    fewPixels = pixels * 2 < std::int64_t(w) * dv.height();
  }
  if (fewPixels) {
    // Around the view as usual; in it, the bands planned above.
    blitFrame();
    QRgb* const to = reinterpret_cast<QRgb*>(direct->bits());
    const qsizetype toStride = direct->bytesPerLine() / 4;
    const QRgb* const from = reinterpret_cast<const QRgb*>(image_.constBits());
    const qsizetype fromStride = image_.bytesPerLine() / 4;
    for (const RewriteBand& band : bands_) {
      const QRgb* f = from + qsizetype(band.top) * fromStride + dv.left() + (band.column + phase_) % w;
      QRgb* t = to + qsizetype(band.top + offset.y()) * toStride + offset.x() + dv.left() + band.column;
      if (band.columns == kRewriteBand) {  // the usual band: a fixed copy the compiler keeps inline
        for (int r = band.top; r <= band.bottom; ++r, f += fromStride, t += toStride)
          std::memcpy(t, f, kRewriteBand * sizeof(QRgb));
      } else {
        const std::size_t bytes = std::size_t(band.columns) * sizeof(QRgb);
        for (int r = band.top; r <= band.bottom; ++r, f += fromStride, t += toStride) std::memcpy(t, f, bytes);
      }
    }
  } else if (phase_ == 0 || dv != (dv & image_.rect())) {
    blit(image_.rect(), {0, 0});
  } else {
    blitFrame();
    const int rest = dv.width() - phase_;
    blit(QRect(dv.left() + phase_, dv.top(), rest, dv.height()), dv.topLeft());
    blit(QRect(dv.left(), dv.top(), phase_, dv.height()), {dv.left() + rest, dv.top()});
  }
  if (!target.onScreen) return;
  if (inkKnown && (dvCovered || known)) {
    TrackShown(target, dv, dvCovered);
    screen_ = screen;
    shownGen_ = backgroundGen_;
    screenKnown_ = true;
  } else {
    screenKnown_ = false;
  }
  if (dvCovered && !fewPixels) overlayOnScreen_ = false;  // the whole view copied over it
  if (overlay) overlayOnScreen_ = true;
}

void ScreenRewrite::TrackShown(const PaintTarget& target, const QRect& dv, bool dvCovered) {
  // What the buffer now shows of the view, column by column: the image where this paint
  // covered the column, what it showed before where the paint left it alone, and both
  // (conservatively) where it covered a part.
  const int w = dv.width();
  if (dvCovered) shownInk_.assign(std::size_t(w), ColumnInk{});
  std::vector<char>& covered = covered_;  // 0 untouched, 1 in part, 2 whole
  covered.assign(std::size_t(w), 0);
  for (const QRect& r : target.clip) {
    const QRect in = r.translated(-target.offset) & dv;
    if (in.isEmpty()) continue;
    const char how = in.top() == dv.top() && in.bottom() == dv.bottom() ? 2 : 1;
    for (int x = in.left(); x <= in.right(); ++x) {
      char& k = covered[std::size_t(x - dv.left())];
      k = std::max(k, how);
    }
  }
  for (int c = 0; c < w; ++c) {
    const ColumnInk& now = ink_[std::size_t((c + phase_) % w)];
    ColumnInk& shown = shownInk_[std::size_t(c)];
    if (dvCovered || covered[std::size_t(c)] == 2) {
      shown = now;
    } else if (covered[std::size_t(c)] == 1) {
      shown.full = shown.full || now.full;
      for (std::size_t i = 0; i < std::size_t(kSlots); ++i) {
        const ColumnInk::Span& n = now.spans[i];
        ColumnInk::Span& k = shown.spans[i];
        if (n.top > n.bottom) continue;
        k.top = k.top <= k.bottom ? std::min(k.top, n.top) : n.top;
        k.bottom = std::max(k.bottom, n.bottom);
      }
    }
  }
}

}  // namespace plot
