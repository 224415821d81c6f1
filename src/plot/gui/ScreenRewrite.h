#pragma once
// The chart's data image and its copy to the screen. The image holds the whole chart in device
// pixels, its data view rotated left by phase() columns, so that a scroll draws only the columns
// that came in. What the window's buffer shows of the view is tracked column by column (the ink
// of each channel's trace there): while it is known, a copy rewrites only the rows where a trace
// was or is, a band of columns at a time, and leaves the background that stays as it is.
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

#include "plot/gui/ChartRenderer.h"

class QPaintDevice;
class QPainter;

namespace plot {

// Columns a band of a rewrite spans: one 64-byte cache line of 32-bit pixels (a pixel alone
// costs its row's cache line as 16 do).
constexpr int kRewriteBand = 16;

// Rows [top, bottom] of `columns` logical columns of the data view from `column`.
struct RewriteBand {
  int column, columns, top, bottom;
  bool operator==(const RewriteBand&) const = default;
};

// The pieces of the view a rewrite copies, from what the screen shows (`shown`, per logical
// column) and what the image holds (`now`, per physical column: logical column c is at
// (c + phase) mod width). Bands start on the screen's cache lines (`screenLeft` is the screen's
// x of the view's first column) and never span the image's wrap; in each, per channel, the rows
// its trace spans before and now, merged where they touch, or the view's whole height
// [viewTop, viewBottom] where a grid line (a full column) was or is. Replaces `bands`; returns
// the pixels the bands cover, counted a whole band wide.
std::int64_t PlanRewrite(const std::vector<ColumnInk>& shown, const std::vector<ColumnInk>& now, int phase,
                         int viewTop, int viewBottom, int screenLeft, std::vector<RewriteBand>& bands);

// Where a paint goes.
struct PaintTarget {
  // The raster image under the painter when the data image's rows can be copied straight into
  // it: 32-bit pixels, device pixels = the image's moved by whole pixels, a clip of whole
  // rectangles. Null otherwise (the copy goes through the painter).
  QImage* direct = nullptr;
  QRegion clip;    // direct: the paint's clip in its pixels
  QPoint offset;   // direct: where the widget's origin lies in it
  bool onScreen = false;  // direct is the window's own buffer, which keeps our picture between paints
};
// `windowBuffer`: the window's backing store's device, or null.
PaintTarget TargetOf(QPainter& p, const QPaintDevice* windowBuffer);

class ScreenRewrite {
 public:
  QImage& image() { return image_; }
  int phase() const { return phase_; }
  // Makes the image `size` device pixels unless it is already; true when made anew.
  bool Resize(QSize size);
  // The image was drawn whole from `strokes`: its view no longer rotated, its background new.
  void Redrawn(const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, kSlots>& strokes);
  // The image's view moves left by `shift` columns under the same span: columns [c0, c1) are
  // drawn anew from `strokes` (gathered for them), and the X band's ticks and labels move along.
  void Scroll(const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, kSlots>& strokes, int shift,
              int c0, int c1);
  // The target was painted with something other than the image (the chart drawn straight into
  // it): what it shows is not known.
  void Bypassed();
  // Copies the image, as it stands, to the target: the view in its two pieces where it is
  // rotated; onto the window's buffer only the rows that change where that is known and less.
  // `overlay`: something will be drawn over the view (a rewrite of single pixels would leave it).
  void Show(QPainter& p, const PaintTarget& target, const ChartLayout& layout, double ratio, bool overlay);

 private:
  // Image pixels `from` to the target's device pixels at `to`, within its clip.
  void Blit(QPainter& p, const PaintTarget& target, double ratio, const QRect& from, QPoint to) const;
  // What the window's buffer shows of the view after a copy that covered the target's clip.
  void TrackShown(const PaintTarget& target, const QRect& dv, bool dvCovered);

  QImage image_;
  int phase_ = 0;
  // The ink of the image's view per physical column, and of what the window's buffer shows per
  // logical column, with where that buffer was.
  std::vector<ColumnInk> ink_;
  std::vector<ColumnInk> shownInk_;
  struct Screen {
    const uchar* bits = nullptr;
    QSize size;
    QPoint offset;
    QSize image;
    bool operator==(const Screen&) const = default;
  } screen_;
  bool screenKnown_ = false;
  // Bumped by every whole drawing of the image (the grid, the frame may have changed); a scroll
  // keeps it. The screen's picture shares the background of the image while the two match.
  std::uint64_t backgroundGen_ = 0;
  std::uint64_t shownGen_ = 0;
  bool overlayOnScreen_ = false;  // the cursor, a selection, gap lines or the zoom box were drawn
  std::vector<RewriteBand> bands_;  // kept between paints: their storage is reused
  std::vector<char> covered_;
};

}  // namespace plot
