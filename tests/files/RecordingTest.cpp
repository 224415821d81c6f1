// Recordings: the writer's stream read back by the reader, damaged and cut files, a file-size
// limit reached mid-run, a disk that falls behind, and an hour at 40,000 frames/s.
#include "files/Recording.h"
#include "files/RecordingWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "support/FileSizeLimit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Frame k of a stream: a counter, the simulator's sine, and two values from k alone, so that
// any frame can be checked without keeping the stream.
SampleFrame FrameAt(std::uint64_t k) {
  constexpr double kPi = 3.14159265358979323846;
  return {std::int16_t(std::uint16_t(k)), std::int16_t(std::lround(10000.0 * std::sin(2.0 * kPi * double(k % 200) / 200.0))),
          std::int16_t(std::uint16_t(k >> 16)), std::int16_t(std::uint16_t((k * 2654435761u) >> 16))};
}

RecordingHeader SampleHeader() {
  RecordingHeader h;
  h.startMicros = 1781600000123456;
  h.periodSeconds = 25e-6;
  const char* titles[4] = {"counter", "sine", "high", "hash"};
  for (int c = 0; c < 4; ++c) {
    SetTitleSlot(h.channels[c].title, QString::fromLatin1(titles[c]));
    h.channels[c].address = 0x20000000u + 4u * std::uint32_t(c);
    h.channels[c].enabled = c != 3;
  }
  h.scales[1] = {0.001, -2.5};
  h.unsignedChannels = 0b0100;
  std::memcpy(h.units[1].data(), "mV", 2);
  std::memcpy(h.units[3].data(), "12345678", 8);
  return h;
}

Bytes FileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return Bytes(b.begin(), b.end());
}
void WriteBytes(const QString& path, const Bytes& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// Feeds frames [from, to) at X = xOffset + k in deliveries of varying size, as a reader thread
// does, never faster than the writer's queue takes them.
void Feed(RecordingWriter& w, std::uint64_t from, std::uint64_t to, std::uint64_t xOffset, std::size_t queue) {
  std::vector<SampleFrame> batch;
  std::uint64_t k = from;
  std::size_t size = 1;
  while (k < to) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(size, to - k));
    batch.resize(n);
    for (std::size_t i = 0; i < n; ++i) batch[i] = FrameAt(k + i);
    while (!w.Failed() && w.FramesQueued() - w.FramesWritten() + n + 2 * kRecordingChunkFrames > queue)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    w.TakeFrames(xOffset + k, batch.data(), n);
    k += n;
    size = size * 7 % 4099 + 1;  // 1, 8, 57, ... up to 4099: splits land everywhere in a chunk
  }
}

// Frames come back as written, with their X; a device that went away, X jumps and the clean end
// are recorded as such; the header keeps every field.
TEST(Recording, WhatIsWrittenIsReadBackFrameAndXExact) {
  QTemporaryDir dir;
  const QString path = RecordingFileName(dir.path(), SampleHeader().startMicros);
  EXPECT_TRUE(path.endsWith(".tvr"));
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith("trelvik-20"));
  {
    RecordingWriter w(1 << 16);
    QString reason;
    ASSERT_TRUE(w.Open(path, SampleHeader(), &reason)) << reason.toStdString();
    Feed(w, 0, 20000, 50000, 1 << 16);
    w.OnGap(50000 + 20000 + 4000, 100);  // away for 0.1 s: 4,000 periods
    Feed(w, 20000, 30000, 54000, 1 << 16);
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(w.FramesWritten(), 30000u);
    EXPECT_EQ(w.FramesDropped(), 0u);
  }
  QString reason;
  RecordingWriter again;
  EXPECT_FALSE(again.Open(path, SampleHeader(), &reason)) << "never over an existing recording";

  RecordingReader r;
  ASSERT_EQ(r.Open(path), RecordingError::kNone) << r.scan().reason.toStdString();
  EXPECT_FALSE(r.scan().damaged);
  EXPECT_TRUE(r.scan().closedCleanly);
  const RecordingHeader& h = r.header();
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.startMicros, 1781600000123456);
  EXPECT_EQ(h.periodSeconds, 25e-6);
  EXPECT_EQ(TitleFromSlot(h.channels[1].title), "sine");
  EXPECT_EQ(h.channels[2].address, 0x20000008u);
  EXPECT_EQ(h.channels[3].enabled, 0);
  EXPECT_EQ(h.scales[1].scale, 0.001);
  EXPECT_EQ(h.scales[1].offset, -2.5);
  EXPECT_EQ(h.unsignedChannels, 0b0100u);
  EXPECT_EQ(std::string(h.units[1].data()), "mV");
  EXPECT_EQ(std::string(h.units[3].data(), 8), "12345678");

  ASSERT_EQ(r.FrameCount(), 30000u);
  std::vector<RecordedFrame> all(30000);
  ASSERT_TRUE(r.ReadFrames(0, all.size(), all.data()));
  for (std::uint64_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k], FrameAt(k)) << k;
  EXPECT_FALSE(r.ReadFrames(29999, 2, all.data()));
  EXPECT_EQ(r.XOf(0), 0u);
  EXPECT_EQ(r.XOf(19999), 19999u);
  EXPECT_EQ(r.XOf(20000), 24000u);
  EXPECT_EQ(r.XOf(29999), 33999u);
  const std::vector<RecordingChunk> gaps = r.Gaps();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].reason, GapReason::kDeviceAway);
  EXPECT_EQ(gaps[0].firstFrame, 20000u);
  EXPECT_EQ(gaps[0].firstX, 24000u);
  EXPECT_EQ(gaps[0].missing, 4000u);
  EXPECT_EQ(gaps[0].gapMillis, 100u);
  for (const RecordingChunk& c : r.FrameChunks()) EXPECT_EQ(c.payloadOffset % 8, 0u) << "frames are 8-byte aligned";
}

// A file cut or damaged anywhere opens up to its last good chunk and says how much was lost; a
// file from a newer version, or no recording at all, is refused with a reason.
TEST(Recording, DamagedCutAndForeignFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath("whole.tvr");
  {
    RecordingWriter w;
    ASSERT_TRUE(w.Open(path, SampleHeader(), nullptr));
    Feed(w, 0, 3 * kRecordingChunkFrames, 0, 1 << 20);
    ASSERT_TRUE(w.Close());
  }
  const Bytes whole = FileBytes(path);
  RecordingReader full;
  ASSERT_EQ(full.Open(path), RecordingError::kNone);
  const std::vector<RecordingChunk> chunks = full.scan().chunks;
  ASSERT_GE(chunks.size(), 3u);
  // The start of each chunk (its header) and of the end chunk.
  std::vector<std::size_t> starts;
  for (const RecordingChunk& c : chunks) starts.push_back(std::size_t(c.payloadOffset) - kChunkHeaderSize);
  const std::size_t second = starts[1];
  const std::uint64_t framesBefore2nd = chunks[1].firstFrame;

  const std::uint64_t second2nd = chunks[1].frameCount;  // the frames a skipped second chunk takes

  struct Case {
    const char* name;
    std::function<Bytes()> make;
    RecordingError error;
    std::uint64_t frames;  // when error is kNone
    bool damaged;
    std::int64_t lost = 0;     // frames in the unusable tail, within 20 (the last chunk's header counts as frames)
    std::uint64_t skipped = 0;  // frames of a damaged chunk shown as a gap
    bool headerDamaged = false;
  };
  auto cut = [&](std::size_t n) { return Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)); };
  auto flipped = [&](std::size_t at) {
    Bytes b = whole;
    b[at] ^= 0x40;
    return b;
  };
  const std::uint64_t all = full.FrameCount();
  const Case cases[] = {
      {"cut in the second chunk's frames", [&] { return cut(second + kChunkHeaderSize + 1000); }, RecordingError::kNone,
       framesBefore2nd, true, 125},
      {"cut in the second chunk's header", [&] { return cut(second + 20); }, RecordingError::kNone, framesBefore2nd, true, 0},
      {"cut on a chunk boundary, without the end", [&] { return cut(starts.back()); }, RecordingError::kNone, all, false},
      {"one byte of the end chunk missing", [&] { return cut(whole.size() - 1); }, RecordingError::kNone, all, true},
      // Every chunk has its own magic, sequence and CRC: one bad chunk is a gap, not the end.
      {"a flipped sample in the second chunk", [&] { return flipped(second + kChunkHeaderSize + 8 * 77 + 1); },
       RecordingError::kNone, all - second2nd, true, 0, second2nd},
      {"a flipped frame count in the second chunk", [&] { return flipped(second + 12); }, RecordingError::kNone,
       all - second2nd, true, 0, second2nd},
      {"a flipped magic of the second chunk", [&] { return flipped(second + 1); }, RecordingError::kNone,
       all - second2nd, true, 0, second2nd},
      {"only the header", [&] { return cut(kRecordingHeaderSize); }, RecordingError::kNone, 0, false},
      {"half a header", [&] { return cut(100); }, RecordingError::kNotARecording, 0, false},
      // The header's CRC fails: its layout still reads (the chunks check it), its text does not.
      {"a flipped title byte", [&] { return flipped(45); }, RecordingError::kNone, all, true, 0, 0, true},
      {"a flipped chunk capacity", [&] { return flipped(17); }, RecordingError::kNotARecording, 0, false},
      {"another kind of file", [&] { return Bytes(5000, 'x'); }, RecordingError::kNotARecording, 0, false},
      {"a newer version", [&] {
         Bytes b = whole;
         b[8] = 3;  // even without a matching header CRC: the version alone decides
         return b;
       }, RecordingError::kFutureVersion, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString p = dir.filePath("case.tvr");
    QFile::remove(p);
    WriteBytes(p, c.make());
    RecordingReader r;
    const RecordingError error = r.Open(p);
    ASSERT_EQ(error, c.error) << r.scan().reason.toStdString();
    if (error == RecordingError::kFutureVersion) {
      EXPECT_TRUE(r.scan().reason.contains("newer version")) << r.scan().reason.toStdString();
    }
    if (error != RecordingError::kNone) {
      EXPECT_FALSE(r.scan().reason.isEmpty());
      continue;
    }
    EXPECT_EQ(r.FrameCount(), c.frames);
    EXPECT_EQ(r.scan().damaged, c.damaged);
    EXPECT_EQ(r.scan().headerDamaged, c.headerDamaged);
    const QString why = r.scan().reason;
    EXPECT_EQ(why.isEmpty(), !c.damaged) << why.toStdString();
    if (c.lost > 0 || (c.damaged && !c.skipped && !c.headerDamaged)) {
      EXPECT_TRUE(why.contains(QLocale(QLocale::English).toString(qulonglong(c.frames)))) << why.toStdString();
      EXPECT_GT(r.scan().lostBytes, 0u);
      EXPECT_NEAR(double(r.scan().lostFrames), double(c.lost), 20) << why.toStdString();
    } else {
      EXPECT_EQ(r.scan().lostBytes, 0u);
    }
    if (c.skipped) {
      const std::vector<RecordingChunk> gaps = r.Gaps();
      ASSERT_EQ(gaps.size(), 1u);
      EXPECT_EQ(gaps[0].reason, GapReason::kDamaged);
      EXPECT_EQ(gaps[0].missing, c.skipped);
      EXPECT_EQ(gaps[0].firstX, framesBefore2nd + c.skipped);
      EXPECT_TRUE(why.contains("1 damaged part")) << why.toStdString();
    }
    if (c.headerDamaged) {
      EXPECT_TRUE(why.contains("header is damaged")) << why.toStdString();
      EXPECT_STREQ(r.header().channels[0].title.data(), "CH1");
      EXPECT_EQ(r.header().periodSeconds, 0.0);
    }
    // Every frame that is shown is the frame written at its X.
    std::vector<RecordedFrame> got(std::size_t(r.FrameCount()));
    ASSERT_TRUE(r.ReadFrames(0, got.size(), got.data()));
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], FrameAt(r.XOf(k))) << k;
    if (c.skipped) {
      EXPECT_EQ(r.XOf(framesBefore2nd), framesBefore2nd + c.skipped);
    }
  }
}

// Computed traces written with a recording come back from its header, exactly; the recording
// then says version 2, which a reader of version 1 alone refuses as newer (as this one refuses
// version 3 above). Without them the file is version 1, byte for byte as before. A damaged
// pairing block leaves the frames readable as raw channels and says so.
TEST(Recording, PairingIsKeptInTheHeaderAndOnlyWhenThereIsOne) {
  QTemporaryDir dir;
  RecordingHeader paired = SampleHeader();
  RecordedComputed speed;
  speed.kind = RecordedComputed::Kind::kFloat32;
  speed.channel = 0;
  speed.highFirst = true;
  speed.name = QStringLiteral("motor.speed");
  speed.unit = QStringLiteral("rpm");
  RecordedComputed mode;
  mode.kind = RecordedComputed::Kind::kBits;
  mode.channel = 3;
  mode.isSigned = true;
  mode.shift = 13;
  mode.width = 3;
  mode.name = QStringLiteral("status.mode");
  mode.enumerators = {{-1, QStringLiteral("FAULT")}, {0, QStringLiteral("IDLE")}, {3, QStringLiteral("RÜN")}};
  RecordedComputed power;
  power.kind = RecordedComputed::Kind::kExpression;
  power.name = QStringLiteral("power");
  power.expression = QStringLiteral("ch2*lp(ch3, 20)");
  power.unit = QStringLiteral("W");
  paired.computed = {speed, mode, power};

  auto write = [&](const QString& name, const RecordingHeader& h) {
    const QString path = dir.filePath(name);
    RecordingWriter w;
    EXPECT_TRUE(w.Open(path, h, nullptr));
    Feed(w, 0, 10000, 0, 1 << 20);
    EXPECT_TRUE(w.Close());
    return path;
  };
  const QString withPairing = write("paired.tvr", paired);
  const QString without = write("plain.tvr", SampleHeader());

  RecordingReader r;
  ASSERT_EQ(r.Open(withPairing), RecordingError::kNone) << r.scan().reason.toStdString();
  EXPECT_FALSE(r.scan().damaged);
  EXPECT_EQ(r.header().version, 2u);
  EXPECT_EQ(r.header().computed, paired.computed);
  EXPECT_EQ(TitleFromSlot(r.header().channels[1].title), "sine");
  EXPECT_GT(r.scan().headerBytes, kRecordingHeaderSize);
  EXPECT_EQ(r.scan().headerBytes % 8, 0u);
  ASSERT_EQ(r.FrameCount(), 10000u);
  std::vector<RecordedFrame> got(10000);
  ASSERT_TRUE(r.ReadFrames(0, got.size(), got.data()));
  for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], FrameAt(k)) << k;

  const Bytes plain = FileBytes(without);
  const auto v1 = EncodeRecordingHeader(SampleHeader());
  ASSERT_GT(plain.size(), kRecordingHeaderSize + 4);
  EXPECT_TRUE(std::equal(v1.begin(), v1.end(), plain.begin())) << "the header as version 1 writes it";
  EXPECT_EQ(plain[8], 1);
  EXPECT_EQ(plain[12] | plain[13] << 8, 256) << "chunks right after the 256 bytes";
  EXPECT_EQ(std::memcmp(plain.data() + kRecordingHeaderSize, "TVCK", 4), 0);
  RecordingReader old;
  ASSERT_EQ(old.Open(without), RecordingError::kNone);
  EXPECT_EQ(old.header().version, 1u);
  EXPECT_TRUE(old.header().computed.empty());
  EXPECT_FALSE(old.scan().damaged);

  // A byte of a name flipped: its block's CRC fails.
  Bytes damaged = FileBytes(withPairing);
  damaged[kRecordingHeaderSize + 30] ^= 0x20;
  const QString hurt = dir.filePath("hurt.tvr");
  WriteBytes(hurt, damaged);
  RecordingReader h;
  ASSERT_EQ(h.Open(hurt), RecordingError::kNone);
  EXPECT_TRUE(h.scan().pairingDamaged);
  EXPECT_TRUE(h.header().computed.empty());
  EXPECT_EQ(h.FrameCount(), 10000u);
  EXPECT_TRUE(h.scan().reason.contains("variables and derived channels")) << h.scan().reason.toStdString();
}

// A file-size limit reached during a run stops the recording with a reason, once; the file
// ends on its last whole chunk and holds every frame up to it.
TEST(Recording, FileSizeLimitStopsTheRecordingAndKeepsTheFileWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath("limited.tvr");
  FileSizeLimit limit(300000);  // about four and a half chunks
  ASSERT_TRUE(limit.ok());

  std::atomic<int> failures{0};
  QString told;
  RecordingWriter w(1 << 16);
  w.SetFailureHandler([&](const QString&, const QString& reason) {
    told = reason;
    ++failures;
  });
  ASSERT_TRUE(w.Open(path, SampleHeader(), nullptr));
  Feed(w, 0, 100000, 0, 1 << 16);
  const bool closed = w.Close();
  limit.Restore();

  EXPECT_FALSE(closed);
  EXPECT_EQ(failures.load(), 1);
  EXPECT_TRUE(told.contains("largest size")) << told.toStdString();
  RecordingReader r;
  ASSERT_EQ(r.Open(path), RecordingError::kNone);
  EXPECT_FALSE(r.scan().damaged) << r.scan().reason.toStdString();
  EXPECT_EQ(r.FrameCount(), w.FramesWritten());
  EXPECT_GE(r.FrameCount(), 3u * kRecordingChunkFrames);
  std::vector<RecordedFrame> got(std::size_t(r.FrameCount()));
  ASSERT_TRUE(r.ReadFrames(0, got.size(), got.data()));
  for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], FrameAt(k)) << k;
}

// The folder of a recording removed during the run (or the file deleted): the next flush
// notices and the recording stops with a reason, once, instead of counting frames into a file
// that is gone.
TEST(Recording, ARemovedFileStopsTheRecordingWithAReason) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("runs");
  ASSERT_TRUE(QDir(dir.path()).mkdir("runs"));
  const QString path = folder + "/gone.tvr";
  std::atomic<int> failures{0};
  QString told;
  RecordingWriter w(1 << 16, 50);
  w.SetFailureHandler([&](const QString&, const QString& reason) {
    told = reason;
    ++failures;
  });
  ASSERT_TRUE(w.Open(path, SampleHeader(), nullptr));
  Feed(w, 0, 1000, 0, 1 << 16);
  ASSERT_TRUE(QDir(folder).removeRecursively());
  for (int i = 0; i < 200 && !w.Failed(); ++i) {
    Feed(w, 1000 + 100 * std::uint64_t(i), 1100 + 100 * std::uint64_t(i), 0, 1 << 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(w.Failed());
  EXPECT_FALSE(w.Close());
  EXPECT_EQ(failures.load(), 1);
  EXPECT_TRUE(told.contains("removed")) << told.toStdString();
}

// A writer that falls behind by more than its queue leaves frames out, counts them, and says
// where and how many in a gap; every frame it did keep sits at its own X.
TEST(Recording, AWriterThatFallsBehindDropsCountsAndMarksTheGap) {
  QTemporaryDir dir;
  const QString path = dir.filePath("behind.tvr");
  RecordingWriter w(kRecordingChunkFrames);
  ASSERT_TRUE(w.Open(path, SampleHeader(), nullptr));
  std::vector<SampleFrame> batch(1000);
  const std::uint64_t total = 400000;
  for (std::uint64_t k = 0; k < total; k += batch.size()) {  // far faster than the writer's nap
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = FrameAt(k + i);
    w.TakeFrames(k, batch.data(), batch.size());
  }
  ASSERT_TRUE(w.Close());
  ASSERT_GT(w.FramesDropped(), 0u);
  RecordingReader r;
  ASSERT_EQ(r.Open(path), RecordingError::kNone);
  EXPECT_EQ(r.FrameCount() + w.FramesDropped(), total);
  std::uint64_t missing = 0;
  for (const RecordingChunk& g : r.Gaps()) {
    EXPECT_EQ(g.reason, GapReason::kRecordingBehind);
    missing += g.missing;
  }
  EXPECT_EQ(missing, w.FramesDropped());
  std::vector<RecordedFrame> got(std::size_t(r.FrameCount()));
  ASSERT_TRUE(r.ReadFrames(0, got.size(), got.data()));
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], FrameAt(r.XOf(i))) << i;
}

// An hour at 40,000 frames/s (144 million frames, 1.15 GB), written as fast as the disk takes it
// and read back sample-exact at the start, across chunk boundaries and at the very end.
TEST(Recording, AnHourAt40000FramesPerSecond) {
  QTemporaryDir dir;
  const QString path = dir.filePath("hour.tvr");
  const std::uint64_t total = 3600ull * 40000;
  constexpr std::size_t kQueue = 1 << 20;
  {
    RecordingWriter w(kQueue);
    ASSERT_TRUE(w.Open(path, SampleHeader(), nullptr));
    std::vector<SampleFrame> batch(4096);
    for (std::uint64_t k = 0; k < total; k += batch.size()) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(batch.size(), total - k));
      for (std::size_t i = 0; i < n; ++i) batch[i] = FrameAt(k + i);
      while (w.FramesQueued() - w.FramesWritten() + n + 2 * kRecordingChunkFrames > kQueue)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      w.TakeFrames(k, batch.data(), n);
    }
    ASSERT_TRUE(w.Close());
    ASSERT_EQ(w.FramesDropped(), 0u);
  }
  RecordingReader r;
  ASSERT_EQ(r.Open(path), RecordingError::kNone) << r.scan().reason.toStdString();
  ASSERT_EQ(r.FrameCount(), total);
  EXPECT_TRUE(r.scan().closedCleanly);
  std::vector<RecordedFrame> got(10000);
  for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(kRecordingChunkFrames) - 5000, total / 3 + 12345,
                           total / 2 - 4321, total - 10000}) {
    ASSERT_TRUE(r.ReadFrames(at, got.size(), got.data())) << at;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], FrameAt(at + i)) << at + i;
    EXPECT_EQ(r.XOf(at + 9999), at + 9999);
  }
}

}  // namespace
