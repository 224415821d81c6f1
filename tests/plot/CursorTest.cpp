// The data cursor's measuring styles on the real chart: pointers dragged with the mouse, snapped
// to samples, stepped with the arrow keys; the measurement in samples, time and units; the time
// axis and scaled Y labels.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <vector>

#include "plot/AxisMath.h"
#include "plot/SampleStore.h"
#include "plot/gui/ChartRenderer.h"
#include "plot/gui/ScopeChart.h"

namespace {

constexpr int kPeriod = 100;  // the square of the simulated MPU: +5000 for k % 100 < 50

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::int16_t> square(3000), sine(3000), zeros(3000, 0);
    for (int k = 0; k < 3000; ++k) {
      square[k] = std::int16_t(k % kPeriod < kPeriod / 2 ? 5000 : -5000);
      sine[k] = std::int16_t(std::lround(10000 * std::sin(2 * M_PI * k / 200)));
    }
    const std::int16_t* chans[4] = {square.data(), sine.data(), zeros.data(), zeros.data()};
    store_.ReplaceAll(chans, 3000);
    chart_.resize(900, 500);
    chart_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart_));
    chart_.GetXAxis(0).SetMin(1000);
    chart_.GetXAxis(0).SetSpan(250);
    chart_.GetYAxis(0).SetMin(-12000);
    chart_.GetYAxis(0).SetSpan(24000);
    chart_.GetToolBar(0).DoButtonClickCursor();
  }
  QPoint AtX(double x) {
    const QRect dv = chart_.dataViewRect();
    return {int(std::lround(plot::ValueToPixel({chart_.GetXAxis(0).Min(), chart_.GetXAxis(0).Span()}, x, dv.left(),
                                               dv.width()))),
            dv.center().y()};
  }
  QPoint AtY(double y) {
    const QRect dv = chart_.dataViewRect();
    return {dv.center().x() + 100,
            int(std::lround(plot::ValueToPixel({chart_.GetYAxis(0).Min(), chart_.GetYAxis(0).Span()}, y, dv.bottom() + 1,
                                               -dv.height())))};
  }
  void Style(const char* action) {
    QAction* a = chart_.cursorMenu()->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_NE(a, nullptr);
    a->trigger();
  }
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(&chart_, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&chart_, (from + to) / 2);
    QTest::mouseMove(&chart_, to);
    QTest::mouseRelease(&chart_, Qt::LeftButton, Qt::NoModifier, to);
  }
  plot::SampleStore store_{1500000};
  ScopeChart chart_{store_};
};

}  // namespace

TEST_F(CursorTest, PeriodPointersSnapToSamplesAndStepWithArrowKeys) {
  ChartDataCursor& cursor = chart_.GetDataCursor(0);
  Style("CursorPeriod");
  ASSERT_EQ(cursor.Style(), CursorStyle::kPeriod);
  // Placed inside the view when chosen.
  for (int k = 0; k < 2; ++k) {
    EXPECT_GE(cursor.PointerX(k), 1000);
    EXPECT_LE(cursor.PointerX(k), 1250);
  }
  // Onto two rising edges of the square (its first +5000 samples): between pixels, the
  // pointers take the nearest sample.
  Drag(AtX(cursor.PointerX(0)), AtX(1100.3));
  Drag(AtX(cursor.PointerX(1)), AtX(1199.6));
  EXPECT_EQ(cursor.PointerX(0), 1100);
  EXPECT_EQ(cursor.PointerX(1), 1200);
  EXPECT_EQ(cursor.ActivePointer(), 1);
  EXPECT_EQ(cursor.DistanceX(), kPeriod);
  EXPECT_EQ(store_.YAt(0, 1100), 5000);
  EXPECT_EQ(store_.YAt(0, 1099), -5000);
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Period: 100 samples");

  // The arrow keys move the pointer last grabbed by one sample; Up and Down do not.
  QTest::keyClick(&chart_, Qt::Key_Left);
  EXPECT_EQ(cursor.PointerX(1), 1199);
  QTest::keyClick(&chart_, Qt::Key_Up);
  EXPECT_EQ(cursor.PointerX(1), 1199);
  QTest::keyClick(&chart_, Qt::Key_Right);
  EXPECT_EQ(cursor.PointerX(1), 1200);

  // With a period of 1 ms the distance is 100 ms, the frequency 10 Hz; the time axis follows.
  chart_.SetSecondsPerSample(1e-3);
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Period: 100 samples = 100 ms");
  Style("CursorFrequency");
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Frequency: 10 Hz");
  EXPECT_EQ(cursor.PointerX(0), 1100);  // the pointers are shared by both X styles
  chart_.SetSecondsPerSample(0);
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Frequency: 0.01 /sample");
}

TEST_F(CursorTest, PeakPeakPointersMeasureTheSineInTheAxisUnits) {
  ChartDataCursor& cursor = chart_.GetDataCursor(0);
  for (int i : {0, 2, 3}) chart_.GetChannel(i).SetVisible(false);  // the sine alone on the first axis
  Style("CursorPeakPeak");
  // Near its crest and its trough by mouse, exact by key.
  Drag(AtY(cursor.PointerY(0)), AtY(10000));
  for (int i = 0; i < 200 && cursor.PointerY(0) != 10000; ++i)
    QTest::keyClick(&chart_, cursor.PointerY(0) < 10000 ? Qt::Key_Up : Qt::Key_Down);
  Drag(AtY(cursor.PointerY(1)), AtY(-10000));
  for (int i = 0; i < 200 && cursor.PointerY(1) != -10000; ++i)
    QTest::keyClick(&chart_, cursor.PointerY(1) < -10000 ? Qt::Key_Up : Qt::Key_Down);
  ASSERT_EQ(cursor.PointerY(0), 10000);
  ASSERT_EQ(cursor.PointerY(1), -10000);
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Peak-Peak: 20000");
  // In the units of the axis (channel 1's, shared by every channel shown on it).
  plot::ChannelScaling volts;
  volts.form = plot::ChannelScaling::Form::kGainOffset;
  volts.gain = 0.001;
  volts.unit = "V";
  chart_.SetChannelScaling(0, volts);
  chart_.SetChannelScaling(1, volts);
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Peak-Peak: 20.000 V");
  chart_.SetChannelScaling(1, {});
  EXPECT_EQ(cursor.MeasureText().section('\n', 0, 0), "Peak-Peak: 20000");  // mixed units: raw words
}

// A drag outside any pointer still does what it did (nothing in cursor mode); a press on a
// pointer does not pan the view.
TEST_F(CursorTest, DraggingAPointerLeavesTheViewAlone) {
  ChartDataCursor& cursor = chart_.GetDataCursor(0);
  Style("CursorPeriod");
  const double min = chart_.GetXAxis(0).Min();
  Drag(AtX(cursor.PointerX(0)), AtX(1010));
  EXPECT_EQ(chart_.GetXAxis(0).Min(), min);
  EXPECT_EQ(cursor.PointerX(0), 1010);
}

TEST(ChartLabels, TimeAxisAndScaledYAxisLabels) {
  plot::ChartScene scene;
  scene.xSecondsPerSample = 20e-3;
  EXPECT_EQ(plot::XTickLabel(scene, 50, 10), "1000 ms");
  scene.xSecondsPerSample = 0;
  EXPECT_EQ(plot::XTickLabel(scene, 50, 10), "50");
  plot::ChannelScaling q15;
  q15.form = plot::ChannelScaling::Form::kFixedPoint;
  q15.fractionBits = 15;
  scene.yScaling[1] = q15;
  EXPECT_EQ(plot::YTickLabel(scene, 1, 16384, 0.1), "0.5");
  EXPECT_EQ(plot::YTickLabel(scene, 0, 16384, 1000), "16384");
}
