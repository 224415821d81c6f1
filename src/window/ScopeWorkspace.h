#pragma once
// The scope's side of the main window without a widget: the channel setup, the units, the run
// (acquisition session, recording writer, replug, link health, the frame-rate check) and what
// status panel 0 says of its own, as a typed value. Every decision is made here; the window
// forwards its handlers, shows what the signals tell and turns the values into its texts.
// Lives on the window thread; the reader thread only posts to it.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scope/AcquisitionSession.h"
#include "serial/Replug.h"
#include "window/ChannelSetup.h"
#include "window/DerivedChannels.h"
#include "window/RecordingSettings.h"
#include "window/UnitSettings.h"

class FirmwareNames;
struct NameChange;
namespace symbols { struct SymbolTable; }
class QTimer;
class RecordingWriter;
struct RecordingScan;
class SerialPort;
struct SerialSetup;

// Status panel 0's own message (passing hints are shown over it and leave it standing).
struct StatusMessage {
  enum class Kind { kNone, kNoFrames, kRateMismatch, kPortLost, kPortReleased, kDeviceBack, kRequestNotTaken, kText };
  Kind kind = Kind::kNone;
  double measured = 0, expected = 0;  // kRateMismatch: frames a second measured, and the period's
  QString text;                       // kText: a message of its own (a firmware note, a damaged file)

  static StatusMessage Text(const QString& text) {
    return text.isEmpty() ? StatusMessage{} : StatusMessage{Kind::kText, 0, 0, text};
  }
  static StatusMessage Of(Kind kind) { return {kind, 0, 0, {}}; }
  static StatusMessage RateMismatch(double measured, double expected) {
    return {Kind::kRateMismatch, measured, expected, {}};
  }
  bool operator==(const StatusMessage&) const = default;
};

// Said after opening a recording made in other units than Channel Units holds now.
inline const QString kRecordedUnitsNote =
    QStringLiteral("Shown in the recording's own units; Channel Units (trelvik.ini) apply again on RUN.");

// Frames a second may differ this much from the period's before the status says so.
inline constexpr double kRateTolerance = 0.02;
// The rate is measured from the run's first second on, over at least this long.
inline constexpr std::int64_t kRateWindowMs = 2000;

// One second of a run as the status rules see it.
struct RunSecond {
  int silentSeconds = 0;        // seconds in a row without a frame
  std::optional<double> rate;   // frames a second, once measured
  double secondsPerSample = 0;  // the period the user gave; 0: not known
  bool portTrouble = false;     // the device is away or the port released: that message stands
};
// What status panel 0 says after that second, given what it says now. A silent run is said so
// once, and the word goes when frames come; a rate that does not match the period replaces
// nothing but an empty panel or its own older figures.
StatusMessage NextRunStatus(const StatusMessage& shown, const RunSecond& second);

// The frame rate measured from the run's first second on (the request and the first frames'
// latency left out), over at least kRateWindowMs. A replug's gap is no time of the device's:
// the rate is that of the stretches the device was there, each without its first second.
class RateMeter {
 public:
  // The rate at `ms` into the run, given the frames decoded by then; none while too early.
  std::optional<double> Add(std::int64_t ms, std::uint64_t frames);
  // The device is away from the last Add on; the next Add starts a new stretch.
  void Pause();

 private:
  std::int64_t startMs_ = -1, lastMs_ = -1;
  std::uint64_t frames0_ = 0, lastFrames_ = 0;
  std::int64_t doneMs_ = 0;  // the stretches before the last gap
  std::uint64_t doneFrames_ = 0;
};

// The run's link figures of one second (the window's StatusLink panel).
struct LinkFigures {
  std::uint64_t framesPerSecond = 0;
  AcquisitionSession::LinkStats stats;
  int reconnects = 0;
  bool recording = false;
  std::uint64_t recordedFrames = 0, droppedFrames = 0;
  enum class Waiting { kNo, kForDevice, kReleased } waiting = Waiting::kNo;
  double measuredPeriod = 0;  // seconds, once the rate is measured; 0 before
  bool lastRun = false;       // after STOP: the figures the run ended with
};

// Which of File > Release Port / Reconnect can be used now.
struct PortActions {
  bool release = false;
  bool reconnect = false;
};

// A recording that could not start, or stopped on a failed write; the run goes on either way.
struct RecordingProblem {
  enum class Kind { kCannotStart, kStopped } kind;
  QString path;
  QString reason;
};

class ScopeWorkspace : public QObject {
  Q_OBJECT
 public:
  // The port and its settings are the program's; the sink takes the run's frames (the store).
  ScopeWorkspace(SerialPort& port, SerialSetup& serial, FrameConsumer& sink, QObject* parent = nullptr);
  ~ScopeWorkspace() override;

  // ---- the channels ----
  const ChannelSetup& channels() const { return channels_; }
  void SetTitle(int c, const QString& title);
  // An address taken over from its edit; one typed by hand ends the following of a name.
  void SetAddress(int c, std::uint32_t address);
  // The user's switch of a channel: shown or hidden, requested or not by the next run.
  void SetOn(int c, bool on);
  // config.dat's channels, as read.
  void LoadChannels(const ChannelConfigData& config);
  // An opened file's channels (a capture, a recording); the last run's link figures go, as
  // they no longer tell of what is shown.
  void TakeChannels(const std::array<ChannelHeader, 4>& headers);
  // The channel follows a variable chosen by name, plotted at `address`, and takes its name as
  // its title.
  void ChooseVariable(int c, const QString& name, std::uint32_t address);
  // The same for a variable read through its words: a 32-bit or float one takes the pair of
  // channels holding c, both switched on; returns the first channel it is shown on.
  int ChooseVariable(int c, const QString& name, const symbols::VariableRead& read);
  // A name chosen earlier found again in a rebuilt firmware; true if the address moved.
  bool FollowVariable(int c, std::uint32_t address);
  // Every channel chosen by name follows its variable into this firmware; returns what moved
  // and what is gone (a channel whose name is gone keeps its address).
  std::vector<NameChange> FollowNames(const symbols::SymbolTable& table);
  // The firmware the names come from; names chosen in another one are dropped.
  void SetElfPath(const QString& absolutePath);
  // The firmware's variables by name: its file read, watched and followed.
  FirmwareNames& firmware() { return *firmware_; }
  const FirmwareNames& firmware() const { return *firmware_; }

  // ---- units and settings kept in trelvik.ini ----
  // The units shown: a recording's own while one is shown, else those of trelvik.ini.
  const UnitSettings& units() const { return recorded_ ? *recorded_ : units_; }
  // Saved, but while a recording's units are shown only its view choices (time axis,
  // statistics) are: a period or scaling changed then is the recording's, for as long as it is shown.
  void SetUnits(const UnitSettings& units);
  // A recording is shown in the units it was made in (trelvik.ini stays as it is); true when they
  // differ from trelvik.ini's. A header that could not be read leaves today's units.
  bool ShowRecordedUnits(const RecordingScan& recording);
  // Back to trelvik.ini's units (the recording is left).
  void ShowTodaysUnits();
  const RecordingSettings& recordingSettings() const { return recording_; }
  void SetRecordingFolder(const QString& folder);
  // The units, the names chosen and the recording switch as trelvik.ini keeps them.
  void LoadIni();
  // Derived channels: expressions over the channels, kept in trelvik.ini as typed.
  const std::vector<DerivedChannel>& derived() const { return derived_; }
  void SetDerived(const std::vector<DerivedChannel>& derived);

  // ---- the run ----
  AcquisitionSession& session() { return *session_; }
  const AcquisitionSession& session() const { return *session_; }
  bool Running() const { return session_->Running(); }
  // With the port open: the request for the configured channels, then frames until StopRun.
  void StartRun();
  // Ends the run: the recording keeps every frame taken; the port is closed; a firmware read
  // or rebuilt during the run is taken up.
  void StopRun();
  // Ends the run's taking of frames and the recording, leaving the port as it is.
  void StopAcquisition();
  PortActions portActions() const;

  // Recording every frame of a run to a file (the switch is remembered in trelvik.ini).
  void SetRecord(bool on);
  bool Recording() const { return writer_ != nullptr; }
  // The recording being written, or the last one written; empty when none.
  QString RecordingPath() const { return recordingPath_; }

  // Replug: the port freed during a run (for flashing the firmware) and taken back on demand.
  void ReleasePort();
  // Takes the port back (the device that came back, or what the settings name); the failure
  // to open it is returned for the window to tell, or nothing when there is nothing to take.
  std::optional<OpenFailureTexts> Reconnect();

  // ---- status panel 0 ----
  const StatusMessage& statusMessage() const { return status_; }
  void SetStatus(const StatusMessage& status);

 signals:
  void channelsChanged(int channel);  // a channel's whole setup; -1: all four (a file, config.dat)
  void derivedChanged();
  void switchChanged(int channel);    // a channel switched on or off by the user
  void statusChanged(const StatusMessage& status);
  // Once a second during a run, and once more at STOP marked as the last run's.
  void linkFigures(const LinkFigures& figures);
  // A new run, or an opened file: no figures stand.
  void linkCleared();
  void portActionsChanged(const PortActions& actions);
  void recordingProblem(const RecordingProblem& problem);

 private:
  void LinkSecond();
  LinkFigures Figures(std::uint64_t framesPerSecond) const;
  void StartRecording();
  void StopRecording();
  void RecordingFailed(const QString& path, const QString& reason);
  void PortLost();
  void ReplugTick();
  bool TryReconnect(const std::string& device, OpenFailureTexts* failure);
  void TellIfRequestNotTaken();
  // The run's start (or its resumption) and how its request went, in the log.
  void LogRequest(const char* what) const;
  void TellPortActions();
  void SaveChoices();

  SerialPort& port_;
  SerialSetup& serial_;
  ChannelSetup channels_;
  UnitSettings units_;
  std::optional<UnitSettings> recorded_;
  RecordingSettings recording_;
  std::vector<DerivedChannel> derived_;
  StatusMessage status_;
  std::unique_ptr<AcquisitionSession> session_;
  std::unique_ptr<FirmwareNames> firmware_;
  std::unique_ptr<RecordingWriter> writer_;
  QString recordingPath_;
  // Once a second during a run: the link's figures, and a run that receives nothing is said so.
  QTimer* linkTimer_ = nullptr;
  AcquisitionSession::LinkStats linkLast_{};
  int silentSeconds_ = 0;
  RateMeter rate_;
  LinkFigures shownFigures_;  // the last second's, kept for the last run's at STOP
  QElapsedTimer runClock_;
  // The device went away during the run: it is looked for every kReplugPollMs.
  QTimer* replugTimer_ = nullptr;
  ReplugTarget replug_;
  bool released_ = false;
  int reconnects_ = 0;
};
