/*
 * Lets the user set a trigger rule on a tool bar, replaces the live trace with captures during a
 * run, and finds the rule's events in what is shown. setup_ is the one state behind it: ShowSetup
 * and ShowLevel copy it to the widgets with signals blocked, the Take methods copy edits back, and
 * Apply saves it, hands it to watch_ and starts or stops polling. While a run goes on with the
 * trigger on, Tick asks watch_ for a step and shows a capture or the live view. Searches run on a
 * worker thread while the window shows progress. The widgets exist only once the bar has been
 * shown, so the code outside Build checks for them.
 */
#include "window/gui/TriggerBar.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "files/AtomicFile.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "plot/AxisMath.h"
#include "plot/CaptureData.h"
#include "plot/Scaling.h"
#include "plot/ShownData.h"
#include "plot/gui/ScopeChart.h"
#include "window/ChannelConfig.h"
#include "window/FileCommands.h"
#include "window/ScopeWorkspace.h"
#include "window/SettingsFile.h"
#include "window/gui/ChartNavigator.h"
#include "window/gui/WorkProgress.h"

namespace {

// How often a run's new samples are looked at: well inside the time a capture may take to show.
constexpr int kPollMs = 10;
// The Find All Events list's columns.
enum Column { kSampleColumn, kTimeColumn };

QSpinBox* MakeSpin(QWidget* parent, const QString& name, int lo, int hi, const QString& hint) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(lo, hi);
  spin->setKeyboardTracking(false);  // taken when typed in full, not at every digit
  spin->setToolTip(hint);
  spin->setStatusTip(hint);
  return spin;
}

// Range and decimals are left to ShowLevel, as they depend on the source's units; until then Qt's
// defaults of 0 to 99.99 apply.
QDoubleSpinBox* MakeDoubleSpin(QWidget* parent, const QString& name, const QString& hint) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setObjectName(name);
  spin->setKeyboardTracking(false);
  spin->setToolTip(hint);
  spin->setStatusTip(hint);
  return spin;
}

// Its own inverse, so ShowSetup and TakeFromBar use the same call to go from words to units and
// back; either edge stays as it is.
plot::TriggerEdge Turned(plot::TriggerEdge e) {
  switch (e) {
    case plot::TriggerEdge::kRising: return plot::TriggerEdge::kFalling;
    case plot::TriggerEdge::kFalling: return plot::TriggerEdge::kRising;
    case plot::TriggerEdge::kEither: break;
  }
  return e;
}

QComboBox* MakeCombo(QWidget* parent, const QString& name, const QStringList& items, const QString& hint) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->addItems(items);
  combo->setToolTip(hint);
  combo->setStatusTip(hint);
  return combo;
}

}  // namespace

TriggerBar::TriggerBar(const Parts& parts, QObject* parent) : QObject(parent), parts_(parts) {
  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);
  // Qt's default coarse timer may drift by about 5 percent; the precise type aims at the
  // millisecond.
  poll_->setTimerType(Qt::PreciseTimer);
  connect(poll_, &QTimer::timeout, this, &TriggerBar::Tick);
  // Tick passes this clock's elapsed time to watch_, so it must be running before the first poll.
  clock_.start();
  connect(parts_.chart, &ScopeChart::triggerLevelDragged, this, &TriggerBar::LevelDragged);
}

TriggerBar::~TriggerBar() = default;

// Makes the widgets without the setup's values; ShowSetup calls it when the bar is first wanted
// and fills them in. The change signals are connected last, so that adding items to the combos
// does not reach TakeFromBar and overwrite setup_.
void TriggerBar::Build() {
  QMainWindow* window = parts_.window;
  window->addToolBarBreak();
  bar_ = new QToolBar(QStringLiteral("Trigger"), window);
  bar_->setObjectName(QStringLiteral("TriggerBar"));
  window->addToolBar(bar_);
  bar_->hide();
  auto label = [this](const QString& text) { bar_->addWidget(new QLabel(text + QStringLiteral(" "), bar_)); };
  label(QStringLiteral("Trigger"));
  // The items' order is the order of TriggerSetup::Mode, since the index is cast to it; the same
  // holds for the edge list and plot::TriggerEdge.
  mode_ = MakeCombo(bar_, QStringLiteral("TriggerMode"), {"Off", "Auto", "Normal", "Single"},
                    QStringLiteral("Off: the live trace. Auto: each trigger's capture, the live trace when none comes. "
                                   "Normal: the last capture until the next. Single: one capture until Arm"));
  bar_->addWidget(mode_);
  label(QStringLiteral(" Source"));
  source_ = MakeCombo(bar_, QStringLiteral("TriggerSource"), {"CH1", "CH2", "CH3", "CH4"},
                      QStringLiteral("The channel whose crossing of the level triggers"));
  source_->setSizeAdjustPolicy(QComboBox::AdjustToContents);  // a variable's or expression's title
  bar_->addWidget(source_);
  edge_ = MakeCombo(bar_, QStringLiteral("TriggerEdge"), {"Rising", "Falling", "Either"},
                    QStringLiteral("Which crossing of the level triggers"));
  bar_->addWidget(edge_);
  label(QStringLiteral(" Level"));
  level_ = MakeDoubleSpin(bar_, QStringLiteral("TriggerLevel"),
                          QStringLiteral("In the channel's units; the dashed line on the chart, which can be dragged"));
  bar_->addWidget(level_);
  label(QStringLiteral(" Hysteresis"));
  hysteresis_ = MakeDoubleSpin(bar_, QStringLiteral("TriggerHysteresis"),
                               QStringLiteral("How far beyond the level the signal must first be, in the channel's units"));
  bar_->addWidget(hysteresis_);
  label(QStringLiteral(" Pre"));
  pre_ = MakeSpin(bar_, QStringLiteral("TriggerPre"), 0, 100, QStringLiteral("The share of a capture before its trigger"));
  pre_->setSuffix(QStringLiteral(" %"));
  bar_->addWidget(pre_);
  label(QStringLiteral(" Length"));
  length_ = MakeSpin(bar_, QStringLiteral("TriggerLength"), 0, int(kRingCapacity),
                     QStringLiteral("Samples a capture; View: the live view's span"));
  // Qt shows this text in place of the minimum, so "View" stands for a stored capture length of 0.
  length_->setSpecialValueText(QStringLiteral("View"));
  bar_->addWidget(length_);
  label(QStringLiteral(" Holdoff"));
  holdoff_ = MakeSpin(bar_, QStringLiteral("TriggerHoldoff"), 0, std::numeric_limits<int>::max(),
                      QStringLiteral("Samples after a trigger in which none is taken"));
  bar_->addWidget(holdoff_);
  // The menu key and the button share one action, so EnableActions switches both at once.
  auto addAction = [this](const QString& name, const QString& text, const QString& hint, const QKeySequence& key,
                          void (TriggerBar::*handler)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setToolTip(QStringLiteral("%1 (%2)").arg(hint, key.toString(QKeySequence::NativeText)));
    action->setStatusTip(hint);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    // The key belongs to the window, so that it works when a narrow window folds the button
    // away; it is enabled only while the bar is shown.
    parts_.window->addAction(action);
    auto* button = new QToolButton(bar_);
    button->setObjectName(QStringLiteral("ToolButton_") + name);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar_->addWidget(button);
    return action;
  };
  bar_->addSeparator();
  arm_ = addAction(QStringLiteral("TriggerArm"), QStringLiteral("Arm"), QStringLiteral("Single: wait for one more trigger"),
                   QKeySequence(Qt::Key_Space), &TriggerBar::TriggerArmClick);
  bar_->addSeparator();
  previous_ = addAction(QStringLiteral("PreviousEvent"), QStringLiteral("Previous Event"),
                        QStringLiteral("The view on the trigger condition's previous crossing"),
                        QKeySequence(Qt::SHIFT | Qt::Key_F3), &TriggerBar::PreviousEventClick);
  next_ = addAction(QStringLiteral("NextEvent"), QStringLiteral("Next Event"),
                    QStringLiteral("The view on the trigger condition's next crossing"), QKeySequence(Qt::Key_F3),
                    &TriggerBar::NextEventClick);
  findAll_ = addAction(QStringLiteral("FindAllEvents"), QStringLiteral("Find All Events..."),
                       QStringLiteral("Every crossing of the trigger condition in what is shown, listed"), QKeySequence(),
                       &TriggerBar::FindAllEventsClick);
  for (QComboBox* c : {mode_, source_, edge_})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { TakeFromBar(); });
  for (QSpinBox* s : {pre_, length_, holdoff_}) connect(s, &QSpinBox::valueChanged, this, [this] { TakeFromBar(); });
  // Taken only when typed: a value shown rounded to the units' decimals never moves the level.
  connect(level_, &QDoubleSpinBox::valueChanged, this, [this] { TakeLevel(); });
  connect(hysteresis_, &QDoubleSpinBox::valueChanged, this, [this] { TakeHysteresis(); });
}

void TriggerBar::BuildViewMenu(QMenu* view) {
  barAction_ = view->addAction(QStringLiteral("T&rigger Bar"));
  barAction_->setObjectName(QStringLiteral("TriggerBar1"));
  barAction_->setCheckable(true);
  barAction_->setStatusTip(QStringLiteral("The trigger's settings, Arm and the event search under the tool bar"));
  // Connected to triggered rather than toggled, which setChecked would also emit: only the user's
  // choice comes through here.
  connect(barAction_, &QAction::triggered, this, &TriggerBar::TriggerBar1Click);
}

// The widgets are made before Apply, because the actions it enables do not exist until Build has
// run.
void TriggerBar::Load() {
  setup_ = LoadTriggerSetup(TrelvikIniPath());
  ShowSetup();
  Apply(false);  // as read: nothing to write
}

// Copies setup_ to the bar, building it on first need. All signals are blocked meanwhile:
// otherwise the first value set would run TakeFromBar, which would read the widgets not yet filled
// back into setup_.
void TriggerBar::ShowSetup() {
  if (barAction_) {
    const QSignalBlocker b(barAction_);
    barAction_->setChecked(setup_.barShown);
  }
  if (setup_.barShown && !bar_) Build();
  if (!bar_) return;
  const QSignalBlocker b1(mode_), b2(source_), b3(edge_), b4(level_), b5(hysteresis_), b6(pre_), b7(length_), b8(holdoff_);
  const plot::TriggerSettings& r = setup_.rule;
  mode_->setCurrentIndex(int(setup_.mode));
  // The channels, then the computed traces shown, by title.
  QStringList sources{"CH1", "CH2", "CH3", "CH4"};
  // The index in the source list. With channel 1 kept in the rule and traces "Sum" and "Diff"
  // shown, a source of "Diff" moves it from 1 to 5.
  int at = r.channel;
  if (parts_.computed)
    for (const ComputedChannel& c : parts_.computed()) {
      // A computed trace without a slot is not drawn, so it is not offered as a source.
      if (c.slot < 0) continue;
      if (!setup_.trace.isEmpty() && c.title == setup_.trace) at = int(sources.size());
      sources << c.title;
    }
  // A source not shown now (a recording without it) is kept, named, until it is back.
  if (!setup_.trace.isEmpty() && at < 4) {
    at = int(sources.size());
    sources << setup_.trace;
  }
  QStringList listed;
  for (int i = 0; i < source_->count(); ++i) listed << source_->itemText(i);
  // Refilled only when the names differ; the index is set afterwards in both cases, since clearing
  // loses it.
  if (listed != sources) {
    source_->clear();
    source_->addItems(sources);
  }
  source_->setCurrentIndex(at);
  // A falling gain turns the edges over: rising in units is falling in words.
  edge_->setCurrentIndex(int(SourceScaling().Gain() < 0 ? Turned(r.edge) : r.edge));
  ShowLevel();
  pre_->setValue(r.prePercent);
  // Limited to the spin box's maximum while still 64 bits wide, because a larger value would not
  // survive the cast to int.
  length_->setValue(int(std::min<std::uint64_t>(r.captureLength, std::uint64_t(length_->maximum()))));
  holdoff_->setValue(int(std::min<std::uint64_t>(r.holdoff, std::uint64_t(holdoff_->maximum()))));
  bar_->setVisible(setup_.barShown);
}

// Takes the combos and the whole-number boxes together, whichever changed. Level and hysteresis
// are left out, as their boxes hold rounded values; TakeLevel and TakeHysteresis handle those.
void TriggerBar::TakeFromBar() {
  plot::TriggerSettings& r = setup_.rule;
  setup_.mode = TriggerSetup::Mode(mode_->currentIndex());
  const int chosen = source_->currentIndex();
  // Entries from index 4 on are computed traces, kept by title and not by index, since the list
  // changes with what is shown.
  const QString trace = chosen >= 4 ? source_->itemText(chosen) : QString();
  // The rule keeps its last channel while a computed trace is the source, so the channel is
  // compared only when a plain channel is chosen. Going from "Sum" back to CH2 counts as new
  // through the title, even if the rule still says channel 1.
  const bool newSource = trace != setup_.trace || (chosen < 4 && r.channel != chosen);
  if (chosen < 4) r.channel = chosen;
  setup_.trace = trace;
  const auto edge = plot::TriggerEdge(edge_->currentIndex());
  // Read after the source is stored, so that the gain's sign is the new source's.
  r.edge = SourceScaling().Gain() < 0 ? Turned(edge) : edge;
  r.prePercent = pre_->value();
  r.captureLength = std::uint64_t(length_->value());
  r.holdoff = std::uint64_t(holdoff_->value());
  if (newSource) ShowSetup();  // the level in the new source's units
  Apply();
}

// Gives the scaling by which the bar's numbers are turned into the rule's and back. For a computed
// trace it is the default scaling with just the unit filled in.
plot::ChannelScaling TriggerBar::SourceScaling() const {
  if (!setup_.trace.isEmpty()) {
    // A computed trace's values are its units: nothing to scale.
    plot::ChannelScaling values;
    if (const int i = SourceTrace(); i >= 0) values.unit = parts_.computed()[std::size_t(i)].unit;
    return values;
  }
  return parts_.workspace->units().scaling[std::size_t(std::clamp(setup_.rule.channel, 0, 3))];
}

// The index among the computed traces, or -1 both for a plain channel and for a trace not shown
// now; WatchedTrace tells these two apart.
int TriggerBar::SourceTrace() const {
  if (setup_.trace.isEmpty() || !parts_.computed) return -1;
  const std::vector<ComputedChannel>& shown = parts_.computed();
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (shown[i].slot >= 0 && shown[i].title == setup_.trace) return int(i);
  return -1;
}

// Three cases: -1 for a plain channel, the trace's index, or the largest int for a trace that is
// not shown. The last lies beyond any real count, so the searches find nothing instead of falling
// back to the channel.
int TriggerBar::WatchedTrace() const {
  if (setup_.trace.isEmpty()) return -1;
  const int i = SourceTrace();
  return i >= 0 ? i : std::numeric_limits<int>::max();
}

void TriggerBar::ComputedChanged() {
  // A trace keeps its title but may change its index, say from 0 to 1 when another is added before
  // it; watch_ is set again only when the index it follows has changed.
  if (WatchedTrace() != watch_.ComputedSource()) watch_.Set(setup_, parts_.screenWidth(), Unsigned(), WatchedTrace());
  if (bar_) ShowSetup();
  ShowMarks();
}

// Shows level and hysteresis in the source's units, while the rule keeps a channel's in words. The
// rule's exact values are not touched, so rounding in the boxes costs nothing.
void TriggerBar::ShowLevel() {
  if (!level_) return;
  const plot::ChannelScaling s = SourceScaling();
  const double g = s.Gain(), o = s.Offset();
  const double lowWord = s.isUnsigned ? 0 : -32768, highWord = s.isUnsigned ? 65535 : 32767;
  const QString suffix = s.unit.isEmpty() ? QString() : QStringLiteral(" ") + s.unit;
  const int decimals = plot::DecimalsFor(g);
  // Narrowing the range or the decimals can change a box's value by itself; unblocked, that would
  // come back through TakeLevel as if it had been typed.
  const QSignalBlocker b1(level_), b2(hysteresis_);
  level_->setDecimals(decimals);
  // A signed channel with gain 0.01 and offset -5 gets -332.68 to 322.67. A negative gain swaps
  // the two ends, hence min and max.
  level_->setRange(std::min(g * lowWord + o, g * highWord + o), std::max(g * lowWord + o, g * highWord + o));
  level_->setSuffix(suffix);
  level_->setValue(g * setup_.rule.level + o);
  hysteresis_->setDecimals(decimals);
  // Hysteresis is a distance: the offset does not apply, the gain counts by its size, and 65535 is
  // the widest distance between two words.
  hysteresis_->setRange(0, std::abs(g) * 65535);
  hysteresis_->setSuffix(suffix);
  hysteresis_->setValue(std::abs(g) * setup_.rule.hysteresis);
  if (setup_.trace.isEmpty()) return;
  // A computed trace's values have no word's range, nor its steps.
  constexpr double kFar = 1e12;
  level_->setDecimals(6);
  level_->setRange(-kFar, kFar);
  level_->setValue(setup_.rule.level);
  hysteresis_->setDecimals(6);
  hysteresis_->setRange(0, kFar);
  hysteresis_->setValue(setup_.rule.hysteresis);
}

void TriggerBar::TakeLevel() {
  const plot::ChannelScaling s = SourceScaling();
  // The reverse of ShowLevel: 20 units at gain 0.01 and offset -5 is (20 + 5) / 0.01 = 2500 words.
  setup_.rule.level = (level_->value() - s.Offset()) / s.Gain();
  Apply();
}

void TriggerBar::TakeHysteresis() {
  setup_.rule.hysteresis = hysteresis_->value() / std::abs(SourceScaling().Gain());
  Apply();
}

// The stored level stays put and only its display changes: 2500 words at offset -5 reads 20 with
// gain 0.01 and 45 with gain 0.02. The edge may turn over as well, which is why the whole setup is
// shown again.
void TriggerBar::UnitsChanged() {
  if (level_) ShowSetup();
  ShowMarks();
}

// The rule as the event searches need it. For an unsigned channel a level of 40000 becomes 40000 -
// 65536 = -25536; setup_ keeps 40000 for the bar and the marks.
plot::TriggerSettings TriggerBar::RawRule() const {
  plot::TriggerSettings rule = setup_.rule;
  // An unsigned channel's upper half is kept as negative words; a level there is read as one.
  // (Exact while the signal stays within one half, which a trigger on such a level needs.)
  if (setup_.trace.isEmpty() && Unsigned() && rule.level >= 32768) rule.level -= 65536;
  return rule;
}

// A computed trace never counts as unsigned, even if the channel still kept in the rule is.
bool TriggerBar::Unsigned() const {
  return setup_.trace.isEmpty() && parts_.workspace->units().scaling[setup_.rule.channel].isUnsigned;
}

// The common end of every edit: saves if asked, then brings watch_, the poll timer, the actions
// and the marks into line with setup_. Turning the trigger off during a run brings the live trace
// back; after a run, the last capture stays on the chart.
void TriggerBar::Apply(bool save) {
  if (save) SaveTriggerSetup(TrelvikIniPath(), setup_);
  watch_.Set(setup_, parts_.screenWidth(), Unsigned(), WatchedTrace());
  if (!setup_.On() && capture_ && parts_.workspace->Running()) ShowLive();
  if (setup_.On() && parts_.workspace->Running()) poll_->start();
  else poll_->stop();
  EnableActions();
  ShowMarks();
}

// The shortcuts belong to the whole window, so with the bar hidden they must be off, or Space and
// F3 would still act. Arm also needs Single mode.
void TriggerBar::EnableActions() {
  if (!arm_) return;
  arm_->setEnabled(setup_.barShown && setup_.mode == TriggerSetup::Mode::kSingle);
  for (QAction* a : {previous_, next_, findAll_}) a->setEnabled(setup_.barShown);
}

// Draws the level line and, with a capture shown, hands over where that capture begins. No marks
// are drawn while the bar is hidden or its computed source is not shown.
void TriggerBar::ShowMarks() {
  if (!setup_.barShown) {
    parts_.chart->SetTriggerMarks(std::nullopt);
    return;
  }
  TriggerMarks marks;
  marks.channel = setup_.rule.channel;
  if (!setup_.trace.isEmpty()) {
    // On the computed trace's own axis, in its values; none while it is not shown.
    const int i = SourceTrace();
    if (i < 0) {
      parts_.chart->SetTriggerMarks(std::nullopt);
      return;
    }
    // The chart wants the slot the trace is drawn in, not its index among the computed traces.
    marks.channel = parts_.computed()[std::size_t(i)].slot;
  }
  marks.level = setup_.rule.level;
  if (capture_) {
    marks.capture = true;
    marks.firstX = capture_->FirstX();
  }
  parts_.chart->SetTriggerMarks(marks);
}

// Shows or hides the bar only: mode and polling are left alone, so a trigger that is on goes on
// working with the bar hidden. barShown is set first, as ShowSetup builds nothing without it.
void TriggerBar::TriggerBar1Click(bool shown) {
  setup_.barShown = shown;
  if (bar_) bar_->setVisible(shown);
  else ShowSetup();  // built now, as the setup stands
  EnableActions();
  SaveTriggerSetup(TrelvikIniPath(), setup_);
  ShowMarks();
}

void TriggerBar::LevelDragged(double level, bool done) {
  // The chart's level is in the same terms as the rule's, as ShowMarks passed it, so it is stored
  // unscaled. ShowLevel blocks its signals, which keeps the rounded box value from replacing it.
  setup_.rule.level = level;
  ShowLevel();
  // trelvik.ini is written once, where the line is let go.
  Apply(done);
}

// ---- the run ----

void TriggerBar::RunStarted() {
  // The live view as the capture found it: the view's span, following the new samples.
  if (tookView_) GiveViewBack();
  capture_.reset();
  // Restarted before the setup is given again, so that nothing followed in the last run carries
  // into this one.
  watch_.Restart();
  watch_.Set(setup_, parts_.screenWidth(), Unsigned(), WatchedTrace());
  if (setup_.On()) poll_->start();
  ShowMarks();
}

// An active timer means the trigger was on in this run, so it is asked before it is stopped.
void TriggerBar::RunStopped() {
  // The run's last samples may complete a capture.
  if (poll_->isActive()) Tick();
  poll_->stop();
}

// Called when something else takes the chart. With viewSet the newcomer has chosen its own view,
// so the next run no longer has a view to give back; without it, RunStarted still restores the
// live one.
void TriggerBar::ShownReplaced(bool viewSet) {
  capture_.reset();
  if (viewSet) tookView_ = false;
  ShowMarks();
}

// Undoes what the first capture did to the view: the span is the screen width again, the axis
// follows new samples, and the view history is cleared so that no step back leads into the
// capture.
void TriggerBar::GiveViewBack() {
  tookView_ = false;
  parts_.chart->GetXAxis(0).SetSpan(double(parts_.screenWidth()));
  if (!parts_.chart->GetXAxis(0).Tracking()) parts_.navigator->ToolButton_ResumeClick();
  parts_.navigator->ClearViewHistory();
}

// Only arms the watch; a capture already on the chart stays until the next one replaces it.
void TriggerBar::TriggerArmClick() {
  if (setup_.mode != TriggerSetup::Mode::kSingle) return;
  watch_.Arm();
}

// Looks at the store and not at what is shown, so new triggers are found while a capture covers
// the live trace. A step of neither kind changes nothing.
void TriggerBar::Tick() {
  const TriggerStep step = watch_.Poll(parts_.chart->store(), clock_.elapsed());
  if (step.kind == TriggerStep::Kind::kCapture) ShowCapture(step.capture);
  else if (step.kind == TriggerStep::Kind::kLive) ShowLive();
}

void TriggerBar::ShowCapture(std::shared_ptr<const plot::CaptureData> capture) {
  // Read before capture_ is replaced: only the first capture after the live view sets the view,
  // and later ones keep the user's zoom and pan.
  const bool first = !capture_;
  capture_ = std::move(capture);
  parts_.files->ShowCapture(capture_);
  parts_.chart->Show(capture_);
  if (first) {
    // As a paused chart: the view the capture's, zoom and pan the user's from here on.
    parts_.navigator->ToolButton_PauseClick();
    // Set after the pause, since an axis still following the run would move away from the capture.
    ChartAxis& x = parts_.chart->GetXAxis(0);
    x.SetMin(capture_->FirstX());
    // From the first sample to the last is one less than the length: 500 samples from 12000 give a
    // view of 12000 to 12499. The floor of 2 keeps the span at 1 or more.
    x.SetSpan(double(std::max<std::uint64_t>(watch_.Length(), 2) - 1));
    parts_.navigator->ClearViewHistory();
    tookView_ = true;
  }
  if (parts_.shownChanged) parts_.shownChanged();
  ShowMarks();
  emit captured();
}

// The file commands and the chart are switched back together, so that what is saved or searched is
// what is drawn.
void TriggerBar::ShowLive() {
  capture_.reset();
  parts_.files->ShowStore();
  parts_.chart->Show(nullptr);
  GiveViewBack();
  if (parts_.shownChanged) parts_.shownChanged();
  ShowMarks();
}

// ---- events in what is shown ----

bool TriggerBar::Searchable() const { return !parts_.workspace->Running() || !parts_.files->Shown().Grows(); }

// Puts the event where the pre-trigger share falls in the view: x = 5000, a span of 1000 and 20
// percent give a left edge of 4800. Step works out the current event by the same formula, so the
// two must stay in agreement.
void TriggerBar::JumpTo(double x) {
  ChartAxis& axis = parts_.chart->GetXAxis(0);
  if (axis.Tracking()) parts_.navigator->ToolButton_PauseClick();
  axis.SetMin(x - axis.Span() * setup_.rule.prePercent / 100.0);
}

void TriggerBar::Step(bool forward) {
  // During a run only something that no longer grows can be searched.
  if (!Searchable()) return;
  const plot::ShownData& data = parts_.files->Shown();
  ChartAxis& axis = parts_.chart->GetXAxis(0);
  // The event the view is on now: where the pre-trigger share of the view puts it.
  const double at = axis.Min() + axis.Span() * setup_.rule.prePercent / 100.0;
  // Rule and source are worked out here, before the thread starts, so it reads neither setup_ nor
  // the widgets.
  const plot::TriggerSettings rule = RawRule();
  const int trace = WatchedTrace();
  std::optional<double> found;
  TaskProgress state;
  std::thread search([&] {
    const auto hold = data.Hold();
    const plot::ShownTrace* source = trace < 0 ? &data.Trace(rule.channel) : data.Computed(trace);
    if (!source || trace >= data.ComputedCount()) {
      // Set on each way out of the thread, as it is what tells the waiting window that the search
      // has ended.
      state.done.store(true);
      return;
    }
    const plot::ShownTrace& t = *source;
    // The last sample at or before the view's event (none: the view starts before the data).
    const auto k = t.LowerBoundX(at + 0.5);
    // With samples one apart and the view's event at 5000, the bound at 5000.5 gives k = 5001, so
    // the search starts from sample 5000 even if rounding made it 4999.9999. At k = 0 there is no
    // sample before the view: forward starts without one, and backward finds nothing.
    std::optional<plot::ShownTrace::Index> hit;
    if (forward) hit = plot::NextTrigger(t, rule, k == 0 ? std::nullopt : std::optional(k - 1));
    else if (k > 0) hit = plot::PreviousTrigger(t, rule, k - 1);
    if (hit) found = t.X(*hit);
    state.done.store(true);
  });
  WaitWithProgress(parts_.window, QStringLiteral("Looking for the trigger condition..."),
                   QStringLiteral("EventProgress"), state);
  // The thread writes to this function's locals, so it must have ended before found is read or the
  // function returns, a cancelled search included.
  search.join();
  data.LetGo();
  if (state.cancelled.load()) return;
  if (!found) {
    parts_.workspace->SetStatus(StatusMessage::Text(forward ? QStringLiteral("No event after the view")
                                                            : QStringLiteral("No event before the view")));
    return;
  }
  JumpTo(*found);
}

void TriggerBar::NextEventClick() { Step(true); }
void TriggerBar::PreviousEventClick() { Step(false); }

// Lists all crossings in a window of their own. The result has three cases: no value when
// cancelled, an empty list when nothing matched (the window then says 0 events), or the crossings
// found.
void TriggerBar::FindAllEventsClick() {
  if (!Searchable()) {
    ShowMessage(QStringLiteral("Please Stop First!!!"));
    return;
  }
  const plot::ShownData& data = parts_.files->Shown();
  const plot::TriggerSettings rule = RawRule();
  const int trace = WatchedTrace();
  std::optional<std::vector<plot::ShownTrace::Index>> all;
  std::vector<double> xs;
  TaskProgress state;
  std::thread search([&] {
    const auto hold = data.Hold();
    const plot::ShownTrace* source = trace < 0 ? &data.Trace(rule.channel) : data.Computed(trace);
    if (!source || trace >= data.ComputedCount()) {
      all = std::vector<plot::ShownTrace::Index>{};  // a source not shown has no event
      state.done.store(true);
      return;
    }
    const plot::ShownTrace& t = *source;
    // The callback reports the share done, and its return value tells the search whether to go on.
    all = plot::AllTriggers(t, rule, [&state](double share) { return state.Step(share); });
    // Positions are looked up here under the hold, so the list and its export never need the data
    // again.
    if (all) {
      xs.reserve(all->size());
      for (const auto k : *all) xs.push_back(t.X(k));
    }
    state.done.store(true);
  });
  WaitWithProgress(parts_.window, QStringLiteral("Finding every event..."), QStringLiteral("EventProgress"), state);
  search.join();
  data.LetGo();
  if (!all) return;  // cancelled
  events_.assign(all->begin(), all->end());

  // Copied into the list and its export, so a later change of the sampling period does not alter
  // an open list.
  const double period = parts_.workspace->units().SecondsPerSample();
  auto* dialog = new QDialog(parts_.window);
  dialog->setObjectName(QStringLiteral("EventsForm"));
  dialog->setWindowTitle(QStringLiteral("Events: %1").arg(xs.size()));
  // open() below returns at once and the dialog outlives this call; it deletes itself when closed,
  // and its handlers hold their own copies of the positions.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  auto* table = new QTableWidget(int(xs.size()), 2, dialog);
  table->setObjectName(QStringLiteral("EventList"));
  table->setHorizontalHeaderLabels({QStringLiteral("Sample"), QStringLiteral("Time")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  const auto timeText = [period](double x) {
    return period > 0 ? QString::fromStdString(plot::FormatSeconds(x * period)) : QString();
  };
  for (int row = 0; row < int(xs.size()); ++row) {
    table->setItem(row, kSampleColumn, new QTableWidgetItem(QString::number(qulonglong(xs[std::size_t(row)]))));
    table->setItem(row, kTimeColumn, new QTableWidgetItem(timeText(xs[std::size_t(row)])));
  }
  layout->addWidget(table);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QPushButton* exportButton = buttons->addButton(QStringLiteral("Export CSV..."), QDialogButtonBox::ActionRole);
  exportButton->setObjectName(QStringLiteral("ExportEvents"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The row is used as an index into xs, so the table's rows must stay in their original order.
  connect(table, &QTableWidget::cellDoubleClicked, this, [this, xs](int row, int) { JumpTo(xs[std::size_t(row)]); });
  connect(exportButton, &QPushButton::clicked, dialog, [dialog, xs, period] {
    FileDialogOptions options;
    options.filter = QStringLiteral("CSV(*.csv)");
    options.defaultSuffix = QStringLiteral("csv");
    options.confirmOverwrite = true;
    const QString path = Dialogs().GetSaveFileName(dialog, options);
    if (path.isEmpty()) return;
    // The time column is left out without a sampling period. At 0.001 s, sample 1500 is written as
    // "1500,1.5".
    QByteArray text = period > 0 ? QByteArrayLiteral("sample,time_s\n") : QByteArrayLiteral("sample\n");
    for (double x : xs) {
      text += QByteArray::number(qulonglong(x));
      if (period > 0) text += ',' + QByteArray::number(x * period, 'g', 12);
      text += '\n';
    }
    const FileWriteResult written = SaveAtomically(path, nullptr, [&text](PendingFile& file) {
      return file.Write(text.constData(), std::size_t(text.size()));
    });
    if (!written.ok)
      ShowMessageOkCancel(QStringLiteral("Can't save file"), QStringLiteral("File Error"), written.reason);
  });
  dialog->resize(320, 400);
  dialog->open();
}
