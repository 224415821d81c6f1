#pragma once
// The recording switch and its folder: kept in trelvik.ini beside config.dat (which keeps its
// 136 bytes).
#include <QString>

struct RecordingSettings {
  bool record = false;     // off until the user switches it on
  QString folder;          // where recordings go; empty: DefaultRecordingFolder()
};

RecordingSettings LoadRecordingSettings(const QString& iniPath);
void SaveRecordingSettings(const QString& iniPath, const RecordingSettings& settings);
// The user's documents folder's "Trelvik recordings" (home when there is no documents folder).
QString DefaultRecordingFolder();
