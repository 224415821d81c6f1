#pragma once
// Draws the chart's background, grid, ticks and data into an image. The data costs about
// the image's width per channel, whatever the number of points in view: with many points per
// pixel column each column is one vertical run from the column's min to its max, joined to
// the previous column's last value; with few, plain lines through the points and markers.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <array>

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

// `image` must be Format_RGB32 or Format_ARGB32_Premultiplied and as large as the layout.
// The caller holds whatever lock guards the rings.
void DrawChart(QImage& image, const ChartLayout& layout, const ChartScene& scene);
// Only the data of one channel into the data view (for callers that draw the frame themselves).
void DrawChannel(QImage& image, const QRect& dataView, const AxisRange& x, const AxisRange& y,
                 const SceneChannel& ch);

QString TickLabel(double value, double step);

}  // namespace plot
