/*
 * Keeps the recent files in an ini file: WithRecentFile builds the new list, which SaveRecentFiles
 * stores and LoadRecentFiles reads back under the same key.
 */
#include "window/RecentFiles.h"

#include <QFileInfo>
#include <QSettings>

QStringList LoadRecentFiles(const QString& iniPath) {
  QSettings ini(iniPath, QSettings::IniFormat);
  QStringList files;
  // A hand-edited list keeps what it can: no empty entries, no more than the menu shows.
  for (const QString& f : ini.value(QStringLiteral("recent/files")).toStringList())
    if (!f.isEmpty() && files.size() < kRecentFiles && !files.contains(f)) files << f;
  return files;
}

void SaveRecentFiles(const QString& iniPath, const QStringList& files) {
  QSettings ini(iniPath, QSettings::IniFormat);
  ini.setValue(QStringLiteral("recent/files"), files);
}

QStringList WithRecentFile(QStringList files, const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // Removed before it is prepended, so a file opened again moves to the front instead of appearing
  // twice.
  files.removeAll(absolute);
  files.prepend(absolute);
  while (files.size() > kRecentFiles) files.removeLast();
  return files;
}
