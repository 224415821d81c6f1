// Un Zoom / Re Zoom stepping on plain values. A "screen" holds the view shown; a zoom command
// pushes it and shows a new view, Un Zoom and Re Zoom show what the history hands back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "window/ViewHistory.h"

namespace {

// All ten doubles differ per view, so a slot stored or restored out of order shows.
ViewEntry MakeView(int id) {
  ViewEntry v;
  v.xMin = id;
  v.xSpan = 1000 + id;
  for (int a = 0; a < 4; ++a) {
    v.yMin[a] = -100 * (a + 1) - id;
    v.ySpan[a] = 200 * (a + 1) + id;
  }
  return v;
}

struct Walk {
  const char* name;
  std::string commands;       // Z zoom, U Un Zoom, R Re Zoom, C clear
  std::vector<int> shown;     // views shown by U and R, in order
  std::vector<int> history;   // slots 0 .. count-1 at the end
  int position;
  bool unZoom, reZoom;
};
void PrintTo(const Walk& w, std::ostream* os) { *os << w.name << ' ' << w.commands; }

class ViewHistoryWalk : public ::testing::TestWithParam<Walk> {};

TEST_P(ViewHistoryWalk, ShowsViewsAndKeepsAvailability) {
  const Walk& w = GetParam();
  ViewHistory h;
  int screen = 0, next = 0;
  std::vector<int> shown;
  for (char c : w.commands) {
    ViewEntry out;
    switch (c) {
      case 'Z': h.PushView(MakeView(screen)); screen = ++next; break;
      case 'U': if (h.UnZoom(MakeView(screen), &out)) { screen = static_cast<int>(out.xMin); shown.push_back(screen); } break;
      case 'R': if (h.ReZoom(&out)) { screen = static_cast<int>(out.xMin); shown.push_back(screen); } break;
      case 'C': h.ClearViewHistory(); break;
    }
    // The availabilities always agree with position and count.
    EXPECT_EQ(h.UnZoomAvailable(), h.Position() > 0);
    EXPECT_EQ(h.ReZoomAvailable(), h.Position() < h.Count() - 1);
    ASSERT_GE(h.Position(), 0);
    ASSERT_LE(h.Position(), ViewHistory::kSlots);
  }
  EXPECT_EQ(shown, w.shown);
  ASSERT_EQ(h.Count(), static_cast<int>(w.history.size()));
  for (int k = 0; k < h.Count(); ++k) EXPECT_EQ(h.Entry(k), MakeView(w.history[k])) << "slot " << k;
  EXPECT_EQ(h.Position(), w.position);
  EXPECT_EQ(h.UnZoomAvailable(), w.unZoom);
  EXPECT_EQ(h.ReZoomAvailable(), w.reZoom);
}

std::vector<int> Range(int from, int to) {  // from .. to, either direction
  std::vector<int> r;
  for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) r.push_back(i);
  return r;
}

// Views are numbered in the order they appear: 0 is the view at the start (A), 1 after the first
// zoom (B), and so on.
INSTANTIATE_TEST_SUITE_P(
    Steps, ViewHistoryWalk,
    ::testing::Values(
        Walk{"TwoZooms", "ZZ", {}, {0, 1}, 2, true, false},
        Walk{"WorkedExample", "ZZUURR", {1, 0, 1, 2}, {0, 1, 2}, 2, true, false},
        Walk{"ZoomAfterWalkPushesAgainAtCount", "ZZUURRZ", {1, 0, 1, 2}, {0, 1, 2, 2}, 4, true, false},
        Walk{"OneZoomUnReFromEmpty", "ZUR", {0, 1}, {0, 1}, 1, true, false},
        Walk{"OneZoomUn", "ZU", {0}, {0, 1}, 0, false, true},
        Walk{"TwentyOneZoomsDropOldest", std::string(21, 'Z'), {}, Range(1, 20), 20, true, false},
        // The first Un Zoom stores V21 (dropping V1) and shows V20; the walk ends on V2; one more
        // Un Zoom is not offered and changes nothing.
        Walk{"TwentyOneZoomsWalkBack", std::string(21, 'Z') + std::string(20, 'U'), Range(20, 2),
             Range(2, 21), 0, false, true},
        // A, B, C with B shown; Zoom In X from B to D appends B; Un Zoom stores D and shows B,
        // then C, B, A.
        Walk{"ZoomInMiddleOfWalk", "ZZUZUUUU", {1, 1, 2, 1, 0}, {0, 1, 2, 1, 3}, 0, false, true},
        // Un Zoom at the end of a forward walk stores the view on screen over the newest slot.
        Walk{"UnZoomAtEndOfWalk", "ZZUURRU", {1, 0, 1, 2, 1}, {0, 1, 2}, 1, true, true},
        Walk{"ClearMakesBothUnavailable", "ZZUCUR", {1}, {}, 0, false, false},
        Walk{"ReZoomOnEmptyDoesNothing", "R", {}, {}, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
