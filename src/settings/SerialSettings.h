#pragma once
// The program's serial settings and the status text built from them.
#include <QString>
#include <cstdint>

#include "serial/SerialSettings.h"

// The one instance of the program (window thread only).
extern SerialSettings gSerialSettings;

// The one-line description shown in the status bars, rebuilt when the settings dialog is
// created and whenever it closes.
extern QString CommStatusText;
QString BuildCommStatusText(const SerialSettings& s);
