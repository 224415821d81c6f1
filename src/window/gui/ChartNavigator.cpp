/*
 * Turns commands and mouse events into changes of the chart's axes, cursor and markers, and writes
 * the sample under the mouse into text boxes. Each command is a QAction kept in actions_ under its
 * object name; buttons and menus are built from these actions, so the handlers change the enabled
 * and checked states there alone. Zoom commands record the current view before they move an axis,
 * and pause the display. Whether Resume or Pause is enabled is the only record kept here of the
 * display being paused or live. Marker visibility is settled later by a timer that stops itself
 * after one tick and is woken by the next change of the X span.
 */
#include "window/gui/ChartNavigator.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstring>

#include "platform/gui/Icons.h"
#include "plot/AxisMath.h"
#include "plot/gui/ScopeChart.h"
#include "window/Readout.h"

namespace {

// Together with the span this gives a Y range of -40000 to 40000, which holds all signed 16-bit
// values with room on both sides.
constexpr double kDefaultYMin = -40000;
constexpr double kDefaultYSpan = 80000;
// Markers show only below this X span: at 499 they are drawn, at 500 they are not.
constexpr double kMarkerSpanLimit = 500;
constexpr int kTimer1IntervalMs = 500;
// The readout and the cursor take the sample this far left of the mouse, so that the mouse
// pointer does not hide the cursor line it places.
constexpr int kReadoutShiftPixels = 10;

// The tool bar from Resume on, left to right; an empty name is a separator gap.
constexpr const char* kButtons[] = {
    "ToolButton_Resume", "ToolButton_Pause", "",
    "ToolButton_Move", "ToolButton_ZoomAxis", "",
    "ToolButton_ZoomIn", "ToolButton_ZoomOut", "",
    "ToolButton_ZoomInX", "ToolButton_ZoomOutX", "",
    "ToolButton_ZoomInY", "ToolButton_ZoomOutY", "",
    "ToolButton_ZoomFit", "ToolButton_ZoomAll", "ToolButton_UnZoom", "ToolButton_ReZoom", "",
    "ToolButton_Sel", "ToolButton_ZoomSel", "ToolButton_Cursor", "",
};

}  // namespace

// The actions come first and everything that looks them up follows. Indexing actions_ with an
// unknown name would insert a null pointer and the call on it would crash, so a renamed action has
// to be renamed in each list and handler using it.
ChartNavigator::ChartNavigator(ScopeChart* chart, std::function<std::uint32_t()> screenWidth,
                               QObject* parent)
    : QObject(parent), chart_(chart), screenWidth_(std::move(screenWidth)) {
  using N = ChartNavigator;
  // Tool button actions: object name, text, hint (verbatim, trailing blanks too), picture.
  MakeAction("ToolButton_Resume", "Resume", "Resume", "resume", &N::ToolButton_ResumeClick);
  MakeAction("ToolButton_Pause", "Pause", "Pause", "pause", &N::ToolButton_PauseClick);
  MakeAction("ToolButton_Move", "Move", "Move", "move", &N::ToolButton_MoveClick);
  MakeAction("ToolButton_ZoomAxis", "Stretch", "Stretch", "stretch", &N::ToolButton_ZoomAxisClick);
  MakeAction("ToolButton_ZoomIn", "Zoom In", "Zoom In", "zoom-in", &N::ToolButton_ZoomInClick);
  MakeAction("ToolButton_ZoomOut", "Zoom Out", "Zoom Out", "zoom-out", &N::ToolButton_ZoomOutClick);
  MakeAction("ToolButton_ZoomInX", "X-Axis Zoom In ", "X-Axis Zoom In ", "zoom-in-x",
             &N::ToolButton_ZoomInXClick);
  MakeAction("ToolButton_ZoomOutX", "X-Axis Zoom Out", "X-Axis Zoom Out", "zoom-out-x",
             &N::ToolButton_ZoomOutXClick);
  MakeAction("ToolButton_ZoomInY", "Y-Axis Zoom In ", "Y-Axis Zoom In ", "zoom-in-y",
             &N::ToolButton_ZoomInYClick);
  MakeAction("ToolButton_ZoomOutY", "Y-Axis Zoom Out", "Y-Axis Zoom Out", "zoom-out-y",
             &N::ToolButton_ZoomOutYClick);
  MakeAction("ToolButton_ZoomFit", "Zoom Fit ", "Zoom Fit ", "zoom-fit", &N::ToolButton_ZoomFitClick);
  MakeAction("ToolButton_ZoomAll", "Zoom All", "Zoom All", "zoom-all", &N::ToolButton_ZoomAllClick);
  MakeAction("ToolButton_UnZoom", "UnZoom", "UnZoom", "unzoom", &N::ToolButton_UnZoomClick);
  MakeAction("ToolButton_ReZoom", "ReZoom", "ReZoom", "rezoom", &N::ToolButton_ReZoomClick);
  MakeAction("ToolButton_Sel", "Select", "Select", "select", &N::ToolButton_SelClick);
  MakeAction("ToolButton_ZoomSel", "Zoom Box", "Zoom Box", "zoom-box", &N::ToolButton_ZoomSelClick);
  MakeAction("ToolButton_Cursor", "Cursor", "Cursor", "cursor", &N::ToolButton_CursorClick);

  // Check buttons: Move and Stretch always keep one down; Select and Zoom Box may both be up.
  auto* groupA = new QActionGroup(this);
  groupA->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  auto* groupB = new QActionGroup(this);
  groupB->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (const char* name : {"ToolButton_Move", "ToolButton_ZoomAxis"}) {
    actions_[name]->setCheckable(true);
    groupA->addAction(actions_[name]);
  }
  for (const char* name : {"ToolButton_Sel", "ToolButton_ZoomSel"}) {
    actions_[name]->setCheckable(true);
    groupB->addAction(actions_[name]);
  }
  actions_["ToolButton_Cursor"]->setCheckable(true);
  // setChecked does not emit triggered, so no handler runs here and the chart is sent no command.
  actions_["ToolButton_Move"]->setChecked(true);
  // The display starts as live: Pause is enabled, Resume is not. The handlers switch the two
  // together.
  actions_["ToolButton_Resume"]->setEnabled(false);

  // View menu entries: each calls the handler of the button beside it.
  MakeAction("UnZoom", "Un Zoom", "", "unzoom", &N::ToolButton_UnZoomClick);
  MakeAction("ReZoom", "Re Zoom ", "", "rezoom", &N::ToolButton_ReZoomClick);
  MakeAction("ZoomIn1", "Zoom In", "", "zoom-in", &N::ToolButton_ZoomInClick);
  MakeAction("ZoomOut1", "Zoom Out", "", "zoom-out", &N::ToolButton_ZoomOutClick);
  MakeAction("XAxisZoomIn1", "X Axis Zoom In", "", "zoom-in-x", &N::ToolButton_ZoomInXClick);
  MakeAction("XAxisZoomOut1", "X Axis Zoom Out", "", "zoom-out-x", &N::ToolButton_ZoomOutXClick);
  MakeAction("YAxisZoomIn1", "Y Axis Zoom In", "", "zoom-in-y", &N::ToolButton_ZoomInYClick);
  MakeAction("YAxisZoomOut1", "Y Axis Zoom Out", "", "zoom-out-y", &N::ToolButton_ZoomOutYClick);
  MakeAction("ZoomFit1", "Zoom Fit", "", "zoom-fit", &N::ToolButton_ZoomFitClick);
  MakeAction("ZoomAll1", "Zoom All", "", "zoom-all", &N::ToolButton_ZoomAllClick);
  MakeAction("Hex1", "Hex", "", nullptr, &N::Hex1Click);
  MakeAction("Dec1", "Dec", "", nullptr, &N::Dec1Click);
  auto* formatGroup = new QActionGroup(this);
  formatGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  for (const char* name : {"Hex1", "Dec1"}) {
    actions_[name]->setCheckable(true);
    formatGroup->addAction(actions_[name]);
  }
  actions_["Dec1"]->setChecked(true);

  // The chart's right-click menu entries tick themselves.
  MakeAction("ShowYAxisforCh2", "Show Y Axis For Ch2", "", nullptr, &N::ShowYAxisforCh2Click);
  MakeAction("ShowYAxisforCh3", "Show Y Axis For Ch3", "", nullptr, &N::ShowYAxisforCh3Click);
  MakeAction("ShowYAxisforCh4", "Show Y Axis For Ch4", "", nullptr, &N::ShowYAxisforCh4Click);
  for (const char* name : {"ShowYAxisforCh2", "ShowYAxisforCh3", "ShowYAxisforCh4"})
    actions_[name]->setCheckable(true);

  // Touches the button and the menu entry of both commands, so it has to wait until all four
  // actions exist.
  UpdateUnReZoom();

  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  timer1_->setInterval(kTimer1IntervalMs);
  connect(timer1_, &QTimer::timeout, this, &ChartNavigator::Timer1Timer);
  // The rule's timer sleeps while the markers follow the span; a span change wakes it.
  connect(chart_, &ScopeChart::xAxisSpanChange, this, &ChartNavigator::MarkerRuleDue);
}

ChartNavigator::~ChartNavigator() = default;

// The action belongs to the navigator, and its handler is called without the checked flag that
// triggered carries; a handler that needs the flag asks the action. With an empty hint Qt falls
// back to the action's text as its tool tip. Reusing an object name would replace the earlier
// entry in actions_.
QAction* ChartNavigator::MakeAction(const QString& objectName, const QString& text,
                                    const QString& hint, const char* icon,
                                    void (ChartNavigator::*handler)()) {
  auto* a = new QAction(text, this);
  a->setObjectName(objectName);
  if (!hint.isEmpty()) {
    a->setToolTip(hint);
    a->setStatusTip(hint);
  }
  if (icon) a->setIcon(TrelvikIcon(QString::fromLatin1(icon)));
  connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  actions_[objectName] = a;
  return a;
}

// Gives null for an unknown name and, unlike indexing the map, adds no entry. "DataFormat1" can be
// found only after BuildViewMenu has run.
QAction* ChartNavigator::action(const QString& objectName) const {
  auto it = actions_.find(objectName);
  return it == actions_.end() ? nullptr : it->second;
}

void ChartNavigator::BuildToolBar(QToolBar* toolBar) {
  for (const char* name : kButtons) {
    if (!*name) {
      toolBar->addSeparator();
      continue;
    }
    auto* button = new QToolButton(toolBar);
    button->setObjectName(QString::fromLatin1(name));
    // The default action gives the button its picture, hint, and enabled and checked states, and
    // keeps them current. That is why the handlers change actions and never buttons.
    button->setDefaultAction(actions_[QString::fromLatin1(name)]);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setFixedSize(39, 38);
    button->setIconSize(QSize(32, 32));
    // Zoom Box shows what it is for: dragging a box on the chart.
    const bool zoomBox = std::strcmp(name, "ToolButton_ZoomSel") == 0;
    button->setCursor(zoomBox ? Qt::DragMoveCursor : Qt::PointingHandCursor);
    toolBar->addWidget(button);
  }
}

void ChartNavigator::BuildViewMenu(QMenu* viewMenu) {
  // Each group is followed by a separator, the last one included, which sets the submenu apart.
  auto add = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) viewMenu->addAction(actions_[QString::fromLatin1(n)]);
    viewMenu->addSeparator();
  };
  add({"UnZoom", "ReZoom"});
  add({"ZoomIn1", "ZoomOut1"});
  add({"XAxisZoomIn1", "XAxisZoomOut1"});
  add({"YAxisZoomIn1", "YAxisZoomOut1"});
  add({"ZoomFit1", "ZoomAll1"});
  QMenu* format = viewMenu->addMenu(QStringLiteral("&Data Format"));
  format->setObjectName(QStringLiteral("DataFormat1"));
  format->menuAction()->setObjectName(QStringLiteral("DataFormat1"));
  format->addAction(actions_["Hex1"]);
  format->addAction(actions_["Dec1"]);
  // Registered so that action() finds the submenu by name like the other entries.
  actions_["DataFormat1"] = format->menuAction();
}

void ChartNavigator::BuildPopupMenu(QWidget* menuParent) {
  auto* menu = new QMenu(menuParent);
  menu->setObjectName(QStringLiteral("PopupMenu1"));
  for (const char* n : {"ShowYAxisforCh2", "ShowYAxisforCh3", "ShowYAxisforCh4"})
    menu->addAction(actions_[QString::fromLatin1(n)]);
  popupMenu_ = menu;
  // Over the data view with the cursor shown the cursor's menu opens: it offers these too.
  QMenu* cursorMenu = chart_->cursorMenu();
  cursorMenu->addSeparator();
  // Both menus hold the same action objects, so a tick set through one shows in the other.
  cursorMenu->addActions(menu->actions());
  // This policy makes the widget emit customContextMenuRequested, which the connection below
  // relies on.
  chart_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is the context object of the connection, so the connection ends when the menu is
  // destroyed.
  connect(chart_, &QWidget::customContextMenuRequested, menu,
          [this, menu](const QPoint& pos) {
            // With the data cursor shown, over the data view or its hint: the cursor's menu.
            if (!chart_->PopupCursorMenu(pos)) menu->popup(chart_->mapToGlobal(pos));
          });
}

// Any of these pointers may be null: the mouse and double-click handlers test each box before
// writing to it.
void ChartNavigator::SetReadoutBoxes(const std::array<QLineEdit*, 4>& dataEdits,
                                     QLineEdit* timeIntervalEdit) {
  dataEdits_ = dataEdits;
  timeIntervalEdit_ = timeIntervalEdit;
}

void ChartNavigator::SetIntervalTimeLabel(QLabel* label) { intervalTime_ = label; }

void ChartNavigator::Start() {
  // Until this is set, MarkerRuleDue leaves the timer asleep. Span changes made before the start
  // are covered by the first tick, which looks at the span of that moment.
  started_ = true;
  timer1_->start();
}

// Restarting the timer at each change would put the rule off for as long as changes kept coming
// less than 500 ms apart. Left running, a timer woken at 0 ms serves further changes at 200 and
// 400 ms with its tick at 500 ms.
void ChartNavigator::MarkerRuleDue() {
  // Not restarted when running: the rule still comes at the tick already due.
  if (started_ && !timer1_->isActive()) timer1_->start();
}

// --- views -------------------------------------------------------------------------------------

ViewEntry ChartNavigator::CurrentView() const {
  // Gathers the same values that SetView writes back: the X axis, four Y axes and both cursor
  // pointers. A value added to one of the two methods has to be added to the other, or Un Zoom
  // will not restore it.
  ViewEntry v;
  ChartAxis& x = chart_->GetXAxis(0);
  v.xMin = x.Min();
  v.xSpan = x.Span();
  for (int a = 0; a < 4; ++a) {
    v.yMin[a] = chart_->GetYAxis(a).Min();
    v.ySpan[a] = chart_->GetYAxis(a).Span();
  }
  const ChartDataCursor& cursor = chart_->GetDataCursor(0);
  for (int k = 0; k < 2; ++k) {
    v.pointerX[k] = cursor.PointerX(k);
    v.pointerY[k] = cursor.PointerY(k);
  }
  return v;
}

// Does not touch the history, so Un Zoom and Re Zoom can apply a view without recording a new
// step.
void ChartNavigator::SetView(const ViewEntry& v) {
  ChartAxis& x = chart_->GetXAxis(0);
  x.SetMin(v.xMin);
  x.SetSpan(v.xSpan);
  for (int a = 0; a < 4; ++a) {
    chart_->GetYAxis(a).SetMin(v.yMin[a]);
    chart_->GetYAxis(a).SetSpan(v.ySpan[a]);
  }
  ChartDataCursor& cursor = chart_->GetDataCursor(0);
  for (int k = 0; k < 2; ++k) {
    cursor.SetPointerX(k, v.pointerX[k]);
    cursor.SetPointerY(k, v.pointerY[k]);
  }
}

// Has to be called before an axis is changed, since it records the view as it stands.
void ChartNavigator::PushView() {
  history_.PushView(CurrentView());
  UpdateUnReZoom();
}

void ChartNavigator::UpdateUnReZoom() {
  // Each command has two separate actions, one for the tool bar and one for the View menu, which
  // must agree.
  for (const char* n : {"ToolButton_UnZoom", "UnZoom"}) actions_[n]->setEnabled(history_.UnZoomAvailable());
  for (const char* n : {"ToolButton_ReZoom", "ReZoom"}) actions_[n]->setEnabled(history_.ReZoomAvailable());
}

void ChartNavigator::ClearViewHistory() {
  history_.ClearViewHistory();
  UpdateUnReZoom();
}

void ChartNavigator::ApplyMarkerRule() {
  const bool show = chart_->GetXAxis(0).Span() < kMarkerSpanLimit;
  for (int i = 0; i < 4; ++i) chart_->GetChannel(i).SetMarkersVisible(show);
}

namespace {
// Hides the markers ahead of a command that may widen the span, so that a wide view is not drawn
// with them while the rule is pending. Each caller must then see to the rule, through
// MarkerRuleDue or ApplyMarkerRule, or the markers stay hidden.
void MarkersOff(ScopeChart* chart) {
  for (int i = 0; i < 4; ++i) chart->GetChannel(i).SetMarkersVisible(false);
}
}  // namespace

// --- display state -----------------------------------------------------------------------------

// Tracking off on the chart, and the display becomes Paused if it was Live. Shared by the Pause
// button, Select, the chart events and every zoom command.
void ChartNavigator::ToolButton_PauseClick() {
  // The chart is told on every call, but the buttons change only if Pause is still enabled.
  // Repeated calls, as from a run of span changes, therefore leave the buttons at paused.
  chart_->GetToolBar(0).DoButtonClickPause();
  QAction* pause = actions_["ToolButton_Pause"];
  if (pause->isEnabled()) {
    actions_["ToolButton_Resume"]->setEnabled(true);
    pause->setEnabled(false);
  }
}

void ChartNavigator::ToolButton_ResumeClick() {
  chart_->GetToolBar(0).DoButtonClickResume();
  // Resume ends the chart's cursor and select modes: their buttons come up with them.
  for (const char* name : {"ToolButton_Cursor", "ToolButton_Sel"}) {
    QAction* button = actions_[name];
    // Unchecking does not emit triggered, so ToolButton_CursorClick and ToolButton_SelClick do not
    // run and send the chart another command.
    if (button->isChecked()) button->setChecked(false);
  }
  QAction* resume = actions_["ToolButton_Resume"];
  QAction* pause = actions_["ToolButton_Pause"];
  // Both states are flipped rather than set, so this handler expects a paused display, with Resume
  // enabled on entry.
  resume->setEnabled(!resume->isEnabled());
  pause->setEnabled(!pause->isEnabled());
}

void ChartNavigator::ToolButton_MoveClick() { chart_->GetToolBar(0).DoButtonClickScrollAxesMode(); }

void ChartNavigator::ToolButton_ZoomAxisClick() { chart_->GetToolBar(0).DoButtonClickZoomAxesMode(); }

void ChartNavigator::ToolButton_SelClick() {
  chart_->GetToolBar(0).DoButtonClickSelect();
  QAction* zoomSel = actions_["ToolButton_ZoomSel"];
  // A click on Select has already raised Zoom Box through their action group; this covers a direct
  // call of the handler.
  if (zoomSel->isChecked()) zoomSel->setChecked(false);
  ToolButton_PauseClick();
}

// Records no view, since only the mode changes here. The view is recorded by iPlotBeforeZoomBox
// when a box is about to be applied.
void ChartNavigator::ToolButton_ZoomSelClick() {
  ToolButton_PauseClick();
  chart_->GetToolBar(0).DoButtonClickZoomBox();
  QAction* sel = actions_["ToolButton_Sel"];
  if (sel->isChecked()) sel->setChecked(false);
}

void ChartNavigator::ToolButton_CursorClick() {
  chart_->GetToolBar(0).DoButtonClickCursor();
  QAction* resume = actions_["ToolButton_Resume"];
  QAction* pause = actions_["ToolButton_Pause"];
  // Switching the cursor off changes no button.
  if (actions_["ToolButton_Cursor"]->isChecked() && !resume->isEnabled()) {
    resume->setEnabled(!resume->isEnabled());
    pause->setEnabled(!pause->isEnabled());
  }
}

// --- zoom commands -----------------------------------------------------------------------------

void ChartNavigator::ToolButton_ZoomInClick() {
  // The view is recorded before the chart zooms; recorded afterwards, Un Zoom would lead back to
  // the zoomed view.
  PushView();
  ToolButton_PauseClick();
  chart_->GetToolBar(0).DoButtonClickZoomIn();
}

void ChartNavigator::ToolButton_ZoomOutClick() {
  PushView();
  ToolButton_PauseClick();
  chart_->GetToolBar(0).DoButtonClickZoomOut();
}

void ChartNavigator::ToolButton_ZoomInXClick() {
  PushView();
  ToolButton_PauseClick();
  // Works on the X axis directly instead of through the chart's tool bar command, so this handler
  // leaves the Y axes alone.
  chart_->GetXAxis(0).Zoom(0.5);
}

void ChartNavigator::ToolButton_ZoomOutXClick() {
  PushView();
  ToolButton_PauseClick();
  chart_->GetXAxis(0).Zoom(2);
}

// Records one view for all the axes it changes, so a single Un Zoom takes them all back. A factor
// of 0.5 zooms in and 2 zooms out.
void ChartNavigator::ZoomY(double factor) {
  PushView();
  ToolButton_PauseClick();
  // Ch1YAxis always; the others only where shown, so hidden axes keep their range.
  chart_->GetYAxis(0).Zoom(factor);
  for (int a = 1; a < 4; ++a)
    if (chart_->GetYAxis(a).Visible()) chart_->GetYAxis(a).Zoom(factor);
}

void ChartNavigator::ToolButton_ZoomInYClick() { ZoomY(0.5); }

void ChartNavigator::ToolButton_ZoomOutYClick() { ZoomY(2); }

void ChartNavigator::ToolButton_ZoomAllClick() {
  PushView();
  ToolButton_PauseClick();
  MarkersOff(chart_);
  // Woken here too, not only by the chart's span signal, so that the markers hidden above get
  // their rule even when the fit signals no change of span.
  MarkerRuleDue();
  chart_->GetXAxis(0).ZoomToFit();
  // All four axes go back to the default range, hidden ones included, unlike in ZoomY.
  for (int a = 0; a < 4; ++a) {
    chart_->GetYAxis(a).SetMin(kDefaultYMin);
    chart_->GetYAxis(a).SetSpan(kDefaultYSpan);
  }
}

void ChartNavigator::ToolButton_ZoomFitClick() {
  PushView();
  ToolButton_PauseClick();
  MarkersOff(chart_);
  MarkerRuleDue();
  ChartAxis& x = chart_->GetXAxis(0);
  // Read at each use, so the current screen width counts. Without a function to ask, the width is
  // taken as 0.
  const std::uint32_t width = screenWidth_ ? screenWidth_() : 0;
  // The new minimum is worked out from the old minimum and old span, so it has to be set before
  // the span is overwritten.
  x.SetMin(ZoomFitMin(x.Min(), x.Span(), width));
  x.SetSpan(width);
  for (int a = 0; a < 4; ++a) {
    chart_->GetYAxis(a).SetMin(kDefaultYMin);
    chart_->GetYAxis(a).SetSpan(kDefaultYSpan);
  }
}

void ChartNavigator::ToolButton_UnZoomClick() {
  MarkersOff(chart_);
  ToolButton_PauseClick();
  ViewEntry shown;
  // Hands over the view being left along with the request. When the history has nothing to give,
  // the axes stay put, but the display is paused all the same.
  if (history_.UnZoom(CurrentView(), &shown)) SetView(shown);
  UpdateUnReZoom();
  // Comes after SetView because it reads the new span. Applying the rule at once, instead of
  // waiting for the timer, also brings back markers hidden above when the span is below the limit.
  ApplyMarkerRule();
}

void ChartNavigator::ToolButton_ReZoomClick() {
  MarkersOff(chart_);
  ToolButton_PauseClick();
  ViewEntry shown;
  if (history_.ReZoom(&shown)) SetView(shown);
  UpdateUnReZoom();
  ApplyMarkerRule();
}

// --- per-channel Y axes ------------------------------------------------------------------------

void ChartNavigator::ShowYAxisFor(int k) {
  // Indexed by the channel counted from 0, so k is 1 to 3: ShowYAxisforCh2Click passes 1. The
  // empty first entry only keeps the positions aligned, as CH1's axis has no menu entry.
  static const char* const kNames[] = {"", "ShowYAxisforCh2", "ShowYAxisforCh3", "ShowYAxisforCh4"};
  ChartAxis& axis = chart_->GetYAxis(k);
  ChartAxis& first = chart_->GetYAxis(0);
  // The menu entry has flipped its tick before this runs, so the tick is the state wanted now.
  if (actions_[kNames[k]]->isChecked()) {
    chart_->GetChannel(k).SetYAxisName(axis.Name());
    // The axis starts with CH1's range, so the trace keeps its place when it changes axes. From
    // then on the two ranges can differ.
    axis.SetMin(first.Min());
    axis.SetSpan(first.Span());
    axis.SetVisible(true);
  } else {
    // The channel goes back to CH1's axis before its own is hidden. The hidden axis keeps its
    // range, but the next showing overwrites it.
    chart_->GetChannel(k).SetYAxisName(first.Name());
    axis.SetVisible(false);
  }
}

void ChartNavigator::ShowYAxisforCh2Click() { ShowYAxisFor(1); }
void ChartNavigator::ShowYAxisforCh3Click() { ShowYAxisFor(2); }
void ChartNavigator::ShowYAxisforCh4Click() { ShowYAxisFor(3); }

// --- chart events ------------------------------------------------------------------------------

void ChartNavigator::iPlotXAxisSpanChange() { ToolButton_PauseClick(); }
void ChartNavigator::iPlotYAxisSpanChange() { ToolButton_PauseClick(); }
void ChartNavigator::iPlotClick() { ToolButton_PauseClick(); }
// Stores the view before the box changes it, so that one Un Zoom undoes the box.
void ChartNavigator::iPlotBeforeZoomBox() { PushView(); }

// --- readouts ----------------------------------------------------------------------------------

void ChartNavigator::iPlotMouseMove(int x, int /*y*/) {
  // With the mouse at x = 250 the position of pixel 240 is taken.
  const double p = chart_->GetDataView(0).PixelsXToPositionPercent(x - kReadoutShiftPixels);
  ChartAxis& xAxis = chart_->GetXAxis(0);
  const double min = xAxis.Min();
  const double span = xAxis.Span();
  const std::int32_t v = ReadoutSample(p, min, span);
  // With a zero span there is no position to give the cursor, so it stays and the boxes keep their
  // text.
  if (span == 0) return;
  ChartDataCursor& cursor = chart_->GetDataCursor(0);
  // The pointer must be moved before the values are read, since ChannelY answers for where the
  // cursor stands. It is placed at the sample worked out above, not at the raw mouse position.
  cursor.SetPointer1Position(PointerPercent(v, min, span));
  std::array<std::int32_t, 4> y{};
  for (int i = 0; i < 4; ++i) y[i] = TruncToInt32(cursor.ChannelY(i));
  for (int i = 0; i < 4; ++i) {
    // A hidden channel is skipped, so its box keeps the last text written.
    if (!chart_->GetChannel(i).Visible() || !dataEdits_[i]) continue;
    // A variable composed from the words reads as its value (its enumerator's name), never a word.
    if (chart_->SlotSource(i) >= 0) {
      // Takes the value as the cursor gives it, not the 32-bit integer in y, so a fraction is not
      // lost.
      dataEdits_[i]->setText(chart_->SlotValueText(i, cursor.ChannelY(i)));
      continue;
    }
    // Hex shows the raw word; decimal the value in the channel's units once it has any.
    const plot::ChannelScaling& s = chart_->ChannelScaling(i);
    // Hex wins over any scaling. In decimal, a channel with identity scaling shows the plain
    // number, and any other goes through Value and Text.
    dataEdits_[i]->setText(hexDisplay_ || s.IsIdentity() ? FormatReadout(y[i], hexDisplay_) : s.Text(s.Value(y[i])));
  }
  // The derived channels read as their values, with their units.
  if (!derivedEdits_) return;
  for (int i = 0; i < 4; ++i) {
    QLineEdit* edit = (*derivedEdits_)[std::size_t(i)];
    // Derived channels follow the four ordinary ones: the first is slot 4, the last slot 7. A box
    // can still be null here because it is made only when its channel is first shown.
    const int slot = 4 + i;
    if (!edit || !chart_->GetChannel(slot).Visible() || chart_->SlotSource(slot) < 0) continue;
    edit->setText(chart_->SlotValueText(slot, cursor.ChannelY(slot)));
  }
}

// Sets both ticks itself, so a direct call leaves the menu right as well. The boxes are not
// rewritten here; the new format appears with the next mouse move.
void ChartNavigator::Hex1Click() {
  hexDisplay_ = true;
  actions_["Hex1"]->setChecked(true);
  actions_["Dec1"]->setChecked(false);
}

void ChartNavigator::Dec1Click() {
  hexDisplay_ = false;
  actions_["Dec1"]->setChecked(true);
  actions_["Hex1"]->setChecked(false);
}

bool ChartNavigator::HexDisplay() const { return hexDisplay_; }

void ChartNavigator::Timer1Timer() {
  // One tick is enough, because the rule depends on nothing but the current span.
  ApplyMarkerRule();
  timer1_->stop();  // the markers follow the span until it changes again
}

// With the cursor active a double-click measures from the previous measured point; otherwise it
// does a Zoom Fit. The stored point starts at 0, so points 1200, 1700 and 1500 in turn give 1200,
// 500 and -200.
void ChartNavigator::iPlotDblClick() {
  if (chart_->GetToolBar(0).GetCursorActive()) {
    const std::int32_t a = IntervalPoint(chart_->GetDataCursor(0).ChannelX(0));
    // In 64 bits so that far-apart points cannot overflow the difference.
    const std::int64_t interval = static_cast<std::int64_t>(a) - lastIntervalX_;
    if (timeIntervalEdit_) timeIntervalEdit_->setText(QString::number(interval));
    if (intervalTime_) {
      const double sps = chart_->SecondsPerSample();
      // An interval of 500 samples at 0.0001 s each is formatted from 0.05 s. When the sampling
      // period is unknown the label is emptied, so no time from an earlier measurement stays
      // beside the new interval.
      intervalTime_->setText(sps > 0 ? QStringLiteral("= ") + QString::fromStdString(plot::FormatSeconds(double(interval) * sps))
                                     : QString());
    }
    lastIntervalX_ = a;
  } else {
    ToolButton_ZoomFitClick();
  }
}
