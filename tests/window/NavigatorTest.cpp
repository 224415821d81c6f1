// Chart navigation on a real chart with the real tool bar, View menu and popup menu (headless).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plot/SampleStore.h"
#include "plot/gui/ScopeChart.h"
#include "window/gui/ChartNavigator.h"

namespace {

class Navigator : public ::testing::Test {
 protected:
  Navigator() {
    chart.resize(900, 500);
    chart.show();
    nav.BuildToolBar(&toolBar);
    nav.BuildViewMenu(&viewMenu);
    nav.BuildPopupMenu(&chart);
    for (int i = 0; i < 4; ++i) {
      edits[i] = std::make_unique<QLineEdit>(QStringLiteral("0"));
      boxes[i] = edits[i].get();
    }
    nav.SetReadoutBoxes(boxes, &interval);
    // Wired as the main window wires them.
    QObject::connect(&chart, &ScopeChart::chartMouseMove, &nav, &ChartNavigator::iPlotMouseMove);
    QObject::connect(&chart, &ScopeChart::chartDblClick, &nav, &ChartNavigator::iPlotDblClick);
    QObject::connect(&chart, &ScopeChart::chartClick, &nav, &ChartNavigator::iPlotClick);
    QObject::connect(&chart, &ScopeChart::xAxisSpanChange, &nav, &ChartNavigator::iPlotXAxisSpanChange);
    QObject::connect(&chart, &ScopeChart::yAxisSpanChange, &nav, [this](int) { nav.iPlotYAxisSpanChange(); });
    QObject::connect(&chart, &ScopeChart::beforeZoomBox, &nav, &ChartNavigator::iPlotBeforeZoomBox);
  }

  QToolButton* Button(const char* name) {
    auto* b = toolBar.findChild<QToolButton*>(QString::fromLatin1(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
  }
  bool Enabled(const char* name) { return Button(name)->isEnabled(); }
  bool Down(const char* name) { return Button(name)->isChecked(); }
  ChartAxis& X() { return chart.GetXAxis(0); }
  ChartAxis& Y(int a) { return chart.GetYAxis(a); }
  // Un Zoom and Re Zoom: the button and the View menu entry always agree.
  bool UnZoomAvailable() {
    EXPECT_EQ(Enabled("ToolButton_UnZoom"), nav.action("UnZoom")->isEnabled());
    return Enabled("ToolButton_UnZoom");
  }
  bool ReZoomAvailable() {
    EXPECT_EQ(Enabled("ToolButton_ReZoom"), nav.action("ReZoom")->isEnabled());
    return Enabled("ToolButton_ReZoom");
  }
  bool Paused() {
    EXPECT_NE(Enabled("ToolButton_Pause"), Enabled("ToolButton_Resume"));
    return Enabled("ToolButton_Resume");
  }
  // The window system drops a move to where the mouse already is; come from a pixel above.
  void MoveTo(QPoint p) {
    QTest::mouseMove(&chart, p - QPoint(0, 1));
    QTest::mouseMove(&chart, p);
  }
  bool MarkersShown(bool shown) {
    for (int i = 0; i < 4; ++i)
      if (chart.GetChannel(i).MarkersVisible() != shown) return false;
    return true;
  }

  std::uint32_t screenWidth = 50000;
  plot::SampleStore store{1500000};
  ScopeChart chart{store};
  ChartNavigator nav{&chart, [this] { return screenWidth; }};
  QToolBar toolBar;
  QMenu viewMenu;
  std::array<std::unique_ptr<QLineEdit>, 4> edits;
  std::array<QLineEdit*, 4> boxes{};
  QLineEdit interval{QStringLiteral("0")};
};

TEST_F(Navigator, StartState) {
  EXPECT_TRUE(Enabled("ToolButton_Pause"));
  EXPECT_FALSE(Paused());
  EXPECT_FALSE(UnZoomAvailable());
  EXPECT_FALSE(ReZoomAvailable());
  EXPECT_TRUE(Down("ToolButton_Move"));
  EXPECT_TRUE(nav.action("Dec1")->isChecked());
  EXPECT_FALSE(nav.action("Hex1")->isChecked());
  EXPECT_FALSE(nav.HexDisplay());
  auto* popup = chart.findChild<QMenu*>(QStringLiteral("PopupMenu1"));
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(chart.contextMenuPolicy(), Qt::CustomContextMenu);
  std::vector<std::string> texts;
  for (QAction* a : popup->actions()) {
    texts.push_back(a->text().toStdString());
    EXPECT_TRUE(a->isCheckable());
    EXPECT_FALSE(a->isChecked());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Show Y Axis For Ch2", "Show Y Axis For Ch3",
                                             "Show Y Axis For Ch4"}));
}

TEST_F(Navigator, ToolBarLayoutAndHints) {
  const std::vector<std::pair<const char*, const char*>> hints = {
      {"ToolButton_Resume", "Resume"},   {"ToolButton_Pause", "Pause"},
      {"ToolButton_Move", "Move"},       {"ToolButton_ZoomAxis", "Stretch"},
      {"ToolButton_ZoomIn", "Zoom In"},  {"ToolButton_ZoomOut", "Zoom Out"},
      {"ToolButton_ZoomInX", "X-Axis Zoom In "}, {"ToolButton_ZoomOutX", "X-Axis Zoom Out"},
      {"ToolButton_ZoomInY", "Y-Axis Zoom In "}, {"ToolButton_ZoomOutY", "Y-Axis Zoom Out"},
      {"ToolButton_ZoomFit", "Zoom Fit "}, {"ToolButton_ZoomAll", "Zoom All"},
      {"ToolButton_UnZoom", "UnZoom"},   {"ToolButton_ReZoom", "ReZoom"},
      {"ToolButton_Sel", "Select"},      {"ToolButton_ZoomSel", "Zoom Box"},
      {"ToolButton_Cursor", "Cursor"}};
  // Tool bar order, with the separators: | Resume Pause | Move Stretch | In Out | InX OutX |
  // InY OutY | Fit All Un Re | Sel Box Cursor |
  std::string order;
  for (QAction* a : toolBar.actions()) {
    if (a->isSeparator()) { order += '|'; continue; }
    auto* w = qobject_cast<QToolButton*>(toolBar.widgetForAction(a));
    ASSERT_NE(w, nullptr);
    order += w->objectName().toStdString() + ' ';
  }
  std::string expected;
  const std::vector<int> gapsAfter = {1, 3, 5, 7, 9, 13, 16};
  for (int i = 0; i < static_cast<int>(hints.size()); ++i) {
    expected += std::string(hints[i].first) + ' ';
    if (std::find(gapsAfter.begin(), gapsAfter.end(), i) != gapsAfter.end()) expected += '|';
  }
  EXPECT_EQ(order, expected);
  for (auto [name, hint] : hints) {
    QToolButton* b = Button(name);
    EXPECT_EQ(b->toolTip().toStdString(), hint) << name;
    EXPECT_EQ(b->defaultAction()->statusTip().toStdString(), hint) << name;
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly) << name;
    // The hand on every button but Zoom Box, which shows the drag cursor.
    const bool zoomBox = std::string(name) == "ToolButton_ZoomSel";
    EXPECT_EQ(b->cursor().shape(), zoomBox ? Qt::DragMoveCursor : Qt::PointingHandCursor) << name;
    EXPECT_EQ(b->size(), QSize(39, 38)) << name;
    EXPECT_EQ(b->iconSize(), QSize(32, 32)) << name;
    EXPECT_FALSE(b->icon().isNull()) << name;
  }
}

// Each View menu entry, found by its text where the user finds it, does what the button beside
// it does: a second chart driven by the buttons shows the same view after every step.
TEST_F(Navigator, ViewMenuEntriesDoWhatTheirButtonsDo) {
  plot::SampleStore twinStore{1000};
  ScopeChart twin{twinStore};
  ChartNavigator twinNav{&twin, [this] { return screenWidth; }};
  QToolBar twinBar;
  twinNav.BuildToolBar(&twinBar);
  auto entry = [](QMenu* menu, const char* text) -> QAction* {
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromLatin1(text)) return a;
    ADD_FAILURE() << "no entry " << text;
    return nullptr;
  };
  const std::pair<const char*, const char*> steps[] = {
      {"Zoom In", "ToolButton_ZoomIn"},         {"X Axis Zoom In", "ToolButton_ZoomInX"},
      {"Y Axis Zoom Out", "ToolButton_ZoomOutY"}, {"Un Zoom", "ToolButton_UnZoom"},
      {"Re Zoom ", "ToolButton_ReZoom"},        {"Zoom Out", "ToolButton_ZoomOut"},
      {"X Axis Zoom Out", "ToolButton_ZoomOutX"}, {"Y Axis Zoom In", "ToolButton_ZoomInY"},
      {"Zoom Fit", "ToolButton_ZoomFit"},       {"Zoom All", "ToolButton_ZoomAll"},
      {"Un Zoom", "ToolButton_UnZoom"}};
  for (const auto& [text, button] : steps) {
    SCOPED_TRACE(text);
    QAction* a = entry(&viewMenu, text);
    ASSERT_NE(a, nullptr);
    a->trigger();
    twinBar.findChild<QToolButton*>(QString::fromLatin1(button))->click();
    EXPECT_EQ(X().Min(), twin.GetXAxis(0).Min());
    EXPECT_EQ(X().Span(), twin.GetXAxis(0).Span());
    EXPECT_EQ(Y(0).Min(), twin.GetYAxis(0).Min());
    EXPECT_EQ(Y(0).Span(), twin.GetYAxis(0).Span());
    EXPECT_EQ(UnZoomAvailable(), twinNav.action("ToolButton_UnZoom")->isEnabled());
    EXPECT_EQ(ReZoomAvailable(), twinNav.action("ToolButton_ReZoom")->isEnabled());
  }

  QAction* format = entry(&viewMenu, "&Data Format");
  ASSERT_NE(format, nullptr);
  ASSERT_NE(format->menu(), nullptr);
  entry(format->menu(), "Hex")->trigger();
  EXPECT_TRUE(nav.HexDisplay());
  entry(format->menu(), "Dec")->trigger();
  EXPECT_FALSE(nav.HexDisplay());
}

// Views are told apart by how often X and Y have been halved: code = X halvings + 10 * Y
// halvings of Ch1YAxis. Zoom In X (X), Zoom In Y (Y), Un Zoom (U) and Re Zoom (R) are clicked on
// the tool bar; u and r use the View menu entries; C clears the history as a run start does.
struct Walk {
  const char* name;
  std::string commands;
  std::vector<int> shown;  // the view after each U, R, u, r that was available
  int finalView;
  bool unZoom, reZoom;
};
void PrintTo(const Walk& w, std::ostream* os) { *os << w.name << ' ' << w.commands; }

class NavigatorWalk : public Navigator, public ::testing::WithParamInterface<Walk> {
 protected:
  int ViewCode() {
    return static_cast<int>(std::lround(std::log2(50000 / X().Span()))) +
           10 * static_cast<int>(std::lround(std::log2(80000 / Y(0).Span())));
  }
};

TEST_P(NavigatorWalk, ShowsViewsAndKeepsButtons) {
  const Walk& w = GetParam();
  std::vector<int> shown;
  for (char c : w.commands) {
    bool step = false;
    switch (c) {
      case 'X': Button("ToolButton_ZoomInX")->click(); break;
      case 'Y': Button("ToolButton_ZoomInY")->click(); break;
      case 'U': step = UnZoomAvailable(); Button("ToolButton_UnZoom")->click(); break;
      case 'R': step = ReZoomAvailable(); Button("ToolButton_ReZoom")->click(); break;
      case 'u': step = UnZoomAvailable(); nav.action("UnZoom")->trigger(); break;
      case 'r': step = ReZoomAvailable(); nav.action("ReZoom")->trigger(); break;
      case 'C': nav.ClearViewHistory(); break;
    }
    if (step) shown.push_back(ViewCode());
  }
  EXPECT_EQ(shown, w.shown);
  EXPECT_EQ(ViewCode(), w.finalView);
  EXPECT_EQ(UnZoomAvailable(), w.unZoom);
  EXPECT_EQ(ReZoomAvailable(), w.reZoom);
  EXPECT_TRUE(Paused());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NavigatorWalk,
    ::testing::Values(
        Walk{"WorkedExample", "XXUURR", {1, 0, 1, 2}, 2, true, false},
        Walk{"WorkedExampleFromMenu", "XXuurr", {1, 0, 1, 2}, 2, true, false},
        Walk{"OneZoomThenUnZoom", "XU", {0}, 0, false, true},
        Walk{"OneZoomUnZoomReZoom", "XUR", {0, 1}, 1, true, false},
        // V0..V20 recorded, V21 shown; the walk back ends on V2 and a further Un Zoom is refused.
        Walk{"TwentyOneZooms", std::string(21, 'X') + std::string(20, 'U'),
             {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}, 2, false, true},
        // A, B, C with B shown, then a zoom from B to D: Un Zoom shows B, C, B, A.
        Walk{"ZoomInMiddleOfWalk", "XXUYUUUU", {1, 1, 2, 1, 0}, 0, false, true},
        Walk{"RunStartClearsHistory", "XXUC", {1}, 1, false, false},
        Walk{"ZoomAfterClear", "XXUCXU", {1, 1}, 1, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigator, UnZoomRestoresAllTenValues) {
  X().SetMin(100);
  X().SetSpan(1000);
  for (int a = 0; a < 4; ++a) {
    Y(a).SetMin(-10 * (a + 1));
    Y(a).SetSpan(100 * (a + 1));
  }
  Button("ToolButton_ZoomIn")->click();
  EXPECT_DOUBLE_EQ(X().Span(), 500);
  EXPECT_DOUBLE_EQ(Y(3).Span(), 200);  // hidden axes are zoomed too
  Button("ToolButton_UnZoom")->click();
  EXPECT_DOUBLE_EQ(X().Min(), 100);
  EXPECT_DOUBLE_EQ(X().Span(), 1000);
  for (int a = 0; a < 4; ++a) {
    EXPECT_DOUBLE_EQ(Y(a).Min(), -10 * (a + 1)) << a;
    EXPECT_DOUBLE_EQ(Y(a).Span(), 100 * (a + 1)) << a;
  }
}

TEST_F(Navigator, ZoomFitCentresOnWholeSample) {
  struct Case { double centre; double min; };
  screenWidth = 51;
  for (const Case& c : {Case{100.7, 75}, Case{-0.7, -25}}) {
    X().SetMin(c.centre - 5);
    X().SetSpan(10);
    Y(2).SetMin(-3);
    Y(2).SetSpan(6);
    chart.GetChannel(1).SetMarkersVisible(true);
    Button("ToolButton_ZoomFit")->click();
    EXPECT_DOUBLE_EQ(X().Min(), c.min) << c.centre;
    EXPECT_DOUBLE_EQ(X().Span(), 51) << c.centre;
    for (int a = 0; a < 4; ++a) {
      EXPECT_DOUBLE_EQ(Y(a).Min(), -40000) << a;
      EXPECT_DOUBLE_EQ(Y(a).Span(), 80000) << a;
    }
    EXPECT_TRUE(MarkersShown(false));
  }
  EXPECT_TRUE(UnZoomAvailable());
  EXPECT_TRUE(Paused());
}

TEST_F(Navigator, DoubleClickOutsideCursorModeIsZoomFit) {
  screenWidth = 1000;
  X().SetMin(0);
  X().SetSpan(10000);
  QTest::mouseDClick(&chart, Qt::LeftButton, {}, chart.dataViewRect().center());
  EXPECT_DOUBLE_EQ(X().Min(), 4500);
  EXPECT_DOUBLE_EQ(X().Span(), 1000);
  EXPECT_EQ(interval.text(), "0");
  EXPECT_TRUE(UnZoomAvailable());
}

TEST_F(Navigator, ZoomAllFitsXAndResetsY) {
  std::vector<std::int16_t> samples(2000, 5);
  const std::int16_t* channels[4] = {samples.data(), samples.data(), samples.data(), samples.data()};
  chart.store().ReplaceAll(channels, 2000);
  X().SetMin(300);
  X().SetSpan(10);
  Y(1).SetSpan(7);
  Button("ToolButton_ZoomAll")->click();
  EXPECT_LE(X().Min(), 0);
  EXPECT_GE(X().Min() + X().Span(), 1999);
  EXPECT_DOUBLE_EQ(Y(1).Min(), -40000);
  EXPECT_DOUBLE_EQ(Y(1).Span(), 80000);
  EXPECT_TRUE(MarkersShown(false));
}

TEST_F(Navigator, ZoomYChangesShownAxesOnly) {
  for (int a : {1, 2}) {
    Y(a).SetMin(-5);
    Y(a).SetSpan(10);
  }
  Button("ToolButton_ZoomInY")->click();
  EXPECT_DOUBLE_EQ(Y(0).Min(), -20000);
  EXPECT_DOUBLE_EQ(Y(0).Span(), 40000);
  EXPECT_DOUBLE_EQ(Y(1).Span(), 10);
  EXPECT_DOUBLE_EQ(Y(2).Span(), 10);
  EXPECT_DOUBLE_EQ(Y(3).Span(), 80000);
  EXPECT_DOUBLE_EQ(X().Span(), 50000);

  nav.action("ShowYAxisforCh3")->trigger();  // Ch3YAxis shown with Ch1YAxis's range
  Button("ToolButton_ZoomOutY")->click();
  EXPECT_DOUBLE_EQ(Y(0).Span(), 80000);
  EXPECT_DOUBLE_EQ(Y(2).Span(), 80000);
  EXPECT_DOUBLE_EQ(Y(1).Span(), 10);
}

TEST_F(Navigator, ShowYAxisForChannelCopiesAndHides) {
  Y(0).SetMin(-1000);
  Y(0).SetSpan(2000);
  nav.action("ShowYAxisforCh3")->trigger();
  EXPECT_TRUE(nav.action("ShowYAxisforCh3")->isChecked());
  EXPECT_EQ(chart.GetChannel(2).YAxisName(), "Ch3YAxis");
  EXPECT_TRUE(Y(2).Visible());
  EXPECT_DOUBLE_EQ(Y(2).Min(), -1000);
  EXPECT_DOUBLE_EQ(Y(2).Span(), 2000);
  EXPECT_FALSE(Y(1).Visible());
  EXPECT_FALSE(UnZoomAvailable());  // no view is pushed

  Y(2).SetSpan(500);
  nav.action("ShowYAxisforCh3")->trigger();
  EXPECT_FALSE(nav.action("ShowYAxisforCh3")->isChecked());
  EXPECT_EQ(chart.GetChannel(2).YAxisName(), "Ch1YAxis");
  EXPECT_FALSE(Y(2).Visible());
  EXPECT_DOUBLE_EQ(Y(2).Span(), 500);  // range kept
  EXPECT_TRUE(Paused());
}

// After every click the chart's mouse mode is the one the pressed buttons show: Select or Zoom
// Box when down, else Move or Stretch.
TEST_F(Navigator, ButtonStateWalk) {
  struct Step {
    const char* click;
    bool paused, cursor, sel, zoomSel, move, stretch;
  };
  const Step steps[] = {
      {"ToolButton_Cursor", true, true, false, false, true, false},
      {"ToolButton_Cursor", true, false, false, false, true, false},
      {"ToolButton_Cursor", true, true, false, false, true, false},
      {"ToolButton_Resume", false, false, false, false, true, false},
      {"ToolButton_Cursor", true, true, false, false, true, false},
      {"ToolButton_Resume", false, false, false, false, true, false},
      {"ToolButton_ZoomAxis", false, false, false, false, false, true},
      {"ToolButton_ZoomAxis", false, false, false, false, false, true},
      {"ToolButton_Move", false, false, false, false, true, false},
      {"ToolButton_ZoomSel", true, false, false, true, true, false},
      {"ToolButton_Sel", true, false, true, false, true, false},
      {"ToolButton_Resume", false, false, false, false, true, false},  // select ends with Resume
      {"ToolButton_Sel", true, false, true, false, true, false},
      {"ToolButton_Sel", true, false, false, false, true, false},
      {"ToolButton_Pause", true, false, false, false, true, false},
      {"ToolButton_ZoomAxis", true, false, false, false, false, true},
      {"ToolButton_Sel", true, false, true, false, false, true},
      {"ToolButton_Resume", false, false, false, false, false, true},
      {"ToolButton_ZoomSel", true, false, false, true, false, true},
      {"ToolButton_Move", true, false, false, true, true, false},
      {"ToolButton_Resume", false, false, false, true, true, false},  // zoom box stays
      {"ToolButton_ZoomSel", true, false, false, false, true, false},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(i++) + " " + s.click);
    Button(s.click)->click();
    EXPECT_EQ(Paused(), s.paused);
    EXPECT_EQ(Down("ToolButton_Cursor"), s.cursor);
    EXPECT_EQ(chart.GetToolBar(0).GetCursorActive(), s.cursor);
    EXPECT_EQ(Down("ToolButton_Sel"), s.sel);
    EXPECT_EQ(Down("ToolButton_ZoomSel"), s.zoomSel);
    EXPECT_EQ(Down("ToolButton_Move"), s.move);
    EXPECT_EQ(Down("ToolButton_ZoomAxis"), s.stretch);
    const MouseMode shown = s.sel       ? MouseMode::kSelect
                            : s.zoomSel ? MouseMode::kZoomBox
                            : s.stretch ? MouseMode::kZoomAxes
                                        : MouseMode::kScrollAxes;
    EXPECT_EQ(chart.mouseMode(), shown);
  }
}

// The drag a user makes after Stretch, Select, Resume stretches, as the pressed Stretch button
// says; with Select down it moves nothing.
TEST_F(Navigator, DragDoesWhatThePressedButtonsShow) {
  const QRect dv = chart.dataViewRect();
  auto drag = [&] {
    QTest::mousePress(&chart, Qt::LeftButton, {}, dv.center());
    QTest::mouseMove(&chart, dv.center() + QPoint(50, 0));
    QTest::mouseMove(&chart, dv.center() + QPoint(100, 0));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, dv.center() + QPoint(100, 0));
  };
  for (const char* b : {"ToolButton_ZoomAxis", "ToolButton_Sel", "ToolButton_Resume"}) Button(b)->click();
  ASSERT_TRUE(Down("ToolButton_ZoomAxis"));
  drag();
  EXPECT_LT(X().Span(), 50000);  // stretched, not panned

  Button("ToolButton_Sel")->click();
  const double min = X().Min(), span = X().Span();
  drag();
  EXPECT_EQ(X().Min(), min);
  EXPECT_EQ(X().Span(), span);
}

TEST_F(Navigator, ChartEventsPause) {
  const QRect dv = chart.dataViewRect();
  struct Case { const char* name; std::function<void()> event; bool pushes; };
  const Case cases[] = {
      {"X span", [&] { X().SetSpan(X().Span() + 1); }, false},
      {"Y span", [&] { Y(3).SetSpan(Y(3).Span() + 1); }, false},
      {"click", [&] { QTest::mouseClick(&chart, Qt::LeftButton, {}, dv.center()); }, false},
      {"zoom box",
       [&] {
         // Zoom Box stays down through Resume; the box drawn while Live records the view.
         Button("ToolButton_ZoomSel")->click();
         Button("ToolButton_Resume")->click();
         ASSERT_FALSE(Paused());
         QTest::mousePress(&chart, Qt::LeftButton, {}, dv.center());
         QTest::mouseMove(&chart, dv.center() + QPoint(40, 30));
         QTest::mouseRelease(&chart, Qt::LeftButton, {}, dv.center() + QPoint(40, 30));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nav.ClearViewHistory();
    if (Paused()) Button("ToolButton_Resume")->click();
    c.event();
    EXPECT_TRUE(Paused());
    EXPECT_EQ(UnZoomAvailable(), c.pushes);
  }
}

TEST_F(Navigator, MarkersFollowXSpan) {
  auto* timer = nav.findChild<QTimer*>(QStringLiteral("Timer1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 500);
  nav.Start();
  EXPECT_TRUE(timer->isActive());

  // The timer runs only while the markers may not follow the span.
  nav.Timer1Timer();
  EXPECT_FALSE(timer->isActive());
  X().SetSpan(499.9);
  EXPECT_TRUE(timer->isActive());
  EXPECT_TRUE(MarkersShown(false));  // only at the next tick
  nav.Timer1Timer();
  EXPECT_TRUE(MarkersShown(true));
  EXPECT_FALSE(timer->isActive());
  X().SetSpan(500);
  nav.Timer1Timer();
  EXPECT_TRUE(MarkersShown(false));

  // Un Zoom and Re Zoom apply the rule at once.
  X().SetSpan(400);
  Button("ToolButton_ZoomOutX")->click();
  nav.Timer1Timer();
  EXPECT_TRUE(MarkersShown(false));
  Button("ToolButton_UnZoom")->click();
  EXPECT_TRUE(MarkersShown(true));
  Button("ToolButton_ReZoom")->click();
  EXPECT_TRUE(MarkersShown(false));
}

class NavigatorReadout : public Navigator {
 protected:
  NavigatorReadout() {
    // Channel 1 holds its own sample index, so the box tells which sample was read.
    std::vector<std::int16_t> index(1000), minusOne(1000, -1), low(1000, -32768), ten(1000, 10);
    for (int k = 0; k < 1000; ++k) index[k] = static_cast<std::int16_t>(k);
    const std::int16_t* channels[4] = {index.data(), minusOne.data(), low.data(), ten.data()};
    chart.store().ReplaceAll(channels, 1000);
    X().SetMin(0);
    X().SetSpan(1000);
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (QLineEdit* e : boxes) t.push_back(e->text().toStdString());
    return t;
  }
  // The sample under pixel px, from the chart's own mapping: the mouse readout shifts by 10.
  int SampleAt(int px) {
    const double p = chart.GetDataView(0).PixelsXToPositionPercent(px - 10);
    return static_cast<int>(std::floor(X().Min() + X().Span() * p / 100 + 0.5));
  }
};

TEST_F(NavigatorReadout, MouseMovePlacesCursorAndFillsBoxes) {
  const int px = chart.dataViewRect().left() + chart.dataViewRect().width() / 3;
  const int v = SampleAt(px);
  ASSERT_GT(v, 0);
  MoveTo({px, 100});
  EXPECT_DOUBLE_EQ(chart.GetDataCursor(0).Pointer1Position(), v * 100.0 / 1000);
  EXPECT_DOUBLE_EQ(chart.GetDataCursor(0).ChannelX(0), v);
  EXPECT_EQ(Texts(), (std::vector<std::string>{std::to_string(v), "-1", "-32768", "10"}));

  // Hex shows from the next movement only; a hidden channel keeps its box.
  nav.action("Hex1")->trigger();
  EXPECT_TRUE(nav.HexDisplay());
  EXPECT_FALSE(nav.action("Dec1")->isChecked());
  EXPECT_EQ(Texts()[1], "-1");
  chart.GetChannel(3).SetVisible(false);
  boxes[3]->setText(QStringLiteral("kept"));
  MoveTo({px, 100});
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", v);
  EXPECT_EQ(Texts(), (std::vector<std::string>{hex, "FFFF", "8000", "kept"}));

  nav.action("Dec1")->trigger();
  EXPECT_FALSE(nav.HexDisplay());
  EXPECT_FALSE(nav.action("Hex1")->isChecked());
  MoveTo({px, 100});
  EXPECT_EQ(Texts()[1], "-1");
}

TEST_F(NavigatorReadout, ZeroSpanLeavesPointerAndBoxes) {
  chart.GetDataCursor(0).SetPointer1Position(40);
  X().SetSpan(0);
  ASSERT_EQ(X().Span(), 0);
  MoveTo(chart.dataViewRect().center());
  EXPECT_DOUBLE_EQ(chart.GetDataCursor(0).Pointer1Position(), 40);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"0", "0", "0", "0"}));
}

TEST_F(NavigatorReadout, DoubleClickMeasuresFromPreviousPoint) {
  Button("ToolButton_Cursor")->click();
  ASSERT_TRUE(chart.GetToolBar(0).GetCursorActive());
  // The cursor is put between samples through the chart; the double-clicks come where the mouse
  // already is, so no move places it anew.
  const QPoint at = chart.dataViewRect().center();
  MoveTo(at);
  struct Click { double x; const char* shown; };
  for (const Click& c : {Click{100.4, "100"}, Click{350.6, "251"}, Click{50, "-301"}}) {
    chart.GetDataCursor(0).SetPointer1Position(c.x / 10);  // percent of 0 .. 1000
    QTest::mouseDClick(&chart, Qt::LeftButton, {}, at);
    EXPECT_EQ(interval.text().toStdString(), c.shown) << c.x;
  }
  nav.ClearViewHistory();  // a run start does not reset the previous point
  chart.GetDataCursor(0).SetPointer1Position(6);
  QTest::mouseDClick(&chart, Qt::LeftButton, {}, at);
  EXPECT_EQ(interval.text().toStdString(), "10");
  EXPECT_DOUBLE_EQ(X().Span(), 1000);  // no Zoom Fit in cursor mode
}

// The user's way: the mouse moves over a sample, and a press, a drag or a double-click there
// measures from the sample the boxes show, never from the unshifted mouse position.
TEST_F(NavigatorReadout, PressDragAndDoubleClickKeepTheCursorOnTheSampleRead) {
  Button("ToolButton_Cursor")->click();
  const QRect dv = chart.dataViewRect();
  const QPoint a(dv.left() + dv.width() / 3, dv.center().y());
  const QPoint b(dv.left() + 2 * dv.width() / 3, dv.center().y());
  // Channel 1 holds its own sample index: its box names the sample read.
  auto read = [&] { return boxes[0]->text().toInt(); };
  auto cursorX = [&] { return chart.GetDataCursor(0).ChannelX(0); };

  MoveTo(a);
  const int va = read();
  ASSERT_EQ(va, SampleAt(a.x()));
  ASSERT_NE(va, SampleAt(a.x() + 10));  // the shift is worth several samples here
  QTest::mousePress(&chart, Qt::LeftButton, {}, a);
  EXPECT_EQ(cursorX(), va);
  QTest::mouseMove(&chart, b);  // a drag in cursor mode
  const int vb = read();
  EXPECT_EQ(vb, SampleAt(b.x()));
  EXPECT_EQ(cursorX(), vb);
  QTest::mouseRelease(&chart, Qt::LeftButton, {}, b);
  EXPECT_EQ(cursorX(), vb);
  EXPECT_DOUBLE_EQ(X().Min(), 0);  // the drag did not pan
  EXPECT_DOUBLE_EQ(X().Span(), 1000);

  QTest::mouseDClick(&chart, Qt::LeftButton, {}, b);
  EXPECT_EQ(interval.text().toStdString(), std::to_string(vb));
  MoveTo(a);
  QTest::mouseDClick(&chart, Qt::LeftButton, {}, a);
  EXPECT_EQ(interval.text().toStdString(), std::to_string(va - vb));
  EXPECT_EQ(read(), va);
}

}  // namespace

// ---- the data cursor's measuring styles ----

TEST_F(Navigator, MeasuringPointersAreKeptInTheViewHistory) {
  X().SetMin(0);
  X().SetSpan(1000);
  Button("ToolButton_Cursor")->click();
  ChartDataCursor& cursor = chart.GetDataCursor(0);
  cursor.SetStyle(CursorStyle::kPeriod);
  cursor.SetPointerX(0, 100);
  cursor.SetPointerX(1, 300);
  const double level = cursor.PointerY(0);
  Button("ToolButton_ZoomInX")->click();  // records the view with its pointers
  cursor.SetPointerX(0, 400);
  cursor.SetPointerX(1, 450);
  cursor.SetPointerY(0, -1234);
  Button("ToolButton_UnZoom")->click();
  EXPECT_EQ(cursor.PointerX(0), 100);
  EXPECT_EQ(cursor.PointerX(1), 300);
  EXPECT_EQ(cursor.PointerY(0), level);
  Button("ToolButton_ReZoom")->click();
  EXPECT_EQ(cursor.PointerX(0), 400);
  EXPECT_EQ(cursor.PointerX(1), 450);
  EXPECT_EQ(cursor.PointerY(0), -1234);
}

// With the cursor shown, a right click anywhere in the data view offers the measuring styles
// (and the axis entries); outside it, or with no cursor, the axis menu. A style chosen again
// brings back pointers that a zoom left outside the view.
TEST_F(Navigator, RightClickInTheDataViewOffersTheCursorStyles) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  X().SetMin(0);
  X().SetSpan(1000);
  const QRect dv = chart.dataViewRect();
  QMenu* styles = chart.cursorMenu();
  auto* axes = chart.findChild<QMenu*>(QStringLiteral("PopupMenu1"));
  ASSERT_NE(axes, nullptr);
  auto waitShown = [](QMenu* m) {
    QElapsedTimer t;
    t.start();
    while (!m->isVisible() && t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return m->isVisible();
  };
  auto rightClick = [&](QPoint at) {
    MoveTo(at);
    QTest::mouseClick(&chart, Qt::RightButton, Qt::NoModifier, at);
  };
  auto choose = [&](const char* name) {
    QAction* a = styles->findChild<QAction*>(QString::fromLatin1(name));
    QTest::mouseClick(styles, Qt::LeftButton, Qt::NoModifier, styles->actionGeometry(a).center());
    styles->hide();
  };
  const QPoint away(dv.left() + dv.width() * 5 / 6, dv.bottom() - 20);
  rightClick(away);  // no cursor yet
  ASSERT_TRUE(waitShown(axes));
  EXPECT_FALSE(styles->isVisible());
  axes->hide();

  Button("ToolButton_Cursor")->click();
  // Where a user aims at the cursor, on its hint, and far from both.
  for (const QPoint at : {QPoint(dv.center().x(), dv.center().y()), QPoint(dv.center().x(), dv.top() + 10), away}) {
    SCOPED_TRACE(at.x());
    rightClick(at);
    ASSERT_TRUE(waitShown(styles));
    EXPECT_FALSE(axes->isVisible());
    styles->hide();
  }
  QStringList texts;
  for (QAction* a : styles->actions())
    if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(texts, QStringList({"Value", "Period", "Peak-Peak", "Frequency", "Show Y Axis For Ch2",
                                "Show Y Axis For Ch3", "Show Y Axis For Ch4"}));

  rightClick(away);
  ASSERT_TRUE(waitShown(styles));
  choose("CursorPeriod");
  ChartDataCursor& cursor = chart.GetDataCursor(0);
  EXPECT_EQ(cursor.Style(), CursorStyle::kPeriod);
  EXPECT_TRUE(styles->findChild<QAction*>(QStringLiteral("CursorPeriod"))->isChecked());
  auto inView = [&](int k) { return cursor.PointerX(k) >= X().Min() && cursor.PointerX(k) <= X().Min() + X().Span(); };
  EXPECT_TRUE(inView(0) && inView(1));

  // Zoomed in until both pointers lie outside; Period chosen again puts them back in the view.
  Button("ToolButton_ZoomInX")->click();
  Button("ToolButton_ZoomInX")->click();
  ASSERT_FALSE(inView(0) || inView(1)) << X().Min() << " " << X().Span();
  rightClick(away);
  ASSERT_TRUE(waitShown(styles));
  choose("CursorPeriod");
  EXPECT_TRUE(inView(0) && inView(1)) << cursor.PointerX(0) << " " << cursor.PointerX(1);
  EXPECT_NE(cursor.PointerX(0), cursor.PointerX(1));

  // Below the data view, on the X axis labels: the axis menu still.
  const QPoint onAxis(dv.center().x(), dv.bottom() + 8);
  rightClick(onAxis);
  ASSERT_TRUE(waitShown(axes));
  EXPECT_FALSE(styles->isVisible());
  axes->hide();
}
