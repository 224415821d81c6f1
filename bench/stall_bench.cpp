// How long the window stops answering while the user waits for a file command: the whole
// program's windows made as at start-up, each command run through its menu handler with fixed
// file dialogs, and a watchdog (StallWatch.h) timing the window thread's lateness from just
// before the command to just after it. Cases:
//  - BM_StallSaveCapture, BM_StallExportCsv: Save and Export CSV of a full capture (4 channels
//    of 1,500,000 points);
//  - BM_StallExportPicture: Export Picture of it at 3000 x 2000;
//  - BM_StallOpenRecordingFirst: opening a 100,000,000-frame recording without its summary
//    (one pass over it builds and keeps one); BM_StallOpenRecordingAgain: the same with its
//    summary kept.
// Counters: stall_longest_ms, stall_p99_ms, stall_median_ms (ticks of the watchdog during the
// commands), op_ms (the command's duration, median). --smoke: smaller sizes, one of each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FreshSettings.h"
#include "OrdinaryUser.h"
#include "RunLoop.h"
#include "StallWatch.h"
#include "app/Startup.h"
#include "files/Recording.h"
#include "files/RecordingView.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "plot/SampleStore.h"
#include "window/gui/MainForm.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  bool smoke = false;
  std::uint32_t capturePoints = 1500000;
  std::uint64_t recordingFrames = 100000000;
  int repetitions = 3;
} gSet;

QTemporaryDir* gDir = nullptr;  // under the working folder, like a user's files

QString FilePath(const char* name) { return gDir->filePath(QString::fromLatin1(name)); }

using bench::RunEventLoop;

bench::PrintingSink gSink;

class FixedDialogs : public FileDialogs {
 public:
  QString GetOpenFileName(QWidget*, const FileDialogOptions&) override { return path; }
  QString GetSaveFileName(QWidget*, const FileDialogOptions&) override { return path; }
  bool GetFont(QWidget*, QFont&) override { return false; }
  bool GetPictureSize(QWidget*, QSize& size) override {
    size = picture;
    return true;
  }
  QString path;
  QSize picture{3000, 2000};
} gDialogs;

void FillStore() {
  std::vector<std::int16_t> data[4];
  const std::int16_t* channels[4];
  for (int c = 0; c < 4; ++c) {
    data[c].resize(gSet.capturePoints);
    for (std::uint32_t i = 0; i < gSet.capturePoints; ++i) data[c][i] = std::int16_t((i * (c + 3)) ^ (i >> 7));
    channels[c] = data[c].data();
  }
  Form1->store().ReplaceAll(channels, gSet.capturePoints);
  RunEventLoop(0.2);
}

// The recording, chunk by chunk as the writer lays it out, with a clean end; its summary gone.
bool WriteRecordingFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  RecordingHeader h;
  for (int c = 0; c < 4; ++c) h.channels[c].enabled = 1;
  std::vector<std::uint8_t> buf;
  const auto head = EncodeRecordingHeader(h);
  buf.insert(buf.end(), head.begin(), head.end());
  std::uint32_t seq = 0;
  auto chunk = [&](const RecordingChunk& c, const RecordedFrame* frames) {
    const std::size_t bytes = std::size_t(c.frameCount) * kRecordedFrameSize;
    const std::size_t at = buf.size();
    buf.resize(at + kChunkHeaderSize + bytes);
    if (frames) std::memcpy(buf.data() + at + kChunkHeaderSize, frames, bytes);
    EncodeChunkHeader(buf.data() + at, c, seq++, buf.data() + at + kChunkHeaderSize, bytes);
    if (buf.size() > (std::size_t{32} << 20)) {
      if (f.write(reinterpret_cast<const char*>(buf.data()), qint64(buf.size())) != qint64(buf.size())) return false;
      buf.clear();
    }
    return true;
  };
  std::vector<RecordedFrame> frames(kRecordingChunkFrames);
  for (std::uint64_t k = 0; k < gSet.recordingFrames;) {
    const std::uint64_t n = std::min<std::uint64_t>(kRecordingChunkFrames, gSet.recordingFrames - k);
    for (std::uint64_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) frames[i][c] = std::int16_t(((k + i) >> (4 + c)) * 37);
    RecordingChunk c;
    c.frameCount = std::uint32_t(n);
    c.firstFrame = k;
    c.firstX = k;
    if (!chunk(c, frames.data())) return false;
    k += n;
  }
  RecordingChunk end;
  end.kind = ChunkKind::kEnd;
  end.firstFrame = end.firstX = gSet.recordingFrames;
  if (!chunk(end, nullptr)) return false;
  return f.write(reinterpret_cast<const char*>(buf.data()), qint64(buf.size())) == qint64(buf.size());
}

bool gRecordingMade = false;
const QString& RecordingFile() {
  static const QString path = [] {
    gRecordingMade = true;
    const QString p = FilePath("stall_bench.tvr");
    return WriteRecordingFile(p) ? p : QString();
  }();
  return path;
}

void ForgetSummary(const QString& recording) {
  QFile::remove(RecordingView::SummaryPathBeside(recording));
  QFile::remove(RecordingView::SummaryPathInCache(recording));
}

// Runs `command` (a handler of the window) `repetitions` times, `before` each time untimed,
// with the watchdog running from a moment before to a moment after each.
void MeasureStalls(benchmark::State& state, const std::function<void()>& before, const std::function<void()>& command) {
  bench::StallWatch watch;
  std::vector<double> gaps, ops;
  const int messages = gSink.shown;
  for (auto _ : state) {
    if (before) before();
    RunEventLoop(0.1);
    watch.Start();
    RunEventLoop(0.05);
    const auto t0 = Clock::now();
    command();
    const auto t1 = Clock::now();
    RunEventLoop(0.05);  // the tick that ends the command's stall
    watch.Stop();
    Form1->WaitForSavedFiles();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    ops.push_back(ms);
    state.SetIterationTime(ms / 1000);
    gaps.insert(gaps.end(), watch.Gaps().begin(), watch.Gaps().end());
  }
  if (gSink.shown != messages) {
    state.SkipWithError("the command showed a message");
    return;
  }
  if (gaps.empty()) {
    state.SkipWithError("the watchdog saw no tick");
    return;
  }
  auto quantile = [](std::vector<double> v, double p) {
    const auto at = v.begin() + std::ptrdiff_t(p * double(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
  };
  state.counters["stall_longest_ms"] = *std::max_element(gaps.begin(), gaps.end());
  state.counters["stall_p99_ms"] = quantile(gaps, 0.99);
  state.counters["stall_median_ms"] = quantile(gaps, 0.5);
  state.counters["op_ms"] = quantile(ops, 0.5);
}

void ShowCapture() {
  // Back to the store (RUN would do it; a capture file opened does it without a board).
  static bool saved = false;
  if (!saved || Form1->fileCommands().OpenedRecording()) {
    FillStore();
    gDialogs.path = FilePath("store.dat");
    Form1->ToolButton_SaveClick();
    Form1->ToolButton_OpenClick();
    saved = true;
    RunEventLoop(0.2);
  }
}

void BM_StallSaveCapture(benchmark::State& state) {
  ShowCapture();
  MeasureStalls(
      state,
      [] {
        gDialogs.path = FilePath("capture.dat");
        QFile::remove(gDialogs.path);
      },
      [] { Form1->ToolButton_SaveClick(); });
}

void BM_StallExportCsv(benchmark::State& state) {
  ShowCapture();
  MeasureStalls(
      state,
      [] {
        gDialogs.path = FilePath("capture.csv");
        QFile::remove(gDialogs.path);
      },
      [] { Form1->ExportCsvClick(); });
}

void BM_StallExportPicture(benchmark::State& state) {
  ShowCapture();
  MeasureStalls(
      state,
      [] {
        gDialogs.path = FilePath("chart.png");
        QFile::remove(gDialogs.path);
      },
      [] { Form1->ExportPictureClick(); });
}

void BM_StallOpenRecordingFirst(benchmark::State& state) {
  if (RecordingFile().isEmpty()) {
    state.SkipWithError("the recording could not be written");
    return;
  }
  MeasureStalls(
      state,
      [] {
        ForgetSummary(RecordingFile());
        gDialogs.path = RecordingFile();
      },
      [] { Form1->OpenRecordingClick(); });
  if (!Form1->fileCommands().OpenedRecording() ||
      Form1->fileCommands().OpenedRecording()->summaryFrom() != RecordingView::SummaryFrom::kBuilt)
    state.SkipWithError("the recording was not opened with its summary built");
}

void BM_StallOpenRecordingAgain(benchmark::State& state) {
  if (RecordingFile().isEmpty()) {
    state.SkipWithError("the recording could not be written");
    return;
  }
  gDialogs.path = RecordingFile();
  MeasureStalls(state, {}, [] { Form1->OpenRecordingClick(); });
  if (!Form1->fileCommands().OpenedRecording() ||
      Form1->fileCommands().OpenedRecording()->summaryFrom() != RecordingView::SummaryFrom::kFile)
    state.SkipWithError("the recording was not opened with its summary kept");
}

void Register() {
  auto add = [](const char* name, void (*f)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, f)
        ->Iterations(gSet.repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  add("BM_StallSaveCapture", BM_StallSaveCapture);
  add("BM_StallExportCsv", BM_StallExportCsv);
  add("BM_StallExportPicture", BM_StallExportPicture);
  add("BM_StallOpenRecordingFirst", BM_StallOpenRecordingFirst);
  add("BM_StallOpenRecordingAgain", BM_StallOpenRecordingAgain);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::BecomeOrdinaryUser()) std::fprintf(stderr, "could not drop the scheduling allowance\n");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--smoke") {
      gSet.smoke = true;
      gSet.capturePoints = 150000;
      gSet.recordingFrames = 4000000;
      gSet.repetitions = 1;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = int(args.size());
  QApplication app(n, args.data());
  bench::ForgetSettings();
  SetMessageSink(&gSink);
  QTemporaryDir dir(QStringLiteral("stall_bench-XXXXXX"));
  gDir = &dir;
  CreateWindows();
  SetDialogs(&gDialogs);
  Form1->show();
  RunEventLoop(0.5);
  benchmark::Initialize(&n, args.data());
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SetDialogs(nullptr);
  DestroyWindows();
  SetMessageSink(nullptr);
  if (gRecordingMade && !RecordingFile().isEmpty()) ForgetSummary(RecordingFile());
  gDir = nullptr;
  return 0;
}
