#include "serial/Replug.h"

#include <QDir>
#include <QFileInfo>

ReplugTarget ReplugTargetFor(const QString& opened, const QString& byIdFolder) {
  ReplugTarget t;
  t.opened = opened;
  const QString device = QFileInfo(opened).canonicalFilePath();
  if (device.isEmpty()) return t;
  const QFileInfoList links = QDir(byIdFolder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& link : links) {
    if (link.canonicalFilePath() == device) {
      t.byId = link.absoluteFilePath();
      break;
    }
  }
  return t;
}

QString ReturnedDevice(const ReplugTarget& target) {
  // exists() follows links: a link whose device is gone does not count.
  if (!target.byId.isEmpty() && QFileInfo::exists(target.byId)) return target.byId;
  if (!target.opened.isEmpty() && QFileInfo::exists(target.opened)) return target.opened;
  return {};
}
