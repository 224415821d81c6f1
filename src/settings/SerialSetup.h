#pragma once
// The program's serial settings and the status text built from them.
#include <QString>
#include <cstdint>

#include "serial/SerialSettings.h"

// The serial settings of the program, owned by the start-up and handed to the windows that
// open the port or show the settings (window thread only).
struct SerialSetup {
  SerialSettings settings;
  // The one-line description shown in the status bars, rebuilt when the settings dialog is
  // created and whenever it closes.
  QString statusText;
};

QString BuildCommStatusText(const SerialSettings& s);
