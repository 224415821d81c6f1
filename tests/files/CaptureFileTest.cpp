/*
 * Exercises reading and writing of four-channel capture files, the bare analysis export,
 * background flushing and renaming by suffix, with real files in a temporary folder per test. A
 * capture is a 4-byte length word covering the whole file, then per channel a 32-byte header
 * (title 20, address 4, enabled 4, count 4) and its 16-bit samples, so n samples per channel give
 * 132 + 8n bytes. Hand-built bytes pin this layout first; the round trips, which use the writer
 * and reader together, rest on that. The other tests cover refused input, failed writes that must
 * leave old files intact, and reads on demand.
 */
#include "files/CaptureFile.h"

#include "files/BackgroundSync.h"
#include "../../fuzz/Shapes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A capture file built field by field (the one builder the fuzz seeds use too), so the layout
// is checked independently of the writer. Channel c has `counts[c]` as its count field and
// `stored[c]` samples of value 100 * (c + 1) + i.
Bytes HandMadeCapture(std::array<std::int32_t, 4> counts, std::array<std::size_t, 4> stored) {
  // Counts and stored samples are set separately so that a header can lie about its data. With c =
  // 2 and i = 1 the sample is 301, so a sample read from the wrong channel or position shows up by
  // its value.
  std::vector<shapes::CaptureChannel> chans(4);
  for (int c = 0; c < 4; ++c) {
    chans[c].title = shapes::TitleSlot(("T" + std::to_string(c + 1)).c_str());
    chans[c].address = 0x20000000u + std::uint32_t(c);
    chans[c].enabled = std::uint32_t(c % 2);
    chans[c].count = counts[c];
    for (std::size_t i = 0; i < stored[c]; ++i) chans[c].samples.push_back(std::int16_t(100 * (c + 1) + i));
  }
  const QByteArray b = shapes::CaptureBytes(chans);
  return Bytes(b.begin(), b.end());
}

// A file that cannot be opened gives the same empty result as an empty one, so comparisons against
// non-empty bytes fail by themselves when the file is missing.
Bytes FileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray a = f.readAll();
  return Bytes(a.begin(), a.end());
}

// Returns void because ASSERT_TRUE needs that. A failed open ends only this helper, with the test
// marked as failed, and the calling test runs on. An existing file is truncated, so paths can be
// reused.
void WriteBytes(const QString& path, const Bytes& b) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
}

Capture SampleCapture(std::size_t n) {
  Capture cap;
  // Covers an ordinary title, a ten-character one, bytes above 0x7F (Latin-1, one byte per
  // character) and an empty one.
  const char* titles[] = {"Speed", "TenCharsXY", "\xE9t\xE9", ""};
  // The 7 shows that the enabled field is carried as a number and not reduced to 0 or 1.
  const std::int32_t flags[] = {1, 0, 7, 1};
  for (int c = 0; c < 4; ++c) {
    SetTitleSlot(cap.headers[c].title, QString::fromLatin1(titles[c]));
    // For c = 3 this is 0x800040FF, with the top bit set, so an address treated as signed on the
    // way would be noticed. The product still fits in 32 bits.
    cap.headers[c].address = 0x20001000u * (c + 1) + 0xFF;
    cap.headers[c].enabled = flags[c];
    // The product is cut to 16 bits, which spreads values over both signs: for c = 0, i = 5 gives
    // 39595, stored as -25941.
    for (std::size_t i = 0; i < n; ++i) cap.samples[c].push_back(static_cast<std::int16_t>(i * 7919 * (c + 1)));
  }
  // Puts both ends of the 16-bit range into the first and last channel. With n = 1 the single
  // sample stays 0 in each channel.
  if (n > 1) {
    cap.samples[0][0] = -32768;
    cap.samples[3][n - 1] = 32767;
  }
  return cap;
}

// Titles are compared as text, so bytes after the first zero in a slot do not count. The checks
// are EXPECTs, so one run reports differences in all four channels.
void ExpectSameCapture(const Capture& a, const Capture& b) {
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(TitleFromSlot(a.headers[c].title), TitleFromSlot(b.headers[c].title));
    EXPECT_EQ(a.headers[c].address, b.headers[c].address);
    EXPECT_EQ(a.headers[c].enabled, b.headers[c].enabled);
    EXPECT_EQ(a.samples[c], b.samples[c]);
  }
}

TEST(CaptureFile, ReadsTheHandMadeLayout) {
  QTemporaryDir dir;
  const QString path = dir.filePath("hand.dat");
  WriteBytes(path, HandMadeCapture({3, 3, 3, 3}, {3, 3, 3, 3}));
  const CaptureReadResult r = ReadCaptureFile(path);
  ASSERT_EQ(r.error, CaptureError::kNone) << r.reason.toStdString();
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(TitleFromSlot(r.capture.headers[c].title), QString("T%1").arg(c + 1));
    EXPECT_EQ(r.capture.headers[c].address, 0x20000000u + c);
    EXPECT_EQ(r.capture.headers[c].enabled, c % 2);
    const auto base = static_cast<std::int16_t>(100 * (c + 1));
    EXPECT_EQ(r.capture.samples[c], (std::vector<std::int16_t>{base, static_cast<std::int16_t>(base + 1),
                                                                static_cast<std::int16_t>(base + 2)}));
  }
}

TEST(CaptureFile, WriterProducesTheHandMadeLayout) {
  // Feed the writer what the hand-made file holds and compare byte for byte.
  QTemporaryDir dir;
  // The expected bytes come from the independent builder, and only the fields pass through the
  // parser. A field misplaced by the writer, or title padding other than the builder's, breaks the
  // equality below.
  const Bytes expected = HandMadeCapture({3, 3, 3, 3}, {3, 3, 3, 3});
  const CaptureReadResult parsed = ParseCaptureBytes(expected.data(), expected.size());
  ASSERT_EQ(parsed.error, CaptureError::kNone);
  const QString path = dir.filePath("out.dat");
  ASSERT_TRUE(WriteCaptureFile(path, parsed.capture).ok);
  EXPECT_EQ(FileBytes(path), expected);
}

TEST(CaptureFile, RoundTripKeepsTitlesAddressesFlagsAndSamples) {
  QTemporaryDir dir;
  // No samples, one sample and many: the files are 132, 140 and 40132 bytes long. Each pass saves
  // over the file of the one before.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(n);
    const Capture cap = SampleCapture(n);
    const QString path = dir.filePath("rt.dat");
    const FileWriteResult w = WriteCaptureFile(path, cap);
    ASSERT_TRUE(w.ok) << w.reason.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(132 + 8 * n));
    const CaptureReadResult r = ReadCaptureFile(path);
    ASSERT_EQ(r.error, CaptureError::kNone) << r.reason.toStdString();
    ExpectSameCapture(cap, r.capture);
  }
}

TEST(CaptureFile, ChannelTwoAddressIsLittleEndian) {
  Bytes b = HandMadeCapture({1, 1, 1, 1}, {1, 1, 1, 1});
  // Length word, then channel 1's header and its single sample, then channel 2's title: 4 + 34 +
  // 20 = 58. The offset holds only because every channel stores exactly one sample.
  const std::size_t ch2Address = 4 + (32 + 2) + 20;
  const std::uint8_t addr[] = {0x34, 0x12, 0x00, 0x20};
  std::memcpy(b.data() + ch2Address, addr, 4);
  const CaptureReadResult r = ParseCaptureBytes(b.data(), b.size());
  ASSERT_EQ(r.error, CaptureError::kNone);
  EXPECT_EQ(r.capture.headers[1].address, 0x20001234u);
}

TEST(CaptureFile, MalformedFilesAreRefusedWithoutReadingBeyondThem) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Takes the bytes by value, so the source stays unchanged, and overwrites the length word. The
  // input must hold at least four bytes.
  auto withWord = [](Bytes b, std::uint32_t word) {
    std::memcpy(b.data(), &word, 4);
    return b;
  };
  // Four samples per channel make 164 bytes. The length word of the two copies below still says
  // 164 while they hold 165 and 163 bytes.
  const Bytes good = HandMadeCapture({4, 4, 4, 4}, {4, 4, 4, 4});
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes oddTail = longer;  // length word matches, but 8n + 132 does not
  // Each case gets past a different simple check. Counts 5, 3, 4, 4 still add up to 16 samples and
  // 164 bytes, so only comparing the counts with each other finds them. The huge counts overflow
  // 32-bit arithmetic: 0x40000000 samples of 2 bytes is 2^31, and times 8 it wraps to 0.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"three bytes", {3, 0, 0}},
      {"one byte longer than its length", longer},
      {"one byte shorter than its length", shorter},
      {"length matches, layout does not add up", withWord(oddTail, static_cast<std::uint32_t>(oddTail.size()))},
      {"shorter than the four headers", withWord(Bytes(100, 0), 100)},
      {"counts differ, total fits", HandMadeCapture({5, 3, 4, 4}, {5, 3, 4, 4})},
      {"counts agree with each other, not with the size", HandMadeCapture({6, 6, 6, 6}, {4, 4, 4, 4})},
      {"negative count", HandMadeCapture({-1, 4, 4, 4}, {4, 4, 4, 4})},
      {"huge count", HandMadeCapture({0x7FFFFFFF, 4, 4, 4}, {4, 4, 4, 4})},
      {"huge count on the last channel", HandMadeCapture({4, 4, 4, 0x40000000}, {4, 4, 4, 4})},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact-size heap copy so that a read past the end is a real out-of-bounds access.
    auto exact = std::make_unique<std::uint8_t[]>(c.bytes.size() + 1);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ParseCaptureBytes(exact.get(), c.bytes.size()).error, CaptureError::kInvalid);

    const QString path = dir.filePath("bad.dat");
    WriteBytes(path, c.bytes);
    // The same bytes go through the file path as well, so both entry points must refuse them, here
    // also with the fixed text shown to the user.
    const CaptureReadResult r = ReadCaptureFile(path);
    EXPECT_EQ(r.error, CaptureError::kInvalid);
    EXPECT_EQ(r.reason, "Invalid file");
  }
}

TEST(CaptureFile, MissingFileCannotBeOpened) {
  QTemporaryDir dir;
  const CaptureReadResult r = ReadCaptureFile(dir.filePath("none.dat"));
  EXPECT_EQ(r.error, CaptureError::kCannotOpen);
  EXPECT_FALSE(r.reason.isEmpty());
}

TEST(CaptureFile, TitleWithoutZeroByteIsCutAt19) {
  Bytes b = HandMadeCapture({2, 2, 2, 2}, {2, 2, 2, 2});
  // Fills the whole slot of channel 1, offsets 4 to 23, right up to its address at 24. The address
  // check below shows that the title does not run into it.
  std::memset(b.data() + 4, 'A', 20);
  const CaptureReadResult r = ParseCaptureBytes(b.data(), b.size());
  ASSERT_EQ(r.error, CaptureError::kNone);
  // Parsing is what makes the cut, by ending the slot with a zero: TitleFromSlot alone returns all
  // 20 characters of a full slot, as the TitleSlots test shows.
  EXPECT_EQ(TitleFromSlot(r.capture.headers[0].title), QString(19, 'A'));
  EXPECT_EQ(r.capture.headers[0].address, 0x20000000u);
}

TEST(CaptureFile, TitleSlots) {
  std::array<char, 20> slot;
  // Old content in every byte makes it visible whether SetTitleSlot clears what the new title does
  // not cover.
  slot.fill('x');
  SetTitleSlot(slot, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Of 26 letters 19 are kept, A to S, because the last byte is reserved for the zero.
  EXPECT_EQ(std::string(slot.data(), 20), std::string("ABCDEFGHIJKLMNOPQRS") + '\0');
  SetTitleSlot(slot, QString::fromLatin1("\xE9t\xE9"));
  EXPECT_EQ(std::string(slot.data(), 20), std::string("\xE9t\xE9") + std::string(17, '\0'));
  EXPECT_EQ(TitleFromSlot(slot), QString::fromLatin1("\xE9t\xE9"));
  // Bytes after the first zero are remnants of an older title and carry no meaning.
  std::memcpy(slot.data(), "CH1\0old-title", 13);
  EXPECT_EQ(TitleFromSlot(slot), "CH1");
  slot.fill('Z');
  // Without any zero the text ends at the slot's end, with no reading on into what follows.
  EXPECT_EQ(TitleFromSlot(slot), QString(20, 'Z'));
}

TEST(AnalysisExport, HeadAndBlocksEqualTheCaptureFile) {
  QTemporaryDir dir;
  const std::size_t n = 1234;
  const Capture cap = SampleCapture(n);
  ASSERT_TRUE(WriteCaptureFile(dir.filePath("c.dat"), cap).ok);
  ASSERT_TRUE(WriteAnalysisExport(dir.filePath("e.mdt"), cap.samples).ok);
  const Bytes capture = FileBytes(dir.filePath("c.dat"));
  const Bytes exported = FileBytes(dir.filePath("e.mdt"));
  // One count and four sample blocks, with no length word and no titles: 4 + 8 * 1234 = 9876
  // bytes.
  ASSERT_EQ(exported.size(), 4 + 8 * n);
  for (std::size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    // Start of channel c's header in the capture, 2500 bytes apart for this n. Its count field is
    // 28 bytes in and its samples 32 bytes in, while in the export the sample blocks follow each
    // other directly.
    const std::size_t block = 4 + c * (32 + 2 * n);
    EXPECT_TRUE(std::equal(exported.begin(), exported.begin() + 4, capture.begin() + block + 28));
    EXPECT_TRUE(std::equal(exported.begin() + 4 + c * 2 * n, exported.begin() + 4 + (c + 1) * 2 * n,
                           capture.begin() + block + 32));
  }
}

TEST(AnalysisExport, EmptyChartGivesFourBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(WriteAnalysisExport(dir.filePath("e.mdt"), {}).ok);
  EXPECT_EQ(FileBytes(dir.filePath("e.mdt")), (Bytes{0, 0, 0, 0}));
}

TEST(FileWrite, UnequalChannelCountsAreRefused) {
  QTemporaryDir dir;
  Capture cap = SampleCapture(10);
  // Channel 3 now has 9 samples against 10 in the others. Both formats need one common n, so the
  // writers must refuse before a file appears.
  cap.samples[2].pop_back();
  EXPECT_FALSE(WriteCaptureFile(dir.filePath("c.dat"), cap).ok);
  EXPECT_FALSE(WriteAnalysisExport(dir.filePath("e.mdt"), cap.samples).ok);
  EXPECT_FALSE(QFile::exists(dir.filePath("c.dat")));
  EXPECT_FALSE(QFile::exists(dir.filePath("e.mdt")));
}

TEST(FileWrite, FolderThatCannotTakeTheFileGivesAReason) {
  QTemporaryDir dir;
  WriteBytes(dir.filePath("plain"), {1});
  const QString path = dir.filePath("plain/c.dat");  // a regular file where a folder should be
  const FileWriteResult c = WriteCaptureFile(path, SampleCapture(3));
  EXPECT_FALSE(c.ok);
  EXPECT_FALSE(c.reason.isEmpty());
  const FileWriteResult e = WriteAnalysisExport(path, SampleCapture(3).samples);
  EXPECT_FALSE(e.ok);
  EXPECT_FALSE(e.reason.isEmpty());
}

// A write that fails half-way (here: the file size limit) must leave the previous file as it was
// and no temporary behind. Works for root too, unlike a read-only folder.
TEST(FileWrite, FailureHalfWayKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("keep.dat");
  const Bytes old = {'o', 'l', 'd'};
  WriteBytes(path, old);

  // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error instead, so this must come before the limit is lowered.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The capture
  // needs 800132 bytes, far beyond 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const FileWriteResult c = WriteCaptureFile(path, SampleCapture(100000));
  const FileWriteResult e = WriteAnalysisExport(path, SampleCapture(100000).samples);
  // The limit and the handler belong to the whole process, so both are put back before any check
  // runs.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(c.ok);
  EXPECT_FALSE(c.reason.isEmpty());
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(FileBytes(path), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList{"keep.dat"});
}

// A save over a symbolic link goes through it: the link stays, the file it names is replaced
// (whole, as any save), and a link to a file not yet there makes it.
TEST(FileWrite, SavingOverALinkWritesItsTarget) {
  QTemporaryDir dir;
  const QString target = dir.filePath("captures/real.dat");
  ASSERT_TRUE(QDir(dir.path()).mkdir("captures"));
  WriteBytes(target, {'o', 'l', 'd'});
  struct Case {
    const char* name;
    QString link, linksTo, lands;
  };
  // The order matters: the second case reaches the target through abs.dat, which the first case
  // made. Relative targets are resolved from the folder that holds the link.
  const Case cases[] = {
      {"absolute", dir.filePath("abs.dat"), target, target},
      {"relative, through a second link", dir.filePath("rel.dat"), "abs.dat", target},
      {"dangling", dir.filePath("new.dat"), "captures/new.dat", dir.filePath("captures/new.dat")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QFile::link(c.linksTo, c.link));
    const Capture cap = SampleCapture(50);
    ASSERT_TRUE(WriteCaptureFile(c.link, cap).ok);
    EXPECT_TRUE(QFileInfo(c.link).isSymLink());
    CaptureFileReader reader;
    // Opens the place the save should land on, not the link.
    ASSERT_EQ(reader.Open(c.lands), CaptureError::kNone);
    EXPECT_EQ(reader.count(), 50u);
  }
  EXPECT_EQ(QDir(dir.filePath("captures")).entryList(QDir::Files, QDir::Name), (QStringList{"new.dat", "real.dat"}));
}

// Opening reads the headers only; any stretch of a channel is then read on demand, and nothing
// outside the channel or beyond a file that shrank meanwhile.
TEST(CaptureFileReader, ReadsStretchesOnDemandAndNothingBeyond) {
  QTemporaryDir dir;
  const QString path = dir.filePath("c.dat");
  const Capture cap = SampleCapture(1000);
  ASSERT_TRUE(WriteCaptureFile(path, cap).ok);
  CaptureFileReader reader;
  ASSERT_EQ(reader.Open(path), CaptureError::kNone) << reader.reason().toStdString();
  EXPECT_EQ(reader.count(), 1000u);
  EXPECT_EQ(TitleFromSlot(reader.headers()[1].title), "TenCharsXY");
  EXPECT_EQ(reader.headers()[2].enabled, 7);
  std::int16_t out[10];
  // The last ten samples, 990 to 999. Starting at 995 would need samples up to 1004, and channel
  // indices end at 3, so the two calls after it are refused.
  ASSERT_TRUE(reader.ReadSamples(2, 990, out, 10));
  EXPECT_TRUE(std::equal(out, out + 10, cap.samples[2].begin() + 990));
  EXPECT_FALSE(reader.ReadSamples(2, 995, out, 10));
  EXPECT_FALSE(reader.ReadSamples(4, 0, out, 1));

  // Cuts the file to 8032 bytes under the open reader. Channel 4's samples start at 6132, so its
  // sample 990 would be at 8112, past the new end, although the headers read earlier still promise
  // it.
  ASSERT_TRUE(QFile::resize(path, 132 + 8 * 1000 - 100));
  EXPECT_FALSE(reader.ReadSamples(3, 990, out, 10));
  EXPECT_FALSE(reader.reason().isEmpty());

  // Counts that disagree can be seen from the headers alone, so Open itself refuses the file. The
  // same reader is reused after each failure.
  WriteBytes(path, HandMadeCapture({3, 3, 2, 3}, {3, 3, 3, 3}));
  EXPECT_EQ(reader.Open(path), CaptureError::kInvalid);
  EXPECT_EQ(reader.Open(dir.filePath("none.dat")), CaptureError::kCannotOpen);
}

// Samples fed in pieces straight from their store: short channels are padded with zeros, long
// ones cut; the file is in place when the call returns and keeps the permissions of the file it
// replaced, while its flush to the disk finishes in the background.
TEST(FileWrite, FedSamplesWithDeferredFlush) {
  QTemporaryDir dir;
  const QString path = dir.filePath("fed.dat");
  WriteBytes(path, {'o', 'l', 'd'});
  // Set explicitly, since the mode of a newly created file depends on the umask.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  const std::int16_t a[] = {1, 2}, b[] = {3}, longer[] = {9, 8, 7, 6, 5, 4, 3};
  // Channel 1 arrives in two pieces, and the && stops feeding once put returns false. Channel 2
  // offers 7 samples where 5 fit, and the others offer none.
  const SampleFeed feed = [&](int ch, const SamplePut& put) {
    if (ch == 0) return put(a, 2) && put(b, 1);
    if (ch == 1) return put(longer, 7);
    return true;  // nothing: all zeros
  };
  std::array<ChannelHeader, 4> headers{};
  headers[3].address = 0x20000004;
  {
    BackgroundSync sync;
    ASSERT_TRUE(WriteCaptureFile(path, headers, 5, feed, &sync).ok);
    // Read back before WaitIdle, so the content must be complete under its final name even if the
    // flush is still pending.
    const CaptureReadResult r = ReadCaptureFile(path);
    ASSERT_EQ(r.error, CaptureError::kNone);
    EXPECT_EQ(r.capture.samples[0], (std::vector<std::int16_t>{1, 2, 3, 0, 0}));
    EXPECT_EQ(r.capture.samples[1], (std::vector<std::int16_t>{9, 8, 7, 6, 5}));
    EXPECT_EQ(r.capture.samples[2], std::vector<std::int16_t>(5, 0));
    EXPECT_EQ(r.capture.headers[3].address, 0x20000004u);
    ASSERT_TRUE(WriteAnalysisExport(dir.filePath("fed.mdt"), 5, feed, &sync).ok);
    sync.WaitIdle();
  }
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const Bytes mdt = FileBytes(dir.filePath("fed.mdt"));
  ASSERT_EQ(mdt.size(), 4u + 8 * 5);
  EXPECT_EQ(mdt[0], 5);
  EXPECT_EQ(mdt[4 + 10], 9);  // channel 2's block starts after channel 1's five samples
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"fed.dat", "fed.mdt"}));
}

// A file whose flush fails is reported (on the flushing thread) with its path and the reason.
TEST(BackgroundSync, ReportsAFileThatCannotBeFlushed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // a pipe cannot be synced
  // The mutex and the list are declared before the BackgroundSync so that they outlive it, as its
  // callback uses both from another thread.
  std::mutex m;
  QStringList failures;
  {
    BackgroundSync sync([&](const QString& path, const QString& reason) {
      std::lock_guard lock(m);
      failures << path + ": " + reason;
    });
    sync.Submit(fds[1], -1, QStringLiteral("/x/pipe.dat"));
    // The flush runs on another thread, so without this wait the list could still be empty when it
    // is checked.
    sync.WaitIdle();
    // Declared after sync, so it is released before sync is destroyed, and a callback still
    // running then could take the mutex.
    std::lock_guard lock(m);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("/x/pipe.dat: ")) << failures[0].toStdString();
    // The path and ": " take 13 characters, so anything longer means that a reason was given.
    EXPECT_GT(failures[0].size(), 13);
  }
  ::close(fds[0]);
}

TEST(KeepExistingAs, RenamesWithinTheFolder) {
  struct Case {
    const char* existing;   // created before the call (empty: none)
    const char* alsoThere;  // another file already present (empty: none)
    const char* path;
    const char* ext;
    QStringList after;
  };
  // Only the last suffix is replaced (a.b.txt becomes a.b.dat), a name without one gets it added,
  // and a file that already has the wanted suffix stays. A missing file is no error and creates
  // nothing.
  const Case cases[] = {
      {"old.txt", "", "old.txt", "dat", {"old.dat"}},
      {"results.bin", "", "results.bin", "mdt", {"results.mdt"}},
      {"run.dat", "", "run.dat", "dat", {"run.dat"}},
      {"noext", "", "noext", "dat", {"noext.dat"}},
      {"a.b.txt", "", "a.b.txt", "dat", {"a.b.dat"}},
      {"old.txt", "old.dat", "old.txt", "dat", {"old.dat", "old.txt"}},  // target taken: left alone
      {"", "", "missing.txt", "dat", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QTemporaryDir dir;
    if (*c.existing) WriteBytes(dir.filePath(c.existing), {'x'});
    if (*c.alsoThere) WriteBytes(dir.filePath(c.alsoThere), {'y'});
    KeepExistingAs(dir.filePath(c.path), c.ext);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), c.after);
    // With a single file left, its content must be the original 'x', which shows a rename and not
    // a new empty file. The case with the taken name leaves two files and is checked by names
    // only.
    if (*c.existing && c.after.size() == 1) {
      EXPECT_EQ(FileBytes(dir.filePath(c.after[0])), Bytes{'x'});
    }
  }
}

}  // namespace
