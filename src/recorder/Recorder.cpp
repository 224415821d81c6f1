/*
 * Turns a command line into recorder options, then runs a recording or triggered captures from a
 * serial port and answers with an exit code. ParseRecorderArgs checks the options and resolves
 * addresses or variable names; RunRecorder takes its result and hands over to RunTriggered when a
 * trigger was given. Both start the session through StartRun, then wake every 5 ms to look at
 * counters while the session feeds frames to a consumer. Plain runs gather columns in memory, or
 * stream a .tvr through a tap, while triggered runs write each finished capture through
 * WriteColumns. The session is stopped and the port closed before the last frames are written out.
 */
#include "recorder/Recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "files/CaptureFile.h"
#include "files/CsvFile.h"
#include "files/Recording.h"
#include "files/RecordingWriter.h"
#include "recorder/TriggerCapture.h"
#include "scope/AcquisitionSession.h"
#include "serial/SerialPort.h"
#include "symbols/SymbolIndex.h"

namespace {

// What one capture file holds per channel.
constexpr std::size_t kCaptureCapacity = 1500000;

// Frames in memory, as the files want them: one vector per channel.
class FrameColumns : public FrameConsumer {
 public:
  // The capacity sets the mode: 0 keeps nothing and merely counts, as a streamed recording needs,
  // while std::size_t(-1) keeps frames without a practical limit.
  explicit FrameColumns(std::size_t capacity) : capacity_(capacity) {}
  void TakeFrames(std::uint64_t, const SampleFrame* frames, std::size_t n) override {
    std::lock_guard lock(mu_);
    // Counts the whole block even when part of it is not kept, because the run's loop judges
    // progress, silence and a full file by this number. With 1,499,990 frames kept of 1,500,000, a
    // block of 32 adds ten to the columns and 32 here.
    received_ += n;
    // The room is tested once per frame, not per channel, so the four columns stay equally long.
    for (std::size_t i = 0; i < n && columns_[0].size() < capacity_; ++i)
      for (int c = 0; c < 4; ++c) columns_[c].push_back(frames[i][c]);
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    // Column 0 stands for the others, since TakeFrames appends to the four together.
    return columns_[0].size();
  }
  // Frames received, kept or not.
  std::size_t received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Keeps the first n frames only.
  std::array<std::vector<std::int16_t>, 4> Take(std::size_t n) {
    // Moves the storage out, so this comes last: a caller that needs size() has to read it before.
    // A column shorter than n is left as it is, not padded.
    std::lock_guard lock(mu_);
    for (auto& c : columns_)
      if (c.size() > n) c.resize(n);
    return std::move(columns_);
  }

 private:
  // Guards the columns and the count, which the run's loop reads while frames are still being
  // delivered. It is mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::size_t received_ = 0;
  std::size_t capacity_;
  std::array<std::vector<std::int16_t>, 4> columns_;
};

// Hands a recording the first `limit` frames only.
class LimitedTap : public FrameConsumer {
 public:
  LimitedTap(FrameConsumer& inner, std::uint64_t limit) : inner_(inner), left_(limit) {}
  void TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) override {
    // The minimum is taken in 64 bits and narrowed afterwards, so the "no limit" value of all ones
    // survives where size_t is smaller. With a limit of 100 and 96 frames passed on, a block of 32
    // gives its first 4, and later blocks give none.
    const std::size_t take = std::size_t(std::min<std::uint64_t>(n, left_));
    // Only the tail of a block is cut off, so firstX still holds for what is passed on.
    if (take > 0) inner_.TakeFrames(firstX, frames, take);
    left_ -= take;
  }
  void OnGap(std::uint64_t nextX, std::uint32_t millis) override { inner_.OnGap(nextX, millis); }

 private:
  FrameConsumer& inner_;
  // Frames still to be passed on. It has no lock: after construction TakeFrames alone touches it.
  std::uint64_t left_;
};

// The kind decides how a run holds its frames: kCapture and kExport gather up to kCaptureCapacity
// in memory, kCsv gathers without that limit, and kRecording goes to disk as it comes in a plain
// run.
enum class OutKind { kCapture, kExport, kCsv, kRecording };

// Goes by the text after the last dot, in either case: "run.1.CSV" is a CSV. An unknown suffix
// returns false and leaves `kind` unset, so only callers whose path has already passed the parser
// may ignore the result.
bool KindOf(const QString& path, OutKind& kind) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("dat")) kind = OutKind::kCapture;
  else if (suffix == QLatin1String("mdt")) kind = OutKind::kExport;
  else if (suffix == QLatin1String("csv")) kind = OutKind::kCsv;
  else if (suffix == QLatin1String(kRecordingSuffix)) kind = OutKind::kRecording;
  else return false;
  return true;
}

// The finite check is needed because Qt also reads "inf" and "nan" as numbers, and a NaN would
// slip through range tests such as `<= 0`. `v` is overwritten even when the result is false.
bool ParseNumber(const QString& text, double& v) {
  bool ok = false;
  v = text.toDouble(&ok);
  return ok && std::isfinite(v);
}

// Base 10 is fixed, so "0x10", "1.5" and "1e6" are refused, as is a number beyond 64 bits. As with
// ParseNumber, `v` is written on failure too.
bool ParseInteger(const QString& text, std::int64_t& v) {
  bool ok = false;
  v = text.toLongLong(&ok, 10);
  return ok;
}

std::array<ChannelHeader, 4> HeadersFor(const RecorderOptions& o) {
  std::array<ChannelHeader, 4> headers{};
  for (int c = 0; c < 4; ++c) {
    SetTitleSlot(headers[c].title, QStringLiteral("CH%1").arg(c + 1));
    // A channel that is off gets address 0 whatever the options hold for it, so a file does not
    // show an address that was not recorded.
    headers[c].address = o.enabled[c] ? o.addresses[c] : 0;
    headers[c].enabled = o.enabled[c] ? 1 : 0;
  }
  return headers;
}

RecordingHeader RecordingHeaderFor(const RecorderOptions& o) {
  RecordingHeader h;
  // Wall-clock time of this call, since a steady clock has no calendar date. RunRecorder builds
  // the header before it opens the port, so the stamp lies a little before the first frame.
  h.startMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  h.periodSeconds = o.periodSeconds;
  h.channels = HeadersFor(o);
  // Variables by name: the recording keeps how each is composed, so that it opens composed.
  static_assert(int(RecordedComputed::Kind::kBits) == int(symbols::ComposeKind::kBits));
  for (const RecordedVariable& v : o.variables) {
    RecordedComputed c;
    // Converted by number, which works only while both enumerations number their kinds alike.
    // Whoever adds or reorders a kind in one has to do the same in the other; the assertion above
    // checks kBits.
    c.kind = RecordedComputed::Kind(v.how.kind);
    c.channel = std::uint8_t(v.channel);
    c.isSigned = v.how.isSigned;
    c.highFirst = v.how.highFirst;
    c.shift = v.how.shift;
    c.width = v.how.width;
    c.name = v.name;
    c.enumerators = v.enumerators;
    h.computed.push_back(std::move(c));
  }
  return h;
}

// The first n frames of columns into a .dat, .mdt or .csv file; into a .tvr as one piece.
FileWriteResult WriteColumns(const QString& path, OutKind kind, const RecorderOptions& o,
                             const std::array<std::vector<std::int16_t>, 4>& columns, std::size_t n) {
  const std::array<ChannelHeader, 4> headers = HeadersFor(o);
  // Hands a writer the first n samples of a channel in one piece. Each column must hold at least n
  // entries, and the columns have to outlive the feed, which refers to them.
  const SampleFeed feed = [&columns, n](int ch, const SamplePut& put) { return put(columns[ch].data(), n); };
  switch (kind) {
    case OutKind::kCapture: return WriteCaptureFile(path, headers, n, feed);
    case OutKind::kExport: return WriteAnalysisExport(path, n, feed);
    case OutKind::kCsv: {
      CsvOptions csv;
      csv.headers = headers;
      // Without named variables the CSV has a column for each enabled channel; with them this
      // choice is cleared below and the computed columns take its place.
      csv.columns = o.enabled;
      csv.periodSeconds = o.periodSeconds;
      if (!o.variables.empty()) {
        // By name: the variables' values alone, not the words they were made of.
        csv.columns = {};
        // Each column's function copies how the variable is composed and its channel, so it does
        // not depend on the loop variable, which is gone when the file is written.
        for (const RecordedVariable& v : o.variables)
          csv.computed.push_back({v.name,
                                  [how = v.how, ch = v.channel](const std::array<std::int16_t, 4>& w) {
                                    // A 32-bit value takes its channel and the next one: on
                                    // channel index 2 it reads words 2 and 3. The clamp is for a
                                    // one-word variable on index 3, where the next index would lie
                                    // outside the array; word 3 is then passed twice.
                                    return symbols::Compose(how, std::uint16_t(w[ch]),
                                                            std::uint16_t(w[std::min(ch + 1, 3)]));
                                  },
                                  v.how.kind == symbols::ComposeKind::kFloat32});
      }
      return WriteCsvFile(path, columns, 0, n, csv);
    }
    // Only RunTriggered gets here, since RunRecorder streams its recordings through the tap
    // instead.
    case OutKind::kRecording: {
      // Queued whole: the writer's queue holds the capture, so no frame is dropped.
      RecordingWriter w(std::max<std::size_t>(n, 1));
      QString why;
      // The reason comes from Open itself; nothing has been queued yet, so there is nothing to
      // close or flush.
      if (!w.Open(path, RecordingHeaderFor(o), &why)) return {false, why};
      // The columns are turned back into frames, because the writer takes the same four-channel
      // frames that the session delivers.
      std::vector<SampleFrame> frames(n);
      for (std::size_t k = 0; k < n; ++k)
        for (int c = 0; c < 4; ++c) frames[k][std::size_t(c)] = columns[std::size_t(c)][k];
      w.TakeFrames(0, frames.data(), n);
      // Success is known only after Close, so the result and the reason are read in this order.
      const bool ok = w.Close();
      return {ok, w.FailureReason()};
    }
  }
  return {false, QStringLiteral("unknown kind of file")};
}

// The port's failure to open, on one line.
QString OneLine(const OpenFailureTexts& t) {
  // Line breaks in the detail become "; ", so "a\nb" is printed as "a; b" and the message stays a
  // single line on stderr.
  return QString::fromStdString(t.text) + QStringLiteral(" ") +
         QString::fromStdString(t.detail).replace(QLatin1Char('\n'), QStringLiteral("; "));
}

// Why the run's request may not have taken effect; empty when it was paced as the device needs.
QString UnpacedRequest(const RequestOutcome& request) {
  // The empty string is the signal for success: StartRun treats any text from here as a failed
  // start.
  if (request.paced) return {};
  return QStringLiteral("the request was sent %1 times and a busy machine stretched its pauses each time "
                        "(%2 ms, the device waits %3 ms): the device may still send its previous addresses")
      .arg(request.attempts)
      .arg(request.longestPauseMs, 0, 'f', 1)
      .arg(request.silenceLimitMs, 0, 'f', 1);
}

// Says a line on stderr as the recorder's own.
void Say(std::FILE* err, const QString& line) { std::fprintf(err, "trelvik-record: %s\n", line.toLocal8Bit().constData()); }

// The two failures leave different things behind. After kNotOpened the session was not started and
// the caller may return at once; after kUnpaced the port is open and the session started, so the
// caller must still stop and close them.
enum class RunStart { kStarted, kNotOpened, kUnpaced };
// Opens the port and sends the run's request, saying what went wrong. Unpaced: the device may
// still send its previous addresses, and recording them under the new ones would be worse than
// no recording.
RunStart StartRun(SerialPort& port, AcquisitionSession& session, const RecorderOptions& o, std::FILE* err) {
  // The device path is empty when --port gave a COM number, in which case the number in o.serial
  // names the port.
  const PortOpenResult opened = OpenPortFor(port, o.serial, OpenCaller::kScope, o.device.toStdString());
  if (!opened.ok()) {
    Say(err, OneLine(opened.failure));
    return RunStart::kNotOpened;
  }
  // Start has to come before LastRequest, whose outcome is that of the request just sent.
  session.Start(o.addresses, o.enabled);
  if (const QString unpaced = UnpacedRequest(session.LastRequest()); !unpaced.isEmpty()) {
    Say(err, unpaced);
    return RunStart::kUnpaced;
  }
  return RunStart::kStarted;
}

// FILE.ext for one capture; FILE-i.ext (i from 1) when there are more.
QString CapturePath(const QString& out, int i, int count) {
  if (count == 1) return out;
  // Every output has a suffix (KindOf): the number goes just before its dot.
  const qsizetype dot = out.size() - QFileInfo(out).suffix().size() - 1;
  // For "out/run.csv", i = 2 and count = 3, the length 11 less the suffix's 3 and the dot gives 7:
  // "out/run", then "-2", then ".csv".
  return out.left(dot) + QStringLiteral("-%1").arg(i) + out.mid(dot);
}

// Declared ahead because RunRecorder calls it, while its definition stands at the end, after the
// helpers and the plain run.
int RunTriggered(const RecorderOptions& o, std::FILE* out, std::FILE* err, const std::atomic<int>* interrupted);

}  // namespace

// The text repeats rules that the code below enforces, such as the 1,500,000 frames of
// kCaptureCapacity, the ranges of --pre and LEVEL, and the exit codes. Nothing ties them together,
// so a change to one needs a change to the other.
QString RecorderUsage() {
  // A build without the ELF reader refuses --elf: its help does not offer it.
  const bool elf = symbols::CanReadElf();
  QString usage = QStringLiteral(
      "Usage: trelvik-record --port PORT --addr A1[,A2,A3,A4] (--duration S | --frames N) --out FILE [options]\n"
      "Records the scope's frames from a board (or the simulated MPU) without a window.\n"
      "\n"
      "  --port PORT          COMn (resolved as the program resolves it: ports/COMn beside it, then\n"
      "                       the fixed table) or a device path such as /dev/ttyUSB0\n"
      "  --baud N             baud rate (default 9600)\n"
      "  --data-bits 7|8      (default 8)\n"
      "  --parity none|odd|even  (default none)\n"
      "  --stop-bits 1|2      (default 1)\n"
      "  --addr LIST          up to four channel addresses in hex, comma-separated; channels not\n");
  usage += elf ? QStringLiteral(
                     "                       given are off (address 0); with --elf, variables by name too\n"
                     "  --elf FILE           the firmware's ELF file, to give --addr variable names (a 32-bit\n"
                     "                       integer is recorded as its low half)\n"
                     "  --var NAME           instead of --addr, with --elf and a .csv or .tvr output: a variable by\n"
                     "                       name, repeatable (at most four 16-bit words in all). A 32-bit\n"
                     "                       integer or float takes channels 1+2 or 3+4, a byte or bit-field\n"
                     "                       its word; the CSV has one column of values per variable (a .tvr\n"
                     "                       recording keeps the words and how each variable is made of them)\n")
               : QStringLiteral("                       given are off (address 0)\n");
  usage += QStringLiteral(
      "  --duration S         record for S seconds\n"
      "  --frames N           record N frames\n"
      "  --out FILE           FILE.dat (capture, at most 1,500,000 frames), FILE.mdt (analysis\n"
      "                       export, the same limit), FILE.csv (text, no limit) or FILE.tvr\n"
      "                       (recording: streamed to disk as the frames come, no limit)\n"
      "  --period-us N        the MPU's sampling period: adds a time column to a CSV\n"
      "  --max-crc-errors N   fail (exit 5) when more than N frames were rejected by their CRC\n"
      "  --silence S          fail (exit 4) when no frame arrived within S seconds of the start,\n"
      "                       or for S seconds during the run (what arrived is written; default 1)\n"
      "\n"
      "Triggered captures, found on the PC in the frames as they come:\n"
      "  --trigger CH:EDGE:LEVEL  write a capture of --frames N frames around the first trigger on\n"
      "                       channel CH (1-4): EDGE rising (the first sample >= LEVEL after one\n"
      "                       below LEVEL - hysteresis), falling (the mirror) or either. LEVEL is a\n"
      "                       raw word (-32768..32767), or a value in the units of --scale\n"
      "  --pre PERCENT        share of the capture before the trigger sample, 0-100 (default 10):\n"
      "                       the trigger is frame floor(N * PERCENT / 100) of the capture, from 0\n"
      "  --hysteresis H       (default 0) in words, or in the units of --scale\n"
      "  --scale GAIN[:OFFSET]  the trigger channel's value is GAIN * word + OFFSET (e.g. 0.001 for\n"
      "                       mV words in V): LEVEL and H are given in it\n"
      "  --timeout S          fail (exit 4) when no trigger came within S seconds (of the start, or\n"
      "                       of the last capture); the capture waited for is not written\n"
      "  --captures K         K captures, one after another (default 1); with K > 1 the files are\n"
      "                       named FILE-1, FILE-2, ... (before the suffix)\n"
      "  A trigger counts once the run has the frames that go before it. For each capture a line\n"
      "  gives the trigger sample's index in the run (from 0) and its time (index X times\n"
      "  --period-us, or when it arrived).\n"
      "  --help, --version\n"
      "\n"
      "Exit codes: 0 done, 2 bad arguments, 3 port error, device gone or request not taken, 4 no frames arriving,\n"
      "5 too many CRC errors (the file is still written), 6 the file could not be written.\n"
      "SIGINT or SIGTERM ends the run: what arrived is written, and the exit code is 128 + the signal.\n"
      "One summary line goes to standard output.\n");
  return usage;
}

// Works in two steps: the loop reads each option by itself, and what depends on several options is
// checked after it, so the options may come in any order. The first error ends the parse with
// `error` set and the options only partly filled; a caller must look at help, version and error
// before using them.
RecorderArgs ParseRecorderArgs(const QStringList& args) {
  RecorderArgs r;
  RecorderOptions& o = r.options;
  // Returns a copy of the result with the reason set, so that each check can leave the parser in
  // one statement.
  auto fail = [&r](const QString& why) {
    r.error = why;
    return r;
  };
  bool haveAddresses = false;
  QStringList addressTexts;
  QStringList variableNames;
  QString elf;
  QString levelText, hysteresisText;
  QStringList triggerOnly;  // options that mean something with --trigger alone
  bool scaled = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      r.help = true;
      return r;
    }
    if (a == QLatin1String("--version")) {
      r.version = true;
      return r;
    }
    if (!a.startsWith(QLatin1String("--"))) return fail(QStringLiteral("unexpected argument '%1'").arg(a));
    // --help and --version are the only options without a value and were dealt with above. An
    // unknown option in last place is therefore reported as lacking its value.
    if (i + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value").arg(a));
    // The next argument is taken as it stands, even if it begins with a dash, which lets negative
    // numbers through to their own checks.
    const QString v = args[++i];
    if (a == QLatin1String("--port")) {
      // "COM7", "com7" and a bare "7" all give port 7. The pattern is static so that it is
      // compiled once.
      static const QRegularExpression com(QStringLiteral("^(?:COM)?([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
      const QRegularExpressionMatch m = com.match(v);
      if (m.hasMatch()) {
        bool ok = false;
        o.serial.port = m.captured(1).toInt(&ok);
        // Catches COM0, and digits that match the pattern but do not fit an int.
        if (!ok || o.serial.port <= 0) return fail(QStringLiteral("port '%1' is not a COM number").arg(v));
      } else if (v.startsWith(QLatin1Char('/'))) {
        o.device = v;
      } else {
        return fail(QStringLiteral("port '%1' is neither COMn nor a device path").arg(v));
      }
    } else if (a == QLatin1String("--baud")) {
      std::int64_t baud;
      // The upper bound also keeps the value within 32 bits for the cast below.
      if (!ParseInteger(v, baud) || baud <= 0 || baud > 100000000)
        return fail(QStringLiteral("baud rate '%1' is not a positive whole number").arg(v));
      o.serial.baud = std::int32_t(baud);
    } else if (a == QLatin1String("--data-bits")) {
      if (v != QLatin1String("7") && v != QLatin1String("8")) return fail(QStringLiteral("data bits must be 7 or 8, not '%1'").arg(v));
      o.serial.dataBits = v.toInt();
    } else if (a == QLatin1String("--parity")) {
      const QString p = v.toLower();
      if (p == QLatin1String("none")) o.serial.parity = 0;
      else if (p == QLatin1String("odd")) o.serial.parity = 1;
      else if (p == QLatin1String("even")) o.serial.parity = 2;
      else return fail(QStringLiteral("parity must be none, odd or even, not '%1'").arg(v));
    } else if (a == QLatin1String("--stop-bits")) {
      // The stored value is a code and not the count: one stop bit is 0, two are 2.
      if (v == QLatin1String("1")) o.serial.stopBits = 0;
      else if (v == QLatin1String("2")) o.serial.stopBits = 2;
      else return fail(QStringLiteral("stop bits must be 1 or 2, not '%1'").arg(v));
    } else if (a == QLatin1String("--addr")) {
      // Only split here: whether a text is an address or a name can be told once --elf has been
      // seen, which may come later. A second --addr replaces the first, whereas --var adds up.
      addressTexts = v.split(QLatin1Char(','));
      if (addressTexts.size() > 4) return fail(QStringLiteral("at most four addresses, not %1").arg(addressTexts.size()));
      haveAddresses = true;
    } else if (a == QLatin1String("--var")) {
      variableNames.append(v.trimmed());
    } else if (a == QLatin1String("--elf")) {
      if (!symbols::CanReadElf()) return fail(QStringLiteral("--elf: this build reads no ELF files (it was made without elfutils' libdw)"));
      elf = v;
    } else if (a == QLatin1String("--duration")) {
      if (!ParseNumber(v, o.durationSeconds) || o.durationSeconds <= 0)
        return fail(QStringLiteral("duration '%1' is not a positive number of seconds").arg(v));
    } else if (a == QLatin1String("--frames")) {
      if (!ParseInteger(v, o.frames) || o.frames <= 0) return fail(QStringLiteral("frames '%1' is not a positive whole number").arg(v));
    } else if (a == QLatin1String("--out")) {
      OutKind kind;
      if (!KindOf(v, kind)) return fail(QStringLiteral("output '%1' must end in .dat, .mdt, .csv or .tvr").arg(v));
      o.out = v;
    } else if (a == QLatin1String("--period-us")) {
      double us;
      if (!ParseNumber(v, us) || us <= 0) return fail(QStringLiteral("period '%1' is not a positive number of microseconds").arg(v));
      // Kept in seconds: 250 becomes 0.00025.
      o.periodSeconds = us * 1e-6;
    } else if (a == QLatin1String("--max-crc-errors")) {
      // 0 is allowed and makes a single rejected frame too many. Negative values are refused
      // because the runs read them as "no limit".
      if (!ParseInteger(v, o.maxCrcErrors) || o.maxCrcErrors < 0)
        return fail(QStringLiteral("max CRC errors '%1' is not a whole number").arg(v));
    } else if (a == QLatin1String("--trigger")) {
      const QStringList parts = v.split(QLatin1Char(':'));
      bool ok = parts.size() == 3;
      // The first part is read only when there are exactly three; toInt then reports through the
      // same flag. "2:rising:100" gives channel index 1, the rising edge and the level text "100".
      const int ch = ok ? parts[0].toInt(&ok) : 0;
      if (!ok || ch < 1 || ch > 4) return fail(QStringLiteral("trigger '%1' is not CH:EDGE:LEVEL with CH 1-4").arg(v));
      o.trigger.channel = ch - 1;
      const QString edge = parts[1].toLower();
      if (edge == QLatin1String("rising")) o.trigger.edge = plot::TriggerEdge::kRising;
      else if (edge == QLatin1String("falling")) o.trigger.edge = plot::TriggerEdge::kFalling;
      else if (edge == QLatin1String("either")) o.trigger.edge = plot::TriggerEdge::kEither;
      else return fail(QStringLiteral("trigger edge must be rising, falling or either, not '%1'").arg(parts[1]));
      // The level stays text for now, because a --scale further on decides whether it is a raw
      // word or a value in units.
      levelText = parts[2];
      o.triggered = true;
    } else if (a == QLatin1String("--pre")) {
      std::int64_t pre;
      if (!ParseInteger(v, pre) || pre < 0 || pre > 100) return fail(QStringLiteral("pre-trigger '%1' is not a whole percent 0-100").arg(v));
      o.trigger.prePercent = int(pre);
      triggerOnly << a;
    } else if (a == QLatin1String("--hysteresis")) {
      hysteresisText = v;
      triggerOnly << a;
    } else if (a == QLatin1String("--scale")) {
      const QStringList parts = v.split(QLatin1Char(':'));
      // A gain of 0 would give every word the same value, so no level could be crossed. Without
      // ":OFFSET" the offset keeps its default.
      if (parts.size() > 2 || !ParseNumber(parts[0], o.scaleGain) || o.scaleGain == 0 ||
          (parts.size() == 2 && !ParseNumber(parts[1], o.scaleOffset)))
        return fail(QStringLiteral("scale '%1' is not GAIN[:OFFSET] with a gain other than 0").arg(v));
      scaled = true;
      triggerOnly << a;
    } else if (a == QLatin1String("--timeout")) {
      if (!ParseNumber(v, o.timeoutSeconds) || o.timeoutSeconds <= 0)
        return fail(QStringLiteral("timeout '%1' is not a positive number of seconds").arg(v));
      triggerOnly << a;
    } else if (a == QLatin1String("--captures")) {
      std::int64_t k;
      if (!ParseInteger(v, k) || k < 1 || k > 1000000) return fail(QStringLiteral("captures '%1' is not a positive whole number").arg(v));
      o.captures = int(k);
      triggerOnly << a;
    } else if (a == QLatin1String("--silence")) {
      if (!ParseNumber(v, o.silenceSeconds) || o.silenceSeconds <= 0)
        return fail(QStringLiteral("silence '%1' is not a positive number of seconds").arg(v));
    } else {
      return fail(QStringLiteral("unknown option '%1'").arg(a));
    }
  }
  // A COM number leaves o.device empty, so an empty device alone does not mean that --port was
  // left out; the arguments are searched for the option as well.
  if (o.device.isEmpty() && args.filter(QStringLiteral("--port")).isEmpty()) return fail(QStringLiteral("--port is missing"));
  if (haveAddresses && !variableNames.isEmpty()) return fail(QStringLiteral("give --addr or --var, not both"));
  if (!variableNames.isEmpty()) {
    if (elf.isEmpty()) return fail(QStringLiteral("--var needs the firmware's --elf"));
    OutKind kind;
    // An output not given yet is let through here and reported further down as missing.
    if (!o.out.isEmpty() && (!KindOf(o.out, kind) || (kind != OutKind::kCsv && kind != OutKind::kRecording)))
      return fail(QStringLiteral("--var writes the variables' values as text, or a recording that keeps how they are "
                                 "composed: the output must be a .csv or .tvr file"));
  } else if (!haveAddresses) {
    return fail(QStringLiteral("--addr is missing"));
  }
  // Addresses in hex, or with --elf the firmware's variables by name.
  symbols::SymbolTable table;
  if (!elf.isEmpty()) {
    // Loaded once for the names of either option. The variables found below are pointers into this
    // table, so it has to live until the last of them has been used.
    table = symbols::LoadSymbolFile(QFile::encodeName(elf).toStdString());
    if (!table.ok()) return fail(QStringLiteral("%1: %2").arg(elf, QString::fromStdString(table.error)));
  }
  if (!variableNames.isEmpty()) {
    std::vector<const symbols::Variable*> chosen;
    for (const QString& name : variableNames) {
      const symbols::Variable* var = symbols::FindVariable(table, name.toStdString());
      if (!var) return fail(QStringLiteral("no variable '%1' in %2").arg(name, elf));
      chosen.push_back(var);
    }
    // Placing is done for the whole list at once, since variables share the four channels and one
    // may need two neighbouring ones; a list that does not fit comes back as an error.
    const symbols::ChannelPlan plan = symbols::PlaceVariables(chosen);
    if (!plan.ok()) return fail(QString::fromStdString(plan.error));
    o.addresses = plan.addresses;
    o.enabled = plan.enabled;
    for (const symbols::PlacedVariable& p : plan.placed) {
      // Name and enumerators are copied out, because the options outlive the symbol table.
      RecordedVariable v{QString::fromStdString(p.variable->name), p.read.how, p.channel, {}};
      // A variable without enumerators has a null pointer here, and its list then stays empty.
      if (p.variable->enumerators)
        for (const auto& [value, name] : *p.variable->enumerators) v.enumerators.emplace_back(value, QString::fromStdString(name));
      o.variables.push_back(std::move(v));
    }
  }
  for (qsizetype c = 0; c < addressTexts.size(); ++c) {
    const QString given = addressTexts[c].trimmed();
    QString t = given;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) t = t.mid(2);
    bool ok = false;
    qulonglong addr = t.toULongLong(&ok, 16);
    // Hex is tried first, so a variable whose name reads as hex of up to eight digits, such as
    // "beef", is taken as address 0xBEEF. Nine digits count as no address even with leading zeros,
    // and the text is then looked up as a name.
    if (!ok || t.isEmpty() || t.size() > 8 || addr > 0xFFFFFFFFull) {
      if (elf.isEmpty()) return fail(QStringLiteral("address '%1' is not a 32-bit hex number").arg(given));
      const symbols::Variable* var = symbols::FindVariable(table, given.toStdString());
      if (!var) return fail(QStringLiteral("no variable '%1' in %2").arg(given, elf));
      // Being in the table is not enough: a variable the channels cannot show is refused with the
      // reason, instead of recording words that mean nothing.
      if (symbols::HowPlotted(*var) == symbols::PlotAs::kNot)
        return fail(QStringLiteral("variable '%1' cannot be plotted: %2").arg(given, QString::fromStdString(symbols::ReasonText(*var))));
      addr = symbols::PlotAddress(*var);
      if (addr > 0xFFFFFFFFull) return fail(QStringLiteral("variable '%1' lies beyond 32-bit addresses").arg(given));
    }
    // The position in the list is the channel. The limit of four at the split keeps the index
    // inside the array.
    o.addresses[std::size_t(c)] = std::uint32_t(addr);
    o.enabled[std::size_t(c)] = true;
  }
  if (o.out.isEmpty()) return fail(QStringLiteral("--out is missing"));
  // Names the first such option given, so the message points at something the user typed.
  if (!o.triggered && !triggerOnly.isEmpty()) return fail(QStringLiteral("%1 needs --trigger").arg(triggerOnly.first()));
  if (o.triggered) {
    if (o.frames <= 0) return fail(QStringLiteral("--trigger needs --frames N, the capture's length"));
    if (o.durationSeconds > 0) return fail(QStringLiteral("--trigger takes --frames, not --duration"));
    o.trigger.captureLength = std::uint64_t(o.frames);
    // Raw words are whole numbers; values in units are any number.
    auto value = [&](const QString& text, double& out) {
      // With --scale 0.001 the text "1.5" is a level of 1.5 units; without a scale it is refused,
      // as a raw word has no fraction.
      if (scaled) return ParseNumber(text, out);
      std::int64_t w;
      if (!ParseInteger(text, w)) return false;
      out = double(w);
      return true;
    };
    // The 16-bit range is checked for raw words only. A scaled level may lie far outside it,
    // because it is compared in units.
    if (!value(levelText, o.trigger.level) || (!scaled && (o.trigger.level < -32768 || o.trigger.level > 32767)))
      return fail(scaled ? QStringLiteral("trigger level '%1' is not a number").arg(levelText)
                         : QStringLiteral("trigger level '%1' is not a raw word -32768..32767 (or give --scale)").arg(levelText));
    if (!hysteresisText.isEmpty() && (!value(hysteresisText, o.trigger.hysteresis) || o.trigger.hysteresis < 0))
      return fail(QStringLiteral("hysteresis '%1' is not a number >= 0").arg(hysteresisText));
  }
  // Comparing the two tests refuses both cases at once: neither option given, and both given.
  if ((o.durationSeconds > 0) == (o.frames > 0)) return fail(QStringLiteral("give one of --duration and --frames"));
  OutKind kind;
  KindOf(o.out, kind);
  // Only a frame count can be checked in advance. A --duration that brings more frames than fit is
  // stopped by the run when the file is full.
  if ((kind == OutKind::kCapture || kind == OutKind::kExport) && o.frames > std::int64_t(kCaptureCapacity))
    return fail(QStringLiteral("a .dat or .mdt file holds at most %1 frames; use .csv or .tvr").arg(kCaptureCapacity));
  return r;
}

// Polls until something ends the run, then shuts down and writes. `result` holds a failure, while
// a signal or a full file leaves it at kRecordDone so that the frames are still written; silence
// after the first frames is a failure that is written too, which fellSilent marks.
int RunRecorder(const RecorderOptions& o, std::FILE* out, std::FILE* err, const std::atomic<int>* interrupted) {
  if (o.triggered) return RunTriggered(o, out, err, interrupted);
  auto say = [err](const QString& line) { Say(err, line); };
  OutKind kind;
  KindOf(o.out, kind);
  // A recording streams to disk: nothing is kept in memory.
  const std::size_t capacity = kind == OutKind::kCsv ? std::size_t(-1) : kind == OutKind::kRecording ? 0 : kCaptureCapacity;
  // Kept apart from the capacity: a recording's capacity is 0, and taken as the limit it would end
  // the run at the first poll.
  const std::size_t limit = kind == OutKind::kRecording ? std::size_t(-1) : capacity;

  SerialPort port;
  // The session is built on the port and this consumer, so both are declared before it and
  // destroyed after it.
  FrameColumns frames(capacity);
  AcquisitionSession session(port, frames);
  session.SetSamplePeriod(o.periodSeconds);
  RecordingWriter writer;
  // Frames come in blocks and the loop looks only every 5 ms, so more than --frames can arrive
  // before it stops. The tap cuts the stream at the exact count, as Take does for the columns in
  // memory.
  LimitedTap tap(writer, o.frames > 0 ? std::uint64_t(o.frames) : ~std::uint64_t(0));
  if (kind == OutKind::kRecording) {
    QString why;
    // Opened before the port, so that a path that cannot be written ends the run before the device
    // is sent anything.
    if (!writer.Open(o.out, RecordingHeaderFor(o), &why)) {
      say(QStringLiteral("cannot write %1: %2").arg(o.out, why));
      return kRecordWriteError;
    }
    session.SetTap(&tap);
  }
  // A recording that holds no frame is no recording: left behind, it would make the same
  // command fail next time ("File exists").
  auto dropEmptyRecording = [&] {
    // The callers close the writer first, so the count is settled and the file is no longer open
    // when it is removed.
    if (kind == OutKind::kRecording && writer.FramesWritten() == 0) QFile::remove(o.out);
  };
  const RunStart started = StartRun(port, session, o, err);
  if (started == RunStart::kNotOpened) {
    writer.Close();
    dropEmptyRecording();
    return kRecordPortError;
  }
  using Clock = std::chrono::steady_clock;
  // Taken after the port was opened and the request sent, so neither counts towards --duration or
  // --silence.
  const auto start = Clock::now();
  // An unpaced request starts with the error set: the loop is skipped, but the started session is
  // still stopped and the port closed below.
  int result = started == RunStart::kStarted ? kRecordDone : kRecordPortError;
  int signal = 0;
  bool fellSilent = false;  // frames came, then stopped: what came is still written
  std::size_t lastGot = 0;
  auto lastFrameAt = start;
  while (result == kRecordDone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    // Read once per round, so that the tests and the messages of a round speak of the same number.
    const std::size_t got = frames.received();
    if (got != lastGot) {
      lastGot = got;
      lastFrameAt = now;
    }
    // An interrupt leaves `result` at kRecordDone, which sends the run through the normal writing
    // below; the signal only changes the exit code at the end.
    if (interrupted && (signal = interrupted->load()) != 0) {
      say(QStringLiteral("interrupted after %1 frames; writing what arrived").arg(got));
      break;
    }
    // Tested before the silence checks, because a device that is gone also sends nothing and would
    // otherwise be reported as silent.
    if (session.PortLost()) {
      say(QStringLiteral("the device went away after %1 frames").arg(got));
      result = kRecordPortError;
      break;
    }
    if (got == 0 && elapsed >= o.silenceSeconds) {
      say(QStringLiteral("no frames from the device in %1 s (wrong baud rate, wrong port, or the device is not running)")
              .arg(o.silenceSeconds));
      result = kRecordNoFrames;
      break;
    }
    const double quiet = std::chrono::duration<double>(now - lastFrameAt).count();
    // With --silence 1 and the last frame seen at 3.2 s, the run ends at the first poll from 4.2 s
    // on.
    if (got > 0 && quiet >= o.silenceSeconds) {
      say(QStringLiteral("no frames from the device for %1 s after %2 frames (the device stopped sending); "
                         "writing what arrived")
              .arg(o.silenceSeconds)
              .arg(got));
      result = kRecordNoFrames;
      fellSilent = true;
      break;
    }
    // May be passed by some frames, since a block is counted whole; the surplus is cut when the
    // columns are taken.
    if (o.frames > 0 && got >= std::size_t(o.frames)) break;
    if (o.durationSeconds > 0 && elapsed >= o.durationSeconds) break;
    if (writer.Failed()) {
      say(QStringLiteral("cannot write %1: %2").arg(o.out, writer.FailureReason()));
      result = kRecordWriteError;
      break;
    }
    if (got >= limit) {
      say(QStringLiteral("the file is full at %1 frames; stopped early (use .csv for longer recordings)").arg(got));
      break;
    }
  }
  // The order matters: first no more frames, then no tap, then the port, and last the writer,
  // which must not be closed while frames can still reach it.
  session.Stop();
  // The tap and the writer are declared after the session and so destroyed before it; the session
  // must not be left pointing at them.
  session.SetTap(nullptr);
  port.Close();
  // A recording keeps what it has, whatever ended the run.
  const bool recorded = writer.Close();
  // Includes the time to stop and to close the recording, so it comes out slightly above a given
  // --duration.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Leaves without the summary line. Columns in memory are not written in this case, while a
  // recording keeps the frames already streamed.
  if (result != kRecordDone && !fellSilent) {
    dropEmptyRecording();
    return result;
  }

  const AcquisitionSession::LinkStats stats = session.Stats();
  // Has to be read before Take below moves the columns away.
  const std::size_t kept = kind == OutKind::kRecording ? std::size_t(writer.FramesWritten()) : frames.size();
  // With --frames 1000 and 1016 kept this is 1000; interrupted after 400 it is 400.
  const std::size_t n = o.frames > 0 ? std::min<std::size_t>(kept, std::size_t(o.frames)) : kept;
  // For a recording these are empty columns, as its FrameColumns has capacity 0.
  const std::array<std::vector<std::int16_t>, 4> columns = frames.Take(n);
  FileWriteResult written;
  if (kind == OutKind::kRecording) {
    written = {recorded, writer.FailureReason()};
    if (writer.FramesDropped() > 0)
      say(QStringLiteral("%1 frames left out of the recording: the disk was too slow").arg(writer.FramesDropped()));
  } else {
    written = WriteColumns(o.out, kind, o, columns, n);
  }
  if (!written.ok) {
    say(QStringLiteral("cannot write %1: %2").arg(o.out, written.reason));
    return kRecordWriteError;
  }
  // The summary is the only line on `out`; everything said through `say` goes to `err`, so a
  // script can read the two apart.
  std::fprintf(out, "%zu frames in %.2f s (%.1f frames/s), %llu rejected by CRC, %llu bytes skipped, written to %s\n", n,
               seconds, seconds > 0 ? double(n) / seconds : 0.0, static_cast<unsigned long long>(stats.rejected),
               static_cast<unsigned long long>(stats.skipped), o.out.toLocal8Bit().constData());
  // Ended by a signal: the shell's code for it, the file complete.
  if (signal != 0) return 128 + signal;
  // The exit codes have an order: a failed write comes first, then a signal, then silence, and too
  // many CRC errors last.
  if (fellSilent) return kRecordNoFrames;
  if (o.maxCrcErrors >= 0 && std::int64_t(stats.rejected) > o.maxCrcErrors) {
    say(QStringLiteral("%1 frames rejected by their CRC, more than the %2 allowed").arg(stats.rejected).arg(o.maxCrcErrors));
    return kRecordCrcErrors;
  }
  return kRecordDone;
}

namespace {

// TriggerCapture takes the session's frames and cuts captures out of them; the loop here collects
// the finished ones, writes a file for each and watches for reasons to stop. `written` counts
// complete files, and it names the next file, ends the loop and tells whether a capture is being
// waited for.
int RunTriggered(const RecorderOptions& o, std::FILE* out, std::FILE* err, const std::atomic<int>* interrupted) {
  auto say = [err](const QString& line) { Say(err, line); };
  OutKind kind;
  KindOf(o.out, kind);
  TriggerCaptureSettings ts;
  ts.trigger = o.trigger;
  ts.gain = o.scaleGain;
  ts.offset = o.scaleOffset;
  ts.captures = o.captures;
  SerialPort port;
  TriggerCapture capture(ts);
  AcquisitionSession session(port, capture);
  session.SetSamplePeriod(o.periodSeconds);
  const RunStart started = StartRun(port, session, o, err);
  // Nothing was started, so there is nothing to stop; an unpaced start goes on to the shutdown
  // below.
  if (started == RunStart::kNotOpened) return kRecordPortError;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int result = started == RunStart::kStarted ? kRecordDone : kRecordPortError;
  int written = 0;
  auto waitingSince = start;
  // Writes the captures that are complete; false when one could not be written.
  auto writeFinished = [&] {
    for (TriggeredCapture& c : capture.TakeFinished()) {
      // Guards against more captures than asked for, which would write files beyond the last
      // number.
      if (written == o.captures) break;
      const QString path = CapturePath(o.out, written + 1, o.captures);
      const FileWriteResult w = WriteColumns(path, kind, o, c.columns, c.columns[0].size());
      if (!w.ok) {
        say(QStringLiteral("cannot write %1: %2").arg(path, w.reason));
        // Leaves `written` as it was, so it still counts only the files that were completed.
        return false;
      }
      ++written;
      // The timeout for the next trigger starts when this file is written, so slow writing does
      // not use it up.
      waitingSince = Clock::now();
      // The time from X and the period when it is known; otherwise when the frame arrived.
      const double at = o.periodSeconds > 0 ? double(c.triggerX) * o.periodSeconds
                                            : std::chrono::duration<double>(waitingSince - start).count();
      // The index counts frames of the run, while the time is taken from X: at 250 us, X 20000
      // gives 5.000000 s. The second position is the trigger's place in the file: 1000 frames with
      // 10 percent before it give 100.
      std::fprintf(out, "trigger at frame %llu of the run, %.6f s%s: %zu frames, the trigger at %llu, written to %s\n",
                   static_cast<unsigned long long>(c.triggerIndex), at, o.periodSeconds > 0 ? "" : " (as received)",
                   c.columns[0].size(), static_cast<unsigned long long>(plot::PreTriggerSamples(o.trigger.captureLength, o.trigger.prePercent)),
                   path.toLocal8Bit().constData());
      // Standard output is buffered when it goes to a pipe; without the flush a reader would learn
      // of a capture only much later.
      std::fflush(out);
    }
    return true;
  };
  int signal = 0;
  std::uint64_t lastGot = 0;
  auto lastFrameAt = start;
  while (result == kRecordDone && written < o.captures) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken before the files are written, so waitingSince may end up later than this. The wait is
    // then negative and the timeout does not fire in this round.
    const auto now = Clock::now();
    const std::uint64_t got = capture.received();
    if (got != lastGot) {
      lastGot = got;
      lastFrameAt = now;
    }
    // Comes before the tests that end the run, so captures already complete are on disk when an
    // interrupt or a lost device stops it.
    if (!writeFinished()) {
      result = kRecordWriteError;
      break;
    }
    if (written == o.captures) break;
    // `result` stays kRecordDone, so captures completed by the stop are still written below.
    // SIGINT, signal 2, then gives exit code 130.
    if (interrupted && (signal = interrupted->load()) != 0) {
      say(QStringLiteral("interrupted after %1 frames and %2 captures").arg(got).arg(written));
      break;
    }
    if (session.PortLost()) {
      say(QStringLiteral("the device went away after %1 frames").arg(got));
      result = kRecordPortError;
      break;
    }
    const double quiet = std::chrono::duration<double>(now - lastFrameAt).count();
    // One test covers both cases, because lastFrameAt begins at the start of the run: without a
    // frame it measures from there. A capture only partly collected is not written.
    if (quiet >= o.silenceSeconds) {
      say(got == 0 ? QStringLiteral("no frames from the device in %1 s (wrong baud rate, wrong port, or the device is not running)")
                         .arg(o.silenceSeconds)
                   : QStringLiteral("no frames from the device for %1 s after %2 frames (the device stopped sending)")
                         .arg(o.silenceSeconds)
                         .arg(got));
      result = kRecordNoFrames;
      break;
    }
    // A capture being collected is not waited for: its trigger came.
    if (o.timeoutSeconds > 0 && capture.started() == written &&
        std::chrono::duration<double>(now - waitingSince).count() >= o.timeoutSeconds) {
      say(QStringLiteral("no trigger within %1 s after %2 frames; capture %3 not written")
              .arg(o.timeoutSeconds)
              .arg(got)
              .arg(written + 1));
      result = kRecordNoFrames;
      break;
    }
  }
  // Stopping comes before the last writeFinished, so no frame can arrive after that final look.
  session.Stop();
  port.Close();
  // Frames handed over at the stop may have completed a capture.
  if (result == kRecordDone && !writeFinished()) result = kRecordWriteError;
  // A failure outranks the signal and the CRC count; the files written before it stay in place.
  if (result != kRecordDone) return result;
  if (signal != 0) return 128 + signal;
  const AcquisitionSession::LinkStats stats = session.Stats();
  if (o.maxCrcErrors >= 0 && std::int64_t(stats.rejected) > o.maxCrcErrors) {
    say(QStringLiteral("%1 frames rejected by their CRC, more than the %2 allowed").arg(stats.rejected).arg(o.maxCrcErrors));
    return kRecordCrcErrors;
  }
  return kRecordDone;
}

}  // namespace
