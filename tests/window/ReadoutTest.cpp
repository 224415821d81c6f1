// Readout arithmetic: the sample under the mouse, the text of a DATA box, truncation.
#include <gtest/gtest.h>

#include <cmath>

#include "window/Readout.h"

TEST(Readout, BoxText) {
  struct Case { std::int32_t y; bool hex; const char* text; };
  // Hex shows the low 16 bits as four upper-case digits, so 0x12ABC loses its leading 1; decimal
  // keeps the whole signed value.
  for (const Case& c : {Case{-1, true, "FFFF"}, Case{-1, false, "-1"}, Case{-32768, true, "8000"},
                        Case{10, true, "000A"}, Case{10, false, "10"}, Case{0, true, "0000"},
                        Case{0x12ABC, true, "2ABC"}, Case{-40000, false, "-40000"}})
    EXPECT_EQ(FormatReadout(c.y, c.hex).toStdString(), c.text) << c.y << (c.hex ? " hex" : " dec");
}

TEST(Readout, TruncatesTowardZeroTo32Bits) {
  struct Case { double v; std::int32_t out; };
  // Beyond 32 bits the value wraps modulo 2^32: 2^32 + 5 leaves 5, and 2^31 lands on INT32_MIN.
  // NaN has no integer value and gives 0.
  for (const Case& c : {Case{-1.9, -1}, Case{2.99, 2}, Case{-0.7, 0}, Case{4294967296.0 + 5, 5},
                        Case{2147483648.0, INT32_MIN}, Case{std::nan(""), 0}, Case{1e300, 0}})
    EXPECT_EQ(TruncToInt32(c.v), c.out) << c.v;
}

TEST(Readout, SampleUnderMouseAndPointer) {
  struct Case { double percent, min, span; std::int32_t sample; double pointer; };
  for (const Case& c : {Case{12.34, 0, 1000, 123, 12.3},
                        Case{6.3, -10, 100, -3, 7.0},  // position -3.7: -3.2 truncates to -3
                        Case{2.5, 0, 100, 3, 3.0},     // halves go up
                        Case{50, 49990, 20, 50000, 50.0}}) {
    const std::int32_t v = ReadoutSample(c.percent, c.min, c.span);
    EXPECT_EQ(v, c.sample) << c.percent;
    // The pointer snaps to the chosen sample instead of staying under the mouse: sample -3 in a
    // span of 100 from -10 sits at 7%, though the mouse was at 6.3%.
    EXPECT_NEAR(PointerPercent(v, c.min, c.span), c.pointer, 1e-9) << c.percent;
  }
}

TEST(Readout, IntervalPointRoundsCursorX) {
  EXPECT_EQ(IntervalPoint(100.4), 100);
  EXPECT_EQ(IntervalPoint(350.6), 351);
}

TEST(Readout, ZoomFitMinUsesWholeCentreAndSignedArithmetic) {
  EXPECT_EQ(ZoomFitMin(95.7, 10, 51), 75);    // centre 100.7 -> 100, less 25
  EXPECT_EQ(ZoomFitMin(-5.7, 10, 51), -25);   // centre -0.7 -> 0; stays negative
  // Centre 25000 less half the new width, 25000, gives exactly 0.
  EXPECT_EQ(ZoomFitMin(0, 50000, 50000), 0);
}
