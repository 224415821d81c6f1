#pragma once
// The main window: chart, channel panel, menus, tool bar, status bar and the capture-file
// handlers. The channels, the run and the status panel's message are the workspace's; the
// window's handlers forward to it and show what it says.
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "files/CaptureFile.h"
#include "plot/SampleStore.h"
#include "scope/AcquisitionSession.h"
#include "window/ChannelConfig.h"
#include "window/ComputedChannels.h"
#include "window/FileCommands.h"
#include "window/ScopeWorkspace.h"
#include "window/StoreConsumer.h"

class LogWindow;
class QAction;
class QDialog;
class QTimer;
class QToolButton;
namespace symbols { struct Variable; }
class QLabel;
class ElidedLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolBar;
class BackgroundSync;
struct ElfLoad;
class ChannelPanel;
class ChartNavigator;
class ScopeChart;
class StatisticsPanel;
class TriggerBar;
class SerialPort;
struct SerialSetup;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // The port is the program's one port, shared with the other windows; it outlives the window.
  TForm1(SerialPort& port, SerialSetup& serial, QWidget* parent = nullptr);
  ~TForm1() override;

  // The windows the menus open; not owned. Any of them may be null (the entry does nothing).
  void SetAuxiliaryWindows(QDialog* commForm, QDialog* aboutBox, QDialog* protocolForm, QWidget* assistant);
  // Starts the calculator (true) or the text editor (false) and returns when it has ended.
  void SetDesktopToolLauncher(std::function<void(bool calculator)> launcher);
  // Puts CommStatusText into status panel 1.
  void ShowCommStatus();

  ScopeChart* chart() const { return iPlot_; }
  ChartNavigator* navigator() const { return navigator_; }
  TriggerBar* trigger() const { return trigger_; }
  plot::SampleStore& store() { return store_; }
  SerialPort& port() { return port_; }
  SerialSetup& serialSetup() { return serial_; }
  ScopeWorkspace& workspace() { return *workspace_; }
  // The four channels' titles, addresses and flags as config.dat and the files keep them.
  ChannelConfigData channelConfig() const { return workspace_->channels().Config(); }
  AcquisitionSession& session() { return workspace_->session(); }
  std::uint32_t ScreenWidth() const { return screenWidth_; }
  std::uint32_t SampleCounter() const { return workspace_->session().SampleCounter(); }
  QString StatusHintText() const;  // status panel 0's own text (not a passing hint)

  // Acquisition run.
  void ResetAcquisitionState();
  void PrepareChannels();
  void RunClick();
  void StopClick();

  // Recording every frame of a run to a file (the switch is remembered in trelvik.ini).
  void RecordClick(bool on);
  void RecordingFolder1Click();
  const RecordingSettings& recordingSettings() const { return workspace_->recordingSettings(); }
  // The recording being written, or the last one written; empty when none.
  QString RecordingPath() const { return workspace_->RecordingPath(); }
  bool Recording() const { return workspace_->Recording(); }
  // Replug: the port freed during a run (for flashing the firmware) and taken back on demand.
  void ReleasePort1Click();
  void Reconnect1Click();

  // Channel configuration.
  void Edit1Exit() { AddressExit(0); }
  void Edit2Exit() { AddressExit(1); }
  void Edit3Exit() { AddressExit(2); }
  void Edit4Exit() { AddressExit(3); }
  // A channel switched by its box: shown or hidden, requested or not by the next RUN.
  void CheckBox1Click(bool on) { workspace_->SetOn(0, on); }
  void CheckBox2Click(bool on) { workspace_->SetOn(1, on); }
  void CheckBox3Click(bool on) { workspace_->SetOn(2, on); }
  void CheckBox4Click(bool on) { workspace_->SetOn(3, on); }
  void Edit5Exit();

  // Variables by name from the firmware's ELF file.
  void LoadFirmwareElf1Click();
  // Reads the ELF file; on success the channels chosen by name follow their variables (not
  // during a run: then at STOP). Returns false, changing nothing, for a file it cannot use.
  bool LoadFirmwareElf(const QString& path, bool reportErrorsInABox);
  // Opens the searchable list of variables for a channel (0..3).
  void PickVariable(int channel);
  // Puts the variable on the channel: address box, title, and the name to follow on rebuilds.
  void ChooseVariable(int channel, const symbols::Variable& variable);
  const SymbolChoices& symbolChoices() const { return workspace_->channels().Choices(); }

  // Capture files.
  void ToolButton_SaveClick();
  void ToolButton_OpenClick();
  // File > "Open Recording...": a recording of any length shown whole in the chart, read in
  // place, until the next RUN or Open.
  void OpenRecordingClick();
  // A capture (.dat) or a recording (.tvr) named on the command line or dropped on the window,
  // opened as Open and Open Recording open them (a recording by its suffix); false when it
  // could not be (the reason said as those say it).
  bool OpenFile(const QString& path);
  // What is shown and the file commands on it.
  const FileCommands& fileCommands() const { return *files_; }
  FileCommands& fileCommands() { return *files_; }
  void SaveforMatlabAna1Click();
  // The samples as CSV text: every sample held, or those in the visible X range.
  void ExportCsvClick() { ExportCsv(false); }
  void ExportVisibleCsvClick() { ExportCsv(true); }
  // A picture of the chart as shown: PNG (the screen's pixels) or SVG (shapes).
  void ExportPictureClick();
  void CopyPictureClick();
  // Saves return once the file is in place; its flush to the disk finishes in the background.
  // Returns when every file saved so far is on the disk.
  void WaitForSavedFiles();

  // Real units: the sampling period, the channels' scaling, the time axis and the statistics.
  const UnitSettings& unitSettings() const { return workspace_->units(); }
  // Shows and keeps the settings: chart, View menu ticks, statistics panel, trelvik.ini.
  void ApplyUnitSettings(const UnitSettings& s);
  void ChannelUnits1Click();   // Setup > "Channel Units..."
  void DerivedChannels1Click();  // Setup > "Derived Channels..."
  void TimeAxis1Click();       // View > "Time Axis"
  void Statistics1Click();     // View > "Statistics"
  // The statistics panel brought up to date now (it also follows a few times a second).
  void UpdateStatistics();

  // Shell.
  void Exit1Click();
  void CommunicationNoSetup1Click();
  void About1Click();
  void CommunicationProcole1Click();
  void ShowLog1Click();  // Help > "Show Log"
  void ComDebugAssistant1Click();
  void Calc1Click();
  void Notepad1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool OpenCaptureFrom(const std::function<QString()>& path);
  bool OpenRecordingFrom(const std::function<QString()>& path);
  void FillRecentMenu();
  void RememberOpened(const QString& path);
  void BuildMenus();
  void BuildToolBar();
  QWidget* BuildPanel2();
  void BuildStatusBar();
  void FormCreate();
  // A firmware's file read (or not), said: in a box or on the status bar.
  bool ShowElfLoad(const QString& path, const ElfLoad& load, bool reportErrorsInABox);
  void LoadSettings();
  void AddressExit(int channel);
  bool RunActive() const;
  // A run goes on and what is shown follows it (not a capture held): files would not agree.
  bool ShownChanging() const;
  // What the workspace says, shown: status panel 0, the link panel, the port actions, a channel.
  void ShowStatus(const StatusMessage& status);
  void ShowLinkFigures(const LinkFigures& f);
  void ShowPortActions(const PortActions& actions);
  void ShowRecordingProblem(const RecordingProblem& problem);
  void ShowChannel(int channel);
  // The channels drawn: those switched on, but not the second half of a pair shown composed.
  void ShowChannelsOfPairs();
  // The computed traces (variables composed from words, derived channels) brought in line with
  // the channel setup, the units and the derived channels: the store computes them, the chart
  // shows each in its slot. Only traces whose formula changed are computed again.
  void SyncComputed();
  void ExportCsv(bool visibleOnly);
  // Back from what took the store's place to the store's samples.
  void LeaveRecording();
  // The chart's X range, which the file commands take for "the view".
  ViewRange ChartView() const;
  // Says what went wrong in a file command in its box; true when it was done.
  bool ShowFileOutcome(const FileOutcome& outcome);

  ScopeChart* iPlot_ = nullptr;
  ChartNavigator* navigator_ = nullptr;
  TriggerBar* trigger_ = nullptr;
  QMenu* recentMenu_ = nullptr;  // File > Recent
  LogWindow* logWindow_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  ChannelPanel* channelPanel_ = nullptr;
  QLineEdit* timeIntervalEdit_ = nullptr;
  QLineEdit* screenWidthEdit_ = nullptr;
  QPushButton* runButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QLabel* statusHint_ = nullptr;
  QLabel* statusComm_ = nullptr;
  ElidedLabel* statusLink_ = nullptr;  // the run's frame rate and the line's errors
  QAction* recordAction_ = nullptr;
  QAction* releaseAction_ = nullptr;
  QAction* reconnectAction_ = nullptr;

  QLabel* intervalTime_ = nullptr;
  QAction* timeAxisAction_ = nullptr;
  QAction* statisticsAction_ = nullptr;
  StatisticsPanel* statisticsPanel_ = nullptr;
  void ShowUnitSettings();  // the units onto the chart and the controls, without saving

  QDialog* commForm_ = nullptr;
  QDialog* aboutBox_ = nullptr;
  QDialog* protocolForm_ = nullptr;
  QWidget* assistant_ = nullptr;
  std::function<void(bool)> desktopToolLauncher_;

  std::uint32_t screenWidth_;
  SerialPort& port_;
  SerialSetup& serial_;
  // The samples: the chart draws them, the run appends, the files read and load them.
  plot::SampleStore store_;
  StoreConsumer storeSink_{store_};
  // The channels, the units, the run and the status; the run appends to the store.
  std::unique_ptr<ScopeWorkspace> workspace_;

  std::vector<QString> computedKeys_;  // what the store's computed traces are (ComputedChannel::key)
  // The computed traces of what is shown, by their index there: the live setup's, or those an
  // opened recording keeps.
  std::vector<ComputedChannel> shownComputed_;
  std::unique_ptr<BackgroundSync> fileSync_;
  std::unique_ptr<FileCommands> files_;
};

// The program's main window: set and cleared by the start-up, which makes and deletes it.
extern TForm1* Form1;
