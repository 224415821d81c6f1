#pragma once
// Axis and view arithmetic as pure functions of plain values, so that the widget's zooming,
// panning and pixel mapping are tested without a widget.
#include <cstdint>
#include <string>

namespace plot {

struct AxisRange {
  double min = 0;
  double span = 1;
  double Max() const { return min + span; }
  bool operator==(const AxisRange&) const = default;
};

// Span multiplied by f about the centre of the range.
AxisRange ZoomAboutCentre(AxisRange r, double f);
// Span multiplied by f keeping `anchor` (a data value) at the same place on screen.
AxisRange ZoomAbout(AxisRange r, double f, double anchor);
// The range from lo to hi; a zero or negative extent gets a span of 1 around lo so that the
// axis stays usable.
AxisRange FitRange(double lo, double hi);
// Smallest range that holds both r and [lo, hi] (tracking takes data in, never shrinks).
AxisRange TakeIn(AxisRange r, double lo, double hi);

// Percent (0..100 inside) of a pixel band [left, left + width) at pixel px; no clamping.
double PercentOfWidth(int px, int left, int width);
// Data value <-> pixel along a band of `pixels` pixels starting at `origin`. For Y pass a
// negative length from the bottom pixel so that values grow upwards.
double ValueToPixel(const AxisRange& r, double v, double origin, double pixels);
double PixelToValue(const AxisRange& r, double px, double origin, double pixels);

// A "nice" tick step (1, 2 or 5 times a power of ten) for about `maxTicks` ticks over span.
double NiceTickStep(double span, int maxTicks);

// Time along the X axis: X counts samples, a sample lasts `secondsPerSample`.
// The tick step in samples that is a nice step in time (1, 2 or 5 times a power of ten seconds).
double NiceTimeTickStep(double spanSamples, double secondsPerSample, int maxTicks);
// The SI unit a time step is shown in: 1 (s), 1e-3 (ms), 1e-6 (us), 1e-9 (ns): the largest
// not above twice the step, so that every tick of an axis shares it and needs at most one decimal.
double TimeUnitFor(double stepSeconds);
// A tick label in the step's unit with the decimals the step needs: "0.5 ms", "20 ms", "3 s".
// UTF-8 (the micro sign).
std::string TimeTickLabel(double seconds, double stepSeconds);
// A measured time or frequency with four significant digits in the unit that keeps it between 1
// and 1000: "100 ms", "1.25 \u00b5s", "10 Hz", "2.5 kHz". UTF-8.
std::string FormatSeconds(double seconds);
std::string FormatHertz(double hertz);

}  // namespace plot
