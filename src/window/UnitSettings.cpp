/*
 * Keeps measuring units as text in an INI file and translates into them from two other sources, a
 * recording's header and text typed by the user. Loading and saving share the key helpers, and the
 * typed checks use the loader's limits, so a value accepted there is not replaced by a default on
 * the next load. For a recording, each channel's header entry becomes a scaling, which replaces
 * today's only where the two read differently. No state is held between calls.
 */
#include "window/UnitSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <cmath>
#include <cstring>

#include "files/Recording.h"

namespace {

constexpr double kLongestPeriodUs = 3600e6;  // an hour a sample

// Loading and saving both go through these names; after a change to one, values in existing files
// are no longer found and read as defaults.
const QString kPeriodKey = QStringLiteral("units/samplePeriodUs");
const QString kTimeAxisKey = QStringLiteral("view/timeAxis");
const QString kStatisticsKey = QStringLiteral("view/statistics");
// Channels count from 0 in the code and from 1 in the file: channel 0 with "gain" gives
// "channel1/gain".
QString ChannelKey(int channel, const char* name) {
  return QStringLiteral("channel%1/%2").arg(channel + 1).arg(QLatin1String(name));
}

// The words must match those LoadUnitSettings compares with, or a saved form is lost on reading.
const char* FormName(plot::ChannelScaling::Form f) {
  switch (f) {
    case plot::ChannelScaling::Form::kFixedPoint: return "q";
    case plot::ChannelScaling::Form::kGainOffset: return "gain";
    case plot::ChannelScaling::Form::kRaw: break;
  }
  return "raw";
}

// A number of the file, or `fallback` when it is missing, not a number or outside [lo, hi].
double Number(const QSettings& ini, const QString& key, double fallback, double lo, double hi) {
  bool ok = false;
  // A missing key becomes an empty text, which fails the conversion and so takes the fallback like
  // any other bad text.
  const double v = ini.value(key).toString().toDouble(&ok);
  return ok && std::isfinite(v) && v >= lo && v <= hi ? v : fallback;
}

// Anything but "true" in any case reads as false, a missing key and "1" included.
bool Flag(const QSettings& ini, const QString& key) {
  return ini.value(key).toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

}  // namespace

UnitSettings LoadUnitSettings(const QString& path) {
  UnitSettings s;
  if (!QFileInfo::exists(path)) return s;
  QSettings ini(path, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) return s;
  // Each value is judged alone, so one bad entry does not cost the others.
  s.samplePeriodUs = Number(ini, kPeriodKey, 0, 0, kLongestPeriodUs);
  s.timeAxis = Flag(ini, kTimeAxisKey);
  s.statisticsShown = Flag(ini, kStatisticsKey);
  for (int i = 0; i < 4; ++i) {
    plot::ChannelScaling& c = s.scaling[i];
    c.isUnsigned = Flag(ini, ChannelKey(i, "unsigned"));
    const QString form = ini.value(ChannelKey(i, "form")).toString();
    // "raw" or an unknown word matches neither test and leaves the default form.
    if (form == QLatin1String("q")) c.form = plot::ChannelScaling::Form::kFixedPoint;
    if (form == QLatin1String("gain")) c.form = plot::ChannelScaling::Form::kGainOffset;
    // Needs isUnsigned read first, as it sets the upper limit. A value beyond the limit is not
    // clamped: 16 on a signed channel gives 0, not 15.
    c.fractionBits = int(Number(ini, ChannelKey(i, "fractionBits"), 0, 0, c.isUnsigned ? 16 : 15));
    constexpr double kLimit = plot::ChannelScaling::kLimit;
    c.gain = Number(ini, ChannelKey(i, "gain"), 1, -kLimit, kLimit);
    if (c.gain == 0) c.gain = 1;  // every value would read 0
    c.offset = Number(ini, ChannelKey(i, "offset"), 0, -kLimit, kLimit);
    c.unit = ini.value(ChannelKey(i, "unit")).toString().left(16);
  }
  return s;
}

bool SaveUnitSettings(const QString& path, const UnitSettings& s) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings ini(path, QSettings::IniFormat);
  // Numbers as text with every digit, so that they read back exactly.
  ini.setValue(kPeriodKey, QString::number(s.samplePeriodUs, 'g', 17));
  ini.setValue(kTimeAxisKey, s.timeAxis ? QStringLiteral("true") : QStringLiteral("false"));
  ini.setValue(kStatisticsKey, s.statisticsShown ? QStringLiteral("true") : QStringLiteral("false"));
  for (int i = 0; i < 4; ++i) {
    const plot::ChannelScaling& c = s.scaling[i];
    ini.setValue(ChannelKey(i, "unsigned"), c.isUnsigned ? QStringLiteral("true") : QStringLiteral("false"));
    ini.setValue(ChannelKey(i, "form"), QLatin1String(FormName(c.form)));
    ini.setValue(ChannelKey(i, "fractionBits"), QString::number(c.fractionBits));
    ini.setValue(ChannelKey(i, "gain"), QString::number(c.gain, 'g', 17));
    ini.setValue(ChannelKey(i, "offset"), QString::number(c.offset, 'g', 17));
    ini.setValue(ChannelKey(i, "unit"), c.unit);
  }
  // The values reach the file here at the latest, so the status is asked only afterwards; a folder
  // that could not be made shows up in it too.
  ini.sync();
  return ini.status() == QSettings::NoError;
}

QByteArray RecordedUnit(const QString& text) {
  QByteArray unit;
  for (const QChar ch : text) {
    const QByteArray more = QString(ch).toUtf8();
    // Stops at the first character that does not fit rather than skipping it: "µV/√Hz" takes
    // 2+1+1+3+1 = 8 bytes up to H, so z is dropped. Half of a surrogate pair has no UTF-8 form of
    // its own, so such a character ends the unit as well.
    if (ch.isSurrogate() || unit.size() + more.size() > 8) break;
    unit += more;
  }
  return unit;
}

namespace {

// The scaling a header's entry stands for: units per count and an offset (0: raw counts), in
// the simplest form that reads the same.
plot::ChannelScaling ScalingOf(const ChannelScale& scale, bool isUnsigned, const std::array<char, 8>& unit) {
  plot::ChannelScaling sc;
  sc.isUnsigned = isUnsigned;
  // A unit of the full 8 bytes has no terminating zero; the search then ends at the array's end
  // and all 8 are taken.
  sc.unit = QString::fromUtf8(unit.data(), qsizetype(std::find(unit.begin(), unit.end(), '\0') - unit.begin()));
  constexpr double kLimit = plot::ChannelScaling::kLimit;  // as Channel Units takes them
  // The limits are tested in negated form so that NaN, which fails every <=, also ends as raw
  // counts. Sign and unit are kept even then.
  if (!(scale.scale != 0) || !(std::fabs(scale.scale) <= kLimit) || !(std::fabs(scale.offset) <= kLimit)) return sc;
  for (int n = 1; n <= (isUnsigned ? 16 : 15); ++n) {
    // Powers of two are exact in a double, so plain equality is enough: 0.0078125 with offset 0
    // matches at n = 7.
    if (scale.offset == 0 && scale.scale == std::ldexp(1.0, -n)) {
      sc.form = plot::ChannelScaling::Form::kFixedPoint;
      sc.fractionBits = n;
      return sc;
    }
  }
  sc.form = plot::ChannelScaling::Form::kGainOffset;
  sc.gain = scale.scale;
  sc.offset = scale.offset;
  return sc;
}

// Compares the effect, not the form. Today's unit is first cut as the header would cut it, so a
// longer unit still matches its own recording.
bool ReadsTheSame(const plot::ChannelScaling& a, const plot::ChannelScaling& recorded) {
  return a.isUnsigned == recorded.isUnsigned && a.Gain() == recorded.Gain() && a.Offset() == recorded.Offset() &&
         QString::fromUtf8(RecordedUnit(a.unit)) == recorded.unit;
}

// Numbers are typed with '.' whatever the desktop's language, as in the files.
TypedNumber Typed(const QString& text, double lo, double hi) {
  TypedNumber n;
  const QString t = text.trimmed();
  bool ok = false;
  // The value stays in the result even when it is out of range; TypedPeriodUs reads it to choose
  // its message.
  n.value = QLocale::c().toDouble(t, &ok);
  if (!ok || !std::isfinite(n.value))
    n.problem = t.contains(QLatin1Char(',')) ? QStringLiteral("'%1' is not a number (decimals take '.')").arg(t)
                                             : QStringLiteral("'%1' is not a number").arg(t);
  else if (n.value < lo || n.value > hi)
    n.problem = QStringLiteral("%1 is outside %2 ... %3").arg(t, QString::number(lo, 'g', 6), QString::number(hi, 'g', 6));
  return n;
}

}  // namespace

UnitSettings RecordedUnits(const RecordingHeader& h, const UnitSettings& today) {
  UnitSettings s = today;
  // Zero, a negative number, NaN or more than an hour counts as not known, and then clears today's
  // period as well.
  const double period = h.periodSeconds > 0 && h.periodSeconds <= 3600 ? h.periodSeconds : 0;  // an hour a sample at most
  // Microseconds to twelve digits: 500 µs, not 499.99999999999994.
  if (period != today.SecondsPerSample()) s.samplePeriodUs = QString::number(period * 1e6, 'g', 12).toDouble();
  for (int c = 0; c < 4; ++c) {
    // Bit c marks channel c as unsigned: a mask of 5 means channels 0 and 2.
    const plot::ChannelScaling recorded = ScalingOf(h.scales[std::size_t(c)], (h.unsignedChannels >> c) & 1u,
                                                    h.units[std::size_t(c)]);
    if (!ReadsTheSame(today.scaling[c], recorded)) s.scaling[c] = recorded;
  }
  return s;
}

TypedNumber TypedPeriodUs(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  TypedNumber n = Typed(text, 0, kLongestPeriodUs);
  if (n.problem.isEmpty()) return n;
  // Replaces the general range message by one that fits a period. A text like "abc" leaves the
  // value 0, matches neither case and keeps its own message.
  if (n.value < 0) n.problem = QStringLiteral("a period cannot be negative (leave it empty if not known)");
  else if (n.value > kLongestPeriodUs) n.problem = QStringLiteral("at most an hour (3600000000 \u00b5s)");
  return n;
}

TypedNumber TypedGain(const QString& text) {
  TypedNumber n = Typed(text, -plot::ChannelScaling::kLimit, plot::ChannelScaling::kLimit);
  // The loader turns a gain of 0 into 1, so accepting it here would not bring back what was typed.
  if (n.problem.isEmpty() && n.value == 0) n.problem = QStringLiteral("a gain of 0 would read every value as 0");
  return n;
}

TypedNumber TypedOffset(const QString& text) {
  return Typed(text, -plot::ChannelScaling::kLimit, plot::ChannelScaling::kLimit);
}
