#pragma once
// A channel whose words are unsigned, read as the chart draws it: Y is the word 0 .. 65535
// rather than -32768 .. 32767. Everything else (X, counts, summary levels, the raw words) is
// the underlying trace's.
//
// The summaries are kept over signed words. Reading them unsigned is exact as long as a range's
// words lie on one side of 32768 (the order is kept within each half); a range that holds both
// halves is read again through its smaller blocks, down to the raw words, and only there.
#include "plot/ShownData.h"

namespace plot {

class UnsignedTrace final : public ShownTrace {
 public:
  explicit UnsignedTrace(const ShownTrace& signedTrace) : t_(signedTrace) {}

  static double Word(double raw) { return raw < 0 ? raw + 65536.0 : raw; }

  Index Count() const override { return t_.Count(); }
  bool Compact() const override { return t_.Compact(); }
  bool MonotonicX() const override { return t_.MonotonicX(); }
  double X(Index k) const override { return t_.X(k); }
  double Y(Index k) const override { return Word(t_.Y(k)); }
  void CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const override;
  Index LowerBoundX(double x) const override { return t_.LowerBoundX(x); }
  int LevelForColumns(double pointsPerColumn) const override { return t_.LevelForColumns(pointsPerColumn); }
  Index AlignDown(Index k, int level) const override { return t_.AlignDown(k, level); }
  MinMax YRangeAligned(Index kBegin, Index kEnd, int level) const override;
  MinMax YRange(Index kBegin, Index kEnd) const override;
  MinMax YRangeInX(double x0, double x1) const override;
  double YAt(double x) const override;
  // The raw words, as they are kept.
  bool VisitY16(Index kBegin, Index kEnd, const Words& out) const override { return t_.VisitY16(kBegin, kEnd, out); }

 private:
  // Exact unsigned range of the raw words of [kBegin, kEnd).
  MinMax Scan(Index kBegin, Index kEnd) const;
  // The block of `level` after the one k lies in (or kEnd, whichever is first).
  Index NextBlock(Index k, Index kEnd, int level) const;
  bool Aligned(Index k, int level) const { return k == Count() || t_.AlignDown(k, level) == k; }

  const ShownTrace& t_;
};

// A channel's trace as the chart reads it: unsigned channels through an UnsignedTrace made here,
// signed ones as they are.
class ChartTrace {
 public:
  ChartTrace(const ShownTrace& trace, bool isUnsigned) : u_(trace), t_(isUnsigned ? &u_ : &trace) {}
  ChartTrace(const ChartTrace&) = delete;
  ChartTrace& operator=(const ChartTrace&) = delete;
  const ShownTrace& operator*() const { return *t_; }
  const ShownTrace* operator->() const { return t_; }

 private:
  UnsignedTrace u_;
  const ShownTrace* t_;
};

}  // namespace plot
