/*
 * Reads and writes the trigger's settings as keys of an ini file. Loading brings the channel,
 * hysteresis and pre-trigger share into range and replaces an unknown mode or edge word with a
 * default; saving writes the values as they are, without those limits. Both directions share the
 * name tables.
 */
#include "window/TriggerSetup.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

namespace {
const QString kMode = QStringLiteral("trigger/mode");
const QString kChannel = QStringLiteral("trigger/channel");
const QString kLevel = QStringLiteral("trigger/level");
const QString kEdge = QStringLiteral("trigger/edge");
const QString kHysteresis = QStringLiteral("trigger/hysteresis");
const QString kPre = QStringLiteral("trigger/pre");
const QString kLength = QStringLiteral("trigger/length");
const QString kHoldoff = QStringLiteral("trigger/holdoff");
const QString kBar = QStringLiteral("trigger/bar");
const QString kTrace = QStringLiteral("trigger/trace");

// Words, so that a hand-edited file reads as one written here.
const char* const kModeNames[] = {"off", "auto", "normal", "single"};
// An entry's position is the enum's value, so the order here and in the table above has to follow
// the enums; a new value needs its word at the matching place.
const char* const kEdgeNames[] = {"rising", "falling", "either"};

template <class E, std::size_t N>
E Named(const QString& text, const char* const (&names)[N], E fallback) {
  for (std::size_t i = 0; i < N; ++i)
    if (text == QLatin1String(names[i])) return E(i);
  return fallback;
}
}  // namespace

TriggerSetup LoadTriggerSetup(const QString& iniPath) {
  QSettings ini(iniPath, QSettings::IniFormat);
  TriggerSetup s;
  s.mode = Named(ini.value(kMode).toString(), kModeNames, TriggerSetup::Mode::kOff);
  plot::TriggerSettings& r = s.rule;
  r.channel = std::clamp(ini.value(kChannel, 0).toInt(), 0, 3);
  r.level = ini.value(kLevel, 0.0).toDouble();
  r.edge = Named(ini.value(kEdge).toString(), kEdgeNames, plot::TriggerEdge::kRising);
  // With 0.0 as the first argument a NaN ends as 0.0 too, because max keeps that argument when the
  // comparison is false.
  r.hysteresis = std::max(0.0, ini.value(kHysteresis, 0.0).toDouble());
  // The 10 stands in only for a missing key; text that is no number reads as 0, and 150 becomes
  // 100.
  r.prePercent = std::clamp(ini.value(kPre, 10).toInt(), 0, 100);
  r.captureLength = ini.value(kLength, 0ull).toULongLong();
  r.holdoff = ini.value(kHoldoff, 0ull).toULongLong();
  s.barShown = ini.value(kBar, false).toBool();
  s.trace = ini.value(kTrace).toString();
  return s;
}

void SaveTriggerSetup(const QString& iniPath, const TriggerSetup& s) {
  QDir().mkpath(QFileInfo(iniPath).absolutePath());
  QSettings ini(iniPath, QSettings::IniFormat);
  const plot::TriggerSettings& r = s.rule;
  ini.setValue(kMode, QLatin1String(kModeNames[int(s.mode)]));
  ini.setValue(kChannel, r.channel);
  ini.setValue(kLevel, r.level);
  ini.setValue(kEdge, QLatin1String(kEdgeNames[int(r.edge)]));
  ini.setValue(kHysteresis, r.hysteresis);
  ini.setValue(kPre, r.prePercent);
  ini.setValue(kLength, qulonglong(r.captureLength));
  ini.setValue(kHoldoff, qulonglong(r.holdoff));
  ini.setValue(kBar, s.barShown);
  // A missing key loads as an empty trace, so removing it brings back the channel as the source.
  if (s.trace.isEmpty()) ini.remove(kTrace);
  else ini.setValue(kTrace, s.trace);
  ini.sync();
}
