#pragma once
// The settings of measuring in real units, kept in trelvik.ini beside config.dat (config.dat
// keeps its 136 bytes, which older programs read): the MPU's sampling period, each channel's
// scaling, the X axis in time or samples and whether the statistics are shown. A missing or
// damaged file, or a value out of range, gives the default of what it holds, never an error.
#include <QString>
#include <array>

#include "plot/Scaling.h"

struct UnitSettings {
  double samplePeriodUs = 0;  // 0: not known
  bool timeAxis = false;      // X labelled in time (when the period is known) rather than samples
  bool statisticsShown = false;
  std::array<plot::ChannelScaling, 4> scaling{};
  bool operator==(const UnitSettings&) const = default;
  double SecondsPerSample() const { return samplePeriodUs > 0 ? samplePeriodUs * 1e-6 : 0; }
};

struct RecordingHeader;

UnitSettings LoadUnitSettings(const QString& path);
// False when the file could not be written (the settings then last only for this run).
bool SaveUnitSettings(const QString& path, const UnitSettings& settings);

// A unit as a recording's header keeps it: cut to whole characters within 8 bytes of UTF-8.
QByteArray RecordedUnit(const QString& unit);
// The units a recording was made in: its period and each channel's scaling and unit, as its
// header keeps them; the view's own choices (time axis, statistics) stay `today`'s. Where the
// header reads the same as today's units, today's are kept (their form, a longer unit).
UnitSettings RecordedUnits(const RecordingHeader& header, const UnitSettings& today);
// A number typed in Channel Units, read as the loader reads it back: `problem` says what is
// wrong with the text (empty when the value is one trelvik.ini keeps as typed).
struct TypedNumber {
  double value = 0;
  QString problem;
};
// The sampling period in µs; an empty text is a period not known (0).
TypedNumber TypedPeriodUs(const QString& text);
TypedNumber TypedGain(const QString& text);
TypedNumber TypedOffset(const QString& text);
