// The headless recorder as a script runs it: the real program against the simulated MPU.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "files/CaptureFile.h"
#include "files/Recording.h"
#include "recorder/Recorder.h"
#include "symbols/SymbolIndex.h"
#include "support/PseudoTerminal.h"
#include "support/Simulator.h"

namespace {

// Addresses are bare hex without a 0x prefix, the form --addr takes; the files written from them
// report the same values as 0x2000000C and 0x20000014.
constexpr const char* kCounter = "2000000C";
constexpr const char* kConst1234 = "20000014";

// A code of -1 means the program crashed, never started or overran the time limit, so a check
// against a real exit code fails for those runs too.
struct Outcome {
  int code = -1;
  QString out, err;
};

// Runs the program to its end and blocks meanwhile, so a test that must act during a run starts
// its own QProcess. Each env entry is NAME=value, laid over the inherited environment and split at
// the first '=', so "A=b=c" sets A to "b=c".
Outcome Record(const QStringList& args, const QStringList& env = {}) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
  p.setProcessEnvironment(e);
  p.start(QStringLiteral(TRELVIK_RECORD_PATH), args);
  // False both when the program could not start and when 60 s were not enough. The default Outcome
  // then has no text, and the QProcess destructor kills a child that is still running.
  if (!p.waitForFinished(60000)) return {};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

// Bad arguments: one line on stderr naming the problem, exit 2, and no port touched (the port
// named here would hang a run: nothing is linked to it).
TEST(Recorder, BadArgumentsAreRefusedBeforeAnythingOpens) {
  // A valid command line on which each case changes one thing, so that the error reported can come
  // from that change alone.
  const QStringList good = {"--port", "/dev/null-nothing", "--addr", "2000000C", "--frames", "10", "--out", "x.dat"};
  // Overwrites the value after an option that is already there, or appends the pair. "--out" is
  // replaced in place, while "--duration" is added beside the existing "--frames", which is what
  // makes the last case a conflict.
  auto with = [&good](const QString& option, const QString& value) {
    QStringList a = good;
    const qsizetype i = a.indexOf(option);
    if (i >= 0) a[i + 1] = value;
    else a << option << value;
    return a;
  };
  // Drops the option and its value. The option must be in `good`, as the index is used unchecked.
  auto without = [&good](const QString& option) {
    QStringList a = good;
    const qsizetype i = a.indexOf(option);
    a.remove(i, 2);
    return a;
  };
  // `says` is a fragment of the expected message, so the wording around it can change without
  // touching the table.
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {with("--baud", "0"), "baud rate '0'"},
      {with("--baud", "fast"), "baud rate 'fast'"},
      {with("--duration", "soon"), "duration 'soon'"},
      {with("--addr", "2000000G"), "address '2000000G'"},
      {with("--addr", "1,2,3,4,5"), "at most four addresses"},
      {with("--parity", "mark"), "parity must be"},
      {with("--out", "x.txt"), "must end in .dat, .mdt, .csv or .tvr"},
      {with("--port", "ttyUSB0"), "neither COMn nor a device path"},
      {with("--frames", "2000000"), "at most 1500000 frames"},
      {with("--colour", "red"), "unknown option '--colour'"},
      {without("--out"), "--out is missing"},
      {with("--duration", "5"), "give one of --duration and --frames"},
  };
  // The parser is called in this process, which keeps the table quick; a single case then goes
  // through the real program to show that the message and the exit code get out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const RecorderArgs parsed = ParseRecorderArgs(c.args);
    EXPECT_TRUE(parsed.error.contains(QLatin1String(c.says))) << parsed.error.toStdString();
  }
  const Outcome r = Record(with("--baud", "0"));
  EXPECT_EQ(r.code, kRecordUsage);
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.startsWith("trelvik-record: baud rate '0'")) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());

  const Outcome v = Record({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, QStringLiteral("trelvik-record %1\n").arg(TRELVIK_VERSION));
}

// Each format is decoded into the same two vectors, so one check at the end of the loop covers all
// four. The simulator serves all four runs, so the checks look at the steps between counter values
// and not at the value a run begins with.
TEST(Recorder, RecordsFramesIntoEachFormat) {
  Simulator sim({"--period-us", "500"});
  ASSERT_TRUE(sim.ok());
  QTemporaryDir dir;
  for (const char* name : {"run.dat", "run.mdt", "run.csv", "run.tvr"}) {
    SCOPED_TRACE(name);
    const QString out = dir.filePath(name);
    const Outcome r = Record({"--port", sim.slavePath(), "--baud", "115200", "--addr", QStringLiteral("%1,%2").arg(kCounter, kConst1234),
                          "--frames", "2000", "--period-us", "500", "--out", out});
    ASSERT_EQ(r.code, kRecordDone) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("2000 frames in ")) << r.out.toStdString();
    EXPECT_EQ(r.out.count('\n'), 1);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    std::vector<std::int16_t> counter, constant;
    if (QString(name).endsWith(".dat")) {
      const CaptureReadResult cap = ParseCaptureBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
      ASSERT_EQ(cap.error, CaptureError::kNone);
      EXPECT_EQ(cap.capture.headers[0].address, 0x2000000Cu);
      // Two addresses were asked for, so the third channel must be marked as off.
      EXPECT_EQ(cap.capture.headers[2].enabled, 0);
      counter = cap.capture.samples[0];
      constant = cap.capture.samples[1];
    } else if (QString(name).endsWith(".tvr")) {
      RecordingReader rec;
      ASSERT_EQ(rec.Open(out), RecordingError::kNone) << rec.scan().reason.toStdString();
      EXPECT_TRUE(rec.scan().closedCleanly);
      EXPECT_EQ(rec.header().channels[1].address, 0x20000014u);
      EXPECT_EQ(rec.header().periodSeconds, 500e-6);
      std::vector<RecordedFrame> frames(std::size_t(rec.FrameCount()));
      ASSERT_TRUE(rec.ReadFrames(0, frames.size(), frames.data()));
      for (const RecordedFrame& f : frames) {
        counter.push_back(f[0]);
        constant.push_back(f[1]);
      }
    } else if (QString(name).endsWith(".mdt")) {
      // Four bytes, then four 16-bit words for each frame: 4 + 8 * 2000 = 16004, although just two
      // channels were requested. The words are stored channel by channel, so the second channel
      // starts 2000 words after the first.
      ASSERT_EQ(bytes.size(), 4 + 8 * 2000);
      const auto* s = reinterpret_cast<const std::int16_t*>(bytes.constData() + 4);
      counter.assign(s, s + 2000);
      constant.assign(s + 2000, s + 4000);
    } else {
      const QList<QByteArray> lines = bytes.split('\n');
      ASSERT_EQ(lines.size(), 2002);  // header, 2000 rows, the empty piece after the last break
      EXPECT_EQ(lines[0], "index,time_s,CH1 (0x2000000C),CH2 (0x20000014)");
      for (int i = 1; i <= 2000; ++i) {
        const QList<QByteArray> f = lines[i].split(',');
        ASSERT_EQ(f.size(), 4) << i;
        EXPECT_EQ(f[0].toInt(), i - 1);
        // The time column is the row's index times --period-us: row index 3 reads 0.0015 s.
        EXPECT_DOUBLE_EQ(f[1].toDouble(), (i - 1) * 500e-6);
        counter.push_back(std::int16_t(f[2].toInt()));
        constant.push_back(std::int16_t(f[3].toInt()));
      }
    }
    ASSERT_EQ(counter.size(), 2000u);
    // Zeros may lead in (sent for address 0 before the request took); then no frame is missing.
    std::size_t i = 0;
    while (i < constant.size() && constant[i] != 0x1234) ++i;
    // At 500 us a frame, 100 frames are 50 ms, the longest lead-in of zeros accepted. The check
    // also fails when the constant never shows up, as i then equals the size.
    ASSERT_LT(i, 100u);
    for (std::size_t k = i + 1; k < counter.size(); ++k) {
      ASSERT_EQ(constant[k], 0x1234) << k;
      // The cast to 16 bits keeps the step at 1 across the wrap: from 32767 to -32768 the
      // difference is -65535, which is 1 as an unsigned word.
      ASSERT_EQ(std::uint16_t(counter[k] - counter[k - 1]), 1) << "frame lost at " << k;
    }
  }
}

// With the firmware's ELF, variables by name: the demo image's `magic` and `counter` are where
// the simulator serves them; an unknown name or one that cannot be plotted is refused.
TEST(Recorder, VariablesByNameFromTheElf) {
  if (!symbols::CanReadElf()) GTEST_SKIP() << "built without the ELF reader (TRELVIK_SYMBOLS off)";
  const QString elf = QStringLiteral(TRELVIK_DEMO_ELF);
  if (!QFile::exists(elf)) GTEST_SKIP() << "no demo firmware image (arm-none-eabi-gcc missing)";
  // Names are looked up while the arguments are parsed, so these two checks need no device, and
  // COM1 just has to have the form of a port name.
  const RecorderArgs bad = ParseRecorderArgs({"--port", "COM1", "--elf", elf, "--addr", "no_such_thing", "--frames", "5", "--out", "x.dat"});
  EXPECT_TRUE(bad.error.contains("no variable 'no_such_thing'")) << bad.error.toStdString();
  const RecorderArgs good = ParseRecorderArgs({"--port", "COM1", "--elf", elf, "--addr", "magic,counter", "--frames", "5", "--out", "x.dat"});
  ASSERT_TRUE(good.error.isEmpty()) << good.error.toStdString();
  // The addresses keep the order of the names in --addr, not their order in memory; that order
  // decides which channel each variable gets.
  EXPECT_EQ(good.options.addresses[0], 0x20000014u);
  EXPECT_EQ(good.options.addresses[1], 0x2000000Cu);

  Simulator sim({"--period-us", "500"});
  ASSERT_TRUE(sim.ok());
  QTemporaryDir dir;
  const Outcome r = Record({"--port", sim.slavePath(), "--elf", elf, "--addr", "magic", "--frames", "300", "--out", dir.filePath("m.csv")});
  ASSERT_EQ(r.code, kRecordDone) << r.err.toStdString();
  QFile f(dir.filePath("m.csv"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Looking at the last row alone keeps the check clear of zeros that may lead in before the
  // device has taken the request.
  EXPECT_TRUE(f.readAll().trimmed().endsWith(",4660"));  // 0x1234
}

// Variables by name wider and narrower than a word: each CSV row holds the simulator's values
// of one frame, the frame told by the 32-bit counter (65000 + k), which runs on across its
// 16-bit wrap; a float composed from two channels, bytes and bit-fields from their words.
TEST(Recorder, WideAndNarrowVariablesByName) {
  if (!symbols::CanReadElf()) GTEST_SKIP() << "built without the ELF reader (TRELVIK_SYMBOLS off)";
  const QString elf = QStringLiteral(TRELVIK_DEMO_ELF);
  if (!QFile::exists(elf)) GTEST_SKIP() << "no demo firmware image (arm-none-eabi-gcc missing)";
  // Has no --out on purpose: each use below adds its own, since the file's format is part of what
  // is checked.
  const QStringList byName = {"--port", "COM1", "--elf", elf, "--var", "volts", "--frames", "5"};
  EXPECT_TRUE(ParseRecorderArgs(byName + QStringList{"--out", "x.dat"}).error.contains(".csv"));
  EXPECT_TRUE(ParseRecorderArgs(byName + QStringList{"--out", "x.csv", "--addr", kCounter}).error.contains("not both"));
  // volts and ticks are 32 bits wide and take two of the four channels each, so nothing is left
  // for a third variable.
  const RecorderArgs full = ParseRecorderArgs(byName + QStringList{"--var", "ticks", "--var", "level", "--out", "x.csv"});
  EXPECT_TRUE(full.error.contains("no room for 'level'")) << full.error.toStdString();

  Simulator sim({"--period-us", "500"});
  ASSERT_TRUE(sim.ok());
  QTemporaryDir dir;
  // Read rows: the columns after the index, as numbers (NaN for an empty field).
  auto rows = [&](const QString& name, const QStringList& vars, QString& head) {
    QStringList args = {"--port", sim.slavePath(), "--elf", elf, "--frames", "1500", "--out", dir.filePath(name)};
    for (const QString& v : vars) args << "--var" << v;
    const Outcome r = Record(args);
    EXPECT_EQ(r.code, kRecordDone) << r.err.toStdString();
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    // Trimming removes the final line break, which would otherwise give an empty last row.
    QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    head = QString::fromUtf8(lines.takeFirst());
    std::vector<std::vector<double>> out;
    for (const QByteArray& line : lines) {
      std::vector<double> row;
      // mid(1) drops the index, so column 0 of a row is the first variable asked for.
      for (const QByteArray& field : line.split(',').mid(1)) row.push_back(field.isEmpty() ? NAN : field.toDouble());
      out.push_back(row);
    }
    return out;
  };
  QString head;
  const auto wide = rows("wide.csv", {"volts", "ticks"}, head);
  EXPECT_EQ(head, QStringLiteral("index,volts,ticks"));
  ASSERT_EQ(wide.size(), 1500u);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    SCOPED_TRACE(i);
    // The frame number comes from the row itself, so the test need not know at which frame the
    // recording began. With ticks at 65050, k is 50 and volts must be 2.5 * sin(pi / 2) = 2.5.
    const auto k = std::uint64_t(wide[i][1]) - 65000;
    // Compared as floats, because the variable is a 32-bit float: the text in the CSV has to give
    // back exactly that float, not the double it was rounded from.
    EXPECT_EQ(float(wide[i][0]), float(2.5 * std::sin(2.0 * M_PI * double(k % 200) / 200.0)));
    if (i > 0) {
      EXPECT_GT(wide[i][1], wide[i - 1][1]);  // no jump back by 65536
    }
  }
  // The low half wraps at k = 536, since 65000 + 536 = 65536. The first row must lie before that
  // frame and the last one after it, or the check for a jump in the loop above would prove
  // nothing.
  EXPECT_LT(wide.front()[1], 65536.0);  // the run crosses the low half's wrap
  EXPECT_GT(wide.back()[1], 65536.0);

  // ticks takes two channels, so the four narrow variables have to come out of the remaining two:
  // some of them share a word and are cut from it separately.
  const auto narrow = rows("narrow.csv", {"ticks", "level", "mode", "status.gear", "status.alarm"}, head);
  EXPECT_EQ(head, QStringLiteral("index,ticks,level,mode,status.gear,status.alarm"));
  ASSERT_EQ(narrow.size(), 1500u);
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    SCOPED_TRACE(i);
    const auto k = std::uint64_t(narrow[i][0]) - 65000;
    // For k = 200 the byte is 0xC8, which must read as -56. A byte taken from the wrong half of
    // the word, or not sign-extended, fails here.
    EXPECT_EQ(narrow[i][1], double(std::int8_t(k & 0xFF)));  // the odd byte, sign-extended
    EXPECT_EQ(narrow[i][2], double((k / 100) % 3));
    // A three-bit field that steps every 50 frames: 7 at k = 350 and back to 0 at k = 400.
    EXPECT_EQ(narrow[i][3], double((k / 50) % 8));
    EXPECT_EQ(narrow[i][4], double((k / 100) % 2));  // the word's top bit
  }

  // A recording by name keeps the words and how each variable is made of them.
  const QString tvr = dir.filePath("named.tvr");
  const Outcome r = Record({"--port", sim.slavePath(), "--elf", elf, "--frames", "300", "--out", tvr, "--var", "volts",
                            "--var", "mode"});
  ASSERT_EQ(r.code, kRecordDone) << r.err.toStdString();
  RecordingReader rec;
  ASSERT_EQ(rec.Open(tvr), RecordingError::kNone) << rec.scan().reason.toStdString();
  ASSERT_EQ(rec.header().computed.size(), 2u);
  const RecordedComputed& volts = rec.header().computed[0];
  EXPECT_EQ(volts.name, "volts");
  EXPECT_EQ(volts.kind, RecordedComputed::Kind::kFloat32);
  // The first of two consecutive channels: volts fills 0 and 1, which is why mode is found in
  // channel 2.
  EXPECT_EQ(volts.channel, 0);
  EXPECT_FALSE(volts.highFirst);  // a little-endian core: the low half first
  const RecordedComputed& mode = rec.header().computed[1];
  EXPECT_EQ(mode.kind, RecordedComputed::Kind::kBits);
  EXPECT_EQ(mode.channel, 2);
  EXPECT_EQ(mode.width, 8);
  const std::vector<std::pair<std::int64_t, QString>> names = {{0, "MODE_IDLE"}, {1, "MODE_RUN"}, {2, "MODE_FAULT"}};
  // The enumerator names come from the ELF and are stored in the recording, so a reader can label
  // the values without having the ELF.
  EXPECT_EQ(mode.enumerators, names);
  ASSERT_EQ(rec.FrameCount(), 300u);
  std::vector<RecordedFrame> f(300);
  ASSERT_TRUE(rec.ReadFrames(0, f.size(), f.data()));
  for (const RecordedFrame& w : f) {
    // Puts the float together by hand, low half from the first channel. Each half goes through
    // uint16_t first, since a negative word would otherwise be sign-extended and set the upper 16
    // bits as well. 2.5 is 0x40200000, so it arrives as the words 0x0000 and 0x4020.
    const std::uint32_t bits = std::uint16_t(w[0]) | std::uint32_t(std::uint16_t(w[1])) << 16;
    float v;
    std::memcpy(&v, &bits, 4);
    // 2.5 is the sine's amplitude. Zero words from the lead-in pass as 0.0, while a NaN made of
    // wrongly joined halves fails the comparison.
    EXPECT_LE(std::abs(v), 2.5f);
  }
}

// A build without the ELF reader refuses --elf at once, in one line, as a bad argument; nothing
// is opened.
TEST(Recorder, ElfRefusedWithoutTheElfReader) {
  // The help offers --elf exactly where it works.
  EXPECT_EQ(RecorderUsage().contains("--elf"), symbols::CanReadElf());
  // The check of the help text above comes before this skip, so it runs in both kinds of build.
  if (symbols::CanReadElf()) GTEST_SKIP() << "built with the ELF reader";
  const Outcome r = Record({"--port", "COM1", "--elf", "firmware.elf", "--addr", "magic", "--frames", "5", "--out", "x.dat"});
  EXPECT_EQ(r.code, kRecordUsage);
  EXPECT_EQ(r.err.trimmed().count(QLatin1Char('\n')), 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("this build reads no ELF files")) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
}

// What a CI script acts on: each failure has its own exit code and one line saying why.
TEST(Recorder, FailuresHaveTheirOwnExitCodes) {
  QTemporaryDir dir;
  // Appended to each command below. 500 frames take 0.25 s at 500 us each, and --silence 0.5
  // bounds the wait on a line that sends nothing.
  const QStringList base = {"--addr", kCounter, "--frames", "500", "--silence", "0.5"};
  {
    const Outcome r = Record(QStringList{"--port", dir.filePath("no-such-device"), "--out", dir.filePath("a.dat")} + base);
    EXPECT_EQ(r.code, kRecordPortError);
    EXPECT_TRUE(r.err.contains("Open COM")) << r.err.toStdString();
  }
  {
    // The port itself opens, so this failure must be told apart from the port error above. With no
    // frame received there is nothing to write, and no file may appear.
    PseudoTerminal silent;  // a line on which nothing ever arrives
    ASSERT_TRUE(silent.ok());
    const Outcome r = Record(QStringList{"--port", silent.slavePath(), "--out", dir.filePath("b.dat")} + base);
    EXPECT_EQ(r.code, kRecordNoFrames);
    EXPECT_TRUE(r.err.contains("no frames from the device")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("b.dat")));
  }
  {
    // The fixed seed repeats the same corruption in each run, and a limit of 0 makes a single
    // rejected frame enough for the exit code.
    Simulator noisy({"--period-us", "500", "--corrupt", "0.01", "--seed", "3"});
    ASSERT_TRUE(noisy.ok());
    const Outcome r = Record(QStringList{"--port", noisy.slavePath(), "--out", dir.filePath("c.dat"), "--max-crc-errors", "0"} + base);
    EXPECT_EQ(r.code, kRecordCrcErrors) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("rejected by their CRC")) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("c.dat")));  // written all the same
  }
  {
    Simulator sim({"--period-us", "500"});
    ASSERT_TRUE(sim.ok());
    // A disk that takes only 1000 bytes more: the capture (4 + 8 n bytes) does not fit.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Child processes inherit the limit, so it is set here and takes effect in the recorder. Only
    // the soft limit is lowered; with the hard one untouched, an unprivileged process may raise it
    // again.
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 500 frames need 4 + 8 * 500 = 4004 bytes. A write beyond the limit also raises SIGXFSZ,
    // whose default action ends the process, so getting the write error's exit code shows that the
    // recorder outlives the signal.
    const Outcome r = Record(QStringList{"--port", sim.slavePath(), "--out", dir.filePath("d.mdt")} + base);
    // Restored before any check that could leave the test, because the limit holds for this
    // process too and would affect the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r.code, kRecordWriteError) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("cannot write")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("d.mdt")));
  }
}

// A run must end, and end with its file: a device that falls silent mid-run ends it (exit 4,
// what arrived written) whether the run counts frames or seconds; a signal ends it with the
// file complete; a failed recording leaves nothing that would make the retry fail.
TEST(Recorder, EndsOnSilenceAndSignalsWithTheFileWritten) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QStringList length;
    const char* out;
  };
  // At 2,000 frames/s a million frames take 500 s, and the others ask for 30 s. The device goes
  // mute after 1.2 s, so silence is what ends these runs.
  const Case silent[] = {
      {"frames", {"--frames", "1000000"}, "f.csv"},
      {"duration", {"--duration", "30"}, "d.csv"},
      {"recording", {"--duration", "30"}, "r.tvr"},
  };
  for (const Case& c : silent) {
    SCOPED_TRACE(c.name);
    Simulator sim({"--period-us", "500", "--mute-after-ms", "1200"});
    ASSERT_TRUE(sim.ok());
    const Outcome r = Record(QStringList{"--port", sim.slavePath(), "--addr", kCounter, "--silence", "0.5", "--out",
                                         dir.filePath(c.out)} + c.length);
    EXPECT_EQ(r.code, kRecordNoFrames) << r.err.toStdString();
    // The exit code is the same as for a device that never sent anything; the text tells the two
    // apart.
    EXPECT_TRUE(r.err.contains("for 0.5 s after")) << r.err.toStdString();
    QFile f(dir.filePath(c.out));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "what arrived was not written";
    EXPECT_GT(f.size(), 1000);
  }

  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Simulator sim({"--period-us", "500"});
    ASSERT_TRUE(sim.ok());
    const QString out = dir.filePath(QStringLiteral("s%1.csv").arg(signal));
    // Started directly and not through Record(), which would not return until the run was over,
    // leaving no moment to send the signal.
    QProcess p;
    p.start(QStringLiteral(TRELVIK_RECORD_PATH),
            {"--port", sim.slavePath(), "--addr", kCounter, "--duration", "60", "--out", out});
    ASSERT_TRUE(p.waitForStarted(10000));
    QThread::msleep(1500);
    ::kill(pid_t(p.processId()), signal);
    ASSERT_TRUE(p.waitForFinished(20000));
    // A normal exit shows that the program handled the signal and left by itself. The code follows
    // the shell's convention: 130 for SIGINT, 143 for SIGTERM.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + signal) << p.readAllStandardError().toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_GT(lines.size(), 100);  // about 3000 rows: 1.5 s at 2,000 frames/s
  }

  // A recording that could not start leaves no file: the same command runs again.
  const QString tvr = dir.filePath("none.tvr");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Outcome r = Record({"--port", dir.filePath("no-such-device"), "--addr", kCounter, "--frames", "10", "--out", tvr});
    // Both attempts must fail for the same reason; a file left behind by the first could make the
    // second fail for another.
    EXPECT_EQ(r.code, kRecordPortError) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Open COM")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(tvr));
  }
}

// Triggered captures against the simulator's logged glitches: each capture holds exactly N frames
// with the glitch (or, falling, the sample after it) at floor(N * pre / 100), K captures take K
// glitches in a row, and the printed run indices are as far apart as the logged frames.
TEST(Recorder, TriggerCapturesTheLoggedGlitchAtItsIndex) {
  // Recorded as channel 2, the one the triggers watch. The counter in channel 1 identifies the
  // frame, which ties a capture to the simulator's log.
  constexpr const char* kNoise = "20000010";
  // `pre` is the percentage of frames before the trigger. `after` is 0 where the edge up to the
  // glitch fires, and 1 for falling, where the trigger sample is the first one back below the
  // level.
  struct Case {
    const char* what;
    QStringList trigger;
    const char* out;
    int n, pre, captures;
    int after;  // the trigger sample's frame less the glitch's
  };
  // With a scale of 0.001 the level 10 stands for the raw word 10000, as in the other cases. The
  // last case passes no --pre, so its 10 is the default being tested.
  const Case cases[] = {
      {"raw words, rising, 3 captures", {"--trigger", "2:rising:10000", "--pre", "25"}, "cap.dat", 1000, 25, 3, 0},
      {"volts, falling", {"--trigger", "2:falling:10", "--scale", "0.001:0", "--pre", "50", "--hysteresis", "0.5"},
       "cap.csv", 401, 50, 1, 1},
      {"recording, either edge, the default pre-trigger", {"--trigger", "2:either:10000"}, "cap.tvr", 300, 10, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString log = dir.filePath("glitches.txt");
    // Gaps of 750 .. 2250 frames: no second glitch falls inside a capture.
    // 2,000 frames/s, as the other runs here: a loaded machine keeps up, and no frame is lost.
    Simulator sim({"--period-us", "500", "--glitch-every", "1500", "--glitch-addr", kNoise, "--glitch-log", log});
    ASSERT_TRUE(sim.ok());
    const Outcome r = Record(QStringList{"--port", sim.slavePath(), "--addr", QStringLiteral("%1,%2").arg(kCounter, kNoise),
                                         "--frames", QString::number(c.n), "--captures", QString::number(c.captures),
                                         "--timeout", "10", "--period-us", "500", "--out", dir.filePath(c.out)} + c.trigger);
    ASSERT_EQ(r.code, kRecordDone) << r.err.toStdString();
    // Stopped before its log is read, so that the log is no longer growing.
    sim.Stop();
    std::vector<std::pair<std::uint64_t, std::int16_t>> logged;  // frame, counter
    {
      QFile f(log);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) logged.push_back({line.split(' ')[0].toULongLong(), std::int16_t(line.split(' ')[1].toInt())});
    }
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), c.captures) << r.out.toStdString();
    // Integer division gives the floor: 1000 * 25 / 100 = 250, 401 * 50 / 100 = 200 and 300 * 10 /
    // 100 = 30.
    const std::size_t at = std::size_t(c.n) * std::size_t(c.pre) / 100;
    std::vector<std::uint64_t> runIndex;
    std::vector<std::size_t> glitch;  // which logged glitch each capture holds
    for (int i = 1; i <= c.captures; ++i) {
      // A single capture keeps the given name; several get their number before the extension, as
      // in cap-1.dat. The replacement is done on the bare name, since it changes each dot and the
      // directory's path may hold some.
      const QString path = c.captures == 1 ? dir.filePath(c.out)
                                           : dir.filePath(QString(c.out).replace('.', QStringLiteral("-%1.").arg(i)));
      std::vector<std::int16_t> counter, noise;
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
      const QByteArray bytes = f.readAll();
      if (path.endsWith(".dat")) {
        const CaptureReadResult cap =
            ParseCaptureBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        ASSERT_EQ(cap.error, CaptureError::kNone);
        counter = cap.capture.samples[0];
        noise = cap.capture.samples[1];
      } else if (path.endsWith(".tvr")) {
        RecordingReader rec;
        ASSERT_EQ(rec.Open(path), RecordingError::kNone);
        std::vector<RecordedFrame> frames(std::size_t(rec.FrameCount()));
        ASSERT_TRUE(rec.ReadFrames(0, frames.size(), frames.data()));
        for (const RecordedFrame& fr : frames) {
          counter.push_back(fr[0]);
          noise.push_back(fr[1]);
        }
      } else {
        const QList<QByteArray> rows = bytes.split('\n');
        for (qsizetype k = 1; k < rows.size(); ++k) {
          if (rows[k].isEmpty()) continue;
          const QList<QByteArray> cells = rows[k].split(',');
          // --period-us was given, so index and time come first and the channels start at the
          // third cell.
          counter.push_back(std::int16_t(cells[2].toInt()));
          noise.push_back(std::int16_t(cells[3].toInt()));
        }
      }
      ASSERT_EQ(counter.size(), std::size_t(c.n));
      for (std::size_t k = 1; k < counter.size(); ++k) ASSERT_EQ(std::int16_t(counter[k] - counter[k - 1]), 1) << k;
      // The glitch, alone in the capture, at the trigger sample less `after`.
      const std::int16_t glitchCounter = std::int16_t(counter[at] - c.after);
      // The 16-bit counter repeats after 65536 frames, about 33 s at this rate. A log has to stay
      // shorter than that for the match to be unique.
      const auto g = std::find_if(logged.begin(), logged.end(), [&](const auto& e) { return e.second == glitchCounter; });
      ASSERT_NE(g, logged.end()) << "no glitch logged at counter " << glitchCounter;
      // Checks presence and uniqueness at once: the noise reaches 10000 at index `at` less `after`
      // and nowhere else. In the falling case that is index 199, with the trigger at 200.
      for (std::size_t k = 0; k < noise.size(); ++k) EXPECT_EQ(noise[k] >= 10000, k + c.after == at) << k;
      glitch.push_back(std::size_t(g - logged.begin()));
      const QString line = lines[i - 1];
      EXPECT_TRUE(line.endsWith(path)) << line.toStdString();
      // The fourth word of the printed line is the trigger's index in the run.
      runIndex.push_back(line.section(' ', 3, 3).toULongLong());
    }
    for (std::size_t i = 1; i < runIndex.size(); ++i) {
      // The recorder and the simulator count from different starting points, so distances from the
      // first capture are compared, not the indices themselves.
      EXPECT_EQ(runIndex[i] - runIndex[0], logged[glitch[i]].first - logged[glitch[0]].first);
      // Captures may have to share frames. With 1000 frames and the trigger at 250, a capture ends
      // 749 frames after its glitch; a next glitch 750 frames later needs frames from 500 on,
      // which the previous capture also holds.
      EXPECT_EQ(glitch[i], glitch[i - 1] + 1) << "a glitch between captures was missed";
    }
  }
}

// No trigger within --timeout: exit 4 and nothing written; the trigger options are checked.
TEST(Recorder, TriggerTimesOutWithNothingWritten) {
  Simulator sim({"--period-us", "500"});
  ASSERT_TRUE(sim.ok());
  QTemporaryDir dir;
  const QString out = dir.filePath("never.dat");
  // The timeout spans about 1400 frames, in which the counter rises by about as much, so a level
  // at the very top of the word's range is not reached from a start well below it.
  const Outcome r = Record({"--port", sim.slavePath(), "--addr", kCounter, "--trigger", "1:rising:32767", "--frames",
                            "100", "--timeout", "0.7", "--out", out});
  EXPECT_EQ(r.code, kRecordNoFrames) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("no trigger within 0.7 s")) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_TRUE(r.out.isEmpty());

  const QStringList base = {"--port", "/dev/null-nothing", "--addr", kCounter, "--out", "x.dat"};
  // Without --scale a level is a raw 16-bit word, which rules out both 40000 and 0.5. `base`
  // carries no --frames, so each case gives its own length or, by leaving it out, tests for that.
  const struct {
    QStringList args;
    const char* says;
  } bad[] = {
      {{"--frames", "10", "--pre", "20"}, "--pre needs --trigger"},
      {{"--trigger", "5:rising:1", "--frames", "10"}, "CH 1-4"},
      {{"--trigger", "1:up:1", "--frames", "10"}, "rising, falling or either"},
      {{"--trigger", "1:rising:40000", "--frames", "10"}, "not a raw word"},
      {{"--trigger", "1:rising:0.5", "--frames", "10"}, "not a raw word"},
      {{"--trigger", "1:rising:1", "--duration", "3"}, "--trigger needs --frames"},
      {{"--trigger", "1:rising:1", "--frames", "10", "--pre", "101"}, "0-100"},
      {{"--trigger", "1:rising:1", "--frames", "10", "--hysteresis", "-1"}, "hysteresis '-1'"},
      {{"--trigger", "1:rising:1", "--frames", "10", "--captures", "0"}, "captures '0'"},
      {{"--trigger", "1:rising:1", "--frames", "10", "--scale", "0"}, "scale '0'"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const RecorderArgs parsed = ParseRecorderArgs(base + c.args);
    EXPECT_TRUE(parsed.error.contains(QLatin1String(c.says))) << parsed.error.toStdString();
  }
  // With a scale the level is in scaled units, so a fraction is accepted here although 0.5 was
  // refused above.
  const RecorderArgs scaled = ParseRecorderArgs(base + QStringList{"--trigger", "3:either:0.25", "--frames", "10", "--scale", "0.001:-2"});
  ASSERT_TRUE(scaled.error.isEmpty()) << scaled.error.toStdString();
  // Channels are numbered from 1 on the command line and from 0 in the options.
  EXPECT_EQ(scaled.options.trigger.channel, 2);
  EXPECT_EQ(scaled.options.trigger.level, 0.25);
  EXPECT_EQ(scaled.options.scaleOffset, -2);
}

}  // namespace
