#pragma once
// The recording switch and its folder, and the MPU's sampling period when the user gave it:
// kept in trelvik.ini beside config.dat (which keeps its 136 bytes).
#include <QString>

struct RecordingSettings {
  bool record = false;     // off until the user switches it on
  QString folder;          // where recordings go; empty: DefaultRecordingFolder()
  double periodSeconds = 0;  // 0: not known
};

RecordingSettings LoadRecordingSettings(const QString& iniPath);
void SaveRecordingSettings(const QString& iniPath, const RecordingSettings& settings);
// The user's documents folder's "Trelvik recordings" (home when there is no documents folder).
QString DefaultRecordingFolder();
