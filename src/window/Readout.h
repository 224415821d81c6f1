#pragma once
// Arithmetic of the chart readouts and of Zoom Fit, on plain values: which sample the mouse is
// over, the text of a DATA box, the cursor interval. Whole numbers are signed 32-bit.
#include <QString>
#include <cstdint>

// Drops the fraction (toward zero) and keeps the value as a signed 32-bit number, wrapping as a
// 32-bit store does. NaN and values beyond 64 bits give 0 rather than undefined behaviour.
std::int32_t TruncToInt32(double v);

// The sample under the mouse: Span * percent * 0.01 + Min + 0.5, truncated (for positive
// positions the nearest sample, halves going up).
std::int32_t ReadoutSample(double percent, double xMin, double xSpan);

// Where the cursor's pointer goes (percent of the X range) so that it sits on `sample` exactly.
// xSpan must not be 0.
double PointerPercent(std::int32_t sample, double xMin, double xSpan);

// A DATA box's text: the low 16 bits as four upper-case hex digits, or decimal with "-".
QString FormatReadout(std::int32_t y, bool hex);

// The X of a measuring double-click: the cursor's X + 0.5, truncated.
std::int32_t IntervalPoint(double cursorX);

// Zoom Fit's X Min: the centre Min + Span * 0.5 truncated to a whole number, less half the
// screen width (rounded down), as a signed 32-bit number.
std::int32_t ZoomFitMin(double xMin, double xSpan, std::uint32_t screenWidth);
