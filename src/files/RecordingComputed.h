#pragma once
// A trace computed from a recording's frames (a variable composed from its channels' words, a
// derived channel), read like the recording's channels. A recording may be far longer than any
// ring, so its values are never all kept:
//  - a min/max summary in the recording's own block layout (32 frames a block, then 16 blocks a
//    block) is built in one pass over every frame, in order (a low-pass is exact there), off the
//    window thread, and kept in memory beside the recording's summary; a long view is drawn
//    from it;
//  - the values of a short stretch (what a zoomed-in view draws, what a cursor reads) are
//    computed from its frames when asked, the last stretch kept. A formula with memory starts
//    a while before the stretch (kWarmUp frames), so that its state has settled by then.
// Built on one thread before it is shown; read on the window thread only (the kept stretch is
// its own, as every reader of the chart's data is).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plot/ComputedTrace.h"
#include "plot/ShownData.h"

class RecordingView;

class RecordingComputedTrace final : public plot::ShownTrace {
 public:
  // Frames a formula with memory is run before a stretch it is asked for.
  static constexpr std::uint64_t kWarmUp = std::uint64_t{1} << 16;
  // The longest stretch whose values are kept.
  static constexpr std::uint64_t kMostKept = std::uint64_t{1} << 20;

  RecordingComputedTrace(const RecordingView& view, std::unique_ptr<plot::TraceFormula> formula);

  // The summary: every frame of the recording handed over in order from frame 0, then Finish.
  void TakeFrames(const plot::RawWords* frames, std::size_t n);
  void Finish();

  // Values of points [kBegin, kEnd) (clamped to Count()), oldest first, in pieces; NaN where
  // there is no value; false when out stopped the walk.
  using Values = std::function<bool(const double*, std::size_t)>;
  bool VisitValues(Index kBegin, Index kEnd, const Values& out) const;

  // Statistics of the values whose X lies in [x0, x1] (see plot::ComputedStats). A range of
  // more than maxSummed points is not computed value by value, as that would read all of its
  // frames at every update: its min and max from the summary alone (rangeOnly).
  plot::ValueStats Stats(double x0, double x1, std::uint64_t maxSummed) const;

  // ShownTrace: X as the recording's channels have it.
  Index Count() const override;
  bool Compact() const override { return true; }
  bool MonotonicX() const override { return true; }
  double X(Index k) const override;
  double Y(Index k) const override;
  void CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const override;
  Index LowerBoundX(double x) const override;
  int LevelForColumns(double pointsPerColumn) const override;
  Index AlignDown(Index k, int level) const override;
  plot::MinMax YRangeAligned(Index kBegin, Index kEnd, int level) const override;
  plot::MinMax YRange(Index kBegin, Index kEnd) const override;
  plot::MinMax YRangeInX(double x0, double x1) const override;
  double YAt(double x) const override;
  // Each value rounded toward zero and held to the 16-bit range (NaN as 0), as ComputedTrace.
  bool VisitY16(Index kBegin, Index kEnd, const Words& out) const override;
  bool HasWords() const override { return false; }

 private:
  static constexpr int kBaseShift = 5;
  static constexpr int kLevelShift = 4;
  // A block's min and max as floats, rounded outward so that they still hold every value.
  struct Range {
    float lo, hi;
  };
  static Range Narrow(const plot::MinMax& m);
  static plot::MinMax Widen(const Range& r) { return {double(r.lo), double(r.hi)}; }
  // The values of [kBegin, kEnd) computed into out (kEnd - kBegin of them).
  void Compute(Index kBegin, Index kEnd, double* out) const;
  // The kept stretch made to hold [kBegin, kEnd) (at most kMostKept long); its values there.
  const double* Kept(Index kBegin, Index kEnd) const;

  const RecordingView* view_;
  std::unique_ptr<plot::TraceFormula> formula_;
  std::vector<std::vector<Range>> levels_;
  // While the summary is built.
  std::vector<double> values_;
  plot::MinMax block_ = plot::MinMax::Empty();
  std::uint32_t inBlock_ = 0;
  // The kept stretch.
  mutable std::vector<double> kept_;
  mutable Index keptBegin_ = 0;
};
