#pragma once
// A benchmark that drives the window starts as a first start does, without the settings files
// beside the programs: another benchmark program leaves its own there (a trigger in Normal mode
// with its bar shown, a recording folder), and a window started on them measures something else
// (frozen captures in place of the live trace, a bar built at start-up).
#include <QFile>
#include <string>

#include "window/SettingsFile.h"

namespace bench {

// After the application object is made (the paths are the program's folder).
inline void ForgetSettings() {
  QFile::remove(SettingsFilePath());
  QFile::remove(TrelvikIniPath());
}

// The same for the programs in `folder`, from a program that runs them (no application object).
inline void ForgetSettingsIn(const std::string& folder) {
  QFile::remove(QString::fromStdString(folder + "/config.dat"));
  QFile::remove(QString::fromStdString(folder + "/trelvik.ini"));
}

}  // namespace bench
