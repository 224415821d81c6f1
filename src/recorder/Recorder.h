#pragma once
// The headless recorder: the same port, session and file code as the window, driven from a
// command line, for scripts and hardware-in-the-loop tests.
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "plot/Trigger.h"
#include "serial/SerialSettings.h"
#include "symbols/Composition.h"

// Exit codes a script can act on.
enum RecorderExit : int {
  kRecordDone = 0,
  kRecordUsage = 2,       // an unknown option or an impossible value; nothing was opened
  kRecordPortError = 3,   // the port could not be opened, or the device went away
  kRecordNoFrames = 4,    // no frame arrived within the silence limit, or no trigger within --timeout
  kRecordCrcErrors = 5,   // more frames rejected by their CRC than allowed (the file is written)
  kRecordWriteError = 6,  // the output could not be written
};

// A variable chosen by name (--var): its CSV column, composed from the words of its channels.
struct RecordedVariable {
  QString name;
  symbols::Composition how;
  int channel = 0;  // the first of its channels
  std::vector<std::pair<std::int64_t, QString>> enumerators;  // an enum's names by value
};

struct RecorderOptions {
  SerialSettings serial;             // port number used when `device` is empty
  QString device;                    // a device path given instead of COMn
  std::array<std::uint32_t, 4> addresses{};
  std::array<bool, 4> enabled{};
  double durationSeconds = -1;       // one of duration and frames is given
  std::int64_t frames = -1;
  QString out;                       // .dat, .mdt or .csv
  double periodSeconds = 0;          // the MPU's sampling period, for the CSV's time column
  std::int64_t maxCrcErrors = -1;    // -1: no limit
  double silenceSeconds = 1.0;       // no frame for this long, at the start or later: kRecordNoFrames
  // Captures around triggers (--trigger): `frames` is each capture's length.
  bool triggered = false;
  plot::TriggerSettings trigger;     // channel 0..3; level and hysteresis in the channel's value
  double scaleGain = 1;              // the trigger channel's value: gain * word + offset (--scale)
  double scaleOffset = 0;
  double timeoutSeconds = -1;        // -1: wait for each trigger as long as it takes
  int captures = 1;
  std::vector<RecordedVariable> variables;  // with --var: the CSV's columns, in the order given
};

struct RecorderArgs {
  bool help = false;
  bool version = false;
  QString error;  // one line; empty when the arguments are usable
  RecorderOptions options;
};

// Parses the arguments after the program's name.
RecorderArgs ParseRecorderArgs(const QStringList& args);
QString RecorderUsage();
// Records as the options say; one summary line to `out` on success, one line to `err` on a
// failure. Returns the exit code.
// `interrupted`, when given, is watched during the run: a signal number there ends it, the file
// is written, and 128 + that number is returned.
int RunRecorder(const RecorderOptions& options, std::FILE* out, std::FILE* err,
                const std::atomic<int>* interrupted = nullptr);
