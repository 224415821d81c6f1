#pragma once
// The trigger in the main window: its bar (mode, source, edge, level, hysteresis, pre-trigger
// share, capture length, holdoff, Arm, the event buttons), the View menu's switch for it, the
// watch on a run's samples and what it makes the chart show, and the events of a recording.
// Nothing of it shows until the user puts the bar on the window. Window thread only.
//
// A capture is shown as what is shown (the file commands' one interface) in the store's place;
// the run, its recording and its link figures go on underneath.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "window/ComputedChannels.h"
#include "window/TriggerSetup.h"
#include "window/TriggerWatch.h"

class ChartNavigator;
class FileCommands;
class QAction;
class QComboBox;
class QDoubleSpinBox;
class QMainWindow;
class QMenu;
class QSpinBox;
class QTimer;
class QToolBar;
class ScopeChart;
class ScopeWorkspace;
namespace plot {
class CaptureData;
struct ChannelScaling;
}  // namespace plot

class TriggerBar : public QObject {
  Q_OBJECT
 public:
  struct Parts {
    QMainWindow* window;
    ScopeChart* chart;
    ChartNavigator* navigator;
    FileCommands* files;
    ScopeWorkspace* workspace;
    std::function<std::uint32_t()> screenWidth;  // the live view's span: a capture's default length
    std::function<void()> shownChanged;          // what is shown was replaced (readers forget)
    // The computed traces of what is shown, by their index there: sources besides the channels.
    std::function<const std::vector<ComputedChannel>&()> computed;
  };
  TriggerBar(const Parts& parts, QObject* parent = nullptr);
  ~TriggerBar() override;

  // The bar, below the tool bar; shown only as trelvik.ini keeps it, and built when first shown:
  // a window that never shows it starts without its widgets.
  void Build();
  // View > "Trigger Bar".
  void BuildViewMenu(QMenu* view);
  // The setup as trelvik.ini keeps it, onto the bar.
  void Load();

  // The window's news: a run started or stopped; a file or recording took the store's place.
  void RunStarted();
  void RunStopped();
  // `viewSet`: the file that took the store's place set the view of its own.
  void ShownReplaced(bool viewSet);
  // The channels' units changed (Channel Units, a recording shown in its own): the level is
  // shown in the new ones.
  void UnitsChanged();
  // The computed traces shown changed (a variable chosen, a derived channel edited, a recording
  // shown with its own): the Source list offers them, and a source among them is followed.
  void ComputedChanged();

  const TriggerSetup& setup() const { return setup_; }
  const TriggerWatch& watch() const { return watch_; }
  // The capture on the display, if one is.
  std::shared_ptr<const plot::CaptureData> capture() const { return capture_; }
  // The events found by the last Find All Events.
  const std::vector<std::uint64_t>& events() const { return events_; }

  // Handlers.
  void TriggerBar1Click(bool shown);
  void TriggerArmClick();
  void PreviousEventClick();
  void NextEventClick();
  void FindAllEventsClick();

 signals:
  void captured();  // a capture went on the display

 private:
  void TakeFromBar();  // the bar's controls into the setup, the watch and trelvik.ini
  void ShowSetup();    // the setup onto the bar
  void Apply(bool save = true);  // the setup to the watch and the chart, and to trelvik.ini
  void ShowMarks();
  void EnableActions();  // the keys work while the bar is shown
  void Tick();
  void ShowCapture(std::shared_ptr<const plot::CaptureData> capture);
  void ShowLive();
  void GiveViewBack();  // the live view's span, following the samples
  void LevelDragged(double level, bool done);
  bool Searchable() const;  // what is shown stands still: its events can be looked for
  void JumpTo(double x);    // the view moved so that x sits where the pre-trigger share puts it
  // The nearest event after (or before) the one the view is centred on; waits off the window thread.
  void Step(bool forward);
  bool Unsigned() const;
  // The source channel's scaling: the bar shows the level and hysteresis in its units, the
  // setup keeps them in words as drawn.
  plot::ChannelScaling SourceScaling() const;
  // The computed trace the setup names as its source: its index among those shown, -1 when the
  // source is a channel or the trace is not shown now.
  int SourceTrace() const;
  // What the watch reads: -1 a channel; past every trace when the named one is not shown.
  int WatchedTrace() const;
  void ShowLevel();     // the setup's level and hysteresis onto the bar, in units
  void TakeLevel();     // the bar's level into the setup, in words
  void TakeHysteresis();
  // The rule in the source channel's words as they are kept (the searches read them so).
  plot::TriggerSettings RawRule() const;

  Parts parts_;
  TriggerSetup setup_;
  TriggerWatch watch_;
  std::shared_ptr<const plot::CaptureData> capture_;
  std::vector<std::uint64_t> events_;
  bool tookView_ = false;  // a capture set the view and paused the chart
  QTimer* poll_ = nullptr;
  QElapsedTimer clock_;
  QToolBar* bar_ = nullptr;
  QAction* barAction_ = nullptr;
  QComboBox* mode_ = nullptr;
  QComboBox* source_ = nullptr;  // the four channels, then the computed traces shown by title
  QComboBox* edge_ = nullptr;
  QDoubleSpinBox* level_ = nullptr;       // in the source channel's units
  QDoubleSpinBox* hysteresis_ = nullptr;
  QSpinBox* pre_ = nullptr;
  QSpinBox* length_ = nullptr;
  QSpinBox* holdoff_ = nullptr;
  QAction* arm_ = nullptr;
  QAction* previous_ = nullptr;
  QAction* next_ = nullptr;
  QAction* findAll_ = nullptr;
};
