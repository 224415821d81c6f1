/*
 * Turns chart positions into sample numbers and display text; ReadoutSample, IntervalPoint and
 * ZoomFitMin all round through TruncToInt32.
 */
#include "window/Readout.h"

#include <cmath>

std::int32_t TruncToInt32(double v) {
  const double t = std::trunc(v);
  // Written as a negated "less than" because comparisons with NaN are false.
  if (!(std::fabs(t) < 9.2e18)) return 0;  // NaN or beyond the 64-bit range
  // For example, 4294967301.0 (2^32 + 5) gives 5.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(t));  // modular since C++20
}

std::int32_t ReadoutSample(double percent, double xMin, double xSpan) {
  return TruncToInt32(xSpan * percent * 0.01 + xMin + 0.5);
}

double PointerPercent(std::int32_t sample, double xMin, double xSpan) {
  return (sample - xMin) * 100.0 / xSpan;
}

QString FormatReadout(std::int32_t y, bool hex) {
  if (hex)
    return QStringLiteral("%1").arg(static_cast<std::uint16_t>(y), 4, 16, QLatin1Char('0')).toUpper();
  return QString::number(y);
}

std::int32_t IntervalPoint(double cursorX) { return TruncToInt32(cursorX + 0.5); }

std::int32_t ZoomFitMin(double xMin, double xSpan, std::uint32_t screenWidth) {
  // Held in 64 bits so that the subtraction cannot overflow before it is narrowed.
  const std::int64_t centre = TruncToInt32(xMin + xSpan * 0.5);
  return static_cast<std::int32_t>(centre - static_cast<std::int64_t>(screenWidth / 2));
}
