#pragma once
// Opening the program's port for a window, and telling the user why when that fails: one call
// for the scope's run and reconnect, the settings dialog's test and the assistant's Open.
#include <string>

#include "serial/SerialPort.h"

// A failure is told at once (a box with the step's text and, as its detailed text, the device
// and the system's reason), or left to a caller that tries again by itself.
enum class OpenFailureShown { kTell, kQuiet };

// Opens `port` for `caller` as OpenPortFor does; true when it is open.
bool OpenPortOrTell(SerialPort& port, const SerialSettings& settings, OpenCaller caller, const std::string& device = {},
                    OpenFailureShown shown = OpenFailureShown::kTell);
