// The chart widget, real and headless: settings, events, mouse modes, drawing, cursor, threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <QWheelEvent>
#include <array>
#include <cmath>
#include <atomic>
#include <thread>
#include <vector>

#include "plot/SampleStore.h"
#include "plot/gui/ScopeChart.h"
#include "support/StoreAccess.h"
#include "support/Wait.h"

namespace {


struct SpanEvents {
  int x = 0;
  std::vector<int> y;
  QMetaObject::Connection cx, cy;
  explicit SpanEvents(ScopeChart& c) {
    cx = QObject::connect(&c, &ScopeChart::xAxisSpanChange, [this] { ++x; });
    cy = QObject::connect(&c, &ScopeChart::yAxisSpanChange, [this](int a) { y.push_back(a); });
  }
  ~SpanEvents() {
    QObject::disconnect(cx);
    QObject::disconnect(cy);
  }
};

void Mouse(ScopeChart& c, QEvent::Type type, QPoint p, Qt::MouseButtons buttons = Qt::LeftButton) {
  QMouseEvent e(type, QPointF(p), c.mapToGlobal(QPointF(p)), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(&c, &e);
}

void Drag(ScopeChart& c, QPoint from, QPoint to) {
  Mouse(c, QEvent::MouseButtonPress, from);
  Mouse(c, QEvent::MouseMove, (from + to) / 2);
  Mouse(c, QEvent::MouseMove, to);
  Mouse(c, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

QImage Render(ScopeChart& c) { return c.grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool IsRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }

// Red pixels in the given rows of the data view.
int RedPixels(const QImage& img, const QRect& dv, int rowFrom, int rowTo) {
  int n = 0;
  for (int r = std::max(rowFrom, dv.top()); r <= std::min(rowTo, dv.bottom()); ++r)
    for (int x = dv.left(); x <= dv.right(); ++x) n += IsRed(img.pixel(x, r));
  return n;
}

int RowOf(const QRect& dv, double y) { return dv.top() + int((40000 - y) / 80000 * dv.height()); }

constexpr std::uint32_t kCapacity = 1500000;

// Channel 0 (and any other given) holds ys at X = 0, 1, ...; the rest hold zeros.
void Load(plot::SampleStore& store, const std::vector<std::int16_t>& ys, int channel = 0) {
  const std::vector<std::int16_t> zeros(ys.size(), 0);
  const std::int16_t* chans[4] = {zeros.data(), zeros.data(), zeros.data(), zeros.data()};
  chans[channel] = ys.data();
  store.ReplaceAll(chans, std::uint32_t(ys.size()));
}

}  // namespace

TEST(ScopeChart, StartsWithTheFourChannelsAndAxesOfTheMainWindow) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  const QColor colours[] = {Qt::red, Qt::yellow, Qt::blue, Qt::magenta};
  const MarkerShape shapes[] = {MarkerShape::kCircle, MarkerShape::kSquare, MarkerShape::kDiamond,
                                MarkerShape::kCross};
  EXPECT_EQ(c.GetXAxis().Name(), "X-Axis 1");
  EXPECT_EQ(c.GetXAxis().Min(), 0);
  EXPECT_EQ(c.GetXAxis().Span(), 50000);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ChartChannel& ch = c.GetChannel(i);
    EXPECT_EQ(ch.Title(), QString("CH%1").arg(i + 1));
    EXPECT_EQ(ch.Color(), colours[i]);
    EXPECT_EQ(ch.Marker(), shapes[i]);
    EXPECT_FALSE(ch.MarkersVisible());
    EXPECT_EQ(ch.YAxisName(), "Ch1YAxis");
    EXPECT_EQ(store.Count(i), 0u);
    ChartAxis& y = c.GetYAxis(i);
    EXPECT_EQ(y.Name(), QString("Ch%1YAxis").arg(i + 1));
    EXPECT_EQ(y.Min(), -40000);
    EXPECT_EQ(y.Span(), 80000);
    EXPECT_EQ(y.Visible(), i == 0);
    EXPECT_TRUE(y.Tracking());
  }
  EXPECT_FALSE(c.GetDataCursor().Visible());
  EXPECT_FALSE(c.GetToolBar().GetCursorActive());
  EXPECT_EQ(c.mouseMode(), MouseMode::kScrollAxes);

  c.GetChannel(2).SetYAxisName("Ch3YAxis");
  EXPECT_EQ(c.GetChannel(2).YAxisName(), "Ch3YAxis");
  c.GetChannel(2).SetYAxisName("no such axis");
  EXPECT_EQ(c.GetChannel(2).YAxisName(), "Ch3YAxis");
}

TEST(ScopeChart, SpanEventsAreRaisedExactlyWhenASpanChanges) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.GetToolBar().DoButtonClickPause();
  struct Step {
    const char* what;
    std::function<void()> act;
    int x;
    std::vector<int> y;
  } steps[] = {
      {"same X span", [&] { c.GetXAxis().SetSpan(50000); }, 0, {}},
      {"new X span", [&] { c.GetXAxis().SetSpan(1000); }, 1, {}},
      {"X min only", [&] { c.GetXAxis().SetMin(77); }, 0, {}},
      {"Y span", [&] { c.GetYAxis(2).SetSpan(10); }, 0, {2}},
      {"same Y span", [&] { c.GetYAxis(2).SetSpan(10); }, 0, {}},
      {"axis zoom", [&] { c.GetYAxis(1).Zoom(0.5); }, 0, {1}},
      // Every slot's axis: the channels' and the derived channels'.
      {"tool-bar zoom in", [&] { c.GetToolBar().DoButtonClickZoomIn(); }, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"tool-bar zoom out", [&] { c.GetToolBar().DoButtonClickZoomOut(); }, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SpanEvents ev(c);
    s.act();
    EXPECT_EQ(ev.x, s.x);
    EXPECT_EQ(ev.y, s.y);
  }
  EXPECT_EQ(c.GetXAxis().Min(), 77);
  EXPECT_EQ(c.GetXAxis().Span(), 1000);
}

TEST(ScopeChart, ToolBarZoomIsAboutEachCentreAndZoomToFitTakesTheData) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.GetToolBar().DoButtonClickPause();
  c.GetToolBar().DoButtonClickZoomIn();
  EXPECT_EQ(c.GetXAxis().Min(), 12500);
  EXPECT_EQ(c.GetXAxis().Span(), 25000);
  EXPECT_EQ(c.GetYAxis(3).Min(), -20000);
  EXPECT_EQ(c.GetYAxis(3).Span(), 40000);

  std::vector<std::array<std::int16_t, 4>> frames;
  for (int i = 0; i < 10; ++i) frames.push_back({std::int16_t(i == 4 ? -300 : i), 30000, 0, 0});
  store.AppendFrames(100, frames.data(), frames.size());
  c.GetChannel(1).SetVisible(false);  // hidden: not fitted on Y
  c.GetXAxis().ZoomToFit();
  c.GetYAxis(0).ZoomToFit();
  EXPECT_EQ(c.GetXAxis().Min(), 100);
  EXPECT_EQ(c.GetXAxis().Span(), 9);
  EXPECT_EQ(c.GetYAxis(0).Min(), -300);
  EXPECT_EQ(c.GetYAxis(0).Span(), 309);
}

TEST(ScopeChart, TrackingScrollsXAndTakesInYWithoutSpanEventsUntilPaused) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(600, 300);
  c.GetYAxis(0).SetMin(-10);
  c.GetYAxis(0).SetSpan(20);
  store.FillZeros(50000);
  SpanEvents ev(c);
  // The newest point at the right edge: X min is put on the pixel-column grid, so at most one
  // column's worth of X past newest - span.
  auto tracks = [&c](double newest) {
    const double column = 50000.0 / c.dataViewRect().width();
    return c.GetXAxis().Min() >= newest - 50000 && c.GetXAxis().Min() < newest - 50000 + column;
  };
  std::vector<std::array<std::int16_t, 4>> frames(1000, {500, 0, 0, 0});
  store.AppendFrames(50000, frames.data(), frames.size());
  ASSERT_TRUE(WaitUntil([&] { return tracks(50999); }));
  EXPECT_EQ(c.GetXAxis().Span(), 50000);
  EXPECT_EQ(c.GetYAxis(0).Min(), -10);
  EXPECT_EQ(c.GetYAxis(0).Span(), 510);
  EXPECT_EQ(ev.x, 0);
  EXPECT_TRUE(ev.y.empty());

  c.GetToolBar().DoButtonClickPause();
  EXPECT_FALSE(c.GetXAxis().Tracking());
  store.AppendFrames(51000, frames.data(), frames.size());
  QApplication::processEvents();
  ASSERT_TRUE(WaitUntil([&] { return store.Count(0) == 52000; }));
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 30);
  EXPECT_TRUE(tracks(50999));

  c.GetToolBar().DoButtonClickResume();
  ASSERT_TRUE(WaitUntil([&] { return tracks(51999); }));
}

TEST(ScopeChart, CursorAndSelectModesEndOnResume) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  ChartToolBar& tb = c.GetToolBar();
  tb.DoButtonClickCursor();
  EXPECT_TRUE(tb.GetCursorActive());
  EXPECT_TRUE(c.GetDataCursor().Visible());
  EXPECT_FALSE(c.GetXAxis().Tracking());
  tb.DoButtonClickCursor();
  EXPECT_FALSE(tb.GetCursorActive());
  EXPECT_FALSE(c.GetDataCursor().Visible());
  EXPECT_FALSE(c.GetXAxis().Tracking());  // switching it off leaves tracking off

  tb.DoButtonClickCursor();
  tb.DoButtonClickSelect();
  tb.DoButtonClickResume();
  EXPECT_FALSE(tb.GetCursorActive());
  EXPECT_FALSE(c.GetDataCursor().Visible());
  EXPECT_NE(c.mouseMode(), MouseMode::kSelect);
  EXPECT_TRUE(c.GetXAxis().Tracking());
  tb.DoButtonClickZoomBox();
  tb.DoButtonClickResume();
  EXPECT_EQ(c.mouseMode(), MouseMode::kZoomBox);  // only cursor and select end
}

// Zoom box and select sit on top of the axes mode: each toggles, replaces the other, and when
// it ends the drag does what the axes mode says, as the tool bar's pressed buttons show.
TEST(ScopeChart, ZoomBoxAndSelectToggleOverTheAxesMode) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  ChartToolBar& tb = c.GetToolBar();
  struct Step { const char* what; std::function<void()> act; MouseMode mode; };
  const Step steps[] = {
      {"zoom axes", [&] { tb.DoButtonClickZoomAxesMode(); }, MouseMode::kZoomAxes},
      {"select", [&] { tb.DoButtonClickSelect(); }, MouseMode::kSelect},
      {"resume ends select", [&] { tb.DoButtonClickResume(); }, MouseMode::kZoomAxes},
      {"zoom box", [&] { tb.DoButtonClickZoomBox(); }, MouseMode::kZoomBox},
      {"scroll axes keeps zoom box", [&] { tb.DoButtonClickScrollAxesMode(); }, MouseMode::kZoomBox},
      {"select replaces zoom box", [&] { tb.DoButtonClickSelect(); }, MouseMode::kSelect},
      {"select again ends it", [&] { tb.DoButtonClickSelect(); }, MouseMode::kScrollAxes},
      {"zoom box", [&] { tb.DoButtonClickZoomBox(); }, MouseMode::kZoomBox},
      {"zoom box again ends it", [&] { tb.DoButtonClickZoomBox(); }, MouseMode::kScrollAxes},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(c.mouseMode(), s.mode) << s.what;
  }
}

// In select mode a click picks the trace (drawn points or the line between them) or the axis
// under the mouse; a drag moves nothing.
TEST(ScopeChart, SelectModePicksTracesAndAxesByClick) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  c.show();
  ChartToolBar& tb = c.GetToolBar();
  tb.DoButtonClickPause();
  std::vector<std::array<std::int16_t, 4>> frames;
  for (int x = 0; x <= 1000; ++x) frames.push_back({20000, -20000, std::int16_t(-30000 + 60 * x), 0});  // CH3 across the view
  store.AppendFrames(0, frames.data(), frames.size());
  c.GetChannel(3).SetVisible(false);
  c.GetXAxis().SetMin(0);
  c.GetXAxis().SetSpan(1000);
  const QRect dv = c.dataViewRect();
  auto column = [&](double x) { return dv.left() + int(x / 1000 * dv.width()); };
  const int midX = column(500);
  tb.DoButtonClickSelect();

  using K = ChartSelection::Kind;
  struct Click { const char* what; QPoint at; ChartSelection picked; };
  const Click clicks[] = {
      {"CH1's trace", {midX, RowOf(dv, 20000)}, {K::kChannel, 0}},
      {"CH2's trace, a few pixels off", {midX, RowOf(dv, -20000) + 3}, {K::kChannel, 1}},
      {"CH3's rising line", {column(250), RowOf(dv, -15000)}, {K::kChannel, 2}},
      {"empty view", {midX, RowOf(dv, 10000)}, {}},
      {"X axis", {midX, dv.bottom() + 6}, {K::kXAxis, 0}},
      {"Ch1YAxis", {dv.left() - 10, dv.center().y()}, {K::kYAxis, 0}},
  };
  for (const Click& k : clicks) {
    QTest::mouseClick(&c, Qt::LeftButton, {}, k.at);
    EXPECT_EQ(c.selection(), k.picked) << k.what;
  }

  QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(midX, RowOf(dv, 20000)));
  QTest::mousePress(&c, Qt::LeftButton, {}, dv.center());
  QTest::mouseMove(&c, dv.center() + QPoint(60, 40));
  QTest::mouseRelease(&c, Qt::LeftButton, {}, dv.center() + QPoint(60, 40));
  EXPECT_EQ(c.GetXAxis().Min(), 0);
  EXPECT_EQ(c.GetXAxis().Span(), 1000);
  EXPECT_EQ(c.GetYAxis(0).Min(), -40000);
  EXPECT_EQ(c.selection(), (ChartSelection{K::kChannel, 0}));  // a drag is no click

  tb.DoButtonClickSelect();
  EXPECT_EQ(c.selection(), ChartSelection{});  // leaving select mode drops the selection
}

TEST(ScopeChart, PixelPercentIsMeasuredOnTheDataView) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  const QRect dv = c.dataViewRect();
  ASSERT_TRUE(c.rect().contains(dv));
  ChartDataView& v = c.GetDataView();
  EXPECT_DOUBLE_EQ(v.PixelsXToPositionPercent(dv.left()), 0);
  EXPECT_DOUBLE_EQ(v.PixelsXToPositionPercent(dv.left() + dv.width()), 100);
  EXPECT_DOUBLE_EQ(v.PixelsXToPositionPercent(dv.left() + dv.width() / 4), 100.0 * (dv.width() / 4) / dv.width());
  EXPECT_LT(v.PixelsXToPositionPercent(dv.left() - 10), 0);
  // Showing another Y axis narrows the data view; the mapping follows it.
  c.GetYAxis(1).SetVisible(true);
  EXPECT_GT(c.dataViewRect().left(), dv.left());
  EXPECT_DOUBLE_EQ(v.PixelsXToPositionPercent(c.dataViewRect().left()), 0);
}

TEST(ScopeChart, CursorYIsExactOnSamplesAndLinearBetween) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.GetToolBar().DoButtonClickPause();
  std::vector<std::int16_t> ys;
  for (int i = 0; i < 200; ++i) ys.push_back(i % 2 ? -7 : 1001);
  Load(store, ys, 1);
  // An awkward view, as the readout sets the pointer: to sample v by its percent.
  c.GetXAxis().SetMin(-3.3);
  c.GetXAxis().SetSpan(187.7);
  ChartDataCursor& cur = c.GetDataCursor();
  for (int v : {0, 1, 37, 120, 183}) {
    cur.SetPointer1Position((v - c.GetXAxis().Min()) * 100 / c.GetXAxis().Span());
    EXPECT_EQ(cur.ChannelX(1), v);
    EXPECT_EQ(cur.ChannelY(1), v % 2 ? -7 : 1001) << v;
  }
  cur.SetPointer1Position((10.25 + 3.3) * 100 / 187.7);
  EXPECT_NEAR(cur.ChannelY(1), 1001 - 0.25 * 1008, 1e-6);
  EXPECT_EQ(cur.ChannelY(0), 0);
}

TEST(ScopeChart, ZoomBoxRaisesBeforeZoomBoxThenApplies) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  c.GetToolBar().DoButtonClickPause();
  c.GetToolBar().DoButtonClickZoomBox();
  const QRect dv = c.dataViewRect();
  std::vector<double> spansSeen;
  QObject::connect(&c, &ScopeChart::beforeZoomBox, [&] { spansSeen.push_back(c.GetXAxis().Span()); });
  int clicks = 0;
  QObject::connect(&c, &ScopeChart::chartClick, [&] { ++clicks; });
  SpanEvents ev(c);
  const QPoint a(dv.left() + dv.width() / 4, dv.top() + dv.height() / 4);
  const QPoint b(dv.left() + dv.width() / 2, dv.top() + dv.height() / 2);
  Drag(c, a, b);
  ASSERT_EQ(spansSeen, std::vector<double>{50000});  // raised once, before the change
  EXPECT_NEAR(c.GetXAxis().Min(), 12500, 50000.0 / dv.width());
  EXPECT_NEAR(c.GetXAxis().Span(), 12500, 2 * 50000.0 / dv.width());
  EXPECT_NEAR(c.GetYAxis(0).Min(), 0, 2 * 80000.0 / dv.height());
  EXPECT_NEAR(c.GetYAxis(0).Span(), 20000, 2 * 80000.0 / dv.height());
  EXPECT_EQ(c.GetYAxis(1).Span(), 80000);  // hidden axes keep their range
  EXPECT_EQ(ev.x, 1);
  EXPECT_EQ(ev.y, std::vector<int>{0});
  EXPECT_EQ(clicks, 1);

  // A click without a drag is no zoom box.
  Mouse(c, QEvent::MouseButtonPress, a);
  Mouse(c, QEvent::MouseButtonRelease, a, Qt::NoButton);
  EXPECT_EQ(spansSeen.size(), 1u);
  EXPECT_EQ(clicks, 2);
}

TEST(ScopeChart, DragPansAndWheelZoomsAboutTheMouse) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  c.GetToolBar().DoButtonClickPause();
  c.GetYAxis(1).SetVisible(true);
  const QRect dv = c.dataViewRect();
  SpanEvents ev(c);
  std::vector<QPoint> moves;
  QObject::connect(&c, &ScopeChart::chartMouseMove, [&](int x, int y) { moves.push_back({x, y}); });

  // Scroll mode, drag in the data view: X and the shown Y axes move, spans stay.
  const QPoint mid = dv.center();
  Drag(c, mid, mid + QPoint(dv.width() / 10, -dv.height() / 8));
  EXPECT_NEAR(c.GetXAxis().Min(), -5000, 100);
  EXPECT_NEAR(c.GetYAxis(0).Min(), -50000, 200);
  EXPECT_NEAR(c.GetYAxis(1).Min(), -50000, 200);
  EXPECT_EQ(c.GetYAxis(2).Min(), -40000);
  EXPECT_EQ(ev.x, 0);
  EXPECT_TRUE(ev.y.empty());
  EXPECT_EQ(moves.back(), mid + QPoint(dv.width() / 10, -dv.height() / 8));

  // Drag on the X axis band pans X only.
  const double y0 = c.GetYAxis(0).Min();
  const QPoint onX(dv.center().x(), dv.bottom() + 6);
  Drag(c, onX, onX + QPoint(-dv.width() / 10, -30));
  EXPECT_NEAR(c.GetXAxis().Min(), 0, 100);
  EXPECT_EQ(c.GetYAxis(0).Min(), y0);

  // The wheel zooms X and the shown Y axes about the value under the mouse.
  c.GetXAxis().SetMin(0);
  const QPoint at(dv.left() + dv.width() / 4, dv.center().y());
  const double xUnder = c.GetXAxis().Min() + c.GetXAxis().Span() * c.GetDataView().PixelsXToPositionPercent(at.x()) / 100;
  QWheelEvent wheel(QPointF(at), c.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&c, &wheel);
  EXPECT_LT(c.GetXAxis().Span(), 50000);
  const double xAfter = c.GetXAxis().Min() + c.GetXAxis().Span() * c.GetDataView().PixelsXToPositionPercent(at.x()) / 100;
  EXPECT_NEAR(xAfter, xUnder, 1e-6);
  EXPECT_EQ(ev.x, 1);
  EXPECT_EQ(ev.y, (std::vector<int>{0, 1}));
}

TEST(ScopeChart, OneSampleSpikeAmongAMillionStaysVisibleAtFullRange) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  const std::uint32_t n = 1000000;
  std::vector<std::int16_t> spiky(n, 0);
  spiky[654321] = 30000;
  Load(store, spiky);
  for (int i = 1; i < 4; ++i) c.GetChannel(i).SetVisible(false);
  c.GetToolBar().DoButtonClickPause();
  c.GetXAxis().SetMin(0);
  c.GetXAxis().SetSpan(n);
  const QRect dv = c.dataViewRect();
  const QImage img = Render(c);
  // Red up to the spike's height, and nowhere else above the zero line.
  const int spikeRow = RowOf(dv, 30000), zeroRow = RowOf(dv, 0);
  EXPECT_GT(RedPixels(img, dv, spikeRow - 1, spikeRow + 1), 0);
  EXPECT_GE(RedPixels(img, dv, spikeRow, zeroRow - 2), zeroRow - 2 - spikeRow);
  EXPECT_LE(RedPixels(img, dv, spikeRow, zeroRow - 2), 2 * (zeroRow - 2 - spikeRow));
  EXPECT_EQ(store.Count(0), n);
  EXPECT_EQ(SampleY(store, 0, 654321), 30000);
}

// An unsigned channel is drawn, fitted and read as 0 .. 65535: a word of 40000 lies high in the
// view, not wrapped below zero, at a span drawn from summaries (whose blocks here hold words on
// both sides of 32768) as at one drawn through the points.
TEST(ScopeChart, UnsignedChannelIsDrawnAndFittedAsItsWords) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  const std::uint32_t n = 1000000;
  std::vector<std::int16_t> words(n);
  for (std::uint32_t k = 0; k < n; ++k) words[k] = std::int16_t(std::uint16_t(k < 600000 || k % 2 ? 40000 : 1000));
  Load(store, words);
  for (int i = 1; i < 4; ++i) c.GetChannel(i).SetVisible(false);
  plot::ChannelScaling unsignedWords;
  unsignedWords.isUnsigned = true;
  c.SetChannelScaling(0, unsignedWords);
  c.GetToolBar().DoButtonClickPause();

  c.GetXAxis().ZoomToFit();
  c.GetYAxis(0).ZoomToFit();
  EXPECT_EQ(c.GetYAxis(0).Min(), 1000);
  EXPECT_EQ(c.GetYAxis(0).Span(), 39000);

  c.GetYAxis(0).SetMin(0);
  c.GetYAxis(0).SetSpan(65536);
  const QRect dv = c.dataViewRect();
  auto row = [&dv](double y) { return dv.top() + int((65536 - y) / 65536 * dv.height()); };
  const struct {
    double min, span;
    bool both;  // the view holds the alternating part
  } views[] = {{0, double(n), true}, {100, 200, false}, {700000, 200, true}};
  for (const auto& v : views) {
    c.GetXAxis().SetMin(v.min);
    c.GetXAxis().SetSpan(v.span);
    const QImage img = Render(c);
    EXPECT_GT(RedPixels(img, dv, row(40000) - 1, row(40000) + 1), 0) << v.min;
    EXPECT_EQ(RedPixels(img, dv, dv.top(), row(40000) - 3), 0) << v.min;
    EXPECT_EQ(RedPixels(img, dv, row(1000) + 3, dv.bottom()), 0) << v.min;
    EXPECT_EQ(RedPixels(img, dv, row(1000) - 1, row(1000) + 1) > 0, v.both) << v.min;
  }
}

// Where traces cross, the later channel is on top, at long spans (drawn in columns) as at short
// ones: four channels with the same samples show only the last visible one's colour.
TEST(ScopeChart, LaterChannelsAreDrawnOverEarlierOnes) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  std::vector<std::int16_t> ys(300000);
  for (std::size_t k = 0; k < ys.size(); ++k) ys[k] = std::int16_t(20000 * std::sin(k / 5000.0) + (k * 7919 % 2001) - 1000);
  const std::int16_t* chans[4] = {ys.data(), ys.data(), ys.data(), ys.data()};
  store.ReplaceAll(chans, std::uint32_t(ys.size()));
  c.GetToolBar().DoButtonClickPause();
  for (double span : {300000.0, 300.0}) {
    c.GetXAxis().SetMin(0);
    c.GetXAxis().SetSpan(span);
    for (int top : {3, 2, 1}) {
      SCOPED_TRACE(testing::Message() << "span " << span << ", top channel " << top);
      for (int i = 0; i < 4; ++i) c.GetChannel(i).SetVisible(i <= top);
      const QRect dv = c.dataViewRect();
      const QImage img = Render(c);
      std::array<int, 4> seen{};
      for (int y = dv.top(); y <= dv.bottom(); ++y)
        for (int x = dv.left(); x <= dv.right(); ++x)
          for (int i = 0; i < 4; ++i) seen[i] += img.pixel(x, y) == c.GetChannel(i).Color().rgb();
      for (int i = 0; i < 4; ++i) {
        if (i == top) {
          EXPECT_GT(seen[i], dv.width());
        } else {
          EXPECT_EQ(seen[i], 0) << "channel " << i;
        }
      }
    }
  }
}

TEST(ScopeChart, MarkersAreDrawnOnlyWhenOn) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  c.GetToolBar().DoButtonClickPause();
  Load(store, std::vector<std::int16_t>(20, 0));
  for (int i = 1; i < 4; ++i) c.GetChannel(i).SetVisible(false);
  c.GetXAxis().SetMin(-0.5);
  c.GetXAxis().SetSpan(20);
  const QRect dv = c.dataViewRect();
  const int zeroRow = RowOf(dv, 0);
  // Off: the flat line alone, nothing above or below it.
  QImage img = Render(c);
  EXPECT_GT(RedPixels(img, dv, zeroRow - 1, zeroRow + 1), dv.width() / 2);
  EXPECT_EQ(RedPixels(img, dv, zeroRow - 4, zeroRow - 2) + RedPixels(img, dv, zeroRow + 2, zeroRow + 4), 0);
  // On: one circle around each of the 20 points.
  c.GetChannel(0).SetMarkersVisible(true);
  img = Render(c);
  const int around = RedPixels(img, dv, zeroRow - 4, zeroRow - 2) + RedPixels(img, dv, zeroRow + 2, zeroRow + 4);
  EXPECT_GE(around, 20 * 4);
  EXPECT_LE(around, 20 * 40);
}

// The X axis' end labels sit whole inside the chart, whatever their width: nothing but the
// frame's colour in the outermost columns beside the X axis.
TEST(ScopeChart, XAxisEndLabelsAreNotCut) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  c.GetToolBar().DoButtonClickPause();
  const QRect dv = c.dataViewRect();
  for (double min : {0.0, 1450000.0}) {
    c.GetXAxis().SetMin(min);
    c.GetXAxis().SetSpan(50000);
    const QImage img = Render(c);
    const QRgb frame = img.pixel(img.width() - 1, 0);
    int marked = 0;
    for (int y = dv.bottom() + 2; y < img.height(); ++y)
      for (int x : {0, img.width() - 1}) marked += img.pixel(x, y) != frame;
    EXPECT_EQ(marked, 0) << min;
  }
}

TEST(ScopeChart, AppendsFromAnotherThreadWhileTheWindowPaints) {
  plot::SampleStore store(20000);
  ScopeChart c(store);
  c.resize(400, 200);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<std::array<std::int16_t, 4>> frames(100);
    for (int b = 0; b < 500; ++b) {
      for (int i = 0; i < 100; ++i) frames[i] = {std::int16_t(b), std::int16_t(i), 0, std::int16_t(-b)};
      store.AppendFrames(b * 100.0, frames.data(), frames.size());
    }
    done = true;
  });
  while (!done) {
    Render(c);
    (void)c.GetDataCursor().ChannelY(0);
  }
  producer.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(store.Count(i), 20000u);
  EXPECT_EQ(SampleX(store, 0, 0), 30000);
  EXPECT_EQ(SampleY(store, 3, 19999), -499);
  const std::vector<std::int16_t> ys = ChannelSamples(store, 1);
  EXPECT_EQ(ys[0], 0);
  EXPECT_EQ(ys[19999], 99);
}

namespace {

// One step of the refresh: a store change wakes a sleeping timer; a running one gets its tick.
void RefreshNow(ScopeChart& c) {
  QCoreApplication::processEvents();
  QTimer* refresh = c.findChild<QTimer*>();
  if (refresh && refresh->isActive()) {
    QTimerEvent tick(refresh->timerId());
    QCoreApplication::sendEvent(refresh, &tick);
  }
}

QImage RenderAt(ScopeChart& c, double ratio) {
  QImage img((QSizeF(c.size()) * ratio).toSize(), QImage::Format_RGB32);
  img.setDevicePixelRatio(ratio);
  c.render(&img);
  return img;
}

// What a chart shows when it draws `live`'s view from scratch.
QImage RenderedFresh(ScopeChart& live, plot::SampleStore& store, double ratio) {
  ScopeChart fresh(store);
  fresh.GetToolBar().DoButtonClickPause();
  fresh.resize(live.size());
  fresh.GetXAxis().SetSpan(live.GetXAxis().Span());
  fresh.GetXAxis().SetMin(live.GetXAxis().Min());
  for (int i = 0; i < 8; ++i) {
    if (live.SlotSource(i) >= 0) fresh.SetSlotSource(i, live.SlotSource(i));
    fresh.GetChannel(i).SetVisible(live.GetChannel(i).Visible());
    fresh.GetYAxis(i).SetVisible(live.GetYAxis(i).Visible());
    fresh.GetYAxis(i).SetSpan(live.GetYAxis(i).Span());
    fresh.GetYAxis(i).SetMin(live.GetYAxis(i).Min());
  }
  return RenderAt(fresh, ratio);
}

}  // namespace

// While tracking, the chart keeps its drawn columns and draws only what scrolled in; what it
// shows must be what a full redraw shows, pixel for pixel: across batches smaller and larger
// than a column, wraps of the rings, a channel hidden, a zoom and a capture replacing the samples;
// with computed traces too (one in a channel's place with gaps, one in a slot of its own).
TEST(ScopeChart, TrackingShowsWhatAFullRedrawShows) {
  struct Case {
    const char* name;
    std::uint32_t capacity;
    double span;  // few points a column (raw points) or hundreds (summaries)
    double ratio;
    bool computed = false;
  };
  const Case cases[] = {
      {"raw points", 20000, 5000, 1},
      {"summaries", 400000, 300000, 1},
      {"raw points, device ratio 2", 20000, 5000, 2},
      {"a view longer than the ring: dropped points leave it", 20000, 24000, 1},
      {"computed traces, raw points", 20000, 5000, 1, true},
      {"computed traces, summaries", 400000, 300000, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    plot::SampleStore store(k.capacity);
    ScopeChart c(store);
    c.resize(600, 300);
    store.FillZeros(std::uint32_t(k.span));
    c.GetXAxis().SetSpan(k.span);
    if (k.computed) {
      const int gappy = store.AddComputed(std::make_unique<plot::FrameFormula>([](const plot::RawWords& w) {
        return w[1] > 1500 ? std::nan("") : w[0] * 0.001;
      }));
      const int sum = store.AddComputed(std::make_unique<plot::FrameFormula>([](const plot::RawWords& w) {
        return double(w[1]) + w[2];
      }));
      c.SetSlotSource(0, gappy);
      c.SetSlotSource(4, sum);
      c.GetChannel(4).SetVisible(true);
    }
    std::uint32_t lcg = 7;
    double x = k.span;
    int compared = 0;
    for (int step = 0; step < 48; ++step) {
      if (step == 16) c.GetChannel(1).SetVisible(false);
      if (step == 24) {
        std::vector<std::int16_t> ys(k.capacity / 2, 1234);
        const std::int16_t* chans[4] = {ys.data(), ys.data(), ys.data(), ys.data()};
        store.ReplaceAll(chans, std::uint32_t(ys.size()));
        x = double(ys.size());
      }
      if (step == 32) c.GetXAxis().SetSpan(k.span * 0.75);
      // Batches from a fraction of a column to a quarter of the view.
      lcg = lcg * 1664525u + 1013904223u;
      const std::size_t n = 1 + (lcg >> 8) % std::size_t(k.span / (step % 3 == 0 ? 400 : 4));
      std::vector<plot::SampleStore::Frame> frames(n);
      for (std::size_t i = 0; i < n; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double t = x + double(i);
        const int spike = (lcg >> 20) % 997 == 0 ? 20000 : 0;
        frames[i] = {std::int16_t(9000 * std::sin(t / 700) + int(lcg >> 25) - 64 + spike),
                     std::int16_t(int(t) % 4000 - 2000), std::int16_t((int(t) / 300) % 2 ? 8000 : -8000),
                     std::int16_t(int(lcg >> 18) - 8192)};
      }
      store.AppendFrames(x, frames.data(), n);
      x += double(n);
      RefreshNow(c);
      const QImage shown = RenderAt(c, k.ratio);
      const QImage full = RenderedFresh(c, store, k.ratio);
      ASSERT_EQ(shown, full) << "step " << step << ", X min " << c.GetXAxis().Min();
      ++compared;
    }
    EXPECT_EQ(compared, 48);
  }
}

// A chart inside a window, away from its corner, as in the main window; shown.
struct ChartOnScreen {
  explicit ChartOnScreen(plot::SampleStore& store) : chart(store, &window) {
    window.resize(660, 350);
    chart.setGeometry(37, 23, 600, 300);
    window.show();
  }
  // What the screen shows of the chart.
  QImage Shown() {
    return window.screen()->grabWindow(window.winId(), 37, 23, 600, 300).toImage().convertToFormat(QImage::Format_RGB32);
  }
  QWidget window;
  ScopeChart chart;
};

// The four channels: one noisy sine, each a little later than the one before.
void FillNoisySines(plot::SampleStore& store, std::size_t n, double amplitude, double period, int noise) {
  std::vector<std::int16_t> ys(n + 300);
  for (std::size_t k = 0; k < ys.size(); ++k)
    ys[k] = std::int16_t(amplitude * std::sin(double(k) / period) + double(k * 7919 % std::size_t(2 * noise + 1)) - noise);
  const std::int16_t* chans[4] = {ys.data(), ys.data() + 100, ys.data() + 200, ys.data() + 300};
  store.ReplaceAll(chans, std::uint32_t(n));
}

// While the Y axes stay, a tracking repaint rewrites on the screen only what changed: the new
// columns, or, as the view scrolls, the pixels traces and grid lines leave or reach, and the X
// labels. What the screen holds must still be the whole chart as drawn now, also after steps
// where Y took in a new range, a channel was hidden, or the cursor was shown and put away.
TEST(ScopeChart, TheScreenShowsTheWholeChartWhileTracking) {
  // Thin traces (the screen is rewritten a few pixels a column) and a thick noisy one (whole
  // rows where it passes, the grid alone elsewhere).
  for (const int noise : {0, 400}) {
    SCOPED_TRACE(testing::Message() << "noise " << noise);
    plot::SampleStore store(200000);
    ChartOnScreen on(store);
    ScopeChart& c = on.chart;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&on.window));
    // The first steps fill the view from the left (only the new columns change), the later ones
    // scroll it.
    store.FillZeros(1000);
    c.GetXAxis().SetMin(0);
    c.GetXAxis().SetSpan(5000);
    c.GetYAxis(0).SetMin(-2500);
    c.GetYAxis(0).SetSpan(5000);
    double x = 1000;
    std::uint32_t lcg = 1;
    for (int step = 0; step < 24; ++step) {
      if (step == 12) c.GetChannel(2).SetVisible(false);
      // The cursor drawn over the view, then gone as tracking resumes: no trace of it may stay.
      if (step == 14) c.GetToolBar().DoButtonClickCursor();
      if (step == 16) c.GetToolBar().DoButtonClickResume();
      // Mostly inside the range already taken in; now and then a peak that widens Y.
      const int peak = step % 5 == 4 ? 1500 * step : 0;
      std::vector<plot::SampleStore::Frame> frames(700);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const double t = x + double(i);
        lcg = lcg * 1664525u + 1013904223u;
        const int jitter = noise ? int(lcg >> 16) % (2 * noise + 1) - noise : 0;
        frames[i] = {std::int16_t((noise ? 300 : 1000) * std::sin(t / 300) + jitter + (i == 350 ? peak : 0)),
                     std::int16_t(int(t) % 1000 - 500), std::int16_t((int(t) / 300) % 2 ? 800 : -800), 0};
      }
      store.AppendFrames(x, frames.data(), frames.size());
      x += double(frames.size());
      RefreshNow(c);
      QCoreApplication::processEvents();  // the repaint and its copy to the screen
      const QImage screen = on.Shown();
      ASSERT_EQ(screen.size(), c.size());
      ASSERT_EQ(screen, Render(c)) << "step " << step;
    }
    EXPECT_GT(c.GetYAxis(0).Min() + c.GetYAxis(0).Span(), 1500 * 14);  // the peaks were taken in
  }
}

// A new view is drawn straight onto the screen; the next paint that shows only a part of the
// chart (the cursor moving) needs the data image made again. The screen must show the whole
// chart after every step.
TEST(ScopeChart, TheScreenShowsTheChartAfterZoomsAndUnderAMovingCursor) {
  plot::SampleStore store(kCapacity);
  FillNoisySines(store, 100000, 9000, 2000, 200);
  ChartOnScreen on(store);
  ScopeChart& c = on.chart;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&on.window));
  c.GetToolBar().DoButtonClickPause();
  c.GetXAxis().SetMin(0);
  c.GetXAxis().SetSpan(100000);
  const QRect dv = c.dataViewRect();
  auto check = [&](const char* what) {
    QCoreApplication::processEvents();
    ASSERT_EQ(on.Shown(), Render(c)) << what;
  };
  check("shown");
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    const QPoint at(dv.left() + dv.width() / (3 + step), dv.center().y());
    QWheelEvent wheel(QPointF(at), c.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&c, &wheel);
    check("zoomed");
    if (step == 0) c.GetToolBar().DoButtonClickCursor();
    for (int k = 1; k <= 3; ++k) {
      QTest::mouseMove(&c, QPoint(dv.left() + k * dv.width() / 4, dv.top() + 20 * k));
      check("cursor moved");
    }
  }
}

// A full redraw over the last one paints over the old traces instead of filling the view: the
// result must not depend on what was there before.
TEST(ScopeChart, RedrawOverAnOldViewShowsWhatAFreshChartShows) {
  plot::SampleStore store(kCapacity);
  FillNoisySines(store, 199700, 12000, 3000, 300);
  ScopeChart c(store);
  c.resize(640, 320);
  c.GetToolBar().DoButtonClickPause();
  c.GetXAxis().SetMin(0);
  c.GetXAxis().SetSpan(200000);
  for (double ratio : {1.0, 2.0}) {
    for (int step = 0; step < 6; ++step) {
      SCOPED_TRACE(step);
      if (step == 2) c.GetYAxis(0).SetSpan(30000);
      if (step == 4) c.GetChannel(2).SetVisible(false);
      c.GetXAxis().SetMin(step * 7777.7);
      ASSERT_EQ(RenderAt(c, ratio), RenderedFresh(c, store, ratio)) << "ratio " << ratio;
    }
  }
}

// A computed trace in a slot past the channels is drawn in its colour on an axis of its own,
// and its points with no value are a gap: nothing of it in their columns, at a span drawn from
// summaries and at one drawn through the points, on screen and in a vector picture.
TEST(ScopeChart, ComputedTraceGapsWhereItHasNoValue) {
  plot::SampleStore store(kCapacity);
  ScopeChart c(store);
  c.resize(800, 400);
  const std::uint32_t n = 200000;
  std::vector<std::int16_t> ys(n);
  for (std::uint32_t k = 0; k < n; ++k) ys[k] = std::int16_t(k % 1000);
  Load(store, ys);
  // No value for the middle fifth; elsewhere a tenth of the word.
  const int i = store.AddComputed(std::make_unique<plot::FrameFormula>([](const plot::RawWords& w) {
    return w[0] >= 400 && w[0] < 600 ? std::nan("") : w[0] / 10.0;
  }));
  for (int s = 0; s < 4; ++s) c.GetChannel(s).SetVisible(false);
  c.SetSlotSource(4, i, [](double v) { return QString::number(v) + QStringLiteral(" V"); });
  c.GetChannel(4).SetVisible(true);
  EXPECT_TRUE(c.GetYAxis(4).Visible());
  c.GetToolBar().DoButtonClickPause();
  c.GetYAxis(4).ZoomToFit();
  EXPECT_LE(c.GetYAxis(4).Span(), 200);  // fitted to the values, not the words
  const QRgb colour = c.GetChannel(4).Color().rgb();
  for (double span : {double(n), 4000.0, 300.0}) {
    SCOPED_TRACE(span);
    c.GetXAxis().SetMin(0);
    c.GetXAxis().SetSpan(span);
    const QRect dv = c.dataViewRect();
    const QImage img = Render(c);
    // Per column, whether the trace is in it, against whether a point with a value lies in it.
    int drawn = 0, wrong = 0;
    for (int x = dv.left() + 1; x < dv.right(); ++x) {
      bool ink = false;
      for (int y = dv.top(); y <= dv.bottom() && !ink; ++y) ink = img.pixel(x, y) == colour;
      const double x0 = double(x - dv.left()) / dv.width() * span, x1 = double(x + 1 - dv.left()) / dv.width() * span;
      bool valued = false, gap = true;
      for (double k = std::floor(x0); k <= std::ceil(x1) && k < n; ++k) {
        const bool has = int(k) % 1000 < 400 || int(k) % 1000 >= 600;
        valued = valued || (k >= x0 && k < x1 && has);
        gap = gap && !has;
      }
      drawn += ink;
      if ((gap && ink) || (valued && !ink && span > 1000)) ++wrong;
    }
    EXPECT_GT(drawn, dv.width() / 2);
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(c.SlotValueText(4, 2.5), QStringLiteral("2.5 V"));
  // The cursor reads the value, and no value in the gap.
  c.GetXAxis().SetSpan(1000);
  c.GetDataCursor().SetPointer1Position(3);
  EXPECT_DOUBLE_EQ(c.GetDataCursor().ChannelY(4), 3.0);
  c.GetDataCursor().SetPointer1Position(50);
  EXPECT_TRUE(std::isnan(c.GetDataCursor().ChannelY(4)));
}
