#pragma once
// The program-wide settings files (config.dat and the ini beside it) for one test at a time:
// locked against the other test programs, which share them, and removed before and after the
// test so that each starts as a fresh start does.
#include <QFile>
#include <QLockFile>
#include <QString>

#include "window/SettingsFile.h"

class SettingsFilesLock {
 public:
  // False when the lock could not be taken.
  bool Acquire() {
    lock_.setStaleLockTime(0);  // only a dead holder makes it stale
    if (!lock_.lock()) return false;
    Remove();
    return true;
  }
  void Release() {
    Remove();
    lock_.unlock();
  }

 private:
  static void Remove() {
    QFile::remove(SettingsFilePath());
    QFile::remove(TrelvikIniPath());
  }
  QLockFile lock_{SettingsFilePath() + QStringLiteral(".lock")};
};
