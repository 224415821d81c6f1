#include "window/RecordingSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString kRecordKey = QStringLiteral("recording/record");
const QString kFolderKey = QStringLiteral("recording/folder");
const QString kPeriodKey = QStringLiteral("run/samplePeriodUs");
}  // namespace

RecordingSettings LoadRecordingSettings(const QString& iniPath) {
  QSettings ini(iniPath, QSettings::IniFormat);
  RecordingSettings s;
  s.record = ini.value(kRecordKey, false).toBool();
  s.folder = ini.value(kFolderKey).toString();
  bool ok = false;
  const double us = ini.value(kPeriodKey).toDouble(&ok);
  s.periodSeconds = ok && us > 0 && us < 1e9 ? us * 1e-6 : 0;
  return s;
}

void SaveRecordingSettings(const QString& iniPath, const RecordingSettings& settings) {
  QDir().mkpath(QFileInfo(iniPath).absolutePath());
  QSettings ini(iniPath, QSettings::IniFormat);
  ini.setValue(kRecordKey, settings.record);
  ini.setValue(kFolderKey, settings.folder);
  if (settings.periodSeconds > 0) ini.setValue(kPeriodKey, settings.periodSeconds * 1e6);
  ini.sync();
}

QString DefaultRecordingFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (base.isEmpty()) base = QDir::homePath();
  return QDir(base).filePath(QStringLiteral("Trelvik recordings"));
}
