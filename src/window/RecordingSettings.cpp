/*
 * Loads and saves the recording switch and folder in an ini file, and works out the folder to use
 * when none is set.
 */
#include "window/RecordingSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString kRecordKey = QStringLiteral("recording/record");
const QString kFolderKey = QStringLiteral("recording/folder");
}  // namespace

RecordingSettings LoadRecordingSettings(const QString& iniPath) {
  QSettings ini(iniPath, QSettings::IniFormat);
  RecordingSettings s;
  s.record = ini.value(kRecordKey, false).toBool();
  s.folder = ini.value(kFolderKey).toString();
  return s;
}

void SaveRecordingSettings(const QString& iniPath, const RecordingSettings& settings) {
  // Creates the folder that holds the ini file, not the one for recordings.
  QDir().mkpath(QFileInfo(iniPath).absolutePath());
  QSettings ini(iniPath, QSettings::IniFormat);
  ini.setValue(kRecordKey, settings.record);
  ini.setValue(kFolderKey, settings.folder);
  ini.sync();
}

QString DefaultRecordingFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (base.isEmpty()) base = QDir::homePath();
  // Only the path is built here; StartRecording creates the folder when a recording begins.
  return QDir(base).filePath(QStringLiteral("Trelvik recordings"));
}
