/*
 * Keeps the firmware path and, for each of four channels, the chosen variable's name and how its
 * value is composed, as text in an ini file. Loading and saving go through the same key helpers,
 * and KindName and LoadRead must agree on the words for a kind. A composition counts only beside a
 * name: it is not read for a channel whose name is empty. ShortTitle stands apart and touches no
 * file.
 */
#include "window/SymbolChoices.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kElfKey = QStringLiteral("firmware/elf");
// Channels count from 0 in the code and from 1 in the file: channel 0 is kept under
// channel1/variable.
QString NameKey(int channel) { return QStringLiteral("channel%1/variable").arg(channel + 1); }
QString ReadKey(int channel, const char* name) {
  return QStringLiteral("channel%1/%2").arg(channel + 1).arg(QLatin1String(name));
}

const char* KindName(symbols::ComposeKind k) {
  switch (k) {
    case symbols::ComposeKind::kInt32: return "int32";
    case symbols::ComposeKind::kUint32: return "uint32";
    case symbols::ComposeKind::kFloat32: return "float32";
    case symbols::ComposeKind::kBits: return "bits";
    case symbols::ComposeKind::kWord: break;
  }
  return "";
}

// A damaged entry is no read at all: the channel shows its word.
std::optional<symbols::Composition> LoadRead(const QSettings& ini, int c) {
  const QString kind = ini.value(ReadKey(c, "read")).toString();
  symbols::Composition how;
  if (kind == QLatin1String("int32")) how.kind = symbols::ComposeKind::kInt32;
  else if (kind == QLatin1String("uint32")) how.kind = symbols::ComposeKind::kUint32;
  else if (kind == QLatin1String("float32")) how.kind = symbols::ComposeKind::kFloat32;
  else if (kind == QLatin1String("bits")) how.kind = symbols::ComposeKind::kBits;
  else return std::nullopt;
  // A pair starts on channel 1 or 3.
  if (how.Words() == 2 && c % 2 != 0) return std::nullopt;
  how.highFirst = ini.value(ReadKey(c, "highFirst")).toString() == QLatin1String("true");
  how.isSigned = ini.value(ReadKey(c, "signed")).toString() == QLatin1String("true");
  if (how.kind == symbols::ComposeKind::kBits) {
    bool okShift = false, okWidth = false;
    const int shift = ini.value(ReadKey(c, "shift")).toInt(&okShift);
    const int width = ini.value(ReadKey(c, "width")).toInt(&okWidth);
    // The field must lie within 16 bits: shift 12 with width 4 ends at 16 and is taken, while
    // width 5 would end at 17 and drops the whole entry.
    if (!okShift || !okWidth || width < 1 || shift < 0 || shift + width > 16) return std::nullopt;
    how.shift = std::uint8_t(shift);
    how.width = std::uint8_t(width);
  }
  return how;
}
}  // namespace

SymbolChoices LoadSymbolChoices(const QString& path) {
  QSettings ini(path, QSettings::IniFormat);
  SymbolChoices c;
  c.elfPath = ini.value(kElfKey).toString();
  for (int i = 0; i < 4; ++i) c.names[i] = ini.value(NameKey(i)).toString();
  for (int i = 0; i < 4; ++i)
    if (!c.names[i].isEmpty()) c.reads[i] = LoadRead(ini, i);
  return c;
}

void SaveSymbolChoices(const QString& path, const SymbolChoices& choices) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings ini(path, QSettings::IniFormat);
  ini.setValue(kElfKey, choices.elfPath);
  for (int i = 0; i < 4; ++i) ini.setValue(NameKey(i), choices.names[i]);
  for (int i = 0; i < 4; ++i) {
    const std::optional<symbols::Composition>& how = choices.reads[i];
    if (!how) {
      // Keys left from an earlier variable would otherwise be read back as the new one's
      // composition at the next load.
      for (const char* key : {"read", "highFirst", "signed", "shift", "width"}) ini.remove(ReadKey(i, key));
      continue;
    }
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    ini.setValue(ReadKey(i, "read"), QLatin1String(KindName(how->kind)));
    ini.setValue(ReadKey(i, "highFirst"), flag(how->highFirst));
    ini.setValue(ReadKey(i, "signed"), flag(how->isSigned));
    ini.setValue(ReadKey(i, "shift"), int(how->shift));
    ini.setValue(ReadKey(i, "width"), int(how->width));
  }
  ini.sync();
}

// A name that fits is returned whole, prefix included. Otherwise leading parts go one at a time:
// with 10 characters allowed, motor.control.speed becomes control.speed, still 13 long, then
// speed. A last part too long on its own is cut, temperature_raw to temperatur.
QString ShortTitle(const QString& name, int maxLength) {
  if (name.size() <= maxLength) return name;
  QString rest = name.mid(name.lastIndexOf(':') + 1);  // "uart.c:counter" -> "counter"
  while (rest.size() > maxLength && rest.contains('.')) rest = rest.mid(rest.indexOf('.') + 1);
  return rest.left(maxLength);
}
