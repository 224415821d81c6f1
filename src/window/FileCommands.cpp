#include "window/FileCommands.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "files/CaptureFile.h"
#include "files/RecordingView.h"
#include "plot/SampleStore.h"
#include "plot/ShownData.h"
#include "window/ComputedChannels.h"

namespace {

FileOutcome Outcome(FileOutcome::Kind kind, QString why = {}) {
  FileOutcome o;
  o.kind = kind;
  o.why = std::move(why);
  return o;
}

FileOutcome Written(const FileWriteResult& result, const QString& path) {
  FileOutcome o = result.ok ? Outcome(FileOutcome::Kind::kDone) : Outcome(FileOutcome::Kind::kWriteFailed, result.reason);
  o.path = path;
  return o;
}

// Points [from, to) of each channel of `data` handed to a file, a channel at a time; the data is
// held while a channel is read.
SampleFeed FeedOf(const plot::ShownData& data, std::uint64_t from, std::uint64_t to) {
  return [&data, from, to](int channel, const SamplePut& put) {
    const auto hold = data.Hold();
    return data.Trace(channel).VisitY16(from, to, put);
  };
}

// The first point at or after x, and the first after it: the points of [lo, hi].
std::uint64_t FirstAtOrAfter(const plot::ShownTrace& t, double x) { return t.LowerBoundX(x); }
std::uint64_t FirstAfter(const plot::ShownTrace& t, double x) { return t.LowerBoundX(std::nextafter(x, HUGE_VAL)); }

// Row numbers from X: the first row's, and a new run of them wherever X jumps (a run that went
// on after a gap moved X on by the time lost).
void NumberRows(const plot::ShownTrace& t, std::uint64_t from, std::uint64_t to, CsvOptions& o) {
  // A triggered capture counts X from its trigger, so its first rows lie before 0: its rows are
  // numbered from 0 at its first sample.
  const double shift = to > from && t.X(from) < 0 ? -t.X(from) : 0;
  auto index = [shift](double x) { return x + shift > 0 ? std::uint64_t(x + shift) : std::uint64_t{0}; };
  o.firstIndex = to > from ? index(t.X(from)) : 0;
  o.runs.clear();
  constexpr std::uint64_t kPiece = 1 << 14;
  std::vector<double> xs(kPiece), ys(kPiece);
  std::uint64_t expected = o.firstIndex;
  for (std::uint64_t k = from; k < to; k += kPiece) {
    const std::uint64_t n = std::min(kPiece, to - k);
    t.CopyPoints(k, k + n, xs.data(), ys.data());
    for (std::uint64_t i = 0; i < n; ++i, ++expected) {
      const std::uint64_t x = index(xs[i]);
      if (x == expected) continue;
      o.runs.push_back({k + i - from, x});
      expected = x;
    }
  }
}

}  // namespace

FileCommands::FileCommands(plot::SampleStore& store, BackgroundSync* sync, std::uint32_t fileCapacity)
    : store_(store), sync_(sync), capacity_(fileCapacity) {}

FileCommands::~FileCommands() = default;

const plot::ShownData& FileCommands::Shown() const {
  if (inStoresPlace_) return *inStoresPlace_;
  return store_;
}

std::shared_ptr<const plot::ShownData> FileCommands::ShownInStoresPlace() const { return inStoresPlace_; }

bool FileCommands::ShowStore() {
  if (!inStoresPlace_) return false;
  recording_.reset();
  inStoresPlace_.reset();
  return true;
}

void FileCommands::ShowCapture(std::shared_ptr<const plot::ShownData> capture) {
  recording_.reset();
  inStoresPlace_ = std::move(capture);
}

bool FileCommands::FileRange(ViewRange view, Range& range, QString& why) const {
  const plot::ShownData& data = Shown();
  const auto hold = data.Hold();
  const plot::ShownTrace& t = data.Trace(0);
  range = {0, t.Count()};
  if (range.to <= capacity_) return true;
  range = {FirstAtOrAfter(t, view.lo), FirstAfter(t, view.hi)};
  if (range.to - range.from <= capacity_) return true;
  const QLocale english(QLocale::English);
  why = QStringLiteral("The view holds %1 frames; a file takes at most %2. Zoom in to save a part.")
            .arg(english.toString(qulonglong(range.to - range.from)), english.toString(capacity_));
  return false;
}

FileOutcome FileCommands::SaveCapture(const std::array<ChannelHeader, 4>& headers, ViewRange view, const AskPath& ask) {
  Range r;
  QString why;
  if (!FileRange(view, r, why)) return Outcome(FileOutcome::Kind::kRefused, why);
  const QString path = ask();
  if (path.isEmpty()) return Outcome(FileOutcome::Kind::kCancelled);
  KeepExistingAs(path, QStringLiteral("dat"));
  return Written(WriteCaptureFile(path, headers, std::size_t(r.to - r.from), FeedOf(Shown(), r.from, r.to), sync_),
                 path);
}

FileOutcome FileCommands::SaveAnalysis(ViewRange view, const AskPath& ask) {
  Range r;
  QString why;
  if (!FileRange(view, r, why)) return Outcome(FileOutcome::Kind::kRefused, why);
  const QString path = ask();
  if (path.isEmpty()) return Outcome(FileOutcome::Kind::kCancelled);
  KeepExistingAs(path, QStringLiteral("mdt"));
  return Written(WriteAnalysisExport(path, std::size_t(r.to - r.from), FeedOf(Shown(), r.from, r.to), sync_), path);
}

FileOutcome FileCommands::ExportCsv(CsvOptions options, ViewRange view, bool visibleOnly, const AskPath& ask,
                                    const ShowProgress& show) {
  Range r;
  QString why;
  if (!FileRange(view, r, why)) return Outcome(FileOutcome::Kind::kRefused, why);
  const QString path = ask();
  if (path.isEmpty()) return Outcome(FileOutcome::Kind::kCancelled);

  // A copy of the rows, so that the text is written off the window thread while the store may
  // change (a new RUN) and the window stays responsive. Each row is numbered by its point's X. The
  // copy goes a piece at a time, the window's events (paints, timers; not the user's input) let
  // through between pieces: 12 MB of new memory costs the system a while to hand out.
  std::array<std::vector<std::int16_t>, 4> samples;
  Range rows = r;
  {
    const plot::ShownData& data = Shown();
    const auto hold = data.Hold();
    const plot::ShownTrace& first = data.Trace(0);
    if (visibleOnly) {
      rows.from = std::clamp(FirstAtOrAfter(first, view.lo), r.from, r.to);
      rows.to = std::clamp(FirstAfter(first, view.hi), rows.from, r.to);
    }
    NumberRows(first, rows.from, rows.to, options);
  }
  for (auto& v : samples) v.reserve(std::size_t(rows.to - rows.from));
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 18;
  for (std::uint64_t at = rows.from; at < rows.to; at += kPiece) {
    {
      const plot::ShownData& data = Shown();
      const auto hold = data.Hold();
      for (int c = 0; c < 4; ++c)
        data.Trace(c).VisitY16(at, std::min(rows.to, at + kPiece), [&v = samples[c]](const std::int16_t* ys, std::size_t n) {
          v.insert(v.end(), ys, ys + n);
          return true;
        });
    }
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  Shown().LetGo();
  std::size_t n = samples[0].size();
  for (const auto& s : samples) n = std::min(n, s.size());

  ExportProgress progress;
  options.progress = [&progress](double share) {
    progress.permille.store(int(share * 1000));
    return !progress.cancelled.load();
  };
  FileWriteResult result;
  std::thread writer([&] {
    result = WriteCsvFile(path, samples, 0, n, options);
    progress.done.store(true);
  });
  if (show) show(n, progress);
  writer.join();
  if (!result.ok && result.reason == kCsvCancelled) return Outcome(FileOutcome::Kind::kCancelled);
  return Written(result, path);
}

FileOutcome FileCommands::OpenCapture(const AskPath& ask) {
  const QString path = ask();
  if (path.isEmpty()) return Outcome(FileOutcome::Kind::kCancelled);
  // Everything is checked and read before the store is touched: a read that fails half-way (the
  // file changed meanwhile, a failing disk) leaves the store as it was.
  CaptureFileReader file;
  switch (file.Open(path)) {
    case CaptureError::kNone:
      break;
    case CaptureError::kCannotOpen:
    case CaptureError::kInvalid:
      return Outcome(FileOutcome::Kind::kInvalid, file.reason());
    case CaptureError::kReadFailed:
      return Outcome(FileOutcome::Kind::kReadFailed, file.reason());
  }
  const std::uint32_t n = file.count();
  const bool loaded = store_.LoadAll(n, [&file](int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t count) {
    return file.ReadSamples(ch, first, dst, count);
  });
  if (!loaded) return Outcome(FileOutcome::Kind::kReadFailed, file.reason());
  FileOutcome o;
  o.path = path;
  o.headers = file.headers();
  o.count = n;
  return o;
}

FileOutcome FileCommands::OpenRecording(const AskPath& ask, const ShowOpening& show) {
  const QString path = ask();
  if (path.isEmpty()) return Outcome(FileOutcome::Kind::kCancelled);
  // The view is the worker's alone until it has joined; only then is it shown.
  auto view = std::make_shared<RecordingView>();
  TaskProgress progress;
  progress.onStep = followOpening_;
  RecordingError error = RecordingError::kNone;
  std::thread worker([&] {
    error = view->Open(path, &progress);
    // A recording that keeps its variables and derived channels opens with them computed: a
    // second pass over its frames, with the same progress.
    // The formulas come from the list the window shows them by, so that each trace is where the
    // window's slots look for it.
    const auto formulas = [&view] {
      std::vector<std::unique_ptr<plot::TraceFormula>> out;
      for (const ComputedChannel& c : ComputedChannels(view->scan().header)) out.push_back(c.make());
      return out;
    };
    if (error == RecordingError::kNone && !view->scan().header.computed.empty() &&
        !view->SetComputed(formulas(), &progress)) {
      // Stopped there: the opening leaves nothing behind, the summary it built neither.
      if (view->summaryFrom() == RecordingView::SummaryFrom::kBuilt) QFile::remove(view->summaryPath());
      error = RecordingError::kCancelled;
    }
    progress.done.store(true);
  });
  if (show) show(progress);
  worker.join();
  if (error == RecordingError::kCancelled) return Outcome(FileOutcome::Kind::kCancelled);
  if (error != RecordingError::kNone) return Outcome(FileOutcome::Kind::kInvalid, view->scan().reason);
  recording_ = view;
  inStoresPlace_ = view;
  FileOutcome o;
  o.path = path;
  o.headers = view->scan().header.channels;
  // A damaged recording shows what could be read, and says what could not.
  if (view->scan().damaged) o.damage = view->scan().reason;
  return o;
}
