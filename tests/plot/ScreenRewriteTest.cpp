// Which pixels of the data view a rewrite of the screen copies: bands of columns on the
// screen's cache lines, split at the image's wrap, and in each the rows the traces span.
#include <gtest/gtest.h>

#include <vector>

#include "plot/gui/ScreenRewrite.h"

using plot::ColumnInk;
using plot::RewriteBand;

namespace {

struct Ink {
  int column;  // logical for what the screen shows, physical for the image
  int channel;  // -1: a grid line (the whole column)
  int top, bottom;
};

std::vector<ColumnInk> Columns(int width, const std::vector<Ink>& inks) {
  std::vector<ColumnInk> out(static_cast<std::size_t>(width));
  for (const Ink& i : inks) {
    ColumnInk& c = out[std::size_t(i.column)];
    if (i.channel < 0) {
      c.full = true;
    } else {
      c.spans[std::size_t(i.channel)] = {std::int16_t(i.top), std::int16_t(i.bottom)};
    }
  }
  return out;
}

TEST(ScreenRewrite, BandsAndRowsOfARewrite) {
  constexpr int kTop = 8, kBottom = 99;
  struct Case {
    const char* what;
    int width, phase, screenLeft;
    std::vector<Ink> shown, now;
    std::vector<RewriteBand> bands;
    std::int64_t pixels;
  } cases[] = {
      {"nothing drawn, nothing copied", 40, 0, 0, {}, {}, {}, 0},
      {"a trace now: its rows in its band", 40, 0, 0, {}, {{3, 0, 10, 12}, {5, 0, 11, 14}}, {{0, 16, 10, 14}}, 5 * 16},
      {"where it was and where it is, merged when they touch", 40, 0, 0,
       {{20, 1, 30, 40}}, {{21, 1, 41, 50}}, {{16, 16, 30, 50}}, 21 * 16},
      {"apart: two stretches, top first", 40, 0, 0,
       {{20, 1, 60, 70}}, {{21, 2, 30, 40}}, {{16, 16, 30, 40}, {16, 16, 60, 70}}, 22 * 16},
      {"a grid line was or is: the whole height", 40, 0, 0,
       {{33, -1, 0, 0}}, {{2, 0, 50, 50}}, {{0, 16, 50, 50}, {32, 8, kTop, kBottom}}, (1 + kBottom - kTop + 1) * 16},
      {"bands start on the screen's cache lines", 40, 0, 5,
       {}, {{0, 0, 20, 20}, {11, 0, 21, 21}, {27, 3, 22, 22}},
       {{0, 11, 20, 20}, {11, 16, 21, 21}, {27, 13, 22, 22}}, 3 * 16},
      {"the image's wrap ends a band; logical columns read at (c + phase) mod width", 40, 10, 0,
       {{18, 0, 5, 6}}, {{(25 + 10) % 40, 0, 7, 9}, {(34 + 10) % 40, 2, 1, 1}, {(32 + 10) % 40, 0, 7, 9}},
       {{16, 14, 5, 9}, {30, 10, 1, 1}, {30, 10, 7, 9}}, 9 * 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RewriteBand> bands = {{1, 2, 3, 4}};  // replaced
    const std::int64_t pixels =
        plot::PlanRewrite(Columns(c.width, c.shown), Columns(c.width, c.now), c.phase, kTop, kBottom, c.screenLeft, bands);
    EXPECT_EQ(bands, c.bands);
    EXPECT_EQ(pixels, c.pixels);
  }
  // What the screen shows unknown for this width: nothing planned.
  std::vector<RewriteBand> bands;
  EXPECT_EQ(plot::PlanRewrite(Columns(10, {}), Columns(20, {{0, 0, 1, 1}}), 0, kTop, kBottom, 0, bands), 0);
  EXPECT_TRUE(bands.empty());
}

}  // namespace
