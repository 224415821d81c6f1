// The chart showing a recording read in place: the same picture as the same samples in the
// store, whole and zoomed (by the toolbar, the wheel and the axes), the cursor reading its values,
// its gaps marked, and the store shown again after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <memory>
#include <vector>

#include "files/RecordingView.h"
#include "plot/SampleStore.h"
#include "plot/gui/ScopeChart.h"
#include "support/RecordingFiles.h"

namespace {

QImage Render(ScopeChart& c) { return c.grab().toImage().convertToFormat(QImage::Format_RGB32); }

void Wheel(ScopeChart& c, QPoint at, int delta) {
  QWheelEvent e(QPointF(at), c.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(&c, &e);
}

// A chart on the store and one on the recording, set up alike.
struct Pair {
  explicit Pair(const std::vector<SampleFrame>& frames, std::shared_ptr<RecordingView> rec)
      : store(std::uint32_t(frames.size())), empty(1000), onStore(store), onRecording(empty) {
    std::vector<std::vector<std::int16_t>> chans(4, std::vector<std::int16_t>(frames.size()));
    for (std::size_t k = 0; k < frames.size(); ++k)
      for (int c = 0; c < 4; ++c) chans[c][k] = frames[k][c];
    const std::int16_t* p[4] = {chans[0].data(), chans[1].data(), chans[2].data(), chans[3].data()};
    store.ReplaceAll(p, std::uint32_t(frames.size()));
    onRecording.Show(rec);
    for (ScopeChart* c : {&onStore, &onRecording}) {
      c->resize(900, 420);
      c->GetToolBar().DoButtonClickPause();
      c->GetChannel(1).SetYAxisName("Ch2YAxis");
      c->GetXAxis().ZoomToFit();
      for (int i = 0; i < 4; ++i) c->GetYAxis(i).ZoomToFit();
    }
  }
  void Both(const std::function<void(ScopeChart&)>& f) {
    f(onStore);
    f(onRecording);
  }
  plot::SampleStore store, empty;
  ScopeChart onStore, onRecording;
};

TEST(RecordingChart, ShowsWhatTheStoreShowsForTheSameSamplesWholeAndZoomed) {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.tvr");
  const std::vector<SampleFrame> frames = testing_support::NoisyFrames(300001, 11);
  ASSERT_TRUE(testing_support::WriteRecording(path, frames));
  auto rec = std::make_shared<RecordingView>();
  ASSERT_EQ(rec->Open(path), RecordingError::kNone);
  Pair pair(frames, rec);
  EXPECT_EQ(pair.onRecording.GetXAxis().Span(), pair.onStore.GetXAxis().Span());
  EXPECT_EQ(&pair.onRecording.shown(), rec.get());

  const QRect dv = pair.onStore.dataViewRect();
  struct View {
    const char* what;
    double xMin, xSpan;  // 0 span: leave X as the steps before left it
    std::function<void(ScopeChart&)> also;
  };
  const std::vector<View> views = {
      {"whole", 0, 0, {}},
      {"a fifth, off the blocks", 123457, 60001, {}},     // summary columns, unaligned edges
      {"20000 frames", 200003, 20000, {}},                // raw columns
      {"1000 frames", 299001, 1000, {}},                  // lines, to the last frame
      {"40 frames with markers", 8180, 40, [](ScopeChart& c) { c.GetChannel(2).SetMarkersVisible(true); }},
      {"toolbar zoom out", 0, 0, [](ScopeChart& c) { c.GetToolBar().DoButtonClickZoomOut(); }},
      {"wheel in twice", 0, 0, [dv](ScopeChart& c) {
         Wheel(c, dv.topLeft() + QPoint(dv.width() / 3, 40), 120);
         Wheel(c, dv.topLeft() + QPoint(dv.width() / 5, 40), 240);
       }},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.what);
    pair.Both([&](ScopeChart& c) {
      if (v.xSpan > 0) {
        c.GetXAxis().SetMin(v.xMin);
        c.GetXAxis().SetSpan(v.xSpan);
      }
      if (v.also) v.also(c);
    });
    ASSERT_EQ(pair.onRecording.GetXAxis().Min(), pair.onStore.GetXAxis().Min());
    const QImage a = Render(pair.onStore), b = Render(pair.onRecording);
    EXPECT_TRUE(a == b);
    // The cursor reads the same values, on frames and between them.
    for (double x : {pair.onStore.GetXAxis().Min() + 0.5, std::floor(pair.onStore.GetXAxis().Min()) + 7})
      for (int i = 0; i < 4; ++i) {
        pair.Both([&](ScopeChart& c) {
          c.GetDataCursor().SetPointer1Position((x - c.GetXAxis().Min()) / c.GetXAxis().Span() * 100);
        });
        ASSERT_EQ(pair.onRecording.GetDataCursor().ChannelY(i), pair.onStore.GetDataCursor().ChannelY(i)) << x;
      }
  }
}

TEST(RecordingChart, GapsAreMarkedAndTheStoreComesBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.tvr");
  const std::vector<SampleFrame> frames = testing_support::NoisyFrames(100000, 12);
  ASSERT_TRUE(testing_support::WriteRecording(path, frames, {{40000, 20000}}));
  auto rec = std::make_shared<RecordingView>();
  ASSERT_EQ(rec->Open(path), RecordingError::kNone);
  plot::SampleStore store(1000);
  ScopeChart c(store);
  c.resize(900, 420);
  c.Show(rec);
  c.GetXAxis().ZoomToFit();
  EXPECT_EQ(c.GetXAxis().Min(), 0);
  EXPECT_GE(c.GetXAxis().Span(), 119999);  // X runs on over the gap
  const QRect dv = c.dataViewRect();
  const int gapColumn = int(std::lround(dv.left() + (60000 - 0.5 - c.GetXAxis().Min()) / c.GetXAxis().Span() * dv.width()));
  auto orange = [&](const QImage& img, int column) {
    int n = 0;
    for (int r = dv.top(); r <= dv.bottom(); ++r) n += img.pixel(column, r) == qRgb(255, 140, 0);
    return n;
  };
  const QImage img = Render(c);
  EXPECT_GT(orange(img, gapColumn), dv.height() / 4);
  // Inside the gap no channel is drawn: frames end at 39999 and go on at 60000.
  const int inGap = int(dv.left() + (50000 - c.GetXAxis().Min()) / c.GetXAxis().Span() * dv.width());
  for (int r = dv.top(); r <= dv.bottom(); ++r)
    for (QRgb col : {c.GetChannel(0).Color().rgb(), c.GetChannel(1).Color().rgb()}) ASSERT_NE(img.pixel(inGap, r), col);

  c.Show(nullptr);
  EXPECT_EQ(&c.shown(), &c.store());
  EXPECT_EQ(orange(Render(c), gapColumn), 0);
}

}  // namespace
