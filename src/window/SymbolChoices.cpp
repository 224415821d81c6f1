#include "window/SymbolChoices.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kElfKey = QStringLiteral("firmware/elf");
QString NameKey(int channel) { return QStringLiteral("channel%1/variable").arg(channel + 1); }
}  // namespace

SymbolChoices LoadSymbolChoices(const QString& path) {
  QSettings ini(path, QSettings::IniFormat);
  SymbolChoices c;
  c.elfPath = ini.value(kElfKey).toString();
  for (int i = 0; i < 4; ++i) c.names[i] = ini.value(NameKey(i)).toString();
  return c;
}

void SaveSymbolChoices(const QString& path, const SymbolChoices& choices) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings ini(path, QSettings::IniFormat);
  ini.setValue(kElfKey, choices.elfPath);
  for (int i = 0; i < 4; ++i) ini.setValue(NameKey(i), choices.names[i]);
  ini.sync();
}

QString ShortTitle(const QString& name, int maxLength) {
  if (name.size() <= maxLength) return name;
  QString rest = name.mid(name.lastIndexOf(':') + 1);  // "uart.c:counter" -> "counter"
  while (rest.size() > maxLength && rest.contains('.')) rest = rest.mid(rest.indexOf('.') + 1);
  return rest.left(maxLength);
}
