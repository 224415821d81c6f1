#pragma once
// The main window's chart: four channels drawn from a sample store it does not own, an X axis
// and four Y axes, tracking while live, markers, a data cursor, mouse modes and the events the
// main window handles. The store may be appended to from any thread; the chart runs on the
// window thread and repaints, coalesced, when the store has changed. A repaint costs the
// widget's width, not the number of points.
#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "plot/Scaling.h"
#include "plot/gui/MarkerShape.h"

class ScopeChart;
class QMenu;
class QPainter;
namespace plot {
struct AxisRange;
struct ChartLayout;
struct ChartScene;
class SampleStore;
class ShownData;
}  // namespace plot

// One Y or X axis. Min and Span in data units; the view is Min to Min + Span.
class ChartAxis {
 public:
  QString Name() const;
  double Min() const;
  double Span() const;
  void SetMin(double v);   // raises the span-change event only if the span changes (never)
  void SetSpan(double v);  // raises the span-change event when the value really changes
  void Zoom(double f);     // Span * f about the centre
  void ZoomToFit();        // fit the range to the data of the channels on this axis (X: all)
  bool Visible() const;
  void SetVisible(bool b);
  bool Tracking() const;   // follows the data (X: scrolls, Y: takes in the data)
 private:
  friend class ScopeChart;
  ChartAxis(ScopeChart* chart, bool isX, int index) : chart_(chart), isX_(isX), index_(index) {}
  ScopeChart* chart_;
  bool isX_;
  int index_;
};

// How one channel of the store is shown.
class ChartChannel {
 public:
  bool Visible() const;
  void SetVisible(bool b);
  bool MarkersVisible() const;
  void SetMarkersVisible(bool b);
  QString YAxisName() const;
  void SetYAxisName(const QString& name);
  QString Title() const;
  void SetTitle(const QString& t);
  QColor Color() const;
  MarkerShape Marker() const;
 private:
  friend class ScopeChart;
  ChartChannel(ScopeChart* chart, int index) : chart_(chart), index_(index) {}
  ScopeChart* chart_;
  int index_;
};

class ChartDataView {
 public:
  // Percent (0..100) of the data view's width at pixel x of the chart control.
  double PixelsXToPositionPercent(int px) const;
 private:
  friend class ScopeChart;
  explicit ChartDataView(ScopeChart* chart) : chart_(chart) {}
  ScopeChart* chart_;
};

// The data cursor's styles: the value of each channel at pointer 1, or a measurement between two
// pointers: two vertical ones and their X distance (Period) or its reciprocal (Frequency), or two
// horizontal ones and their Y distance on the first Y axis (Peak-Peak).
enum class CursorStyle { kValueXY, kPeriod, kPeakPeak, kFrequency };

class ChartDataCursor {
 public:
  bool Visible() const;
  CursorStyle Style() const;
  // A measuring style, even chosen again, puts pointers outside the view inside it.
  void SetStyle(CursorStyle style);
  bool MeasuresX() const { return Style() == CursorStyle::kPeriod || Style() == CursorStyle::kFrequency; }
  // The measuring pointers A (0) and B (1): X in samples (whole ones), Y in raw words of the
  // first Y axis.
  double PointerX(int k) const;
  double PointerY(int k) const;
  void SetPointerX(int k, double x);  // snapped to a sample
  void SetPointerY(int k, double y);
  int ActivePointer() const;  // the one the arrow keys move: the last one grabbed
  // The distance B - A in samples or words, and the measurement as the hint shows it.
  double DistanceX() const;
  double DistanceY() const;
  QString MeasureText() const;
  void SetPointer1Position(double percent);  // percent of the data view's X range
  double Pointer1Position() const;
  // What the cursor shows for channel i: X of the pointer, and the channel's Y there
  // (exact on a sample, linear between samples; 0 when the channel has no points).
  double ChannelX(int i) const;
  double ChannelY(int i) const;
 private:
  friend class ScopeChart;
  explicit ChartDataCursor(ScopeChart* chart) : chart_(chart) {}
  ScopeChart* chart_;
};

class ChartToolBar {
 public:
  void DoButtonClickPause();     // all tracking off
  void DoButtonClickResume();    // tracking on; ends cursor and select modes
  void DoButtonClickZoomIn();    // every axis span / 2 about its centre
  void DoButtonClickZoomOut();   // every axis span * 2 about its centre
  void DoButtonClickCursor();    // toggles cursor mode; on shows the cursor and stops tracking
  // Scroll and zoom axes are what a drag does outside the zoom box and select modes; choosing
  // one keeps zoom box or select on.
  void DoButtonClickScrollAxesMode();
  void DoButtonClickZoomAxesMode();
  // Zoom box and select toggle, each replacing the other; off returns to the axes mode.
  void DoButtonClickZoomBox();
  void DoButtonClickSelect();
  bool GetCursorActive() const;
 private:
  friend class ScopeChart;
  explicit ChartToolBar(ScopeChart* chart) : chart_(chart) {}
  ScopeChart* chart_;
};

enum class MouseMode { kScrollAxes, kZoomAxes, kZoomBox, kSelect };

// What a click in select mode picked: a channel's trace, the X axis or a Y axis (index 0..3).
struct ChartSelection {
  enum class Kind { kNone, kChannel, kXAxis, kYAxis };
  Kind kind = Kind::kNone;
  int index = -1;
  bool operator==(const ChartSelection&) const = default;
};

// What the trigger shows on the chart: its level as a line across the data view on its channel's
// Y axis (dragged up and down with the mouse), and while a capture is shown the trigger sample at
// X = 0 marked "T" on the X axis with the samples before it shaded.
struct TriggerMarks {
  int channel = 0;
  double level = 0;      // in the channel's words as drawn
  bool capture = false;  // a capture is shown
  double firstX = 0;     // its first sample
  bool operator==(const TriggerMarks&) const = default;
};

class ScopeChart : public QWidget {
  Q_OBJECT
 public:
  explicit ScopeChart(plot::SampleStore& store, QWidget* parent = nullptr);
  ~ScopeChart() override;

  ChartChannel& GetChannel(int i);          // 0..3 the channels, 4..7 derived
  ChartAxis& GetXAxis(int i = 0);           // only 0
  ChartAxis& GetYAxis(int i);               // one a slot, as GetChannel
  ChartToolBar& GetToolBar(int i = 0);
  ChartDataView& GetDataView(int i = 0);
  ChartDataCursor& GetDataCursor(int i = 0);
  const ChartChannel& GetChannel(int i) const;

  plot::SampleStore& store() const;
  // Shows `data` in the store's place (tracking off when it does not grow) until called with
  // nullptr, which shows the store again. The axes are the caller's to set.
  void Show(std::shared_ptr<const plot::ShownData> data);
  const plot::ShownData& shown() const;  // what is shown: the store or what took its place

  // Real units, for labels and readouts only (the store keeps raw words): the MPU's sampling
  // period (0: unknown), X labelled in time, each channel's scaling (Y axis i shows channel i's
  // when every visible channel on it shares it).
  void SetSecondsPerSample(double seconds);
  double SecondsPerSample() const;
  void SetTimeAxis(bool on);
  bool TimeAxis() const;  // asked for; shown only while the period is known
  void SetChannelScaling(int i, const plot::ChannelScaling& s);
  const plot::ChannelScaling& ChannelScaling(int i) const;
  // The scaling Y axis i is labelled in.
  plot::ChannelScaling AxisScaling(int i) const;
  // Slots past the four channels (4 .. 7) draw computed traces; a channel's slot may draw one in
  // place of its words (a variable composed from two channels, a byte of one). `computed` is the
  // index of the trace in what is shown (ShownData::Computed), -1 for the channel's words or
  // nothing; `valueText` says a value of it as readouts show it (its unit, an enumerator's name).
  // A computed trace has a Y axis of its own, in its own values.
  void SetSlotSource(int slot, int computed, std::function<QString(double)> valueText = {});
  int SlotSource(int slot) const;
  // A value of slot i as the cursor and the DATA boxes show it.
  QString SlotValueText(int slot, double y) const;
  // The data cursor's right-click menu: "Value", "Period", "Peak-Peak", "Frequency".
  QMenu* cursorMenu() const;
  // Opens that menu when the cursor is shown and pos (widget pixels) is in the data view, on a
  // pointer or on the hint.
  bool PopupCursorMenu(QPoint pos);
  // The chart as shown, drawn as shapes onto `painter` (an SVG generator) at the widget's size:
  // view, grid, axes, labels, traces and the data cursor.
  void RenderVector(QPainter& painter);
  // The same laid out for another size (in logical pixels), e.g. a picture larger than the screen.
  void RenderVector(QPainter& painter, QSize size);

  // Nothing of the trigger shows until marks are given; nullopt takes them away.
  void SetTriggerMarks(const std::optional<TriggerMarks>& marks);
  const std::optional<TriggerMarks>& triggerMarks() const;

  MouseMode mouseMode() const;
  ChartSelection selection() const;  // none outside select mode
  QRect dataViewRect() const;  // the plotting area in widget pixels

 signals:
  void xAxisSpanChange();
  void yAxisSpanChange(int axis);
  void beforeZoomBox();
  void chartClick();
  void chartDblClick();
  void chartMouseMove(int x, int y);
  void cursorChanged();  // a measuring pointer moved or the style changed
  // The trigger's level line dragged to `level` (whole words): while dragging, and at the
  // release with `done`.
  void triggerLevelDragged(double level, bool done);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  friend class ChartAxis;
  friend class ChartChannel;
  friend class ChartDataView;
  friend class ChartDataCursor;
  friend class ChartToolBar;
  struct Impl;
  // Sets an axis' range; raises the span event when the span really changes, unless the
  // change comes from tracking.
  void SetAxisRange(bool isX, int i, const plot::AxisRange& r, bool raiseEvents = true);
  void ZoomAll(double f);
  void ViewChanged();   // the data image must be redrawn
  void RefreshTick();   // the capped-rate repaint of new data
  void KeepRefreshing();  // (re)starts the refresh timer after it slept
  plot::ChartScene Scene(double ratio) const;
  // Draws the whole chart into `image`: the data image, or a target that takes the whole chart
  // (the first paint, a new view).
  void Rebuild(QImage& image, const plot::ChartLayout& layout, plot::ChartScene& scene);
  // Brings the image up to date by drawing only the columns that scrolled in or gained samples;
  // false when the view changed otherwise (the caller rebuilds). `redrawn`, when given, is set
  // to the data view's columns drawn anew, or to all of them when the view moved.
  bool Scroll(const plot::ChartLayout& layout, plot::ChartScene& scene, QRect* redrawn = nullptr);
  // Scroll on the image as last shown; the widget pixels that changed, or nullopt.
  std::optional<QRegion> ScrollNow();
  void Track();
  plot::ChartLayout Layout() const;
  double CursorX() const;
  int ChannelAt(QPoint pos) const;  // the visible channel whose trace passes by pos, or -1
  void SetMode(MouseMode mode);
  void PaintOverlay(QPainter& p, const plot::ChartLayout& layout, const std::vector<double>& gaps);
  void PaintMeasure(QPainter& p, const plot::ChartLayout& layout);
  int PointerAt(QPoint pos) const;  // the measuring pointer within reach of pos, or -1
  bool LevelAt(QPoint pos) const;   // the trigger's level line is within reach of pos
  void PaintTrigger(QPainter& p, const plot::ChartLayout& layout);
  void PlacePointersInView();
  void ScalingChanged();
  std::unique_ptr<Impl> d_;
};
