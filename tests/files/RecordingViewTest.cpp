// A recording opened for viewing: its summary against a plain computation over the frames
// (across chunk boundaries and gaps), kept beside the recording and used again, and rebuilt when
// stale or damaged or kept elsewhere when the folder cannot be written.
#include "files/RecordingView.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "files/TaskProgress.h"
#include "support/RecordingFiles.h"

namespace {

using testing_support::NoisyFrames;
using testing_support::RecordedGap;
using testing_support::WriteRecording;

plot::MinMax Plain(const std::vector<SampleFrame>& f, std::uint64_t a, std::uint64_t b, int c) {
  plot::MinMax m = plot::MinMax::Empty();
  for (std::uint64_t k = a; k < b; ++k) m.Add(f[k][c]);
  return m;
}

// Every summary block, random ranges, X and values read back against the frames written.
void ExpectMatches(const RecordingView& v, const std::vector<SampleFrame>& frames, const std::vector<std::uint64_t>& xs) {
  ASSERT_EQ(v.FrameCount(), frames.size());
  std::uint64_t size = 32;
  for (int l = 0; l < v.Levels(); ++l, size *= 16) {
    for (std::uint64_t b = 0; b * size < frames.size(); ++b) {
      for (int c = 0; c < 4; ++c) {
        const plot::MinMax want = Plain(frames, b * size, std::min<std::uint64_t>((b + 1) * size, frames.size()), c);
        const plot::MinMax got = v.Block(l, c, b);
        ASSERT_EQ(got.lo, want.lo) << "level " << l << " block " << b << " channel " << c;
        ASSERT_EQ(got.hi, want.hi) << "level " << l << " block " << b << " channel " << c;
      }
    }
  }
  EXPECT_GT(size, frames.size()) << "the top level is one block";
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::uint64_t a = rng() % frames.size(), b = rng() % (frames.size() + 1);
    if (i % 3 == 0) b = std::min<std::uint64_t>(frames.size(), a + rng() % 100);
    if (a > b) std::swap(a, b);
    const int c = int(rng() % 4);
    const plot::MinMax want = Plain(frames, a, b, c), got = v.Channels()[c].YRange(a, b);
    ASSERT_EQ(got.lo, want.lo) << a << ".." << b;
    ASSERT_EQ(got.hi, want.hi) << a << ".." << b;
  }
  for (std::uint64_t k = 0; k < frames.size(); k += 1 + rng() % 5000) {
    ASSERT_EQ(v.Channels()[1].X(k), double(xs[k]));
    ASSERT_EQ(v.Channels()[2].Y(k), frames[k][2]);
    ASSERT_EQ(v.Channels()[0].LowerBoundX(double(xs[k])), k);
    ASSERT_EQ(v.Channels()[0].LowerBoundX(double(xs[k]) - 0.5), k);  // in a gap: the frame after it
  }
  for (int i = 0; i < 300; ++i) {  // in any order, not only ascending
    const std::uint64_t k = rng() % frames.size();
    ASSERT_EQ(v.Channels()[3].LowerBoundX(double(xs[k])), k);
  }
  EXPECT_EQ(v.Channels()[3].LowerBoundX(double(xs.back()) + 1), frames.size());
  EXPECT_EQ(v.Channels()[3].LowerBoundX(-5), 0u);
}

struct Recorded {
  std::vector<SampleFrame> frames;
  std::vector<RecordedGap> gaps;
  std::vector<std::uint64_t> xs;
};

Recorded Make(std::size_t n, unsigned seed, std::vector<RecordedGap> gaps) {
  Recorded r{NoisyFrames(n, seed), std::move(gaps), {}};
  std::uint64_t x = 0;
  std::size_t g = 0;
  for (std::size_t k = 0; k < n; ++k, ++x) {
    if (g < r.gaps.size() && r.gaps[g].beforeFrame == k) x += r.gaps[g++].skipX;
    r.xs.push_back(x);
  }
  return r;
}

TEST(RecordingView, SummaryMatchesTheFramesAcrossChunksAndGapsAndIsKeptBeside) {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.tvr");
  // Gaps cut chunks short at odd places, so that 32-frame blocks straddle chunk boundaries.
  const Recorded rec = Make(300001, 1, {{8195, 400}, {8200, 0}, {100003, 77777}, {250000, 5}});
  ASSERT_TRUE(WriteRecording(path, rec.frames, rec.gaps));
  {
    RecordingView v;
    ASSERT_EQ(v.Open(path), RecordingError::kNone) << v.scan().reason.toStdString();
    EXPECT_EQ(v.summaryFrom(), RecordingView::SummaryFrom::kBuilt);
    EXPECT_EQ(v.summaryPath(), path + ".sum");
    EXPECT_TRUE(v.scan().closedCleanly);
    ExpectMatches(v, rec.frames, rec.xs);
    EXPECT_EQ(v.GapXs(), (std::vector<double>{double(rec.xs[8195]), double(rec.xs[8200]), double(rec.xs[100003]),
                                              double(rec.xs[250000])}));
  }
  RecordingView again;
  ASSERT_EQ(again.Open(path), RecordingError::kNone);
  EXPECT_EQ(again.summaryFrom(), RecordingView::SummaryFrom::kFile);
  EXPECT_TRUE(again.scan().closedCleanly);
  EXPECT_EQ(again.scan().header.chunkFrames, kRecordingChunkFrames);
  ExpectMatches(again, rec.frames, rec.xs);
  EXPECT_EQ(again.reader().Gaps().size(), 4u);
}

// A summary that does not belong to its recording, or is damaged, is never used: it is built again.
TEST(RecordingView, StaleOrDamagedSummaryIsRebuilt) {
  enum Change { kTruncated, kTableByte, kOtherRecording, kRecordingCut };
  for (Change change : {kTruncated, kTableByte, kOtherRecording, kRecordingCut}) {
    SCOPED_TRACE(int(change));
    QTemporaryDir dir;
    const QString path = dir.filePath("run.tvr");
    Recorded rec = Make(20000 + 1000 * int(change), 2, {{5000, 10}});
    ASSERT_TRUE(WriteRecording(path, rec.frames, rec.gaps));
    {
      RecordingView v;
      ASSERT_EQ(v.Open(path), RecordingError::kNone);
    }
    QFile sum(path + ".sum");
    switch (change) {
      case kTruncated:
        ASSERT_TRUE(sum.resize(sum.size() - 16));
        break;
      case kTableByte: {
        ASSERT_TRUE(sum.open(QIODevice::ReadWrite));
        sum.seek(sum.size() - 128 - 48 + 8);  // the last chunk's first frame, in the chunk table
        sum.putChar(char(0x55));
        sum.close();
        break;
      }
      case kOtherRecording:  // the same length, other samples
        rec = Make(rec.frames.size(), 3, rec.gaps);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(WriteRecording(path, rec.frames, rec.gaps, [] {
          RecordingHeader h;
          h.startMicros = 99;
          return h;
        }()));
        break;
      case kRecordingCut: {  // cut mid-chunk: the frames before it still show, the message says so
        QFile f(path);
        ASSERT_TRUE(f.resize(f.size() - 1000));
        break;
      }
    }
    RecordingView v;
    ASSERT_EQ(v.Open(path), RecordingError::kNone);
    EXPECT_EQ(v.summaryFrom(), RecordingView::SummaryFrom::kBuilt);
    if (change == kRecordingCut) {
      EXPECT_TRUE(v.scan().damaged);
      EXPECT_NE(v.scan().reason.indexOf("damaged or was cut short"), -1);
      ASSERT_LT(v.FrameCount(), rec.frames.size());
      rec.frames.resize(v.FrameCount());
      rec.xs.resize(v.FrameCount());
      RecordingView reopened;  // the damage is told again from the kept summary
      ASSERT_EQ(reopened.Open(path), RecordingError::kNone);
      EXPECT_EQ(reopened.summaryFrom(), RecordingView::SummaryFrom::kFile);
      EXPECT_EQ(reopened.scan().reason, v.scan().reason);
    }
    ExpectMatches(v, rec.frames, rec.xs);
  }
}

// Damaged summary bytes that still look like a summary: blocks overwritten with a full-scale band
// the data never reaches, one bit of a block, the trailer, the block CRCs. None is drawn: the view
// reads the data's own range, from a summary built again.
TEST(RecordingView, DamagedSummaryBlocksAreNeverDrawn) {
  struct Damage {
    const char* name;
    std::function<void(QByteArray&)> apply;
  };
  constexpr std::size_t kFrames = 300000;  // 9375 first-level blocks, 586 second-level ones
  constexpr std::size_t kLevel0Bytes = (kFrames + 31) / 32 * 16;
  auto band = [](QByteArray& b, std::size_t at, int blocks) {
    for (int i = 0; i < blocks * 4; ++i) {
      const std::int16_t lo = qToLittleEndian<std::int16_t>(-32768), hi = qToLittleEndian<std::int16_t>(32767);
      std::memcpy(b.data() + at + std::size_t(i) * 4, &lo, 2);
      std::memcpy(b.data() + at + std::size_t(i) * 4 + 2, &hi, 2);
    }
  };
  const Damage damages[] = {
      {"FirstLevelBlocks", [&](QByteArray& b) { band(b, 16 * 4000, 100); }},
      {"SecondLevelBlocks", [&](QByteArray& b) { band(b, kLevel0Bytes + 16 * 200, 100); }},
      {"OneBitOfABlock", [](QByteArray& b) { b[16 * 9000 + 3] = char(b[16 * 9000 + 3] ^ 0x40); }},
      {"Trailer", [](QByteArray& b) { b[b.size() - 128 + 40] = char(b[b.size() - 128 + 40] ^ 1); }},
      {"BlockCrcs",  // the last one, just before the chunk table (whose offset the trailer holds)
       [](QByteArray& b) {
         const auto table = qFromLittleEndian<quint64>(b.constData() + b.size() - 128 + 80);
         b[qsizetype(table) - 2] = char(b[qsizetype(table) - 2] ^ 0x10);
       }},
  };
  const Recorded rec = Make(kFrames, 5, {{150000, 300}});
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.tvr");
    ASSERT_TRUE(WriteRecording(path, rec.frames, rec.gaps));
    {
      RecordingView v;
      ASSERT_EQ(v.Open(path), RecordingError::kNone);
    }
    QFile sum(path + ".sum");
    ASSERT_TRUE(sum.open(QIODevice::ReadWrite));
    QByteArray bytes = sum.readAll();
    d.apply(bytes);
    sum.seek(0);
    ASSERT_EQ(sum.write(bytes), bytes.size());
    sum.close();

    RecordingView v;
    ASSERT_EQ(v.Open(path), RecordingError::kNone);
    EXPECT_EQ(v.summaryFrom(), RecordingView::SummaryFrom::kBuilt);
    for (int c = 0; c < 4; ++c) {
      const plot::MinMax want = Plain(rec.frames, 0, kFrames, c), got = v.Channels()[c].YRange(0, kFrames);
      EXPECT_EQ(got.lo, want.lo) << c;
      EXPECT_EQ(got.hi, want.hi) << c;
    }
    ExpectMatches(v, rec.frames, rec.xs);
    RecordingView again;  // the summary built again is kept and used
    ASSERT_EQ(again.Open(path), RecordingError::kNone);
    EXPECT_EQ(again.summaryFrom(), RecordingView::SummaryFrom::kFile);
  }
}

// Where the summary cannot be kept beside the recording (here a folder stands in its way; a
// read-only folder is the same to the program), it goes to the user's cache folder; where that
// cannot take it either, it stays in memory.
TEST(RecordingView, SummaryGoesToTheCacheFolderOrMemoryWhenItCannotBeKeptBeside) {
  QTemporaryDir dir, cache;
  qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
  const QString path = dir.filePath("run.tvr");
  const Recorded rec = Make(5000, 4, {});
  ASSERT_TRUE(WriteRecording(path, rec.frames, rec.gaps));
  ASSERT_TRUE(QDir().mkpath(path + ".sum"));
  RecordingView v;
  ASSERT_EQ(v.Open(path), RecordingError::kNone);
  EXPECT_EQ(v.summaryFrom(), RecordingView::SummaryFrom::kBuilt);
  EXPECT_TRUE(v.summaryPath().startsWith(cache.path())) << v.summaryPath().toStdString();
  ExpectMatches(v, rec.frames, rec.xs);
  RecordingView again;
  ASSERT_EQ(again.Open(path), RecordingError::kNone);
  EXPECT_EQ(again.summaryFrom(), RecordingView::SummaryFrom::kFile);

  // Neither place takes it (the cache folder is a file): the summary is kept in memory.
  QFile::remove(again.summaryPath());
  const QString blocked = cache.filePath("not-a-folder");
  QFile(blocked).open(QIODevice::WriteOnly);
  qputenv("XDG_CACHE_HOME", blocked.toLocal8Bit());
  RecordingView inMemory;
  ASSERT_EQ(inMemory.Open(path), RecordingError::kNone);
  EXPECT_EQ(inMemory.summaryFrom(), RecordingView::SummaryFrom::kMemory);
  EXPECT_TRUE(inMemory.summaryPath().isEmpty());
  ExpectMatches(inMemory, rec.frames, rec.xs);
  qunsetenv("XDG_CACHE_HOME");
}

// A build reports how far it got and stops half-way when cancelled, wherever its summary was
// going (beside the recording, the cache folder, memory): kCancelled and no file left; the next
// opening builds it whole.
TEST(RecordingView, CancelledBuildStopsAndLeavesNoSummary) {
  enum class Place { kBeside, kCache, kMemory };
  for (Place place : {Place::kBeside, Place::kCache, Place::kMemory}) {
    SCOPED_TRACE(int(place));
    QTemporaryDir dir, cache;
    const QString path = dir.filePath("run.tvr");
    const Recorded rec = Make(300000, 9, {{100000, 50}});
    ASSERT_TRUE(WriteRecording(path, rec.frames, rec.gaps));
    if (place != Place::kBeside) {
      ASSERT_TRUE(QDir().mkpath(path + ".sum"));
    }
    const QString cacheFolder = place == Place::kMemory ? cache.filePath("not-a-folder") : cache.path();
    if (place == Place::kMemory) QFile(cacheFolder).open(QIODevice::WriteOnly);
    qputenv("XDG_CACHE_HOME", cacheFolder.toLocal8Bit());
    auto files = [&] {
      QStringList all = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
      QDir summaries(cache.filePath("trelvik/summaries"));
      for (const QString& f : summaries.entryList(QDir::Files | QDir::Hidden)) all << "cache/" + f;
      return all;
    };

    TaskProgress progress;
    std::vector<int> seen;
    progress.onStep = [&](const TaskProgress& p) {
      seen.push_back(p.permille.load());
      if (p.permille.load() >= 500) progress.cancelled.store(true);
    };
    RecordingView v;
    EXPECT_EQ(v.Open(path, &progress), RecordingError::kCancelled);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.back(), 500);
    EXPECT_LT(seen.back(), 600);  // stopped at the step that was cancelled
    EXPECT_EQ(files(), QStringList{"run.tvr"});

    TaskProgress whole;
    RecordingView again;
    ASSERT_EQ(again.Open(path, &whole), RecordingError::kNone);
    EXPECT_EQ(whole.permille.load(), 1000);
    ExpectMatches(again, rec.frames, rec.xs);
    EXPECT_EQ(files().size(), place == Place::kMemory ? 1 : 2);
  }
  qunsetenv("XDG_CACHE_HOME");
}

}  // namespace

namespace {

// Not a recording: refused with the reader's reason, nothing left beside it. A recording of no
// frames opens, empty, with its summary.
TEST(RecordingView, ForeignFileIsRefusedAndAnEmptyRecordingOpens) {
  QTemporaryDir dir;
  const QString foreign = dir.filePath("notes.tvr");
  {
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  RecordingView v;
  EXPECT_EQ(v.Open(foreign), RecordingError::kNotARecording);
  EXPECT_EQ(v.scan().reason, "This is not a Trelvik recording.");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"notes.tvr"});  // no summary, no temporary file
  EXPECT_EQ(v.Open(dir.filePath("missing.tvr")), RecordingError::kCannotOpen);

  const QString empty = dir.filePath("empty.tvr");
  ASSERT_TRUE(WriteRecording(empty, {}));
  for (auto from : {RecordingView::SummaryFrom::kBuilt, RecordingView::SummaryFrom::kFile}) {
    RecordingView e;
    ASSERT_EQ(e.Open(empty), RecordingError::kNone);
    EXPECT_EQ(e.summaryFrom(), from);
    EXPECT_EQ(e.FrameCount(), 0u);
    EXPECT_EQ(e.Levels(), 0);
    EXPECT_FALSE(e.Channels()[0].YRange(0, 10).Valid());
    EXPECT_EQ(e.Channels()[0].YAt(5), 0.0);
  }
}

}  // namespace

// The cache folder's summaries are trimmed to the cap, those used longest ago first, never the
// one just made; other files there are left alone.
TEST(RecordingView, TheSummaryCacheIsKeptUnderItsCapOldestFirst) {
  QTemporaryDir dir;
  const QDateTime now = QDateTime::currentDateTime();
  const QStringList names = {"a.sum", "b.sum", "c.sum", "d.sum", "notes.txt"};
  for (int i = 0; i < names.size(); ++i) {
    QFile f(dir.filePath(names[i]));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
    ASSERT_TRUE(f.flush());  // before its time is set: a later flush would set it to now
    ASSERT_TRUE(f.setFileTime(now.addSecs(-3600 + 60 * i), QFileDevice::FileModificationTime));  // a the oldest
  }
  RecordingView::PruneSummaryCache(dir.path(), 250, dir.filePath("a.sum"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"a.sum", "d.sum", "notes.txt"}));
  RecordingView::PruneSummaryCache(dir.path(), 1000, dir.filePath("d.sum"));  // under the cap: nothing goes
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name).size(), 3);
}
