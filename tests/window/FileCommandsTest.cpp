// The file commands and the statistics on what is shown, without a window: the live store and a
// recording of the same frames must give the same files, byte for byte, and a range takes exactly
// the samples whose X lies in it.
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "files/CaptureFile.h"
#include "files/RecordingComputed.h"
#include "files/RecordingView.h"
#include "plot/ExpressionFormula.h"
#include "plot/SampleStore.h"
#include "plot/Statistics.h"
#include "support/RecordingFiles.h"
#include "window/FileCommands.h"

namespace {

using testing_support::RecordedGap;

constexpr std::uint32_t kStoreCapacity = 100000;

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The same frames, with the same gaps, in a store and in a recording.
struct Sources {
  QTemporaryDir dir;
  std::vector<SampleFrame> frames;
  std::vector<double> xs;  // of each frame
  plot::SampleStore store{kStoreCapacity};
  std::shared_ptr<RecordingView> recording = std::make_shared<RecordingView>();

  Sources(std::size_t n, const std::vector<RecordedGap>& gaps) : frames(testing_support::NoisyFrames(n, 7)) {
    double x = 0;
    std::size_t g = 0;
    for (std::size_t k = 0; k < n; ++k, x += 1) {
      if (g < gaps.size() && gaps[g].beforeFrame == k) {
        x += double(gaps[g++].skipX);
        store.MarkGap(x);
      }
      xs.push_back(x);
      store.AppendFrames(x, &frames[k], 1);
    }
    const QString path = dir.filePath(QStringLiteral("run.tvr"));
    EXPECT_TRUE(testing_support::WriteRecording(path, frames, gaps));
    EXPECT_EQ(recording->Open(path), RecordingError::kNone);
  }
  // The frames whose X lies in [lo, hi]: [first, last).
  std::pair<std::size_t, std::size_t> InView(double lo, double hi) const {
    std::size_t a = 0;
    while (a < xs.size() && xs[a] < lo) ++a;
    std::size_t b = a;
    while (b < xs.size() && xs[b] <= hi) ++b;
    return {a, b};
  }
};

enum class Command { kCapture, kAnalysis, kCsvAll, kCsvView };

struct Case {
  const char* name;
  Command command;
  ViewRange view;
  std::uint32_t fileCapacity;
  bool refused;
  // The frames the file holds: [first, last).
  std::size_t first, last;
};

constexpr std::size_t kFrames = 20000;
const std::vector<RecordedGap> kGaps = {{3000, 500}, {12000, 40}};
// X of frame k: k until the first gap, k + 500 until the second, k + 540 after.

FileOutcome RunCommand(FileCommands& files, const Case& c, const QString& path, bool* asked) {
  const AskPath ask = [&] {
    *asked = true;
    return path;
  };
  std::array<ChannelHeader, 4> headers{};
  for (int i = 0; i < 4; ++i) SetTitleSlot(headers[i].title, QStringLiteral("C%1").arg(i + 1));
  CsvOptions csv;
  csv.headers = headers;
  csv.periodSeconds = 0.001;
  switch (c.command) {
    case Command::kCapture:
      return files.SaveCapture(headers, c.view, ask);
    case Command::kAnalysis:
      return files.SaveAnalysis(c.view, ask);
    case Command::kCsvAll:
      return files.ExportCsv(csv, c.view, false, ask, nullptr);
    case Command::kCsvView:
      return files.ExportCsv(csv, c.view, true, ask, nullptr);
  }
  return {};
}

// What the file must hold: the frames [first, last) in the command's format.
void ExpectHolds(const Case& c, const QString& path, const Sources& s) {
  const std::size_t n = c.last - c.first;
  if (c.command == Command::kCapture) {
    CaptureFileReader r;
    ASSERT_EQ(r.Open(path), CaptureError::kNone) << r.reason().toStdString();
    ASSERT_EQ(r.count(), n);
    for (int ch = 0; ch < 4; ++ch) {
      std::vector<std::int16_t> got(n);
      ASSERT_TRUE(r.ReadSamples(ch, 0, got.data(), std::uint32_t(n)));
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], s.frames[c.first + i][ch]) << ch << " " << i;
    }
  } else if (c.command == Command::kAnalysis) {
    QByteArray expected(4, 0);
    qToLittleEndian<std::int32_t>(std::int32_t(n), expected.data());
    for (int ch = 0; ch < 4; ++ch)
      for (std::size_t i = 0; i < n; ++i) {
        char le[2];
        qToLittleEndian<std::int16_t>(s.frames[c.first + i][ch], le);
        expected.append(le, 2);
      }
    EXPECT_TRUE(Bytes(path) == expected);
  } else {
    const QList<QByteArray> rows = Bytes(path).trimmed().split('\n');
    ASSERT_EQ(std::size_t(rows.size()), 1 + n);
    for (std::size_t i = 0; i < n; ++i) {
      const SampleFrame& f = s.frames[c.first + i];
      // Each row is its sample's X (on over a gap by the samples it lost) and its time at 1 ms a
      // sample, in the period's digits.
      const auto x = qulonglong(s.xs[c.first + i]);
      QByteArray time = QByteArray::number(x / 1000) + "." + QByteArray::number(x % 1000).rightJustified(3, '0');
      while (time.endsWith('0')) time.chop(1);
      if (time.endsWith('.')) time.chop(1);
      const QByteArray row = QByteArray::number(x) + "," + time + "," + QByteArray::number(f[0]) + "," +
                             QByteArray::number(f[1]) + "," + QByteArray::number(f[2]) + "," + QByteArray::number(f[3]);
      ASSERT_EQ(rows[qsizetype(1 + i)], row) << i;
    }
  }
}

class FileCommandsTable : public ::testing::TestWithParam<Case> {};

TEST_P(FileCommandsTable, StoreAndRecordingWriteTheSameFileOfTheSamplesTaken) {
  const Case& c = GetParam();
  Sources s(kFrames, kGaps);
  QByteArray written[2];
  for (int source = 0; source < 2; ++source) {
    FileCommands files(s.store, nullptr, c.fileCapacity);
    if (source == 1) {
      // Shown the way the window shows one: opened through the command.
      ASSERT_TRUE(files.OpenRecording([&] { return s.recording->path(); }).Done());
      ASSERT_NE(files.OpenedRecording(), nullptr);
    }
    const QString path = s.dir.filePath(QStringLiteral("out%1").arg(source));
    bool asked = false;
    const FileOutcome o = RunCommand(files, c, path, &asked);
    if (c.refused) {
      EXPECT_EQ(o.kind, FileOutcome::Kind::kRefused);
      EXPECT_FALSE(asked);  // refused before a name is asked for
      EXPECT_TRUE(o.why.contains(QStringLiteral("Zoom in to save a part."))) << o.why.toStdString();
      EXPECT_FALSE(QFile::exists(path));
      continue;
    }
    ASSERT_TRUE(o.Done()) << o.why.toStdString();
    EXPECT_EQ(o.path, path);
    ExpectHolds(c, path, s);
    written[source] = Bytes(path);
  }
  EXPECT_TRUE(written[0] == written[1]);
}

const ViewRange kAll{-10, 1e9};
// X 1000.5 .. 1099: samples 1001 .. 1099, before the gaps.
const ViewRange kPart{1000.5, 1099};
// X 2990 .. 3600 spans the first gap (X 3000 .. 3499 hold nothing): frames 2990 .. 3100.
const ViewRange kAcrossGap{2990, 3600};
// X 12450 .. 12600 spans the second gap (X 12500 .. 12539 hold nothing): frames 11950 .. 12060.
const ViewRange kAcrossSecondGap{12450, 12600};

INSTANTIATE_TEST_SUITE_P(
    Cases, FileCommandsTable,
    ::testing::Values(Case{"CaptureAll", Command::kCapture, kPart, kStoreCapacity, false, 0, kFrames},
                      Case{"AnalysisAll", Command::kAnalysis, kPart, kStoreCapacity, false, 0, kFrames},
                      Case{"CsvAll", Command::kCsvAll, kPart, kStoreCapacity, false, 0, kFrames},
                      Case{"CsvView", Command::kCsvView, kPart, kStoreCapacity, false, 1001, 1100},
                      Case{"CsvViewAcrossGap", Command::kCsvView, kAcrossGap, kStoreCapacity, false, 2990, 3101},
                      Case{"CsvViewAcrossSecondGap", Command::kCsvView, kAcrossSecondGap, kStoreCapacity, false, 11950, 12061},
                      Case{"CsvViewAll", Command::kCsvView, kAll, kStoreCapacity, false, 0, kFrames},
                      // More samples than a file takes: the view, when it fits; refused otherwise.
                      Case{"CaptureTooManyTakesView", Command::kCapture, kAcrossGap, 5000, false, 2990, 3101},
                      Case{"AnalysisTooManyTakesView", Command::kAnalysis, kPart, 5000, false, 1001, 1100},
                      Case{"CsvAllTooManyTakesView", Command::kCsvAll, kAcrossGap, 5000, false, 2990, 3101},
                      Case{"CaptureViewTooLong", Command::kCapture, kAll, 5000, true, 0, 0},
                      Case{"CsvViewTooLong", Command::kCsvView, kAll, 5000, true, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Statistics read through the same interface: equal sums from both, over the samples in range;
// a range longer than is summed gives its count, and min and max from the summaries.
TEST(ShownStatistics, StoreAndRecordingSumTheSamplesInRange) {
  Sources s(kFrames, kGaps);
  const std::array<bool, 4> all{true, true, true, true};
  const std::array<bool, 4> flip{false, true, false, false};
  struct Range {
    double x0, x1;
  };
  for (const Range r : {Range{1000.5, 1099}, Range{2990, 3600}, Range{-5, 1e9}, Range{3200, 3400}}) {
    const auto [a, b] = s.InView(r.x0, r.x1);
    plot::ShownSums got[2];
    const plot::ShownData* sources[2] = {&s.store, s.recording.get()};
    for (int i = 0; i < 2; ++i) {
      const auto hold = sources[i]->Hold();
      got[i] = plot::SumShownRange(*sources[i], r.x0, r.x1, all, flip, kStoreCapacity);
    }
    for (int c = 0; c < 4; ++c) {
      std::vector<std::int16_t> words;
      for (std::size_t k = a; k < b; ++k) words.push_back(s.frames[k][c]);
      const plot::RawSums expected = plot::SumWordsScalar(words.data(), words.size(), flip[c]);
      for (int i = 0; i < 2; ++i) {
        const plot::RawSums& g = got[i].sums[c];
        EXPECT_FALSE(got[i].rangeOnly[c]);
        EXPECT_EQ(g.count, b - a) << r.x0 << " " << c << " " << i;
        if (b == a) continue;
        EXPECT_EQ(g.sum, expected.sum) << r.x0 << " " << c << " " << i;
        EXPECT_EQ(g.sumSq, expected.sumSq);
        EXPECT_EQ(g.min, expected.min);
        EXPECT_EQ(g.max, expected.max);
      }
    }
  }
  // Only 1,000 summed: the rest from the summaries (signed words alone).
  const auto [a, b] = s.InView(100, 15000);
  for (const plot::ShownData* data : {static_cast<const plot::ShownData*>(&s.store),
                                      static_cast<const plot::ShownData*>(s.recording.get())}) {
    const auto hold = data->Hold();
    const plot::ShownSums got = plot::SumShownRange(*data, 100, 15000, all, flip, 1000);
    for (int c = 0; c < 4; ++c) {
      EXPECT_TRUE(got.rangeOnly[c]);
      EXPECT_EQ(got.sums[c].count, b - a);
      EXPECT_EQ(got.sums[c].sum, 0);
      if (flip[c]) continue;
      std::int16_t lo = 32767, hi = -32768;
      for (std::size_t k = a; k < b; ++k) {
        lo = std::min(lo, s.frames[k][c]);
        hi = std::max(hi, s.frames[k][c]);
      }
      EXPECT_EQ(got.sums[c].min, lo);
      EXPECT_EQ(got.sums[c].max, hi);
    }
  }
}

// A command the user turned away from writes nothing; a failed opening leaves what was shown.
TEST(FileCommands, CancelledAndFailedCommandsLeaveEverythingAsItWas) {
  Sources s(2000, {});
  FileCommands files(s.store, nullptr, kStoreCapacity);
  ASSERT_TRUE(files.OpenRecording([&] { return s.recording->path(); }).Done());
  const RecordingView* shown = files.OpenedRecording();
  EXPECT_EQ(files.SaveCapture({}, kAll, [] { return QString(); }).kind, FileOutcome::Kind::kCancelled);
  EXPECT_EQ(files.OpenRecording([] { return QString(); }).kind, FileOutcome::Kind::kCancelled);
  const QString junk = s.dir.filePath(QStringLiteral("junk.tvr"));
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a recording");
  }
  const FileOutcome bad = files.OpenRecording([&] { return junk; });
  EXPECT_EQ(bad.kind, FileOutcome::Kind::kInvalid);
  EXPECT_FALSE(bad.why.isEmpty());
  EXPECT_EQ(files.OpenedRecording(), shown);
  EXPECT_EQ(&files.Shown(), shown);
  const FileOutcome badCapture = files.OpenCapture([&] { return junk; });
  EXPECT_EQ(badCapture.kind, FileOutcome::Kind::kInvalid);
  EXPECT_EQ(s.store.Count(0), 2000u);
  EXPECT_TRUE(files.ShowStore());
  EXPECT_FALSE(files.ShowStore());
  EXPECT_EQ(&files.Shown(), &s.store);
  EXPECT_EQ(files.ShownInStoresPlace(), nullptr);
}

// A recording that keeps its variables and a derived channel opens with them computed, over any
// view: a float from channels 1+2, an enum's byte of channel 3, and a low-pass over channel 4 in
// its units, whose values in a short view far into the recording are those of one pass from its
// start. A recording without them opens with its channels alone, as before.
TEST(FileCommands, ARecordingWithPairedChannelsReopensComposed) {
  QTemporaryDir dir;
  constexpr std::size_t kN = 200000;
  std::vector<SampleFrame> frames(kN);
  std::vector<float> volts(kN);
  for (std::size_t k = 0; k < kN; ++k) {
    volts[k] = float(2.5 * std::sin(double(k) * 0.001));
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(volts[k]);
    frames[k] = {std::int16_t(bits & 0xFFFF), std::int16_t(bits >> 16), std::int16_t((k / 100) % 3 << 8),
                 std::int16_t(k * 7919 % 20000 - 10000)};
  }
  RecordingHeader h;
  h.scales[3] = {0.001, 0};  // channel 4 in volts
  RecordedComputed v;
  v.kind = RecordedComputed::Kind::kFloat32;
  v.name = QStringLiteral("volts");
  RecordedComputed mode;
  mode.kind = RecordedComputed::Kind::kBits;
  mode.channel = 2;
  mode.shift = 8;
  mode.width = 8;
  mode.name = QStringLiteral("mode");
  mode.enumerators = {{0, QStringLiteral("IDLE")}, {1, QStringLiteral("RUN")}, {2, QStringLiteral("FAULT")}};
  RecordedComputed smooth;
  smooth.kind = RecordedComputed::Kind::kExpression;
  smooth.name = QStringLiteral("smooth");
  smooth.expression = QStringLiteral("lp(ch4, 50)");
  h.computed = {v, mode, smooth};
  const QString path = dir.filePath(QStringLiteral("paired.tvr"));
  ASSERT_TRUE(testing_support::WriteRecording(path, frames, {{150000, 1000}}, h));

  plot::SampleStore store(kStoreCapacity);
  FileCommands files(store, nullptr, kStoreCapacity);
  ASSERT_TRUE(files.OpenRecording([&] { return path; }).Done());
  const plot::ShownData& shown = files.Shown();
  ASSERT_EQ(shown.ComputedCount(), 3);
  ASSERT_EQ(files.OpenedRecording()->scan().header.computed, h.computed);
  const plot::ShownTrace& f = *shown.Computed(0);
  const plot::ShownTrace& m = *shown.Computed(1);
  const plot::ShownTrace& lp = *shown.Computed(2);
  ASSERT_EQ(f.Count(), kN);
  for (std::size_t k : {std::size_t{0}, std::size_t{12345}, std::size_t{149999}, std::size_t{150000}, kN - 1}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(f.Y(k), double(volts[k]));
    EXPECT_EQ(f.X(k), shown.Trace(0).X(k));
    EXPECT_EQ(m.Y(k), double((k / 100) % 3));
  }
  // The whole recording from its summary, as a full-range drawing reads it.
  const plot::MinMax all = f.YRangeAligned(0, kN, f.LevelForColumns(double(kN) / 1000));
  EXPECT_EQ(all.lo, double(*std::min_element(volts.begin(), volts.end())));
  EXPECT_EQ(all.hi, double(*std::max_element(volts.begin(), volts.end())));

  // The low-pass in one pass from the start, against a short view far into the recording.
  plot::ExpressionFormula::Scalings units{};
  units[3].form = plot::ChannelScaling::Form::kGainOffset;
  units[3].gain = 0.001;
  plot::ExpressionFormula pass(smooth.expression, units);
  std::vector<plot::RawWords> raw(frames.begin(), frames.end());
  std::vector<double> want(kN);
  pass.Evaluate(raw.data(), kN, want.data());
  std::vector<double> xs(2000), got(2000);
  lp.CopyPoints(170000, 172000, xs.data(), got.data());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[170000 + i], 1e-12) << i;
  const plot::MinMax r = lp.YRange(0, kN);
  EXPECT_LE(r.lo, *std::min_element(want.begin(), want.end()));
  EXPECT_GE(r.hi, *std::max_element(want.begin(), want.end()));
  EXPECT_NEAR(r.lo, *std::min_element(want.begin(), want.end()), 1e-6);
  EXPECT_NEAR(r.hi, *std::max_element(want.begin(), want.end()), 1e-6);

  // Statistics of a short range computed value by value, of a long one from the summary.
  const auto* values = files.OpenedRecording()->ComputedValues(2);
  const double x0 = lp.X(170000), x1 = lp.X(171999);
  const plot::ValueStats st = values->Stats(x0, x1, 1000000);
  double sum = 0;
  for (std::size_t i = 170000; i < 172000; ++i) sum += want[i];
  EXPECT_EQ(st.count, 2000u);
  EXPECT_FALSE(st.rangeOnly);
  EXPECT_NEAR(st.mean, sum / 2000, 1e-9);
  const plot::ValueStats wide = values->Stats(lp.X(0), lp.X(kN - 1), 100000);
  EXPECT_TRUE(wide.rangeOnly);
  EXPECT_EQ(wide.count, kN);
  EXPECT_EQ(wide.min, r.lo);

  Sources plain(2000, {});
  ASSERT_TRUE(files.OpenRecording([&] { return plain.recording->path(); }).Done());
  EXPECT_EQ(files.Shown().ComputedCount(), 0);
  EXPECT_EQ(files.OpenedRecording()->scan().header.version, 1u);
}

}  // namespace
