#pragma once
// The files opened last (captures and recordings), newest first, kept in trelvik.ini beside
// config.dat: File > Recent lists them.
#include <QString>
#include <QStringList>

inline constexpr int kRecentFiles = 10;

QStringList LoadRecentFiles(const QString& iniPath);
void SaveRecentFiles(const QString& iniPath, const QStringList& files);
// `files` with `path` first (by its absolute path, once), at most kRecentFiles.
QStringList WithRecentFile(QStringList files, const QString& path);
