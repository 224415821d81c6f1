#include "plot/AxisMath.h"

#include <algorithm>
#include <cmath>

namespace plot {

AxisRange ZoomAboutCentre(AxisRange r, double f) { return ZoomAbout(r, f, r.min + r.span * 0.5); }

AxisRange ZoomAbout(AxisRange r, double f, double anchor) {
  AxisRange out;
  out.span = r.span * f;
  out.min = anchor - (anchor - r.min) * f;
  return out;
}

AxisRange FitRange(double lo, double hi) {
  if (!(hi > lo)) return {lo - 0.5, 1.0};
  return {lo, hi - lo};
}

AxisRange TakeIn(AxisRange r, double lo, double hi) {
  const double mn = std::min(r.min, lo);
  const double mx = std::max(r.Max(), hi);
  if (mn == r.min && mx == r.Max()) return r;
  return {mn, mx - mn};
}

double PercentOfWidth(int px, int left, int width) {
  if (width <= 0) return 0;
  return (px - left) * 100.0 / width;
}

double ValueToPixel(const AxisRange& r, double v, double origin, double pixels) {
  return origin + (v - r.min) / r.span * pixels;
}

double PixelToValue(const AxisRange& r, double px, double origin, double pixels) {
  return r.min + (px - origin) / pixels * r.span;
}

double NiceTickStep(double span, int maxTicks) {
  span = std::fabs(span);
  if (!(span > 0) || !std::isfinite(span) || maxTicks < 1) return 1;
  const double raw = span / maxTicks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

}  // namespace plot
