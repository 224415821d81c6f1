#pragma once
// Draws the chart's background, grid, ticks and data into an image. The data costs about
// the image's width per channel, whatever the number of points in view: with many points per
// pixel column each column is one vertical run from the column's min to its max, joined to
// the previous column's last value; with few, plain lines through the points and markers.
#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <array>
#include <vector>

#include "plot/AxisMath.h"
#include "plot/SampleRing.h"
#include "plot/gui/ScopeChart.h"

namespace plot {

struct ChartLayout {
  QRect dataView;
  QRect xBand;                   // tick labels under the data view
  std::array<QRect, 4> yBands;   // tick labels of each visible Y axis (empty when hidden)
};

ChartLayout ComputeChartLayout(QSize size, const std::array<bool, 4>& yVisible, int fontHeight);

struct SceneChannel {
  const SampleRing* ring = nullptr;
  bool visible = false;
  bool markers = false;
  QColor color;
  MarkerShape marker = MarkerShape::kCircle;
  int yAxis = 0;
};

struct ChartScene {
  AxisRange x;
  bool xVisible = true;
  std::array<AxisRange, 4> y;
  std::array<bool, 4> yVisible{};
  std::array<SceneChannel, 4> channels;
};

// Points per column above which a channel is drawn as min/max columns rather than lines.
constexpr double kColumnModeThreshold = 2.0;
// Half the marker's extent in pixels.
constexpr int kMarkerRadius = 3;

// One channel's drawing, read from its ring: vertical runs of pixels per column when many
// points share a column, a line through the points otherwise. Gathering needs the ring (under
// its store's lock); drawing the strokes does not, so the store is held only while they are read.
struct Strokes {
  struct Run {
    int px;
    double a, b;  // rows, either order
  };
  std::vector<Run> runs;
  QPolygonF line;
  void Clear() {
    runs.clear();
    line.clear();
  }
};

// The strokes of every visible channel of the scene (the caller holds the rings' lock).
void GatherChart(const ChartLayout& layout, const ChartScene& scene, std::array<Strokes, 4>& out);
// The frame, grid, ticks and the gathered strokes; reads no ring. `image` must be Format_RGB32
// or Format_ARGB32_Premultiplied and as large as the layout.
void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene, const std::array<Strokes, 4>& strokes);
// Both at once (the caller holds the rings' lock throughout).
void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene);
// Only the data of one channel into the data view (for callers that draw the frame themselves).
void DrawChannel(QImage& image, const QRect& dataView, const AxisRange& x, const AxisRange& y,
                 const SceneChannel& ch);

QString TickLabel(double value, double step);

}  // namespace plot
