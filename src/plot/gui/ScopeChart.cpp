#include "plot/gui/ScopeChart.h"

#include <QActionGroup>
#include <QBackingStore>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "plot/AxisMath.h"
#include "plot/SampleStore.h"
#include "plot/ShownData.h"
#include "plot/UnsignedTrace.h"
#include "plot/gui/ChartRenderer.h"
#include "plot/gui/ScreenRewrite.h"

using plot::AxisRange;

namespace {

constexpr int kRefreshMs = 30;        // at most 33 data repaints a second: smooth to the eye
constexpr double kToolBarZoom = 2.0;
constexpr double kWheelStep = 0.8;    // span factor per wheel notch
constexpr double kDragZoomPixels = 100.0;  // a drag this long doubles or halves the span
constexpr int kMinZoomBox = 3;        // smaller boxes are clicks, not zooms
constexpr int kSelectReach = 4;       // a click this close to a trace selects it
constexpr int kPointerReach = 5;      // a press this close to a measuring pointer grabs it
constexpr int kHintMargin = 6;        // the cursor's hint box from the data view's edges
// The overlay's boxes and labels, in widget pixels.
constexpr int kHintGap = 8;           // the value hint from the cursor's line, on either side
constexpr int kBoxPadX = 10;          // a hint's or label's width beyond its widest text
constexpr int kHintPadY = 6;          // a hint's height beyond its lines
constexpr int kLabelPadY = 4;         // the selected channel's label's height beyond its text
constexpr int kTextLeft = 5;          // a hint's text from its box's left
constexpr int kTextTop = 3;           // a hint's first line from its box's top
constexpr int kLabelInset = 6;        // the selected channel's label from the view's bottom left
constexpr int kPointerLabelGap = 3;   // a measuring pointer's name from its line and the view's edge

struct ChannelState {
  QString name;
  QString title;
  QColor color;
  MarkerShape marker;
  bool visible = true;
  bool markers = false;
  int yAxis = 0;
};

struct AxisState {
  QString name;
  AxisRange range;
  bool visible = true;
};

// Where a mouse press landed: the data view, one axis' band, or elsewhere.
enum class Region { kNone, kDataView, kXAxis, kYAxis };

// A slot whose trace is not in what is shown (a computed trace of the live store over a file).
class NoPoints final : public plot::ShownTrace {
 public:
  Index Count() const override { return 0; }
  bool Compact() const override { return true; }
  bool MonotonicX() const override { return true; }
  double X(Index) const override { return 0; }
  double Y(Index) const override { return 0; }
  void CopyPoints(Index, Index, double*, double*) const override {}
  Index LowerBoundX(double) const override { return 0; }
  int LevelForColumns(double) const override { return -1; }
  Index AlignDown(Index k, int) const override { return k; }
  plot::MinMax YRangeAligned(Index, Index, int) const override { return plot::MinMax::Empty(); }
  plot::MinMax YRange(Index, Index) const override { return plot::MinMax::Empty(); }
  plot::MinMax YRangeInX(double, double) const override { return plot::MinMax::Empty(); }
  double YAt(double) const override { return 0; }
  bool VisitY16(Index, Index, const Words&) const override { return true; }
};
const NoPoints kNoPoints;

// Slot i's trace in `data`: its channel's words, or the computed trace it was given.
const plot::ShownTrace& SlotTrace(const plot::ShownData& data, const std::array<int, plot::kSlots>& sources, int i) {
  const int k = sources[std::size_t(i)];
  if (k < 0) return i < plot::ShownData::kChannels ? data.Trace(i) : kNoPoints;
  const plot::ShownTrace* t = k < data.ComputedCount() ? data.Computed(k) : nullptr;
  return t ? *t : kNoPoints;
}

// The scene reads the traces of `data` (held) until Detach.
void Attach(plot::ChartScene& scene, const plot::ShownData& data, const std::array<int, plot::kSlots>& sources) {
  for (int i = 0; i < plot::kSlots; ++i) scene.channels[i].trace = &SlotTrace(data, sources, i);
}
void Detach(plot::ChartScene& scene) {
  for (auto& ch : scene.channels) ch.trace = nullptr;
}

}  // namespace

struct ScopeChart::Impl {
  explicit Impl(plot::SampleStore& s) : store(s) {}
  plot::SampleStore& store;  // appended to from the acquisition thread
  std::shared_ptr<const plot::ShownData> other;  // shown in the store's place
  const plot::ShownData& Shown() const { return other ? *other : store; }
  // Runs f on what is shown, held: several queries agree.
  template <class F>
  auto ReadData(F&& f) const {
    const plot::ShownData& data = Shown();
    const auto hold = data.Hold();
    return f(data);
  }
  std::vector<double> Gaps() const { return Shown().Gaps(); }
  std::array<ChannelState, plot::kSlots> channels;
  // Each slot's trace: -1 its channel's words (none beyond the channels), else the index of a
  // computed trace of what is shown.
  std::array<int, plot::kSlots> sources = {-1, -1, -1, -1, -1, -1, -1, -1};
  // Slots whose values are shown by the caller's text (computed values, enumerator names).
  std::array<std::function<QString(double)>, plot::kSlots> valueText;
  const plot::ShownTrace& Slot(const plot::ShownData& data, int i) const { return SlotTrace(data, sources, i); }
  // A channel's words read unsigned; a computed trace's values are what they are.
  bool WordsUnsigned(int i) const { return sources[std::size_t(i)] < 0 && scaling[std::size_t(i)].isUnsigned; }
  AxisState x;
  std::array<AxisState, plot::kSlots> y;
  // An axis given a new computed trace fits its first values exactly (tracking only widens).
  std::array<bool, plot::kSlots> yFresh{};
  // Axes that a computed trace gave a slot of its own: shown while the slot is.
  std::array<bool, plot::kSlots> yFollows{};
  std::uint64_t drawnVersion = 0;
  bool tracking = true;
  bool trackNow = false;
  bool cursorActive = false;
  bool cursorVisible = false;
  double pointer1 = 50;
  CursorStyle style = CursorStyle::kValueXY;
  std::array<double, 2> pointerX{};  // measuring pointers A and B
  std::array<double, 2> pointerY{};
  int activePointer = 0;
  int grab = -1;  // the pointer being dragged
  std::optional<TriggerMarks> marks;
  bool levelGrab = false;  // the trigger's level line is being dragged
  QRect hint;     // where the cursor's hint was last drawn
  QMenu* cursorMenu = nullptr;
  std::array<QAction*, 4> styleActions{};
  double secondsPerSample = 0;
  bool timeAxis = false;
  std::array<plot::ChannelScaling, plot::kSlots> scaling{};
  MouseMode mode = MouseMode::kScrollAxes;
  MouseMode axesMode = MouseMode::kScrollAxes;  // what a drag does when zoom box and select are off
  ChartSelection selection;
  QTimer refresh;
  // The store's wakeup while the refresh timer sleeps. It may ring on another thread as the
  // chart goes: the chart is reached under the doorbell's lock, and unhooked under it.
  struct Doorbell {
    std::mutex mu;
    ScopeChart* chart = nullptr;
  };
  std::shared_ptr<Doorbell> door = std::make_shared<Doorbell>();
  std::shared_ptr<plot::SampleStore::Wakeup> wakeup;
  // The data image and what the screen shows of it.
  plot::ScreenRewrite screen;
  bool cacheValid = false;
  bool dataChanged = false;  // samples came since the image was drawn
  double ratio = 1;  // device pixels per widget pixel at the last repaint
  std::array<plot::Strokes, plot::kSlots> strokes;  // kept between repaints: their storage is reused
  // The strokes of the last full drawing, while its data view is untouched (no scroll since):
  // the next full drawing paints over them rather than filling the view.
  std::array<plot::Strokes, plot::kSlots> shown;
  bool shownIntact = false;
  bool painted = false;
  // What the image holds, so that a view scrolled by whole columns over appended samples keeps
  // its drawn columns and draws only the new ones.
  struct Drawn {
    plot::ChartLayout layout;
    plot::ChartScene scene;
    std::uint64_t replacements = 0;
    std::array<bool, plot::kSlots> compact{};
    std::array<double, plot::kSlots> newest{};  // each channel's newest X when drawn
    std::array<double, plot::kSlots> oldest{};  // and its oldest: a change means the ring let points go
    bool columns = false;            // every visible channel drawn as min/max columns
  } drawn;

  // Mouse drag state.
  bool pressed = false;
  bool dragged = false;
  QPoint pressPos;
  QPoint lastPos;
  Region region = Region::kNone;
  int regionAxis = -1;
  AxisRange pressX;
  std::array<AxisRange, plot::kSlots> pressY;

  std::unique_ptr<ChartAxis> xAxisObj;
  std::array<std::unique_ptr<ChartAxis>, plot::kSlots> yAxisObj;
  std::array<std::unique_ptr<ChartChannel>, plot::kSlots> channelObj;
  std::unique_ptr<ChartToolBar> toolBar;
  std::unique_ptr<ChartDataView> dataView;
  std::unique_ptr<ChartDataCursor> cursor;

  AxisState& Axis(bool isX, int i) { return isX ? x : y[std::clamp(i, 0, plot::kSlots - 1)]; }
};

// ---------------------------------------------------------------------------------------------
// ChartAxis

QString ChartAxis::Name() const { return chart_->d_->Axis(isX_, index_).name; }
double ChartAxis::Min() const { return chart_->d_->Axis(isX_, index_).range.min; }
double ChartAxis::Span() const { return chart_->d_->Axis(isX_, index_).range.span; }
void ChartAxis::SetMin(double v) {
  AxisRange r = chart_->d_->Axis(isX_, index_).range;
  r.min = v;
  chart_->SetAxisRange(isX_, index_, r);
}
void ChartAxis::SetSpan(double v) {
  AxisRange r = chart_->d_->Axis(isX_, index_).range;
  r.span = v;
  chart_->SetAxisRange(isX_, index_, r);
}
void ChartAxis::Zoom(double f) {
  chart_->SetAxisRange(isX_, index_, plot::ZoomAboutCentre(chart_->d_->Axis(isX_, index_).range, f));
}
void ChartAxis::ZoomToFit() {
  ScopeChart::Impl& d = *chart_->d_;
  const plot::MinMax m = d.ReadData([&](const plot::ShownData& data) {
    plot::MinMax r = plot::MinMax::Empty();
    for (int c = 0; c < plot::kSlots; ++c) {
      const plot::ChartTrace trace(d.Slot(data, c), d.WordsUnsigned(c));
      const plot::ShownTrace& ring = *trace;
      const ChannelState& ch = d.channels[c];
      const auto n = ring.Count();
      if (n == 0) continue;
      if (isX_) {
        // X order is not guaranteed in the general representation: take both ends and, if
        // points came out of order, every point.
        if (ring.MonotonicX()) {
          r.Add(ring.X(0));
          r.Add(ring.X(n - 1));
        } else {
          for (decltype(ring.Count()) k = 0; k < n; ++k) r.Add(ring.X(k));
        }
      } else if (ch.visible && ch.yAxis == index_) {
        r.Add(ring.YRange(0, n));
      }
    }
    return r;
  });
  if (!m.Valid()) return;
  chart_->SetAxisRange(isX_, index_, plot::FitRange(m.lo, m.hi));
}
bool ChartAxis::Visible() const { return chart_->d_->Axis(isX_, index_).visible; }
void ChartAxis::SetVisible(bool b) {
  AxisState& a = chart_->d_->Axis(isX_, index_);
  if (a.visible == b) return;
  a.visible = b;
  chart_->ViewChanged();
}
bool ChartAxis::Tracking() const { return chart_->d_->tracking; }

// ---------------------------------------------------------------------------------------------
// ChartChannel

bool ChartChannel::Visible() const { return chart_->d_->channels[index_].visible; }
void ChartChannel::SetVisible(bool b) {
  ScopeChart::Impl& d = *chart_->d_;
  ChannelState& c = d.channels[index_];
  if (c.visible == b) return;
  c.visible = b;
  // An axis of the slot's own, given for a computed trace, goes and comes with it.
  if (d.yFollows[std::size_t(index_)] && c.yAxis == index_) d.y[std::size_t(index_)].visible = b;
  chart_->ViewChanged();
}
bool ChartChannel::MarkersVisible() const { return chart_->d_->channels[index_].markers; }
void ChartChannel::SetMarkersVisible(bool b) {
  ChannelState& c = chart_->d_->channels[index_];
  if (c.markers == b) return;
  c.markers = b;
  chart_->ViewChanged();
}
QString ChartChannel::YAxisName() const { return chart_->d_->y[chart_->d_->channels[index_].yAxis].name; }
void ChartChannel::SetYAxisName(const QString& name) {
  ScopeChart::Impl& d = *chart_->d_;
  for (int i = 0; i < plot::kSlots; ++i) {
    if (d.y[i].name == name) {
      if (d.channels[index_].yAxis != i) {
        d.channels[index_].yAxis = i;
        chart_->ViewChanged();
      }
      return;
    }
  }
}
QString ChartChannel::Title() const { return chart_->d_->channels[index_].title; }
void ChartChannel::SetTitle(const QString& t) {
  chart_->d_->channels[index_].title = t;
  chart_->update();
}
QColor ChartChannel::Color() const { return chart_->d_->channels[index_].color; }
MarkerShape ChartChannel::Marker() const { return chart_->d_->channels[index_].marker; }

// ---------------------------------------------------------------------------------------------
// ChartDataView, ChartDataCursor, ChartToolBar

double ChartDataView::PixelsXToPositionPercent(int px) const {
  const QRect dv = chart_->dataViewRect();
  return plot::PercentOfWidth(px, dv.left(), dv.width());
}

bool ChartDataCursor::Visible() const { return chart_->d_->cursorVisible; }
void ChartDataCursor::SetPointer1Position(double percent) {
  chart_->d_->pointer1 = percent;
  if (chart_->d_->cursorVisible) chart_->update();
}
double ChartDataCursor::Pointer1Position() const { return chart_->d_->pointer1; }
double ChartDataCursor::ChannelX(int) const { return chart_->CursorX(); }
double ChartDataCursor::ChannelY(int i) const {
  if (i < 0 || i >= plot::kSlots) return 0;
  const auto& d = *chart_->d_;
  return d.ReadData([&](const plot::ShownData& data) {
    return plot::ChartTrace(d.Slot(data, i), d.WordsUnsigned(i))->YAt(chart_->CursorX());
  });
}

CursorStyle ChartDataCursor::Style() const { return chart_->d_->style; }
void ChartDataCursor::SetStyle(CursorStyle style) {
  ScopeChart::Impl& d = *chart_->d_;
  d.styleActions[int(style)]->setChecked(true);
  const std::array<double, 4> before = {d.pointerX[0], d.pointerX[1], d.pointerY[0], d.pointerY[1]};
  // Chosen again, a measuring style brings back pointers that a zoom or scroll left outside.
  if (style != CursorStyle::kValueXY) chart_->PlacePointersInView();
  const bool moved = before != std::array<double, 4>{d.pointerX[0], d.pointerX[1], d.pointerY[0], d.pointerY[1]};
  if (d.style == style && !moved) return;
  d.style = style;
  chart_->update();
  emit chart_->cursorChanged();
}
double ChartDataCursor::PointerX(int k) const { return chart_->d_->pointerX[k & 1]; }
double ChartDataCursor::PointerY(int k) const { return chart_->d_->pointerY[k & 1]; }
void ChartDataCursor::SetPointerX(int k, double x) {
  ScopeChart::Impl& d = *chart_->d_;
  x = std::round(x);
  if (d.pointerX[k & 1] == x || !std::isfinite(x)) return;
  d.pointerX[k & 1] = x;
  if (d.cursorVisible) chart_->update();  // the overlay alone: the data image stays
  emit chart_->cursorChanged();
}
void ChartDataCursor::SetPointerY(int k, double y) {
  ScopeChart::Impl& d = *chart_->d_;
  if (d.pointerY[k & 1] == y || !std::isfinite(y)) return;
  d.pointerY[k & 1] = y;
  if (d.cursorVisible) chart_->update();
  emit chart_->cursorChanged();
}
int ChartDataCursor::ActivePointer() const { return chart_->d_->activePointer; }
double ChartDataCursor::DistanceX() const { return PointerX(1) - PointerX(0); }
double ChartDataCursor::DistanceY() const { return PointerY(1) - PointerY(0); }

QString ChartDataCursor::MeasureText() const {
  const ScopeChart::Impl& d = *chart_->d_;
  const double sps = d.secondsPerSample;
  auto xText = [sps](double x) {
    return sps > 0 ? QString::fromStdString(plot::FormatSeconds(x * sps)) : QString::number(x, 'f', 0);
  };
  const double dx = std::fabs(DistanceX());
  switch (d.style) {
    case CursorStyle::kPeriod: {
      QString s = QStringLiteral("Period: %1 samples").arg(dx, 0, 'f', 0);
      if (sps > 0) s += QStringLiteral(" = ") + QString::fromStdString(plot::FormatSeconds(dx * sps));
      return s + QStringLiteral("\nA: %1   B: %2").arg(xText(PointerX(0)), xText(PointerX(1)));
    }
    case CursorStyle::kFrequency: {
      QString f = QStringLiteral("-");
      if (dx > 0)
        f = sps > 0 ? QString::fromStdString(plot::FormatHertz(1.0 / (dx * sps)))
                    : QString::number(1.0 / dx, 'g', 4) + QStringLiteral(" /sample");
      return QStringLiteral("Frequency: %1\nA: %2   B: %3").arg(f, xText(PointerX(0)), xText(PointerX(1)));
    }
    case CursorStyle::kPeakPeak: {
      if (d.valueText[0]) {
        const double a = PointerY(0), b = PointerY(1);
        return QStringLiteral("Peak-Peak: %1\nA: %2   B: %3")
            .arg(QString::number(std::fabs(b - a), 'g', 6), d.valueText[0](a), d.valueText[0](b));
      }
      const plot::ChannelScaling s = chart_->AxisScaling(0);
      return QStringLiteral("Peak-Peak: %1\nA: %2   B: %3")
          .arg(s.DistanceText(std::fabs(DistanceY())), s.Text(s.Value(PointerY(0))), s.Text(s.Value(PointerY(1))));
    }
    case CursorStyle::kValueXY: break;
  }
  return {};
}

void ChartToolBar::DoButtonClickPause() { chart_->d_->tracking = false; }
void ChartToolBar::DoButtonClickResume() {
  ScopeChart::Impl& d = *chart_->d_;
  d.tracking = true;
  d.trackNow = true;
  chart_->KeepRefreshing();
  d.cursorActive = false;
  d.cursorVisible = false;
  if (d.mode == MouseMode::kSelect) chart_->SetMode(d.axesMode);
  chart_->update();
}
void ChartToolBar::DoButtonClickZoomIn() { chart_->ZoomAll(1.0 / kToolBarZoom); }
void ChartToolBar::DoButtonClickZoomOut() { chart_->ZoomAll(kToolBarZoom); }
void ChartToolBar::DoButtonClickCursor() {
  ScopeChart::Impl& d = *chart_->d_;
  d.cursorActive = !d.cursorActive;
  d.cursorVisible = d.cursorActive;
  if (d.cursorActive) d.tracking = false;
  chart_->update();
}
void ChartToolBar::DoButtonClickScrollAxesMode() {
  ScopeChart::Impl& d = *chart_->d_;
  d.axesMode = MouseMode::kScrollAxes;
  if (d.mode == MouseMode::kZoomAxes) d.mode = d.axesMode;
}
void ChartToolBar::DoButtonClickZoomAxesMode() {
  ScopeChart::Impl& d = *chart_->d_;
  d.axesMode = MouseMode::kZoomAxes;
  if (d.mode == MouseMode::kScrollAxes) d.mode = d.axesMode;
}
void ChartToolBar::DoButtonClickZoomBox() {
  ScopeChart::Impl& d = *chart_->d_;
  chart_->SetMode(d.mode == MouseMode::kZoomBox ? d.axesMode : MouseMode::kZoomBox);
}
void ChartToolBar::DoButtonClickSelect() {
  ScopeChart::Impl& d = *chart_->d_;
  chart_->SetMode(d.mode == MouseMode::kSelect ? d.axesMode : MouseMode::kSelect);
}
bool ChartToolBar::GetCursorActive() const { return chart_->d_->cursorActive; }

// ---------------------------------------------------------------------------------------------
// ScopeChart

ScopeChart::ScopeChart(plot::SampleStore& store, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>(store)) {
  static const std::array<QColor, plot::kSlots> colours = {
      QColor(Qt::red),   QColor(Qt::yellow), QColor(Qt::blue),     QColor(Qt::magenta),
      QColor(Qt::green), QColor(Qt::cyan),   QColor(255, 140, 60), QColor(Qt::white)};
  static const std::array<MarkerShape, 4> shapes = {MarkerShape::kCircle, MarkerShape::kSquare,
                                                    MarkerShape::kDiamond, MarkerShape::kCross};
  Impl& d = *d_;
  d.x.name = "X-Axis 1";
  d.x.range = {0, 50000};
  for (int i = 0; i < plot::kSlots; ++i) {
    const bool channel = i < plot::ShownData::kChannels;
    const int n = channel ? i + 1 : i - plot::ShownData::kChannels + 1;
    d.y[i].name = channel ? QString("Ch%1YAxis").arg(n) : QString("Derived%1YAxis").arg(n);
    d.y[i].range = {-40000, 80000};
    d.y[i].visible = i == 0;
    ChannelState& c = d.channels[i];
    c.name = channel ? QString("Channel %1").arg(n) : QString("Derived %1").arg(n);
    c.title = channel ? QString("CH%1").arg(n) : QString("D%1").arg(n);
    c.visible = channel;
    c.yAxis = channel ? 0 : i;  // the channels share the first axis, as they always did
    d.yFollows[std::size_t(i)] = !channel;
    c.color = colours[i];
    c.marker = shapes[i % 4];
    d.yAxisObj[i].reset(new ChartAxis(this, false, i));
    d.channelObj[i].reset(new ChartChannel(this, i));
  }
  d.xAxisObj.reset(new ChartAxis(this, true, 0));
  d.toolBar.reset(new ChartToolBar(this));
  d.dataView.reset(new ChartDataView(this));
  d.cursor.reset(new ChartDataCursor(this));
  d.cursorMenu = new QMenu(this);
  d.cursorMenu->setObjectName(QStringLiteral("DataCursorMenu"));
  auto* styles = new QActionGroup(d.cursorMenu);
  const std::array<std::pair<const char*, const char*>, 4> styleNames = {
      {{"CursorValue", "Value"}, {"CursorPeriod", "Period"}, {"CursorPeakPeak", "Peak-Peak"}, {"CursorFrequency", "Frequency"}}};
  for (int k = 0; k < 4; ++k) {
    QAction* a = d.cursorMenu->addAction(QString::fromLatin1(styleNames[k].second));
    a->setObjectName(QString::fromLatin1(styleNames[k].first));
    a->setCheckable(true);
    styles->addAction(a);
    connect(a, &QAction::triggered, this, [this, k] { d_->cursor->SetStyle(CursorStyle(k)); });
    d.styleActions[k] = a;
  }
  d.styleActions[0]->setChecked(true);

  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 120);
  // Parented so that the repaint timer is found like any child; Impl goes first on destruction.
  d.refresh.setParent(this);
  connect(&d.refresh, &QTimer::timeout, this, &ScopeChart::RefreshTick);
  d.refresh.start(kRefreshMs);
  // The timer sleeps while the store does not change; the store's next change wakes it.
  d.door->chart = this;
  d.wakeup = std::make_shared<plot::SampleStore::Wakeup>([door = d.door] {
    std::lock_guard lock(door->mu);
    if (ScopeChart* chart = door->chart)
      QMetaObject::invokeMethod(chart, [chart] { chart->KeepRefreshing(); }, Qt::QueuedConnection);
  });
  d.store.AddWakeup(d.wakeup);
}

// The store may be gone already (it is its owner's member, the chart a child widget).
ScopeChart::~ScopeChart() {
  std::lock_guard lock(d_->door->mu);
  d_->door->chart = nullptr;
}

void ScopeChart::KeepRefreshing() {
  if (d_->refresh.isActive()) return;
  d_->refresh.start(kRefreshMs);
  RefreshTick();
}

ChartChannel& ScopeChart::GetChannel(int i) { return *d_->channelObj[std::clamp(i, 0, plot::kSlots - 1)]; }
const ChartChannel& ScopeChart::GetChannel(int i) const { return *d_->channelObj[std::clamp(i, 0, plot::kSlots - 1)]; }
ChartAxis& ScopeChart::GetXAxis(int) { return *d_->xAxisObj; }
ChartAxis& ScopeChart::GetYAxis(int i) { return *d_->yAxisObj[std::clamp(i, 0, plot::kSlots - 1)]; }
ChartToolBar& ScopeChart::GetToolBar(int) { return *d_->toolBar; }
ChartDataView& ScopeChart::GetDataView(int) { return *d_->dataView; }
ChartDataCursor& ScopeChart::GetDataCursor(int) { return *d_->cursor; }
MouseMode ScopeChart::mouseMode() const { return d_->mode; }
ChartSelection ScopeChart::selection() const { return d_->selection; }

void ScopeChart::SetMode(MouseMode mode) {
  d_->mode = mode;
  if (mode != MouseMode::kSelect && d_->selection.kind != ChartSelection::Kind::kNone) {
    d_->selection = {};
    update();
  }
}

plot::SampleStore& ScopeChart::store() const { return d_->store; }

void ScopeChart::Show(std::shared_ptr<const plot::ShownData> data) {
  Impl& d = *d_;
  if (data.get() == &d.store) data = nullptr;
  if (d.other == data) return;
  d.other = std::move(data);
  // Data that does not grow has nothing to follow. Back on the store, the caller resumes.
  if (!d.Shown().Grows()) d.tracking = false;
  d.drawn.columns = false;
  ViewChanged();
}

const plot::ShownData& ScopeChart::shown() const { return d_->Shown(); }

void ScopeChart::SetTriggerMarks(const std::optional<TriggerMarks>& marks) {
  if (d_->marks == marks) return;
  d_->marks = marks;
  if (!marks) d_->levelGrab = false;
  update();  // an overlay: the data image stays
}

const std::optional<TriggerMarks>& ScopeChart::triggerMarks() const { return d_->marks; }

bool ScopeChart::LevelAt(QPoint pos) const {
  const Impl& d = *d_;
  if (!d.marks) return false;
  const QRect dv = dataViewRect();
  if (!dv.contains(pos)) return false;
  const AxisRange& yr = d.y[d.channels[d.marks->channel].yAxis].range;
  const double py = plot::ValueToPixel(yr, d.marks->level, dv.bottom() + 1, -dv.height());
  return std::fabs(pos.y() - py) <= kPointerReach + 0.5;
}

void ScopeChart::SetSecondsPerSample(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
  if (d_->secondsPerSample == seconds) return;
  d_->secondsPerSample = seconds;
  ScalingChanged();
}
double ScopeChart::SecondsPerSample() const { return d_->secondsPerSample; }
void ScopeChart::SetTimeAxis(bool on) {
  if (d_->timeAxis == on) return;
  d_->timeAxis = on;
  ScalingChanged();
}
bool ScopeChart::TimeAxis() const { return d_->timeAxis; }
void ScopeChart::SetChannelScaling(int i, const plot::ChannelScaling& s) {
  plot::ChannelScaling& c = d_->scaling[std::clamp(i, 0, plot::kSlots - 1)];
  if (c == s) return;
  c = s;
  ScalingChanged();
}
void ScopeChart::SetSlotSource(int slot, int computed, std::function<QString(double)> valueText) {
  Impl& d = *d_;
  slot = std::clamp(slot, 0, plot::kSlots - 1);
  d.valueText[std::size_t(slot)] = computed >= 0 ? std::move(valueText) : nullptr;
  if (d.sources[std::size_t(slot)] == computed) return;
  const bool was = d.sources[std::size_t(slot)] >= 0;
  d.sources[std::size_t(slot)] = std::max(computed, -1);
  // A computed trace reads in its own units, not in words: it takes an axis of its own (a
  // channel going back to its words goes back to the first axis).
  auto ownAxis = [&d](int s, bool own) {
    ChannelState& c = d.channels[std::size_t(s)];
    if (own) {
      if (c.yAxis != 0 || s == 0) return;
      c.yAxis = s;
      d.y[std::size_t(s)].range = d.y[0].range;  // where its words were drawn, until they come
      d.yFresh[std::size_t(s)] = true;
    } else {
      if (!d.yFollows[std::size_t(s)] || c.yAxis != s) return;
      c.yAxis = 0;
    }
    d.yFollows[std::size_t(s)] = own;
    d.y[std::size_t(s)].visible = own && c.visible;
  };
  if (slot < plot::ShownData::kChannels && computed >= 0 && !was) {
    if (slot == 0) {
      // The first axis is the computed trace's now: the channels drawn on it in words move to
      // axes of their own.
      for (int c = 1; c < plot::ShownData::kChannels; ++c)
        if (d.sources[std::size_t(c)] < 0) ownAxis(c, true);
    } else {
      ownAxis(slot, true);
    }
  } else if (slot < plot::ShownData::kChannels && computed < 0 && was) {
    if (slot == 0) {
      for (int c = 1; c < plot::ShownData::kChannels; ++c)
        if (d.sources[std::size_t(c)] < 0) ownAxis(c, false);
    } else if (d.sources[0] < 0) {
      ownAxis(slot, false);
    }
  }
  if (slot >= plot::ShownData::kChannels) d.y[std::size_t(slot)].visible = computed >= 0 && d.channels[std::size_t(slot)].visible;
  if (computed >= 0) {
    const int axis = d.channels[std::size_t(slot)].yAxis;
    d.yFresh[std::size_t(axis)] = true;
    // Values there already: fitted now, as tracking would (no span event: the user did not zoom).
    const plot::MinMax m = d.ReadData([&](const plot::ShownData& data) {
      const plot::ShownTrace& t = d.Slot(data, slot);
      return t.YRange(0, t.Count());
    });
    if (m.Valid()) {
      SetAxisRange(false, axis, plot::FitRange(m.lo, m.hi), false);
      d.yFresh[std::size_t(axis)] = false;
    }
  }
  d.drawn.columns = false;
  d.trackNow = true;
  KeepRefreshing();
  ViewChanged();
}

int ScopeChart::SlotSource(int slot) const { return d_->sources[std::size_t(std::clamp(slot, 0, plot::kSlots - 1))]; }

QString ScopeChart::SlotValueText(int slot, double y) const {
  const Impl& d = *d_;
  slot = std::clamp(slot, 0, plot::kSlots - 1);
  if (const auto& text = d.valueText[std::size_t(slot)]) return text(y);
  const plot::ChannelScaling& sc = d.scaling[std::size_t(slot)];
  return sc.IsIdentity() ? QString::number(y, 'g', 10) : sc.Text(sc.Value(y));
}

const plot::ChannelScaling& ScopeChart::ChannelScaling(int i) const { return d_->scaling[std::clamp(i, 0, plot::kSlots - 1)]; }
plot::ChannelScaling ScopeChart::AxisScaling(int i) const {
  const Impl& d = *d_;
  i = std::clamp(i, 0, plot::kSlots - 1);
  // A computed trace's axis is in its values: no channel's scaling applies.
  if (d.sources[std::size_t(i)] >= 0 && d.channels[std::size_t(i)].yAxis == i) return {};
  // An axis shared by channels of different units is labelled in raw words.
  for (int c = 0; c < plot::kSlots; ++c)
    if (d.channels[c].visible && d.channels[c].yAxis == i && !(d.scaling[c] == d.scaling[i])) return {};
  return d.scaling[i];
}
void ScopeChart::ScalingChanged() {
  ViewChanged();  // labels only, but they are drawn with the frame
  emit cursorChanged();
}
QMenu* ScopeChart::cursorMenu() const { return d_->cursorMenu; }

bool ScopeChart::PopupCursorMenu(QPoint pos) {
  const Impl& d = *d_;
  if (!d.cursorVisible) return false;
  // Anywhere in the data view: the cursor is drawn on a sample beside the mouse, so a click
  // aimed at it could miss a narrow reach.
  if (!dataViewRect().contains(pos) && PointerAt(pos) < 0 && !d.hint.contains(pos)) return false;
  d.cursorMenu->popup(mapToGlobal(pos));
  return true;
}

int ScopeChart::PointerAt(QPoint pos) const {
  const Impl& d = *d_;
  if (!d.cursorVisible || d.style == CursorStyle::kValueXY) return -1;
  const QRect dv = dataViewRect();
  if (!dv.adjusted(-kPointerReach, -kPointerReach, kPointerReach, kPointerReach).contains(pos)) return -1;
  int best = -1;
  double bestDistance = kPointerReach + 0.5;
  for (int k = 0; k < 2; ++k) {
    const double p = d.cursor->MeasuresX()
                         ? plot::ValueToPixel(d.x.range, d.pointerX[k], dv.left(), dv.width())
                         : plot::ValueToPixel(d.y[0].range, d.pointerY[k], dv.bottom() + 1, -dv.height());
    const double distance = std::fabs((d.cursor->MeasuresX() ? pos.x() : pos.y()) - p);
    // On a tie the active one wins: it is drawn on top.
    if (distance < bestDistance || (distance == bestDistance && k == d.activePointer)) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

void ScopeChart::PlacePointersInView() {
  Impl& d = *d_;
  const AxisRange& x = d.x.range;
  auto inside = [](double v, const AxisRange& r) { return v >= r.min && v <= r.Max(); };
  // Two pointers in one place could not be told apart: they are spread over the view too.
  if (!inside(d.pointerX[0], x) || !inside(d.pointerX[1], x) || d.pointerX[0] == d.pointerX[1]) {
    d.pointerX[0] = std::round(x.min + x.span / 3);
    d.pointerX[1] = std::round(x.min + x.span * 2 / 3);
  }
  const AxisRange& y = d.y[0].range;
  if (!inside(d.pointerY[0], y) || !inside(d.pointerY[1], y) || d.pointerY[0] == d.pointerY[1]) {
    d.pointerY[0] = y.min + y.span / 3;
    d.pointerY[1] = y.min + y.span * 2 / 3;
    if (d.sources[0] < 0) {
      d.pointerY[0] = std::round(d.pointerY[0]);
      d.pointerY[1] = std::round(d.pointerY[1]);
    }
  }
}

void ScopeChart::RenderVector(QPainter& painter) { RenderVector(painter, size()); }

void ScopeChart::RenderVector(QPainter& painter, QSize size) {
  std::array<bool, plot::kSlots> yVisible;
  for (int i = 0; i < plot::kSlots; ++i) yVisible[i] = d_->y[i].visible;
  const plot::ChartLayout layout = plot::ComputeChartLayout(size, yVisible, fontMetrics().height());
  plot::ChartScene scene = Scene(1.0);
  std::array<plot::Strokes, plot::kSlots> strokes;
  d_->ReadData([&](const plot::ShownData& data) {
    Attach(scene, data, d_->sources);
    plot::GatherChart(layout, scene, strokes);
  });
  Detach(scene);
  plot::DrawChartVector(painter, size, layout, scene, strokes);
  const QRect shownHint = d_->hint;  // the widget's, which a right click is tested against
  PaintOverlay(painter, layout, d_->Gaps());
  d_->hint = shownHint;
}

QRect ScopeChart::dataViewRect() const { return Layout().dataView; }

plot::ChartLayout ScopeChart::Layout() const {
  std::array<bool, plot::kSlots> yVisible;
  for (int i = 0; i < plot::kSlots; ++i) yVisible[i] = d_->y[i].visible;
  return plot::ComputeChartLayout(size(), yVisible, fontMetrics().height());
}

double ScopeChart::CursorX() const {
  const AxisRange& r = d_->x.range;
  const double x = r.min + r.span * d_->pointer1 * 0.01;
  // A pointer placed on a sample index comes back from the percent round trip a hair off;
  // snap it so the cursor reads that sample exactly.
  const double whole = std::round(x);
  return std::fabs(x - whole) <= 1e-9 * std::max(1.0, std::fabs(x)) ? whole : x;
}

int ScopeChart::ChannelAt(QPoint pos) const {
  const Impl& d = *d_;
  const QRect dv = dataViewRect();
  // The samples drawn in the columns around pos, and the lines into and out of them.
  const double x0 = plot::PixelToValue(d.x.range, pos.x() - kSelectReach, dv.left(), dv.width());
  const double x1 = plot::PixelToValue(d.x.range, pos.x() + kSelectReach + 1, dv.left(), dv.width());
  return d.ReadData([&](const plot::ShownData& data) {
    int nearest = -1;
    double nearestDistance = kSelectReach;
    for (int i = 0; i < plot::kSlots; ++i) {
      const ChannelState& c = d.channels[i];
      const plot::ChartTrace trace(d.Slot(data, i), d.WordsUnsigned(i));
      const plot::ShownTrace& ring = *trace;
      const auto n = ring.Count();
      if (!c.visible || n == 0 || !ring.MonotonicX()) continue;
      const double first = ring.X(0), last = ring.X(n - 1);
      if (x1 < first || x0 > last) continue;
      plot::MinMax m = ring.YRangeInX(x0, x1);
      m.Add(ring.YAt(std::max(x0, first)));
      m.Add(ring.YAt(std::min(x1, last)));
      const AxisRange& yr = d.y[c.yAxis].range;
      const double top = plot::ValueToPixel(yr, m.hi, dv.bottom() + 1, -dv.height());
      const double bottom = plot::ValueToPixel(yr, m.lo, dv.bottom() + 1, -dv.height());
      const double distance = pos.y() < top ? top - pos.y() : pos.y() > bottom ? pos.y() - bottom : 0;
      // On a tie the later channel wins: it is drawn on top.
      if (distance <= nearestDistance) {
        nearest = i;
        nearestDistance = distance;
      }
    }
    return nearest;
  });
}

void ScopeChart::SetAxisRange(bool isX, int i, const AxisRange& r, bool raiseEvents) {
  AxisState& a = d_->Axis(isX, i);
  if (!isX) d_->yFresh[std::size_t(std::clamp(i, 0, plot::kSlots - 1))] = false;
  if (a.range == r) return;
  const bool spanChanged = a.range.span != r.span;
  a.range = r;
  ViewChanged();
  if (!spanChanged || !raiseEvents) return;
  if (isX) {
    emit xAxisSpanChange();
  } else {
    emit yAxisSpanChange(std::clamp(i, 0, plot::kSlots - 1));
  }
}

void ScopeChart::ZoomAll(double f) {
  SetAxisRange(true, 0, plot::ZoomAboutCentre(d_->x.range, f));
  for (int i = 0; i < plot::kSlots; ++i) SetAxisRange(false, i, plot::ZoomAboutCentre(d_->y[i].range, f));
}

void ScopeChart::ViewChanged() {
  d_->cacheValid = false;
  update();
}

void ScopeChart::RefreshTick() {
  Impl& d = *d_;
  const std::uint64_t v = d.Shown().Version();
  if (v == d.drawnVersion && !d.trackNow) {
    // Nothing new: no tick until the store changes again.
    d.refresh.stop();
    d.store.ArmWakeup();
    if (d.Shown().Version() != v) KeepRefreshing();  // a change came before the wakeup was armed
    return;
  }
  d.drawnVersion = v;
  d.trackNow = false;
  std::array<AxisRange, plot::kSlots> yBefore;
  for (int i = 0; i < plot::kSlots; ++i) yBefore[i] = d.y[i].range;
  if (d.tracking && !d.pressed) Track();
  // The image is brought up to date at the repaint: by its new columns alone when the view
  // only scrolled over appended samples, in full otherwise.
  d.dataChanged = true;
  bool yKept = true;
  for (int i = 0; i < plot::kSlots; ++i) yKept = yKept && d.y[i].range == yBefore[i];
  if (yKept && d.cacheValid) {
    // New samples under Y axes that stayed: the image is brought up to date now, so that only
    // what changed in it is copied to the screen — the new columns, or the data view and the
    // strip under it (the X labels, which may reach out sideways) when the view moved. The
    // cursor's readouts follow the samples: with the cursor shown, the whole view goes.
    // Nothing is drawn for a chart off the screen: its next paint brings the image up to date.
    if (!d.cursorVisible && isVisible() && !window()->isMinimized()) {
      if (const std::optional<QRegion> changed = ScrollNow()) {
        if (!changed->isEmpty()) update(*changed);
        return;
      }
    }
    const QRect dv = Layout().dataView;
    update(QRegion(dv) + QRect(0, dv.bottom() + 1, width(), height() - dv.bottom() - 1));
  } else {
    update();
  }
}

std::optional<QRegion> ScopeChart::ScrollNow() {
  Impl& d = *d_;
  const double ratio = d.ratio;
  const QSize imageSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
  if (!d.cacheValid || d.screen.image().size() != imageSize) return std::nullopt;
  const plot::ChartLayout logical = Layout();
  const plot::ChartLayout layout = plot::ScaleLayout(logical, ratio);
  plot::ChartScene scene = Scene(ratio);
  QRect redrawn;
  if (!Scroll(layout, scene, &redrawn)) return std::nullopt;
  d.dataChanged = false;
  if (redrawn == layout.dataView) {
    const QRect& dv = logical.dataView;
    return QRegion(dv) + QRect(0, dv.bottom() + 1, width(), height() - dv.bottom() - 1);
  }
  if (redrawn.isEmpty()) return QRegion();
  // Device pixels to the widget pixels that hold them.
  const int left = int(std::floor(redrawn.left() / ratio));
  const int right = int(std::ceil((redrawn.right() + 1) / ratio));
  const int top = int(std::floor(redrawn.top() / ratio));
  const int bottom = int(std::ceil((redrawn.bottom() + 1) / ratio));
  return QRegion(left, top, right - left, bottom - top);
}

void ScopeChart::Track() {
  Impl& d = *d_;
  const int columns = plot::ScaleLayout(Layout(), d.ratio).dataView.width();
  d.ReadData([&d, columns](const plot::ShownData& data) {
    // X: keep the newest point at the right edge, span kept.
    bool any = false;
    double newest = 0;
    for (int c = 0; c < plot::ShownData::kChannels; ++c) {
      const plot::ShownTrace& r = data.Trace(c);
      if (r.Count() == 0) continue;
      const double last = r.X(r.Count() - 1);
      newest = any ? std::max(newest, last) : last;
      any = true;
    }
    if (!any) return;
    AxisRange& xr = d.x.range;
    // X min on the column grid, so that a scroll moves the drawn columns by whole pixels.
    if (newest > xr.Max() || newest < xr.min) xr.min = plot::AlignToColumns(newest - xr.span, xr.span, columns);
    // Y: each axis takes in what its visible channels show; a few summary lookups per axis.
    // Tracking raises no span events: those tell of the user's and the callers' changes.
    for (int i = 0; i < plot::kSlots; ++i) {
      plot::MinMax m = plot::MinMax::Empty();
      for (int c = 0; c < plot::kSlots; ++c)
        if (d.channels[c].visible && d.channels[c].yAxis == i)
          m.Add(plot::ChartTrace(d.Slot(data, c), d.WordsUnsigned(c))->YRangeInX(xr.min, xr.Max()));
      if (m.Valid()) d.y[i].range = d.yFresh[i] ? plot::FitRange(m.lo, m.hi) : plot::TakeIn(d.y[i].range, m.lo, m.hi);
      if (m.Valid()) d.yFresh[i] = false;
    }
  });
}

void ScopeChart::resizeEvent(QResizeEvent* e) {
  d_->cacheValid = false;
  QWidget::resizeEvent(e);
}

plot::ChartScene ScopeChart::Scene(double ratio) const {
  const Impl& d = *d_;
  plot::ChartScene scene;
  scene.pixelRatio = ratio;
  scene.font = font();
  if (ratio != 1) {
    if (scene.font.pixelSize() > 0) {
      scene.font.setPixelSize(int(std::lround(scene.font.pixelSize() * ratio)));
    } else {
      scene.font.setPointSizeF(scene.font.pointSizeF() * ratio);
    }
  }
  scene.x = d.x.range;
  scene.xVisible = d.x.visible;
  for (int i = 0; i < plot::kSlots; ++i) {
    scene.y[i] = d.y[i].range;
    scene.yVisible[i] = d.y[i].visible;
    const ChannelState& c = d.channels[i];
    scene.channels[i] = {nullptr, c.visible, c.markers, c.color, c.marker, c.yAxis, d.WordsUnsigned(i)};
    scene.yScaling[i] = AxisScaling(i);
    if (d.sources[std::size_t(i)] >= 0 && c.yAxis == i) scene.yColour[std::size_t(i)] = c.color;
  }
  scene.xSecondsPerSample = d.timeAxis ? d.secondsPerSample : 0;
  return scene;
}

namespace {

// Equal but for X min: what a scroll keeps.
bool SameButXMin(const plot::ChartScene& a, const plot::ChartScene& b) {
  if (a.pixelRatio != b.pixelRatio || a.font != b.font || a.x.span != b.x.span || a.xVisible != b.xVisible ||
      a.y != b.y || a.yVisible != b.yVisible || a.xSecondsPerSample != b.xSecondsPerSample || a.yScaling != b.yScaling ||
      a.yColour != b.yColour)
    return false;
  for (int i = 0; i < plot::kSlots; ++i) {
    const plot::SceneChannel &p = a.channels[i], &q = b.channels[i];
    if (p.visible != q.visible || p.markers != q.markers || p.color != q.color || p.marker != q.marker ||
        p.yAxis != q.yAxis || p.isUnsigned != q.isUnsigned)
      return false;
  }
  return true;
}

}  // namespace

void ScopeChart::Rebuild(QImage& image, const plot::ChartLayout& layout, plot::ChartScene& scene) {
  Impl& d = *d_;
  Impl::Drawn& drawn = d.drawn;
  // The store is held only while the strokes are read from it; the frame, the grid, the
  // labels and the pixels are drawn after.
  d.ReadData([&](const plot::ShownData& data) {
    Attach(scene, data, d.sources);
    plot::GatherChart(layout, scene, d.strokes);
    drawn.replacements = data.Replacements();
    drawn.columns = data.Grows();  // data that never grows is never scrolled over new points
    data.LetGo();
    for (int i = 0; i < plot::kSlots; ++i) {
      const plot::ShownTrace& r = d.Slot(data, i);
      drawn.compact[i] = r.Compact();
      drawn.newest[i] = r.Count() ? r.X(r.Count() - 1) : 0;
      drawn.oldest[i] = r.Count() ? r.X(0) : 0;
      if (scene.channels[i].visible && !plot::DrawnInColumns(r, layout.dataView, scene.x)) drawn.columns = false;
    }
  });
  Detach(scene);
  const plot::DrawnView before{&drawn.scene, &d.shown};
  const bool intact = d.shownIntact && d.screen.phase() == 0 && layout == drawn.layout;
  plot::DrawChart(image, layout, scene, d.strokes, intact ? &before : nullptr);
  if (&image == &d.screen.image()) d.screen.Redrawn(layout, scene, d.strokes);
  std::swap(d.strokes, d.shown);
  d.shownIntact = true;
  drawn.layout = layout;
  drawn.scene = scene;
}

bool ScopeChart::Scroll(const plot::ChartLayout& layout, plot::ChartScene& scene, QRect* redrawn) {
  Impl& d = *d_;
  Impl::Drawn& drawn = d.drawn;
  if (!drawn.columns || !(layout == drawn.layout) || !SameButXMin(scene, drawn.scene)) return false;
  const QRect& dv = layout.dataView;
  const int w = dv.width();
  const plot::ColumnGrid was = plot::MakeColumnGrid(drawn.scene.x, w);
  const plot::ColumnGrid now = plot::MakeColumnGrid(scene.x, w);
  if (!was.aligned || !now.aligned || now.first < was.first || now.first - was.first >= w) return false;
  const int shift = int(now.first - was.first);
  // Columns left of `dirty` hold only samples that were there at the last repaint; they keep
  // their pixels. The old last column goes too: it may hold the join to a point beyond it.
  int dirty = w - shift - 1;
  // Columns right of every visible channel's newest sample are bare background, and stay so
  // while the view stands still; new columns that scrolled in are drawn whole.
  int end = shift > 0 ? w : 0;
  std::array<double, plot::kSlots> newest = drawn.newest;
  std::array<double, plot::kSlots> oldest = drawn.oldest;
  const bool ok = d.ReadData([&](const plot::ShownData& data) {
    if (data.Replacements() != drawn.replacements) return false;
    for (int i = 0; i < plot::kSlots; ++i) {
      const plot::ShownTrace& r = d.Slot(data, i);
      // A hidden slot past the channels may have no points at all.
      if (i >= plot::ShownData::kChannels && !scene.channels[i].visible) continue;
      if (r.Count() == 0 || r.Compact() != drawn.compact[i]) return false;
      newest[i] = r.X(r.Count() - 1);
      oldest[i] = r.X(0);
      if (!scene.channels[i].visible) continue;
      if (!plot::DrawnInColumns(r, dv, scene.x)) return false;
      // Samples the ring dropped since must lie well left of the view (with the summary block
      // the first column may be read from).
      const int level = r.Compact() ? r.LevelForColumns(now.unitsPerColumn) : -1;
      const double block = level < 0 ? 1.0 : double(std::uint64_t{32} << (4 * level));
      if (oldest[i] != drawn.oldest[i] && !(oldest[i] + block + 2 < now.Edge(-1))) return false;
      const double c = std::floor(drawn.newest[i] / now.unitsPerColumn) - double(now.first) - 1;
      dirty = int(std::clamp(c, -1.0, double(dirty)));
      const double last = std::floor(newest[i] / now.unitsPerColumn) - double(now.first) + 2;
      end = std::max(end, int(std::clamp(last, 0.0, double(w))));
    }
    if (dirty <= 0) return false;
    end = std::max(end, dirty);
    Attach(scene, data, d.sources);
    plot::GatherColumns(layout, scene, dirty, end, d.strokes);
    return true;
  });
  Detach(scene);
  if (!ok) return false;
  d.shownIntact = false;
  d.screen.Scroll(layout, scene, d.strokes, shift, dirty, end);
  drawn.scene = scene;
  drawn.newest = newest;
  drawn.oldest = oldest;
  if (redrawn) *redrawn = shift != 0 ? dv : QRect(dv.left() + dirty, dv.top(), end - dirty, dv.height());
  return true;
}

void ScopeChart::paintEvent(QPaintEvent*) {
  Impl& d = *d_;
  QPainter p(this);
  // The target's own ratio: the screen's on screen, the image's in render().
  const QTransform& t = p.deviceTransform();
  d.ratio = std::clamp(std::hypot(t.m11(), t.m12()), 1.0, 8.0);
  const double ratio = d.ratio;
  const plot::ChartLayout logical = Layout();
  const plot::ChartLayout layout = plot::ScaleLayout(logical, ratio);
  const QSize imageSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
  plot::ChartScene scene = Scene(ratio);
  const bool sameImage = d.cacheValid && d.screen.image().size() == imageSize;
  const bool sameView = layout == d.drawn.layout && SameButXMin(scene, d.drawn.scene) && scene.x.min == d.drawn.scene.x.min;
  const bool upToDate = sameImage && !d.dataChanged && sameView;
  // The image is in device pixels, placed in widget pixels; the data view comes in two pieces
  // when it is rotated.
  const std::vector<double> gaps = d.Gaps();
  const plot::PaintTarget target = plot::TargetOf(p, backingStore() ? backingStore()->paintDevice() : nullptr);
  QImage* direct = target.direct;
  // The first paint, and a new view with no new samples (a zoom, a pan), are drawn straight
  // into a target that takes the whole chart: filling it costs less than clearing the data
  // image and copying it over. The data image is made when the same view is painted again (the
  // cursor moving over it, another target) or new samples come to scroll in.
  const QRect whole(target.offset, imageSize);
  const bool scrolled = !upToDate && sameImage && Scroll(layout, scene);
  const bool first = !d.painted;  // start-up: the data image is made after it
  d.painted = true;
  if (direct && (first || (!sameView && !scrolled && !d.dataChanged)) && direct->rect().contains(whole) &&
      (QRegion(whole) - target.clip).isEmpty()) {
    QImage onTarget(direct->bits() + qsizetype(target.offset.y()) * direct->bytesPerLine() + qsizetype(target.offset.x()) * 4,
                    imageSize.width(), imageSize.height(), direct->bytesPerLine(), direct->format());
    d.shownIntact = false;  // the target holds nothing of ours to clear: filled whole
    Rebuild(onTarget, layout, scene);
    d.shownIntact = false;  // what was drawn is not in the data image
    d.cacheValid = false;
    d.screen.Bypassed();
    PaintOverlay(p, logical, gaps);
    return;
  }
  if (!upToDate && !scrolled) {
    if (d.screen.Resize(imageSize)) d.shownIntact = false;
    Rebuild(d.screen.image(), layout, scene);
    d.cacheValid = true;
  }
  d.dataChanged = false;
  const bool overlay = d.cursorVisible || d.pressed || d.selection.kind == ChartSelection::Kind::kChannel ||
                       !gaps.empty() || d.marks.has_value();
  d.screen.Show(p, target, layout, ratio, overlay);
  PaintOverlay(p, logical, gaps);
}

namespace {
const QColor kGapColour(255, 140, 0);  // orange: no channel's colour
}  // namespace

void ScopeChart::PaintOverlay(QPainter& p, const plot::ChartLayout& layout, const std::vector<double>& gaps) {
  Impl& d = *d_;
  const QRect& dv = layout.dataView;
  if (d.pressed && d.dragged && d.mode == MouseMode::kZoomBox && d.region == Region::kDataView) {
    p.setPen(QPen(Qt::white, 0, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(d.pressPos, d.lastPos).normalized() & dv);
  }
  // The selection: a frame around the picked axis' band, or the picked channel's title framed
  // in its colour at the data view's bottom left (clear of the cursor's hint at the top).
  const ChartSelection& sel = d.selection;
  if (sel.kind == ChartSelection::Kind::kXAxis || sel.kind == ChartSelection::Kind::kYAxis) {
    const QRect band = sel.kind == ChartSelection::Kind::kXAxis ? layout.xBand : layout.yBands[sel.index];
    if (!band.isEmpty()) {
      p.setPen(QPen(Qt::white, 0));
      p.setBrush(Qt::NoBrush);
      p.drawRect(band.adjusted(0, 0, -1, -1));
    }
  } else if (sel.kind == ChartSelection::Kind::kChannel && d.channels[sel.index].visible) {
    const ChannelState& c = d.channels[sel.index];
    const QFontMetrics fm = p.fontMetrics();
    const QSize size(fm.horizontalAdvance(c.title) + kBoxPadX, fm.height() + kLabelPadY);
    const QRect label(QPoint(dv.left() + kLabelInset, dv.bottom() - kLabelInset - size.height()), size);
    p.fillRect(label, QColor(40, 40, 40, 220));
    p.setPen(QPen(c.color, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(label);
    p.drawText(label, Qt::AlignCenter, c.title);
  }
  d.hint = QRect();
  if (d.marks) PaintTrigger(p, layout);
  // Where the run went on after its device was away: a dashed line in the gap's colour.
  if (!gaps.empty()) {
    p.setPen(QPen(kGapColour, 0, Qt::DashDotLine));
    for (double gx : gaps) {
      const int gp = int(std::lround(plot::ValueToPixel(d.x.range, gx - 0.5, dv.left(), dv.width())));
      if (gp >= dv.left() && gp <= dv.right()) p.drawLine(gp, dv.top(), gp, dv.bottom());
    }
  }
  if (!d.cursorVisible) return;
  if (d.style != CursorStyle::kValueXY) PaintMeasure(p, layout);
  const double x = CursorX();
  const int px = int(std::lround(plot::ValueToPixel(d.x.range, x, dv.left(), dv.width())));
  if (px < dv.left() || px > dv.right()) return;
  p.setPen(QPen(Qt::white, 0, Qt::DashLine));
  p.drawLine(px, dv.top(), px, dv.bottom());
  if (d.style != CursorStyle::kValueXY) return;  // the measurement's hint stands instead

  QStringList lines;
  QList<QColor> colours;
  for (int i = 0; i < plot::kSlots; ++i) {
    if (!d.channels[i].visible) continue;
    const double yv = d.cursor->ChannelY(i);
    // In the channel's units, and X in time while the axis shows time.
    const plot::ChannelScaling& sc = d.scaling[i];
    const QString xText = d.timeAxis && d.secondsPerSample > 0
                              ? QString::fromStdString(plot::FormatSeconds(x * d.secondsPerSample))
                              : QString::number(x, 'g', 10);
    const QString yText = d.valueText[std::size_t(i)] ? d.valueText[std::size_t(i)](yv)
                          : sc.IsIdentity()            ? QString::number(yv, 'g', 10)
                                                       : sc.Text(sc.Value(yv));
    lines << QString("%1  X: %2  Y: %3").arg(d.channels[i].title, xText, yText);
    // Dark channel colours (blue) are lightened to stay readable on the dark hint box.
    const QColor& cc = d.channels[i].color;
    colours << (cc.lightness() < 110 ? cc.lighter(170) : cc);
  }
  if (lines.isEmpty()) return;
  const QFontMetrics fm = p.fontMetrics();
  int w = 0;
  for (const QString& s : lines) w = std::max(w, fm.horizontalAdvance(s));
  const QSize box(w + kBoxPadX, int(lines.size()) * fm.height() + kHintPadY);
  int left = px + kHintGap;
  if (left + box.width() > dv.right()) left = px - kHintGap - box.width();
  const QRect hint(QPoint(left, dv.top() + kHintMargin), box);
  d.hint = hint;
  p.fillRect(hint, QColor(40, 40, 40, 220));
  p.setPen(QPen(QColor(160, 160, 160), 0));
  p.drawRect(hint);
  for (int i = 0; i < lines.size(); ++i) {
    p.setPen(colours[i]);
    p.drawText(hint.left() + kTextLeft, hint.top() + kTextTop + i * fm.height() + fm.ascent(), lines[i]);
  }
}

void ScopeChart::PaintTrigger(QPainter& p, const plot::ChartLayout& layout) {
  const Impl& d = *d_;
  const TriggerMarks& m = *d.marks;
  const QRect& dv = layout.dataView;
  const QColor colour = d.channels[m.channel].color;
  p.save();
  p.setClipRect(dv);
  if (m.capture) {
    // The samples before the trigger, shaded lightly enough to leave the traces readable.
    const double x0 = plot::ValueToPixel(d.x.range, m.firstX - 0.5, dv.left(), dv.width());
    const double x1 = plot::ValueToPixel(d.x.range, -0.5, dv.left(), dv.width());
    if (x1 > x0) p.fillRect(QRectF(QPointF(x0, dv.top()), QPointF(x1, dv.bottom() + 1)), QColor(255, 255, 255, 28));
    const double xt = plot::ValueToPixel(d.x.range, 0, dv.left(), dv.width());
    p.setPen(QPen(QColor(255, 255, 255, 140), 0, Qt::DotLine));
    p.drawLine(QPointF(xt, dv.top()), QPointF(xt, dv.bottom() + 1));
  }
  const AxisRange& yr = d.y[d.channels[m.channel].yAxis].range;
  const double py = plot::ValueToPixel(yr, m.level, dv.bottom() + 1, -dv.height());
  p.setPen(QPen(colour, d.levelGrab ? 2 : 1, Qt::DashLine));
  p.drawLine(QPointF(dv.left(), py), QPointF(dv.right() + 1, py));
  p.restore();
  if (!m.capture) return;
  // "T" on the X axis under the trigger sample.
  const double xt = plot::ValueToPixel(d.x.range, 0, dv.left(), dv.width());
  if (xt < dv.left() || xt > dv.right() + 1) return;
  const QFontMetrics fm = p.fontMetrics();
  const QString t = QStringLiteral("T");
  const QRectF box(xt - fm.horizontalAdvance(t) / 2.0 - 2, dv.bottom() + 2, fm.horizontalAdvance(t) + 4, fm.height());
  p.fillRect(box, QColor(40, 40, 40));
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, t);
}

void ScopeChart::PaintMeasure(QPainter& p, const plot::ChartLayout& layout) {
  Impl& d = *d_;
  const QRect& dv = layout.dataView;
  static const std::array<QColor, 2> kPointerColours = {QColor(0, 230, 230), QColor(255, 160, 0)};
  const QFontMetrics fm = p.fontMetrics();
  p.save();
  p.setClipRect(dv);
  for (int k : {1 - d.activePointer, d.activePointer}) {  // the active one on top
    p.setPen(QPen(kPointerColours[k], k == d.activePointer ? 2 : 1));
    const QString name = k == 0 ? QStringLiteral("A") : QStringLiteral("B");
    if (d.cursor->MeasuresX()) {
      const double px = plot::ValueToPixel(d.x.range, d.pointerX[k], dv.left(), dv.width());
      p.drawLine(QPointF(px, dv.top()), QPointF(px, dv.bottom() + 1));
      p.drawText(QPointF(px + kPointerLabelGap, dv.bottom() - kPointerLabelGap), name);
    } else {
      const double py = plot::ValueToPixel(d.y[0].range, d.pointerY[k], dv.bottom() + 1, -dv.height());
      p.drawLine(QPointF(dv.left(), py), QPointF(dv.right() + 1, py));
      p.drawText(QPointF(dv.right() - kPointerLabelGap - fm.horizontalAdvance(name), py - kPointerLabelGap), name);
    }
  }
  p.restore();
  const QStringList lines = d.cursor->MeasureText().split('\n');
  int w = 0;
  for (const QString& line : lines) w = std::max(w, fm.horizontalAdvance(line));
  const QRect hint(QPoint(dv.left() + kHintMargin, dv.top() + kHintMargin),
                   QSize(w + kBoxPadX, int(lines.size()) * fm.height() + kHintPadY));
  d.hint = hint;
  p.fillRect(hint, QColor(40, 40, 40, 220));
  p.setPen(QPen(QColor(160, 160, 160), 0));
  p.drawRect(hint);
  p.setPen(Qt::white);
  for (int i = 0; i < lines.size(); ++i)
    p.drawText(hint.left() + kTextLeft, hint.top() + kTextTop + i * fm.height() + fm.ascent(), lines[i]);
}

void ScopeChart::keyPressEvent(QKeyEvent* e) {
  Impl& d = *d_;
  if (d.cursorVisible && d.style != CursorStyle::kValueXY) {
    const int k = d.activePointer;
    const bool x = d.cursor->MeasuresX();
    // One sample along X, one word along Y.
    const int step = e->key() == Qt::Key_Left || e->key() == Qt::Key_Down    ? -1
                     : e->key() == Qt::Key_Right || e->key() == Qt::Key_Up ? 1
                                                                           : 0;
    const bool alongX = e->key() == Qt::Key_Left || e->key() == Qt::Key_Right;
    if (step != 0 && alongX == x) {
      if (x) {
        d.cursor->SetPointerX(k, d.pointerX[k] + step);
      } else {
        // A computed first axis has no words: a step is a 200th of its span.
        d.cursor->SetPointerY(k, d.pointerY[k] + (d.sources[0] < 0 ? step : step * d.y[0].range.span / 200));
      }
      e->accept();
      return;
    }
  }
  QWidget::keyPressEvent(e);
}

void ScopeChart::mousePressEvent(QMouseEvent* e) {
  Impl& d = *d_;
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  const plot::ChartLayout layout = Layout();
  const QPoint pos = e->position().toPoint();
  if (const int k = PointerAt(pos); k >= 0) {
    d.grab = k;
    if (d.activePointer != k) {
      d.activePointer = k;
      update();
    }
    setFocus(Qt::MouseFocusReason);  // for the arrow keys
    return;
  }
  if (LevelAt(pos)) {
    d.levelGrab = true;
    update();
    return;
  }
  d.pressed = true;
  d.dragged = false;
  d.pressPos = d.lastPos = pos;
  d.pressX = d.x.range;
  for (int i = 0; i < plot::kSlots; ++i) d.pressY[i] = d.y[i].range;
  d.region = Region::kNone;
  d.regionAxis = -1;
  if (layout.dataView.contains(pos)) {
    d.region = Region::kDataView;
  } else if (layout.xBand.contains(pos)) {
    d.region = Region::kXAxis;
  } else {
    for (int i = 0; i < plot::kSlots; ++i) {
      if (d.y[i].visible && layout.yBands[i].contains(pos)) {
        d.region = Region::kYAxis;
        d.regionAxis = i;
      }
    }
  }
}

void ScopeChart::mouseMoveEvent(QMouseEvent* e) {
  Impl& d = *d_;
  const QPoint pos = e->position().toPoint();
  emit chartMouseMove(pos.x(), pos.y());
  if (d.levelGrab && d.marks) {
    const QRect dv = dataViewRect();
    const AxisRange& yr = d.y[d.channels[d.marks->channel].yAxis].range;
    const int y = std::clamp(pos.y(), dv.top(), dv.bottom());
    // A channel's level is a whole word; a computed trace's is any value.
    const double level = plot::PixelToValue(yr, y, dv.bottom() + 1, -dv.height());
    d.marks->level = d.sources[std::size_t(d.marks->channel)] >= 0 ? level : std::round(level);
    update();
    emit triggerLevelDragged(d.marks->level, false);
    return;
  }
  if (d.grab >= 0) {
    // Dragging a pointer: X snaps to the sample under the mouse, Y to a whole word.
    const QRect dv = dataViewRect();
    if (d.cursor->MeasuresX()) {
      d.cursor->SetPointerX(d.grab, plot::PixelToValue(d.x.range, pos.x(), dv.left(), dv.width()));
    } else {
      const double y = plot::PixelToValue(d.y[0].range, pos.y(), dv.bottom() + 1, -dv.height());
      d.cursor->SetPointerY(d.grab, d.sources[0] < 0 ? std::round(y) : y);
    }
    return;
  }
  if (!d.pressed) return;
  if ((pos - d.pressPos).manhattanLength() >= kMinZoomBox) d.dragged = true;
  d.lastPos = pos;
  if (!d.dragged) return;
  const QRect dv = dataViewRect();
  const bool allX = d.region == Region::kDataView || d.region == Region::kXAxis;
  const bool allY = d.region == Region::kDataView;
  const double dx = pos.x() - d.pressPos.x();
  const double dy = pos.y() - d.pressPos.y();
  // In cursor mode the pointer stays where the mouse-move handler puts it (on the sample under
  // the mouse); dragging neither moves it again nor pans.
  if (d.cursorActive && d.region == Region::kDataView) return;
  switch (d.mode) {
    case MouseMode::kScrollAxes:
      if (allX) SetAxisRange(true, 0, {d.pressX.min - dx * d.pressX.span / dv.width(), d.pressX.span});
      for (int i = 0; i < plot::kSlots; ++i) {
        if ((allY && d.y[i].visible) || (d.region == Region::kYAxis && d.regionAxis == i))
          SetAxisRange(false, i, {d.pressY[i].min + dy * d.pressY[i].span / dv.height(), d.pressY[i].span});
      }
      break;
    case MouseMode::kZoomAxes: {
      // Dragging right or up stretches the data (smaller span), about the pressed point.
      const double fx = std::pow(2.0, -dx / kDragZoomPixels), fy = std::pow(2.0, dy / kDragZoomPixels);
      if (allX) {
        const double anchor = plot::PixelToValue(d.pressX, d.pressPos.x(), dv.left(), dv.width());
        SetAxisRange(true, 0, plot::ZoomAbout(d.pressX, fx, anchor));
      }
      for (int i = 0; i < plot::kSlots; ++i) {
        if ((allY && d.y[i].visible) || (d.region == Region::kYAxis && d.regionAxis == i)) {
          const double anchor = plot::PixelToValue(d.pressY[i], d.pressPos.y(), dv.bottom() + 1, -dv.height());
          SetAxisRange(false, i, plot::ZoomAbout(d.pressY[i], fy, anchor));
        }
      }
      break;
    }
    case MouseMode::kZoomBox:
      update();  // the box is an overlay; the data image stays
      break;
    case MouseMode::kSelect:
      break;
  }
}

void ScopeChart::mouseReleaseEvent(QMouseEvent* e) {
  Impl& d = *d_;
  if (d.levelGrab && e->button() == Qt::LeftButton) {
    d.levelGrab = false;
    update();
    if (d.marks) emit triggerLevelDragged(d.marks->level, true);
    return;
  }
  if (d.grab >= 0 && e->button() == Qt::LeftButton) {
    d.grab = -1;
    emit chartClick();
    return;
  }
  if (e->button() != Qt::LeftButton || !d.pressed) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  const QPoint pos = e->position().toPoint();
  d.lastPos = pos;
  const bool box = d.mode == MouseMode::kZoomBox && d.region == Region::kDataView && !d.cursorActive;
  d.pressed = false;
  if (box) {
    const QRect dv = dataViewRect();
    const QRect r = QRect(d.pressPos, pos).normalized() & dv;
    update();
    if (d.dragged && r.width() >= kMinZoomBox && r.height() >= kMinZoomBox) {
      emit beforeZoomBox();
      const double x0 = plot::PixelToValue(d.x.range, r.left(), dv.left(), dv.width());
      const double x1 = plot::PixelToValue(d.x.range, r.right() + 1, dv.left(), dv.width());
      std::array<AxisRange, plot::kSlots> ys;
      for (int i = 0; i < plot::kSlots; ++i) {
        const double lo = plot::PixelToValue(d.y[i].range, r.bottom() + 1, dv.bottom() + 1, -dv.height());
        const double hi = plot::PixelToValue(d.y[i].range, r.top(), dv.bottom() + 1, -dv.height());
        ys[i] = {lo, hi - lo};
      }
      SetAxisRange(true, 0, {x0, x1 - x0});
      for (int i = 0; i < plot::kSlots; ++i)
        if (d.y[i].visible) SetAxisRange(false, i, ys[i]);
    }
  }
  if (d.mode == MouseMode::kSelect && !d.dragged) {
    ChartSelection picked;
    if (d.region == Region::kDataView) {
      const int channel = ChannelAt(d.pressPos);
      if (channel >= 0) picked = {ChartSelection::Kind::kChannel, channel};
    } else if (d.region == Region::kXAxis) {
      picked = {ChartSelection::Kind::kXAxis, 0};
    } else if (d.region == Region::kYAxis) {
      picked = {ChartSelection::Kind::kYAxis, d.regionAxis};
    }
    if (picked != d.selection) {
      d.selection = picked;
      update();
    }
  }
  d.dragged = false;
  emit chartClick();
}

void ScopeChart::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit chartDblClick();
  QWidget::mouseDoubleClickEvent(e);
}

void ScopeChart::wheelEvent(QWheelEvent* e) {
  const double steps = e->angleDelta().y() / 120.0;
  if (steps == 0) return;
  const double f = std::pow(kWheelStep, steps);
  const plot::ChartLayout layout = Layout();
  const QRect& dv = layout.dataView;
  const QPointF pos = e->position();
  const bool inView = dv.contains(pos.toPoint());
  if (inView || layout.xBand.contains(pos.toPoint())) {
    const double anchor = plot::PixelToValue(d_->x.range, pos.x(), dv.left(), dv.width());
    SetAxisRange(true, 0, plot::ZoomAbout(d_->x.range, f, anchor));
  }
  for (int i = 0; i < plot::kSlots; ++i) {
    if (!d_->y[i].visible || !(inView || layout.yBands[i].contains(pos.toPoint()))) continue;
    const double anchor = plot::PixelToValue(d_->y[i].range, pos.y(), dv.bottom() + 1, -dv.height());
    SetAxisRange(false, i, plot::ZoomAbout(d_->y[i].range, f, anchor));
  }
  e->accept();
}
