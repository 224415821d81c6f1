#pragma once
// The program's diagnostic log: one Qt logging category per part of the program, switched
// without rebuilding (QT_LOGGING_RULES="trelvik.serial.debug=true", or the rules of a
// qtlogging.ini), and the last lines kept for Help > "Show Log". Events a user may be asked
// about (a run, its request, a recording, a replug, a file, an ELF) are logged at info, which is
// on; details at debug, which is off: a message of a category that is off is never formatted.
#include <QLoggingCategory>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)
Q_DECLARE_LOGGING_CATEGORY(lcAcquisition)
Q_DECLARE_LOGGING_CATEGORY(lcRecording)
Q_DECLARE_LOGGING_CATEGORY(lcReplug)
Q_DECLARE_LOGGING_CATEGORY(lcSymbols)
Q_DECLARE_LOGGING_CATEGORY(lcFiles)

inline constexpr int kLogLines = 5000;

// From now on every message Qt logs is also kept (the last kLogLines of them), and still goes
// where it went before. Once per process; later calls do nothing.
void KeepLogLines();
// The lines kept, oldest first: "hh:mm:ss.zzz category level: message".
QStringList LogLines();
