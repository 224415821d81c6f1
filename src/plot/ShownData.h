#pragma once
// What the chart shows and what every reader of it reads: four channels of samples, each a run
// of points in X order with min/max summaries, whether they are the live store's or a file's
// opened for viewing. Readers (the chart, its cursor, statistics, save, CSV) ask these queries
// alone and never learn where the samples come from.
//
// Index k counts a channel's points, oldest first. X is where point k is drawn (a running sample
// index, moved on by the time a gap lost); Y is its raw 16-bit word, as a double.
//
// Holding: the live store changes while it is read, so a reader whose queries must agree holds
// the data (Hold()) for as long as it reads traces; data that never changes holds nothing.
// Gaps(), Version() and Replacements() take care of themselves and are asked without holding.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "plot/MinMax.h"

namespace plot {

// One channel's points.
class ShownTrace {
 public:
  using Index = std::uint64_t;
  // Raw words handed over a piece at a time; returning false stops the walk.
  using Words = std::function<bool(const std::int16_t*, std::size_t)>;

  virtual Index Count() const = 0;
  // X a running index with summaries kept: LevelForColumns may pick a summary level.
  virtual bool Compact() const = 0;
  // X never decreases from one point to the next (what lookups by X and columns need).
  virtual bool MonotonicX() const = 0;
  virtual double X(Index k) const = 0;
  virtual double Y(Index k) const = 0;
  // X and Y of points [kBegin, kEnd) (within Count()) into xs and ys: lines through many points
  // read them with one call, not two a point.
  virtual void CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const = 0;
  // First k whose X >= x (Count() if none); needs MonotonicX().
  virtual Index LowerBoundX(double x) const = 0;
  // For drawing many points per pixel column: the coarsest summary level whose blocks hold at
  // most pointsPerColumn / 8 points (-1: none), and k moved down to its block's start there.
  virtual int LevelForColumns(double pointsPerColumn) const = 0;
  virtual Index AlignDown(Index k, int level) const = 0;
  // Min and max Y over [kBegin, kEnd) for bounds from AlignDown (or Count()), read at that level.
  virtual MinMax YRangeAligned(Index kBegin, Index kEnd, int level) const = 0;
  // Min and max Y over points [kBegin, kEnd); Empty() for an empty range.
  virtual MinMax YRange(Index kBegin, Index kEnd) const = 0;
  // Min and max Y of the points whose X lies in [x0, x1].
  virtual MinMax YRangeInX(double x0, double x1) const = 0;
  // Exact on a point, linear between points, the end value outside; 0 when empty.
  virtual double YAt(double x) const = 0;
  // The raw words of points [kBegin, kEnd) (clamped to Count()), oldest first, in pieces;
  // false when out stopped the walk.
  virtual bool VisitY16(Index kBegin, Index kEnd, const Words& out) const = 0;
  // Y is a raw word, which VisitY16 gives exactly; a computed trace's values (not words) are read
  // through CopyPoints.
  virtual bool HasWords() const { return true; }

 protected:
  ~ShownTrace() = default;
};

// The four channels together.
class ShownData {
 public:
  static constexpr int kChannels = 4;
  virtual ~ShownData() = default;

  virtual const ShownTrace& Trace(int channel) const = 0;
  // Traces computed from the channels' frames (variables composed from words, derived channels),
  // in the order they were defined; none unless some are. Read under Hold() like the channels.
  virtual int ComputedCount() const { return 0; }
  virtual const ShownTrace* Computed(int /*i*/) const { return nullptr; }
  // Keeps the traces from changing while the returned lock lives (an empty lock when they never
  // change). Not to be taken twice on one thread.
  virtual std::unique_lock<std::mutex> Hold() const = 0;
  // Where a run went on after its device was away: the X of the first point after each gap.
  virtual std::vector<double> Gaps() const = 0;
  // Grows on every change of the points; Replacements() only when they are replaced rather than
  // appended to, so that a reader can tell "only new points at the end" from "different points".
  virtual std::uint64_t Version() const = 0;
  virtual std::uint64_t Replacements() const = 0;
  // Points arrive at the end while shown: a view may follow them and scroll over them.
  virtual bool Grows() const = 0;
  // After a drawing or a long pass: lets go of memory that the pass brought in and the data
  // can read again (a mapped file's pages). Nothing to do for data kept in memory.
  virtual void LetGo() const {}
};

}  // namespace plot
