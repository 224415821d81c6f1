/*
 * Looks up chosen variables by name in a symbol table and keeps the loaded catalogue in step with
 * the file on disk. Load and LoadInBackground both go through ReadFile, which touches no member,
 * and then Take, which swaps in the catalogue and has the hooks follow the names. Watch sets up
 * the watcher and timer that lead to Rebuilt. A read or rebuild that comes during a run sets
 * pending_, and RunStopped picks it up. The reading thread hands its result over in read_, under
 * readMutex_.
 */
#include "window/FirmwareNames.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>
#include <utility>

#include "window/ChannelConfig.h"

namespace {

// A linker writes the file in pieces: it is read once it has been still this long.
constexpr int kSettleMs = 300;

}  // namespace

std::optional<symbols::VariableRead> ChosenRead(const symbols::SymbolTable& table, const QString& name) {
  const symbols::Variable* v = symbols::FindVariable(table, name.toStdString());
  if (!v) return std::nullopt;
  return symbols::ReadOf(*v);
}

std::optional<std::uint32_t> ChosenAddress(const symbols::SymbolTable& table, const QString& name) {
  const std::optional<symbols::VariableRead> read = ChosenRead(table, name);
  if (!read) return std::nullopt;
  return read->addresses[0];
}

std::vector<NameChange> ResolveChosenNames(const symbols::SymbolTable& table, const std::array<QString, 4>& names,
                                           const std::array<std::uint32_t, 4>& addresses) {
  std::vector<NameChange> changes;
  for (int i = 0; i < 4; ++i) {
    const QString& name = names[i];
    if (name.isEmpty()) continue;
    // Pairs start at i = 0 and 2, so a two-word variable named on i = 1 or 3 is reported as gone
    // even though the table still has it.
    const std::optional<symbols::VariableRead> read = ChosenRead(table, name);
    // A variable grown to two words cannot start on a pair's second channel.
    const std::optional<std::uint32_t> address =
        read && !(read->how.Words() == 2 && i % 2 != 0) ? std::optional(read->addresses[0]) : std::nullopt;
    if (!address)
      changes.push_back({i, NameChange::Kind::kGone, name, 0});
    else if (*address != addresses[i])
      changes.push_back({i, NameChange::Kind::kMoved, name, *address});
  }
  return changes;
}

QString NameChangeText(const NameChange& change) {
  if (change.kind == NameChange::Kind::kGone)
    return QStringLiteral("CH%1: %2 is gone from the firmware").arg(change.channel + 1).arg(change.name);
  // The two-string arg fills %2 and %3 in one pass, so a "%3" inside a name is not taken for the
  // address's place.
  return QStringLiteral("CH%1: %2 moved to %3").arg(change.channel + 1).arg(change.name, AddressText(change.address));
}

QString NameChangesText(const std::vector<NameChange>& changes) {
  QStringList notes;
  for (const NameChange& c : changes) notes << NameChangeText(c);
  return notes.join(QStringLiteral("; "));
}

FirmwareNames::FirmwareNames(NameHooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

FirmwareNames::~FirmwareNames() {
  // The thread writes to members, and destroying a std::thread that is still joinable ends the
  // program.
  if (reading_.joinable()) reading_.join();
}

FirmwareNames::Read FirmwareNames::ReadFile(const QString& path) {
  Read read;
  read.absolute = QFileInfo(path).absoluteFilePath();
  symbols::SymbolTable table = symbols::LoadSymbolFile(read.absolute.toStdString());
  if (!table.ok())
    read.error = QString::fromStdString(table.error);
  else
    read.catalogue = MakeCatalogue(read.absolute.toStdString(), std::move(table));
  return read;
}

void FirmwareNames::LoadInBackground(const QString& path, std::function<void(const ElfLoad&)> done) {
  // An earlier read is taken up first, and its callback told: reading_ must not be joinable when
  // it is assigned, and TakeBackground would clear a readDone_ set before it.
  FinishLoading();
  readDone_ = std::move(done);
  reading_ = std::thread([this, path] {
    Read read = ReadFile(path);
    {
      const std::lock_guard<std::mutex> lock(readMutex_);
      read_ = std::move(read);
    }
    // Posted after read_ is filled, so the queued call finds the result unless someone took it
    // earlier.
    QMetaObject::invokeMethod(this, [this] { TakeBackground(); }, Qt::QueuedConnection);
  });
}

void FirmwareNames::FinishLoading() {
  if (reading_.joinable()) reading_.join();
  TakeBackground();
}

void FirmwareNames::TakeBackground() {
  std::optional<Read> read;
  {
    const std::lock_guard<std::mutex> lock(readMutex_);
    // The swap empties read_, so a result is taken up once, and Take runs without the lock.
    read.swap(read_);
  }
  if (!read) return;  // taken already (FinishLoading), or replaced by a Load
  if (reading_.joinable()) reading_.join();
  const ElfLoad load = Take(std::move(*read));
  // Moved out before the call, so that `done` may itself start another background load without
  // losing the new callback.
  const auto done = std::move(readDone_);
  readDone_ = nullptr;
  if (done) done(load);
}

ElfLoad FirmwareNames::Load(const QString& path) {
  // A read still going on in the background is overtaken by this one.
  if (reading_.joinable()) reading_.join();
  {
    const std::lock_guard<std::mutex> lock(readMutex_);
    read_.reset();
  }
  // The overtaken read's callback is dropped without being called.
  readDone_ = nullptr;
  return Take(ReadFile(path));
}

ElfLoad FirmwareNames::Take(Read read) {
  ElfLoad load;
  if (!read.catalogue) {
    load.error = read.error;
    return load;
  }
  const QString absolute = read.absolute;
  // Compared before path_ and catalogue_ are replaced; with no catalogue yet, any file counts as
  // another one.
  const bool sameFile = catalogue_ && path_ == absolute;
  catalogue_ = std::move(read.catalogue);
  path_ = absolute;
  load.variables = catalogue_->table.variables.size();
  // Comes before follow: the workspace's hook clears names chosen in another firmware, so they are
  // not looked up in this one.
  if (!sameFile) hooks_.chosen(absolute);
  Watch();
  if (hooks_.running()) {
    pending_ = true;  // the run keeps its addresses; STOP brings the new ones
    load.kind = ElfLoad::Kind::kAtStop;
    return load;
  }
  load.kind = ElfLoad::Kind::kFollowed;
  load.changes = hooks_.follow(catalogue_->table);
  return load;
}

void FirmwareNames::RunStopped() {
  // The run must already have ended, or Rebuilt would only set pending_ again. The file is read
  // afresh, so later changes to it are included.
  if (pending_) Rebuilt();
}

void FirmwareNames::Watch() {
  if (!watcher_) {
    watcher_ = new QFileSystemWatcher(this);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &FirmwareNames::Rebuilt);
    // Each change restarts the timer: writes at 0, 200 and 400 ms give one read at 700 ms.
    connect(watcher_, &QFileSystemWatcher::fileChanged, settle_, qOverload<>(&QTimer::start));
    // A file replaced by rename or deleted and written anew is seen through its folder.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
      // The watcher drops a file that is removed or renamed, so its absence from files() shows
      // that it must be added again. Other changes in the folder are ignored.
      if (catalogue_ && !watcher_->files().contains(path_) && QFileInfo::exists(path_)) {
        watcher_->addPath(path_);
        settle_->start();
      }
    });
  }
  if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
  if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
  watcher_->addPath(path_);
  watcher_->addPath(QFileInfo(path_).absolutePath());
}

void FirmwareNames::Rebuilt() {
  if (!catalogue_) return;
  if (hooks_.running()) {
    pending_ = true;
    return;
  }
  pending_ = false;
  if (!QFileInfo::exists(path_)) return;  // mid-rebuild; the folder tells when it is back
  symbols::SymbolTable table = symbols::LoadSymbolFile(path_.toStdString());
  if (!table.ok()) {
    hooks_.tell(QStringLiteral("Can't use the rebuilt %1: %2; channels unchanged")
                    .arg(QFileInfo(path_).fileName(), QString::fromStdString(table.error)));
    return;
  }
  // A new catalogue replaces the old one only after a good read; holders of the earlier shared
  // pointer keep theirs.
  catalogue_ = MakeCatalogue(path_.toStdString(), std::move(table));
  const std::vector<NameChange> changes = hooks_.follow(catalogue_->table);
  hooks_.tell(changes.empty() ? QStringLiteral("Firmware rebuilt: the chosen variables have not moved")
                              : NameChangesText(changes));
}
