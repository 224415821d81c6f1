/*
 * Does the arithmetic behind the plot's axes: zooming and fitting ranges, mapping values to pixels
 * and back, choosing tick steps and writing labels. Time steps are chosen in seconds and converted
 * back to samples. The step, not the value, picks a tick label's unit, whereas measured values
 * pick their own.
 */
#include "plot/AxisMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace plot {

AxisRange ZoomAboutCentre(AxisRange r, double f) { return ZoomAbout(r, f, r.min + r.span * 0.5); }

AxisRange ZoomAbout(AxisRange r, double f, double anchor) {
  AxisRange out;
  out.span = r.span * f;
  // The anchor's distance from min shrinks with the span. For 0 to 10, f 0.5 and anchor 4, min
  // becomes 2 and span 5, so 4 still lies 40 % along.
  out.min = anchor - (anchor - r.min) * f;
  return out;
}

AxisRange FitRange(double lo, double hi) {
  // A single value 3 gives 2.5 to 3.5.
  if (!(hi > lo)) return {lo - 0.5, 1.0};
  return {lo, hi - lo};
}

AxisRange TakeIn(AxisRange r, double lo, double hi) {
  const double mn = std::min(r.min, lo);
  const double mx = std::max(r.Max(), hi);
  // Returned untouched, because recomputing the span from Max() could round differently and make
  // an unchanged range compare unequal.
  if (mn == r.min && mx == r.Max()) return r;
  return {mn, mx - mn};
}

double PercentOfWidth(int px, int left, int width) {
  if (width <= 0) return 0;
  return (px - left) * 100.0 / width;
}

double ValueToPixel(const AxisRange& r, double v, double origin, double pixels) {
  // Needs a non-zero span, as PixelToValue needs non-zero pixels.
  return origin + (v - r.min) / r.span * pixels;
}

double PixelToValue(const AxisRange& r, double px, double origin, double pixels) {
  return r.min + (px - origin) / pixels * r.span;
}

double NiceTickStep(double span, int maxTicks) {
  span = std::fabs(span);
  if (!(span > 0) || !std::isfinite(span) || maxTicks < 1) return 1;
  // Span 7 with 5 ticks gives raw 1.4 and mag 1, so the step is 2: the first candidate not below
  // raw.
  const double raw = span / maxTicks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

}  // namespace plot

namespace plot {

namespace {

struct Prefix {
  double scale;
  const char* symbol;
};
// Largest first.
constexpr Prefix kTimeUnits[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "\xC2\xB5s"}, {1e-9, "ns"}};
constexpr Prefix kFrequencyUnits[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1, "Hz"}, {1e-3, "mHz"}};

// A step of half a unit still shows in that unit ("2.5 ms"); smaller ones go down a prefix.
constexpr double kHalf = 0.5;

const Prefix& TimePrefix(double stepSeconds) {
  // The small tolerance keeps a step that rounding left just under half a unit in that unit:
  // 0.0005 s is shown in ms.
  for (const Prefix& p : kTimeUnits)
    if (stepSeconds >= p.scale * kHalf * (1 - 1e-9)) return p;
  return kTimeUnits[std::size(kTimeUnits) - 1];
}

// `plain` is the unit without a prefix, which zero is shown in.
std::string FourDigits(double v, const Prefix* units, std::size_t count, std::size_t plain) {
  if (!std::isfinite(v)) return "-";
  const Prefix* chosen = &units[count - 1];
  for (std::size_t i = 0; i < count; ++i) {
    if (std::fabs(v) >= units[i].scale * (1 - 1e-12)) {
      chosen = &units[i];
      break;
    }
  }
  // Zero passes no threshold and would otherwise end up in the smallest unit.
  if (v == 0) chosen = &units[plain];
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g %s", v / chosen->scale, chosen->symbol);
  return buf;
}

}  // namespace

double NiceTimeTickStep(double spanSamples, double secondsPerSample, int maxTicks) {
  if (!(secondsPerSample > 0)) return NiceTickStep(spanSamples, maxTicks);
  // 1000 samples of 1 ms with 4 ticks span 1 s; the step is 0.5 s, returned as 500 samples.
  return NiceTickStep(spanSamples * secondsPerSample, maxTicks) / secondsPerSample;
}

double TimeUnitFor(double stepSeconds) { return TimePrefix(stepSeconds).scale; }

std::string TimeTickLabel(double seconds, double stepSeconds) {
  const Prefix& p = TimePrefix(stepSeconds);
  const double step = stepSeconds / p.scale;
  int decimals = 0;
  // A step of 0.5 needs one decimal; the 1e-9 stops rounding noise at exact powers of ten from
  // adding another.
  if (step < 1 - 1e-9) decimals = std::min(9, int(std::ceil(-std::log10(step) - 1e-9)));
  double v = seconds / p.scale;
  // Rounding residue near zero would otherwise print as "-0.0".
  if (std::fabs(v) < step * 1e-6) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f %s", decimals, v, p.symbol);
  return buf;
}

std::string FormatSeconds(double seconds) { return FourDigits(seconds, kTimeUnits, std::size(kTimeUnits), 0); }

// The 3 is the index of plain Hz in kFrequencyUnits and must follow any reordering of that table.
std::string FormatHertz(double hertz) { return FourDigits(hertz, kFrequencyUnits, std::size(kFrequencyUnits), 3); }

}  // namespace plot
