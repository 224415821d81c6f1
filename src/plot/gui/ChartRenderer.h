#pragma once
// Draws the chart's background, grid, ticks and data into an image. The data costs about
// the image's width per channel, whatever the number of points in view: with many points per
// pixel column each column is one vertical run from the column's min to its max, joined to
// the previous column's last value; with few, plain lines through the points and markers.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "plot/AxisMath.h"
#include "plot/Scaling.h"
#include "plot/ShownData.h"
#include "plot/gui/MarkerShape.h"

namespace plot {

// The traces the chart draws, each with a Y axis of its own: the four channels, then as many
// traces computed from them (derived channels).
inline constexpr int kSlots = 8;

struct ChartLayout {
  QRect dataView;
  QRect xBand;                   // tick labels under the data view
  std::array<QRect, kSlots> yBands;   // tick labels of each visible Y axis (empty when hidden)
};

ChartLayout ComputeChartLayout(QSize size, const std::array<bool, kSlots>& yVisible, int fontHeight);
// The same layout in device pixels, `ratio` of them to a widget pixel.
ChartLayout ScaleLayout(const ChartLayout& l, double ratio);
bool operator==(const ChartLayout& a, const ChartLayout& b);

// The data view's pixel columns as a grid over X: column c holds the X values in
// [Edge(c), Edge(c + 1)). When X min lies on a multiple of the column width the grid is counted
// from X = 0 (`aligned`), so that a view scrolled by whole columns has the very same column
// bounds, shifted: what lets tracking keep the drawn columns and draw only the new ones.
struct ColumnGrid {
  double min = 0;
  double unitsPerColumn = 1;
  std::int64_t first = 0;  // aligned: the column of X min counted from X = 0
  bool aligned = false;
  double Edge(std::int64_t c) const {
    return aligned ? double(first + c) * unitsPerColumn : min + double(c) * unitsPerColumn;
  }
};
ColumnGrid MakeColumnGrid(const AxisRange& x, int columns);
// The smallest X min at or above v that lies on the column grid of span / columns.
double AlignToColumns(double v, double span, int columns);

// A channel's points: its trace of what is shown, set only while they are read.
struct SceneChannel {
  const ShownTrace* trace = nullptr;
  bool visible = false;
  bool markers = false;
  QColor color;
  MarkerShape marker = MarkerShape::kCircle;
  int yAxis = 0;
  bool isUnsigned = false;  // its words drawn as 0 .. 65535
};

struct ChartScene {
  double pixelRatio = 1;  // device pixels per widget pixel: tick spacing, marker and label sizes
  QFont font;             // the labels', already sized for pixelRatio
  AxisRange x;
  bool xVisible = true;
  std::array<AxisRange, kSlots> y;
  std::array<bool, kSlots> yVisible{};
  std::array<SceneChannel, kSlots> channels;
  // Labels only: X in time when > 0 (seconds a sample), each Y axis in a channel's units.
  double xSecondsPerSample = 0;
  std::array<ChannelScaling, kSlots> yScaling{};
  // An axis of one computed trace alone is drawn in its colour, to tell the axes apart.
  std::array<QColor, kSlots> yColour{};
};

// Points per column above which a channel is drawn as min/max columns rather than lines.
constexpr double kColumnModeThreshold = 2.0;
// Half the marker's extent in widget pixels.
constexpr int kMarkerRadius = 3;

// One channel's drawing, read from its trace: vertical runs of pixels per column when many
// points share a column, a line through the points otherwise. Gathering needs the trace (the
// shown data held); drawing the strokes does not, so the data is held only while they are read.
struct Strokes {
  struct Run {
    int px;
    double a, b;  // rows, either order
  };
  std::vector<Run> runs;
  QPolygonF line;
  std::vector<qsizetype> breaks;  // where the line starts again after points with no value
  void Clear() {
    runs.clear();
    line.clear();
    breaks.clear();
  }
};

// The axes' ticks of a scene: where each lies (image pixels) and its value; made once per drawing
// and shared by everything drawn with them.
struct Ticks {
  double xStep = 1;
  std::vector<std::pair<int, double>> x;  // pixel, value
  std::array<double, kSlots> yStep{};
  std::array<std::vector<std::pair<int, double>>, kSlots> y;
  int gridAxis = -1;  // the Y axis whose ticks draw the horizontal grid
};
Ticks ComputeTicks(const ChartLayout& layout, const ChartScene& scene);

// What a column of the data view holds beyond its background and horizontal grid: per channel,
// the image rows [top, bottom] its trace touches (none when top > bottom), or everything
// (`full`: a vertical grid line, or anything not drawn as runs).
struct ColumnInk {
  struct Span {
    std::int16_t top = 1, bottom = 0;
    bool operator==(const Span&) const = default;
  };
  std::array<Span, kSlots> spans{};
  bool full = false;
  bool operator==(const ColumnInk&) const = default;
};
// The ink of logical columns [c0, c1) of the data view as drawn from `strokes` (gathered for
// those columns, or for all) under the scene's ticks, stored at physical index (c + phase) mod
// width of `ink` (which has the view's width).
void InkOfColumns(const ChartLayout& layout, const ChartScene& scene, const Ticks& ticks,
                  const std::array<Strokes, kSlots>& strokes, int c0, int c1, int phase, std::vector<ColumnInk>& ink);

// The strokes of every visible channel of the scene (the caller holds the shown data).
void GatherChart(const ChartLayout& layout, const ChartScene& scene, std::array<Strokes, kSlots>& out);
// Whether a channel is drawn as min/max columns (otherwise as lines) in this view.
bool DrawnInColumns(const ShownTrace& trace, const QRect& dataView, const AxisRange& x);
// Only columns [c0, c1) of channels drawn in columns: the strokes that a full gather puts there.
void GatherColumns(const ChartLayout& layout, const ChartScene& scene, int c0, int c1, std::array<Strokes, kSlots>& out);
// What DrawChart last drew into an image whose data view nothing else has touched since.
struct DrawnView {
  const ChartScene* scene;
  const std::array<Strokes, kSlots>* strokes;
};
// The frame, grid, ticks and the gathered strokes; reads no trace. `image` must be Format_RGB32
// or Format_ARGB32_Premultiplied and as large as the layout. With `before` (same layout), the old
// traces and grid are painted over instead of the whole view being filled, where that is less.
void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, kSlots>& strokes,
               const DrawnView* before = nullptr);
// Redraws columns [c0, c1) of the data view of an image drawn by DrawChart whose data view has
// since been rotated left by `phase` columns (logical column c sits at physical column
// (c + phase) mod width): background, grid and the strokes gathered for those columns.
void DrawColumns(QImage& image, const ChartLayout& layout, const ChartScene& scene, const Ticks& ticks,
                 const std::array<Strokes, kSlots>& strokes, int c0, int c1, int phase);
// Everything outside the data view: the frame, the axes, ticks and labels; or only the band
// under it, with the X axis (what a scroll moves).
void DrawFrame(QImage& image, const ChartLayout& layout, const ChartScene& scene, bool xBandOnly);
// The same on any painter whose device covers `all`.
void DrawFrameOn(QPainter& painter, const QRect& all, const ChartLayout& layout, const ChartScene& scene, bool xBandOnly);
// The X band after the data view scrolled left by `shift` columns under the same span: its
// ticks and labels moved by as many whole pixels, so its rows are moved and only its ends drawn.
void ScrollXBand(QImage& image, const ChartLayout& layout, const ChartScene& scene, const Ticks& ticks, int shift);
// The whole chart as shapes rather than pixels (a vector picture: SVG): the view, grid, frame,
// ticks and labels, and each channel as one path of column runs or a line through its points.
void DrawChartVector(QPainter& painter, QSize size, const ChartLayout& layout, const ChartScene& scene,
                     const std::array<Strokes, kSlots>& strokes);
// Both at once (the caller holds the shown data throughout).
void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene);
// Only the data of one channel into the data view (for callers that draw the frame themselves).
void DrawChannel(QImage& image, const QRect& dataView, const AxisRange& x, const AxisRange& y,
                 const SceneChannel& ch);

QString TickLabel(double value, double step);
// An axis tick's label as the scene shows it: X in time or samples, Y in the axis' units
// (`raw` is the word at the tick, `step` the step in the label's units).
QString XTickLabel(const ChartScene& scene, double x, double step);
QString YTickLabel(const ChartScene& scene, int axis, double raw, double step);

}  // namespace plot
