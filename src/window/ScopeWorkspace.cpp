#include "window/ScopeWorkspace.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cmath>
#include <cstring>

#include "files/Recording.h"
#include "files/RecordingWriter.h"
#include "platform/Log.h"
#include "serial/SerialPort.h"
#include "settings/SerialSetup.h"
#include "window/ComputedChannels.h"
#include "window/FirmwareNames.h"
#include "window/SettingsFile.h"

namespace {

// How often a run whose device went away looks for it.
constexpr int kReplugPollMs = 200;
constexpr int kLinkIntervalMs = 1000;

}  // namespace

StatusMessage NextRunStatus(const StatusMessage& shown, const RunSecond& second) {
  using Kind = StatusMessage::Kind;
  StatusMessage next = shown;
  if (second.rate) {
    const double sps = second.secondsPerSample;
    const bool rateShown = next.kind == Kind::kRateMismatch;
    if (sps > 0 && std::fabs(*second.rate * sps - 1) > kRateTolerance) {
      if (next.kind == Kind::kNone || rateShown) next = StatusMessage::RateMismatch(*second.rate, 1.0 / sps);
    } else if (rateShown) {
      next = {};
    }
  }
  if (second.portTrouble) return next;  // its own message stands
  // A flat line without a word would look like a quiet signal: wrong baud rate, wrong port, or
  // a device that is not running.
  if (second.silentSeconds == 1) next = StatusMessage::Of(Kind::kNoFrames);
  else if (second.silentSeconds == 0 && next.kind == Kind::kNoFrames) next = {};
  return next;
}

std::optional<double> RateMeter::Add(std::int64_t ms, std::uint64_t frames) {
  lastMs_ = ms;
  lastFrames_ = frames;
  if (startMs_ < 0) {
    startMs_ = ms;
    frames0_ = frames;
    return std::nullopt;
  }
  const std::int64_t window = doneMs_ + (ms - startMs_);
  const std::uint64_t counted = doneFrames_ + (frames > frames0_ ? frames - frames0_ : 0);
  if (window < kRateWindowMs || counted == 0 || frames <= frames0_) return std::nullopt;
  return double(counted) * 1000.0 / double(window);
}

void RateMeter::Pause() {
  if (startMs_ < 0) return;
  doneMs_ += lastMs_ - startMs_;
  doneFrames_ += lastFrames_ - frames0_;
  startMs_ = -1;
}

ScopeWorkspace::ScopeWorkspace(SerialPort& port, SerialSetup& serial, FrameConsumer& sink, QObject* parent)
    : QObject(parent), port_(port), serial_(serial), session_(std::make_unique<AcquisitionSession>(port, sink)),
      firmware_(std::make_unique<FirmwareNames>(NameHooks{
          [this] { return Running(); }, [this](const QString& path) { SetElfPath(path); },
          [this](const symbols::SymbolTable& table) { return FollowNames(table); },
          [this](const QString& text) { SetStatus(StatusMessage::Text(text)); }})) {
  linkTimer_ = new QTimer(this);
  linkTimer_->setInterval(kLinkIntervalMs);
  connect(linkTimer_, &QTimer::timeout, this, &ScopeWorkspace::LinkSecond);
  replugTimer_ = new QTimer(this);
  replugTimer_->setInterval(kReplugPollMs);
  connect(replugTimer_, &QTimer::timeout, this, &ScopeWorkspace::ReplugTick);
  // The reader thread tells of a lost device; the window thread deals with it.
  session_->SetPortLostHandler([this] { QMetaObject::invokeMethod(this, [this] { PortLost(); }, Qt::QueuedConnection); });
}

ScopeWorkspace::~ScopeWorkspace() {
  // The run appends to the sink; it ends before the session goes.
  StopAcquisition();
  session_.reset();
}

// ---- the channels ----

void ScopeWorkspace::SetTitle(int c, const QString& title) { channels_.SetTitle(c, title); }

void ScopeWorkspace::SetAddress(int c, std::uint32_t address) {
  if (!channels_.SetAddress(c, address)) return;
  SaveChoices();
  emit channelsChanged(c);  // a variable's read ended with it
}

void ScopeWorkspace::SetOn(int c, bool on) {
  channels_.SetOn(c, on);
  emit switchChanged(c);
}

void ScopeWorkspace::LoadChannels(const ChannelConfigData& config) {
  channels_.Load(config);
  emit channelsChanged(-1);
}

void ScopeWorkspace::TakeChannels(const std::array<ChannelHeader, 4>& headers) {
  if (channels_.Take(headers)) SaveChoices();
  emit channelsChanged(-1);
  emit linkCleared();
}

void ScopeWorkspace::ChooseVariable(int c, const QString& name, std::uint32_t address) {
  channels_.Choose(c, name, address);
  channels_.SetTitle(c, ShortTitle(name));
  SaveChoices();
  emit channelsChanged(c);
}

int ScopeWorkspace::ChooseVariable(int c, const QString& name, const symbols::VariableRead& read) {
  const int first = channels_.Choose(c, name, read);
  const int words = read.how.Words();
  for (int w = 0; w < words; ++w) {
    channels_.SetTitle(first + w, ShortTitle(name));
    // Both halves are asked for by the next run, or the value cannot be composed.
    if (words == 2 && !channels_.On(first + w)) {
      channels_.SetOn(first + w, true);
      emit switchChanged(first + w);
    }
  }
  SaveChoices();
  for (int w = 0; w < words; ++w) emit channelsChanged(first + w);
  return first;
}

bool ScopeWorkspace::FollowVariable(int c, std::uint32_t address) {
  if (!channels_.Follow(c, address)) return false;
  emit channelsChanged(c);
  return true;
}

std::vector<NameChange> ScopeWorkspace::FollowNames(const symbols::SymbolTable& table) {
  const std::array<QString, 4> names = channels_.Choices().names;
  std::vector<NameChange> changes = ResolveChosenNames(table, names, channels_.Addresses());
  bool changed = false;
  for (int c = 0; c < 4; ++c) {
    if (names[c].isEmpty()) continue;
    const std::optional<symbols::VariableRead> read = ChosenRead(table, names[c]);
    if (!read || !channels_.Follow(c, *read)) continue;
    changed = true;
    emit channelsChanged(c);
    if (read->how.Words() == 2 && c < 3) emit channelsChanged(c + 1);
  }
  if (changed) SaveChoices();
  return changes;
}

void ScopeWorkspace::SetElfPath(const QString& absolutePath) {
  SymbolChoices& choices = channels_.Choices();
  // Names chosen in another firmware mean nothing in this one.
  if (!choices.elfPath.isEmpty() && QFileInfo(choices.elfPath).absoluteFilePath() != absolutePath) choices.names = {};
  choices.elfPath = absolutePath;
  SaveChoices();
}

void ScopeWorkspace::SaveChoices() { SaveSymbolChoices(TrelvikIniPath(), channels_.Choices()); }

// ---- units and settings ----

void ScopeWorkspace::SetUnits(const UnitSettings& units) {
  if (recorded_) {
    *recorded_ = units;
    units_.timeAxis = units.timeAxis;
    units_.statisticsShown = units.statisticsShown;
    SaveUnitSettings(TrelvikIniPath(), units_);
    return;
  }
  units_ = units;
  // A known period lets a run keep time across a gap (X moves on by the time lost).
  session_->SetSamplePeriod(units_.SecondsPerSample());
  SaveUnitSettings(TrelvikIniPath(), units_);
}

bool ScopeWorkspace::ShowRecordedUnits(const RecordingScan& recording) {
  recorded_.reset();
  if (recording.headerDamaged) return false;
  recorded_ = RecordedUnits(recording.header, units_);
  return *recorded_ != units_;
}

void ScopeWorkspace::ShowTodaysUnits() { recorded_.reset(); }

void ScopeWorkspace::SetRecordingFolder(const QString& folder) {
  recording_.folder = folder;
  SaveRecordingSettings(TrelvikIniPath(), recording_);
}

void ScopeWorkspace::LoadIni() {
  units_ = LoadUnitSettings(TrelvikIniPath());
  session_->SetSamplePeriod(units_.SecondsPerSample());
  channels_.Choices() = LoadSymbolChoices(TrelvikIniPath());
  recording_ = LoadRecordingSettings(TrelvikIniPath());
  derived_ = LoadDerivedChannels(TrelvikIniPath());
  // The variables' reads and the derived channels are shown from the start.
  emit channelsChanged(-1);
}

void ScopeWorkspace::SetDerived(const std::vector<DerivedChannel>& derived) {
  if (derived == derived_) return;
  derived_ = derived;
  if (int(derived_.size()) > kMaxDerivedChannels) derived_.resize(kMaxDerivedChannels);
  SaveDerivedChannels(TrelvikIniPath(), derived_);
  emit derivedChanged();
}

// ---- the run ----

void ScopeWorkspace::LogRequest(const char* what) const {
  const RequestOutcome r = session_->LastRequest();
  qCInfo(lcAcquisition).noquote() << what << "on" << QString::fromStdString(port_.DevicePath()) << "at"
                                  << serial_.settings.baud << "baud; request sent" << r.attempts << "time(s), longest pause"
                                  << r.longestPauseMs << "ms of" << r.silenceLimitMs << (r.paced ? "" : "(stretched)");
}

void ScopeWorkspace::StartRun() {
  SetStatus({});
  // Where the device may come back if it goes away during the run.
  replug_ = ReplugTargetFor(port_.DevicePath());
  released_ = false;
  reconnects_ = 0;
  if (recording_.record) StartRecording();
  // The request, then frames from the port's reader until STOP.
  session_->Start(channels_.Addresses(), channels_.Switches());
  LogRequest("run started");
  TellIfRequestNotTaken();
  linkLast_ = session_->Stats();
  silentSeconds_ = 0;
  rate_ = RateMeter{};
  shownFigures_ = {};
  runClock_.start();
  emit linkCleared();
  linkTimer_->start();
  TellPortActions();
}

void ScopeWorkspace::StopAcquisition() {
  linkTimer_->stop();
  replugTimer_->stop();
  if (session_) session_->Stop();
  // Every frame the run took is in the recording before it closes.
  StopRecording();
}

void ScopeWorkspace::StopRun() {
  const bool ran = Running();
  if (ran) {
    const AcquisitionSession::LinkStats st = session_->Stats();
    qCInfo(lcAcquisition) << "run stopped:" << st.frames << "frames," << st.missing << "missing";
  }
  linkTimer_->stop();
  if (ran) session_->Stop();
  // The run's figures stay readable, as they were at its end: its totals, the recording's
  // count with every frame in it, and the last whole second's rate.
  if (ran) {
    LinkFigures last = Figures(shownFigures_.framesPerSecond);
    last.waiting = LinkFigures::Waiting::kNo;
    last.measuredPeriod = shownFigures_.measuredPeriod;
    last.lastRun = true;
    emit linkFigures(last);
  }
  StopAcquisition();
  port_.Close();
  released_ = false;
  TellPortActions();
  firmware_->RunStopped();
}

PortActions ScopeWorkspace::portActions() const {
  const bool running = Running();
  return {running && !session_->Waiting(), running && session_->Waiting()};
}

void ScopeWorkspace::TellPortActions() { emit portActionsChanged(portActions()); }

LinkFigures ScopeWorkspace::Figures(std::uint64_t framesPerSecond) const {
  LinkFigures f;
  f.framesPerSecond = framesPerSecond;
  f.stats = session_->Stats();
  f.reconnects = reconnects_;
  if (writer_) {
    f.recording = true;
    f.recordedFrames = writer_->FramesQueued();
    f.droppedFrames = writer_->FramesDropped();
  }
  if (session_->Waiting()) f.waiting = released_ ? LinkFigures::Waiting::kReleased : LinkFigures::Waiting::kForDevice;
  return f;
}

void ScopeWorkspace::LinkSecond() {
  const AcquisitionSession::LinkStats now = session_->Stats();
  LinkFigures f = Figures(now.frames - linkLast_.frames);
  linkLast_ = now;
  silentSeconds_ = f.framesPerSecond == 0 ? silentSeconds_ + 1 : 0;
  // While the device is away the clock runs without it: the gap is kept out of the rate.
  std::optional<double> rate;
  if (session_->Waiting()) rate_.Pause();
  else rate = rate_.Add(runClock_.elapsed(), now.frames);
  // The period measured before a gap stands until the stretch after it has its own.
  f.measuredPeriod = rate ? 1.0 / *rate : shownFigures_.measuredPeriod;
  shownFigures_ = f;
  emit linkFigures(f);
  SetStatus(NextRunStatus(status_, {silentSeconds_, rate, units_.SecondsPerSample(),
                                    session_->PortLost() || session_->Waiting()}));
}

void ScopeWorkspace::TellIfRequestNotTaken() {
  // Plotting the old addresses under the new titles without a word would be the worst outcome.
  if (!session_->LastRequest().paced) SetStatus(StatusMessage::Of(StatusMessage::Kind::kRequestNotTaken));
}

void ScopeWorkspace::SetStatus(const StatusMessage& status) {
  const StatusMessage s = status.kind == StatusMessage::Kind::kText ? StatusMessage::Text(status.text) : status;
  if (s == status_) return;
  status_ = s;
  emit statusChanged(status_);
}

// ---- recording ----

void ScopeWorkspace::SetRecord(bool on) {
  recording_.record = on;
  SaveRecordingSettings(TrelvikIniPath(), recording_);
  // Switched during a run: the recording starts (or ends) now.
  if (!Running()) return;
  if (on) StartRecording();
  else StopRecording();
}

void ScopeWorkspace::StartRecording() {
  if (writer_) return;
  const QString folder = recording_.folder.isEmpty() ? DefaultRecordingFolder() : recording_.folder;
  QDir().mkpath(folder);
  RecordingHeader header;
  header.startMicros = QDateTime::currentMSecsSinceEpoch() * 1000;
  header.periodSeconds = units_.SecondsPerSample();
  const ChannelConfigData config = channels_.Config();
  for (int i = 0; i < 4; ++i) {
    header.channels[i] = config.ch[i];
    header.channels[i].enabled = channels_.On(i) ? 1 : 0;
    // The channel's scaling as units per count and an offset (raw counts: not known).
    const plot::ChannelScaling& sc = units_.scaling[i];
    if (sc.form == plot::ChannelScaling::Form::kFixedPoint) header.scales[i] = {std::ldexp(1.0, -sc.fractionBits), 0};
    else if (sc.form == plot::ChannelScaling::Form::kGainOffset) header.scales[i] = {sc.gain, sc.offset};
    if (sc.isUnsigned) header.unsignedChannels |= 1u << i;
    const QByteArray unit = RecordedUnit(sc.unit);
    std::memcpy(header.units[i].data(), unit.constData(), std::size_t(unit.size()));
  }
  // The variables composed from the channels and the derived channels, as shown: the recording
  // reopens with them. None: the header stays as a reader of the first format expects it.
  std::vector<ComputedChannel> computed = ComputedChannels(channels_, units_.scaling, derived_);
  if (const auto catalogue = firmware_->Catalogue()) NameEnumerators(computed, catalogue->table);
  for (const ComputedChannel& c : computed) header.computed.push_back(c.recorded);
  // Named by the start time; a second run within the same second gets a number.
  QString path = RecordingFileName(folder, header.startMicros);
  for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n)
    path = RecordingFileName(folder, header.startMicros).replace(QLatin1String(".tvr"), QStringLiteral("-%1.tvr").arg(n));
  auto writer = std::make_unique<RecordingWriter>();
  writer->SetFailureHandler([this](const QString& file, const QString& reason) {
    QMetaObject::invokeMethod(this, [this, file, reason] { RecordingFailed(file, reason); }, Qt::QueuedConnection);
  });
  QString reason;
  if (!writer->Open(path, header, &reason)) {
    // Told once RUN is done and the run is seen going, not in the middle of starting it.
    const RecordingProblem problem{RecordingProblem::Kind::kCannotStart, path, reason};
    QMetaObject::invokeMethod(this, [this, problem] { emit recordingProblem(problem); }, Qt::QueuedConnection);
    return;
  }
  writer_ = std::move(writer);
  recordingPath_ = path;
  qCInfo(lcRecording) << "recording to" << path;
  session_->SetTap(writer_.get());
}

void ScopeWorkspace::StopRecording() {
  if (!writer_) return;
  session_->SetTap(nullptr);
  writer_->Close();
  qCInfo(lcRecording) << "recording closed:" << writer_->path() << writer_->FramesQueued() << "frames,"
                      << writer_->FramesDropped() << "dropped";
  writer_.reset();
}

void ScopeWorkspace::RecordingFailed(const QString& path, const QString& reason) {
  if (!writer_ || writer_->path() != path) return;  // an old recording's news
  qCWarning(lcRecording) << "recording stopped:" << path << reason;
  StopRecording();
  emit recordingProblem({RecordingProblem::Kind::kStopped, path, reason});
}

// ---- replug ----

void ScopeWorkspace::PortLost() {
  if (!session_->Waiting()) return;
  qCInfo(lcReplug) << "device lost:" << QString::fromStdString(port_.DevicePath());
  SetStatus(StatusMessage::Of(StatusMessage::Kind::kPortLost));
  // The dead port is closed, so that its device node can go and a new one come.
  port_.Close();
  if (!released_) replugTimer_->start();
  TellPortActions();
}

void ScopeWorkspace::ReplugTick() {
  if (!session_->Waiting() || released_) {
    replugTimer_->stop();
    return;
  }
  // A device that is back but not ready yet (still enumerating, busy) is tried again.
  const std::string device = ReturnedDevice(replug_);
  if (!device.empty()) TryReconnect(device, nullptr);
}

bool ScopeWorkspace::TryReconnect(const std::string& device, OpenFailureTexts* failure) {
  const PortOpenResult opened = OpenPortFor(port_, serial_.settings, OpenCaller::kScope, device);
  if (!opened.ok()) {
    if (failure) *failure = opened.failure;
    return false;
  }
  replugTimer_->stop();
  released_ = false;
  ++reconnects_;
  qCInfo(lcReplug) << "device back:" << QString::fromStdString(device);
  session_->Resume();
  linkLast_ = session_->Stats();
  silentSeconds_ = 0;
  SetStatus(StatusMessage::Of(StatusMessage::Kind::kDeviceBack));
  LogRequest("run resumed");
  TellIfRequestNotTaken();
  TellPortActions();
  return true;
}

void ScopeWorkspace::ReleasePort() {
  if (!Running()) return;
  released_ = true;
  session_->Release();
  replugTimer_->stop();
  port_.Close();
  SetStatus(StatusMessage::Of(StatusMessage::Kind::kPortReleased));
  TellPortActions();
}

std::optional<OpenFailureTexts> ScopeWorkspace::Reconnect() {
  if (!Running() || !session_->Waiting()) return std::nullopt;
  // After a release the settings name the port; a device that went away by itself is looked
  // for where it was.
  const std::string device = released_ ? std::string() : ReturnedDevice(replug_);
  OpenFailureTexts failure;
  if (TryReconnect(device, &failure)) return std::nullopt;
  return failure;
}
