#pragma once
// The channels' variables by name, without a widget: the firmware's ELF file read into a
// catalogue, the names chosen earlier looked up again in it, and the file watched so that a
// rebuild is followed. A run keeps the addresses it asked for: a load or a rebuild during a run
// is taken up at STOP. The workspace owns it and gives it the hooks it acts through; it lives on
// the window thread.
#include <QObject>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "symbols/Composition.h"
#include "symbols/SymbolCatalogue.h"

class QFileSystemWatcher;
class QTimer;

// A name chosen earlier, looked up in a firmware that is not the one it was chosen in.
struct NameChange {
  enum class Kind { kMoved, kGone };
  int channel = 0;
  Kind kind = Kind::kMoved;
  QString name;
  std::uint32_t address = 0;  // kMoved: where the channel plots it now
  bool operator==(const NameChange&) const = default;
};
// How channels read the variable of this name (its first channel's address first); none when
// it is gone or cannot be plotted.
std::optional<symbols::VariableRead> ChosenRead(const symbols::SymbolTable& table, const QString& name);
// Where the (first) channel plots the variable of this name.
std::optional<std::uint32_t> ChosenAddress(const symbols::SymbolTable& table, const QString& name);
// The channels whose chosen name (empty: none) is gone from `table` or cannot be plotted (a
// 32-bit or float one on channel 2 or 4, where no pair starts), or is
// plotted elsewhere than `addresses` say; channels that stay where they are are left out.
std::vector<NameChange> ResolveChosenNames(const symbols::SymbolTable& table, const std::array<QString, 4>& names,
                                           const std::array<std::uint32_t, 4>& addresses);
// "CH1: motor.speed moved to 20000010", "CH2: counter is gone from the firmware".
QString NameChangeText(const NameChange& change);
// The changes one after the other, as the status bar shows them.
QString NameChangesText(const std::vector<NameChange>& changes);

// What loading a firmware's file came to.
struct ElfLoad {
  enum class Kind {
    kUnusable,  // nothing changed; `error` says why in one line
    kAtStop,    // read; the channels follow their names at STOP
    kFollowed,  // read, and the channels chosen by name follow them: `changes`
  };
  Kind kind = Kind::kUnusable;
  QString error;
  std::vector<NameChange> changes;
  std::size_t variables = 0;
};

// What the names act on: the workspace's run, channels and status panel.
struct NameHooks {
  std::function<bool()> running;                            // a run holds its addresses
  std::function<void(const QString& absolutePath)> chosen;  // another firmware file was read
  // The chosen names followed into this firmware; returns what moved or is gone.
  std::function<std::vector<NameChange>(const symbols::SymbolTable&)> follow;
  std::function<void(const QString& text)> tell;            // a rebuild's news for the status panel
};

class FirmwareNames : public QObject {
  Q_OBJECT
 public:
  explicit FirmwareNames(NameHooks hooks, QObject* parent = nullptr);
  ~FirmwareNames() override;

  // The firmware read last; null before any.
  std::shared_ptr<const SymbolCatalogue> Catalogue() const { return catalogue_; }
  // Reads the file and watches it; the names chosen follow it unless a run is going on. A file
  // that cannot be used changes nothing.
  ElfLoad Load(const QString& path);
  // The same, the file read on a thread of its own so that the window need not wait for it (the
  // firmware named at start); it is taken up on this thread as Load would, then `done` is told.
  // A Load meanwhile replaces it.
  void LoadInBackground(const QString& path, std::function<void(const ElfLoad&)> done);
  // A read in the background, if any, is finished and taken up now (something needs the names).
  void FinishLoading();
  // The run has ended: a firmware read or rebuilt during it is taken up now.
  void RunStopped();

 private:
  // A file read into a catalogue, or why it could not be.
  struct Read {
    QString absolute;
    std::shared_ptr<const SymbolCatalogue> catalogue;
    QString error;
  };
  static Read ReadFile(const QString& path);
  ElfLoad Take(Read read);
  void TakeBackground();
  void Watch();
  // The file changed on disk: read again, the names followed and the status says what happened.
  void Rebuilt();

  NameHooks hooks_;
  std::shared_ptr<const SymbolCatalogue> catalogue_;
  QString path_;  // the catalogue's file, absolute
  QFileSystemWatcher* watcher_ = nullptr;
  QTimer* settle_ = nullptr;
  bool pending_ = false;  // a read during a run waits for STOP
  // The read in the background: its thread, its result once there, and who is told.
  std::thread reading_;
  std::mutex readMutex_;
  std::optional<Read> read_;
  std::function<void(const ElfLoad&)> readDone_;
};
