/*
 * Reads and writes the derived channels as numbered groups of an INI file, derived1 to derived4,
 * each with an expression and a unit. Loading cuts long texts, saving writes them whole.
 */
#include "window/DerivedChannels.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QString Key(int i, const char* name) { return QStringLiteral("derived%1/%2").arg(i + 1).arg(QLatin1String(name)); }

// Longer texts are not what the expression field takes; a damaged file is cut, not refused.
constexpr int kLongestExpression = 1000;
constexpr int kLongestUnit = 16;

}  // namespace

std::vector<DerivedChannel> LoadDerivedChannels(const QString& path) {
  std::vector<DerivedChannel> derived;
  QSettings ini(path, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) return derived;
  for (int i = 0; i < kMaxDerivedChannels; ++i) {
    DerivedChannel d{ini.value(Key(i, "expression")).toString().left(kLongestExpression),
                     ini.value(Key(i, "unit")).toString().left(kLongestUnit)};
    // Skipping a blank one closes the gap: groups 1 and 3 load as entries 0 and 1, and the next
    // save puts them in groups 1 and 2.
    if (!d.expression.trimmed().isEmpty()) derived.push_back(d);
  }
  return derived;
}

bool SaveDerivedChannels(const QString& path, const std::vector<DerivedChannel>& derived) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings ini(path, QSettings::IniFormat);
  for (int i = 0; i < kMaxDerivedChannels; ++i) {
    if (i < int(derived.size())) {
      ini.setValue(Key(i, "expression"), derived[std::size_t(i)].expression);
      ini.setValue(Key(i, "unit"), derived[std::size_t(i)].unit);
    } else {
      // Removing a group takes its keys along; left there, a deleted channel would come back at
      // the next load.
      ini.remove(QStringLiteral("derived%1").arg(i + 1));
    }
  }
  // Writes now, so that the status below covers the writing.
  ini.sync();
  return ini.status() == QSettings::NoError;
}
