/*
 * Turns a channel's raw 16-bit word into a value in its units, and values into text. The word is
 * first reread as unsigned where the channel asks for it, then multiplied by a gain and moved by
 * an offset that depend on the form. The gain is also the smallest step of a value, so it sets the
 * decimals shown.
 */
#include "plot/Scaling.h"

#include <algorithm>
#include <cmath>

namespace plot {

namespace {
constexpr double kWordRange = 65536.0;
constexpr int kMaxDecimals = 9;
}  // namespace

bool ChannelScaling::IsIdentity() const {
  return !isUnsigned && Gain() == 1 && Offset() == 0 && unit.isEmpty();
}

double ChannelScaling::Gain() const {
  switch (form) {
    case Form::kFixedPoint: return std::ldexp(1.0, -std::clamp(fractionBits, 0, 16));
    case Form::kGainOffset: return gain;
    case Form::kRaw: break;
  }
  return 1;
}

double ChannelScaling::Offset() const { return form == Form::kGainOffset ? offset : 0; }

double ChannelScaling::Word(double raw) const { return isUnsigned && raw < 0 ? raw + kWordRange : raw; }

double ChannelScaling::Value(double raw) const { return Gain() * Word(raw) + Offset(); }

QString ChannelScaling::FormatName() const {
  const int n = std::clamp(fractionBits, 0, isUnsigned ? 16 : 15);
  // A signed format spends one of the 16 bits on the sign: n = 14 leaves m = 1, "Q1.14".
  const int m = 16 - n - (isUnsigned ? 0 : 1);
  const QString prefix = isUnsigned ? QStringLiteral("UQ") : QStringLiteral("Q");
  if (m == 0) return prefix + QString::number(n);
  return prefix + QStringLiteral("%1.%2").arg(m).arg(n);
}

int DecimalsFor(double resolution) {
  resolution = std::fabs(resolution);
  if (!(resolution > 0) || resolution >= 1 || !std::isfinite(resolution)) return 0;
  // A step of 2^-15 (-log10 about 4.52) gets 5 decimals; the 1e-9 stops rounding noise in log10
  // from giving 0.001 a fourth.
  return std::min(kMaxDecimals, int(std::ceil(-std::log10(resolution) - 1e-9)));
}

QString ChannelScaling::Text(double value) const {
  const int decimals = DecimalsFor(Gain());
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;  // no "-0.000"
  const QString s = QString::number(value, 'f', decimals);
  return unit.isEmpty() ? s : s + ' ' + unit;
}

QString ChannelScaling::DistanceText(double rawDistance) const {
  QString s = QString::number(std::fabs(Gain()) * rawDistance, 'f', DecimalsFor(Gain()));
  return unit.isEmpty() ? s : s + ' ' + unit;
}

}  // namespace plot
