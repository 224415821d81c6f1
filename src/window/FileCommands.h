#pragma once
// The main window's file commands without its widgets, and what is shown: the store, or a
// recording opened in its place. Save (capture), analysis export, CSV (all or the view), open
// (capture, into the store) and open recording each return an outcome; the window asks for the
// file name (AskPath, called only once the command can go ahead) and shows the outcome.
//
// Every command but the openings reads what is shown through its one interface, so it never
// asks where the samples come from. Window thread only.
#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "files/CsvFile.h"
#include "files/ChannelHeader.h"
#include "files/TaskProgress.h"

class BackgroundSync;
class RecordingView;
namespace plot {
class SampleStore;
class ShownData;
}  // namespace plot

struct FileOutcome {
  enum class Kind {
    kDone,
    kCancelled,    // no file chosen, or the export stopped by the user
    kRefused,      // `why` says why, in the user's words; nothing was asked or written
    kInvalid,      // the file is not one of its kind; `why`: the reason
    kReadFailed,   // the file could not be read; `why`: the system's reason
    kWriteFailed,  // the file could not be written; `why`: the system's reason
  };
  Kind kind = Kind::kDone;
  QString why;
  QString path;  // the file chosen
  // An opening that is done: the file's channels, and what could not be read of a damaged one.
  std::array<ChannelHeader, 4> headers{};
  std::uint32_t count = 0;  // samples a channel of an opened capture
  QString damage;
  bool Done() const { return kind == Kind::kDone; }
};

// X from lo to hi, both in: what the chart shows.
struct ViewRange {
  double lo = 0, hi = 0;
};

// The user's choice of file; empty when none was chosen.
using AskPath = std::function<QString()>;

// An export written on a thread of its own while the caller shows how far it got.
using ExportProgress = TaskProgress;
// Runs on the caller's thread while `rows` rows are written, until progress.done.
using ShowProgress = std::function<void(std::size_t rows, ExportProgress& progress)>;
// Runs on the caller's thread while a long opening works on another, until progress.done.
using ShowOpening = std::function<void(TaskProgress& progress)>;

class FileCommands {
 public:
  // `fileCapacity`: the most samples a channel of a file takes (the store's capacity).
  FileCommands(plot::SampleStore& store, BackgroundSync* sync, std::uint32_t fileCapacity);
  ~FileCommands();
  FileCommands(const FileCommands&) = delete;
  FileCommands& operator=(const FileCommands&) = delete;

  // What is shown, and the same for the chart (nullptr: the store).
  const plot::ShownData& Shown() const;
  std::shared_ptr<const plot::ShownData> ShownInStoresPlace() const;
  // The store shown again; false when it was already.
  bool ShowStore();
  // A frozen capture of the run shown in the store's place (the store goes on filling under
  // it) until ShowStore() or another capture; a recording shown is left.
  void ShowCapture(std::shared_ptr<const plot::ShownData> capture);
  // The recording opened last, while it is shown.
  const RecordingView* OpenedRecording() const { return recording_.get(); }

  // The samples shown, as a capture with these channels / as an analysis export. A file takes
  // every sample when they fit it, else those in `view`; more than that is refused.
  FileOutcome SaveCapture(const std::array<ChannelHeader, 4>& headers, ViewRange view, const AskPath& ask);
  FileOutcome SaveAnalysis(ViewRange view, const AskPath& ask);
  // CSV text of the samples a file takes, or only of those in `view` (`visibleOnly`), with the
  // columns, titles, period and scales of `options` (its first index and progress are the
  // command's). `show` may be empty: the caller then waits without a word.
  FileOutcome ExportCsv(CsvOptions options, ViewRange view, bool visibleOnly, const AskPath& ask,
                        const ShowProgress& show);
  // A capture into the store (left as it was when any of it cannot be read).
  FileOutcome OpenCapture(const AskPath& ask);
  // A recording of any length, shown in the store's place until ShowStore(). It is opened on a
  // thread of its own (a first opening reads it all once to build its summary) while `show`
  // runs here; a cancelled opening (kCancelled) changes nothing and leaves no summary behind.
  // `show` may be empty: the caller then waits without a word.
  FileOutcome OpenRecording(const AskPath& ask, const ShowOpening& show = {});
  // Follows every step of an opening on its thread (see TaskProgress::onStep).
  void FollowOpening(std::function<void(const TaskProgress&)> step) { followOpening_ = std::move(step); }

 private:
  // The points of channel 1 a file takes: [from, to).
  struct Range {
    std::uint64_t from = 0, to = 0;
  };
  bool FileRange(ViewRange view, Range& range, QString& why) const;

  plot::SampleStore& store_;
  BackgroundSync* sync_;
  const std::uint32_t capacity_;
  std::shared_ptr<const RecordingView> recording_;
  std::shared_ptr<const plot::ShownData> inStoresPlace_;  // the recording, a capture, or none
  std::function<void(const TaskProgress&)> followOpening_;
};
