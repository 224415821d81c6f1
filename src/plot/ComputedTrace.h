#pragma once
// A trace computed from the channels: each point's value is a function of the raw words of one
// frame (a variable composed from two channels' words, a byte or bit of one, an expression over
// them in their units), plus, for a low-pass, the formula's own state from the previous frame.
//
// It is shown like a channel (ShownTrace), so the chart, readouts, cursor, statistics and CSV
// read it the same way, but its values are doubles: NaN is "no value" (drawn as a gap, left out
// of statistics), and so is anything else not finite, which is stored as NaN.
//
// Storage follows the chart's channels: a ring of the newest `capacity` values with min/max
// summaries kept per block as values arrive, so a full-range drawing reads summaries, never every
// value. X is not stored: point k has the X of the same frame in the trace it was computed
// alongside (SetXSource, usually channel 1 of the same data), counted back from the newest.
//
// Not thread-safe: the caller holds the data the values came from (ShownData::Hold()), as for
// the channels' rings.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plot/MinMax.h"
#include "plot/ShownData.h"

namespace plot {

class HelperThread;

// One frame: channel c's raw word at [c].
using RawWords = std::array<std::int16_t, ShownData::kChannels>;

// How a computed trace's values come from frames. Evaluate gives one value a frame, in order;
// a formula with memory (a low-pass) carries it from one call to the next until Reset().
class TraceFormula {
 public:
  virtual ~TraceFormula() = default;
  // out[i] from frames[i], i < n; NaN where there is no value.
  virtual void Evaluate(const RawWords* frames, std::size_t n, double* out) = 0;
  // Forgets what earlier frames left (before the values are computed again from the start).
  virtual void Reset() {}
  // The same formula with fresh state, so that a recomputation can run on another thread.
  virtual std::unique_ptr<TraceFormula> Clone() const = 0;
  // Whether a value depends on the frames before it (a low-pass): such a formula is computed
  // in order, never in pieces side by side.
  virtual bool Sequential() const { return true; }
};

// A formula that is a plain function of one frame (no memory): how composed values plug in.
class FrameFormula final : public TraceFormula {
 public:
  using Function = std::function<double(const RawWords&)>;
  explicit FrameFormula(Function f) : f_(std::move(f)) {}
  void Evaluate(const RawWords* frames, std::size_t n, double* out) override {
    for (std::size_t i = 0; i < n; ++i) out[i] = f_(frames[i]);
  }
  std::unique_ptr<TraceFormula> Clone() const override { return std::make_unique<FrameFormula>(f_); }
  bool Sequential() const override { return false; }

 private:
  Function f_;
};

class ComputedTrace final : public ShownTrace {
 public:
  explicit ComputedTrace(std::uint32_t capacity, std::unique_ptr<TraceFormula> formula);
  ComputedTrace(const ComputedTrace&) = delete;
  ComputedTrace& operator=(const ComputedTrace&) = delete;

  std::uint32_t Capacity() const { return cap_; }
  TraceFormula& Formula() { return *formula_; }
  // Another formula: the values are dropped (Recompute or append again).
  void SetFormula(std::unique_ptr<TraceFormula> formula);

  // Where X comes from: the trace whose frames these are (nullptr: X is the point's index).
  // Its newest point is this trace's newest; it must outlive this trace or be replaced.
  void SetXSource(const ShownTrace* source) { xs_ = source; }

  // The live path: values of n more frames, evaluated and appended (the oldest dropped once the
  // ring is full). Never allocates beyond a small evaluation buffer made with the trace.
  void AppendFrames(const RawWords* frames, std::size_t n);
  // Values appended as they are (already computed; non-finite ones become NaN).
  void AppendValues(const double* values, std::size_t n);
  void Clear();
  // Every value again from the four traces of `data` (held by the caller), the formula reset
  // first: after the formula changed or the data were replaced. X then comes from data's first.
  // `cancel`, when given, is asked now and then; true stops the work (the trace is then empty)
  // and returns false. With a `helper`, a formula without memory is computed in two halves at
  // once (data's traces are then read from two threads).
  bool Recompute(const ShownData& data, const std::function<bool()>& cancel = {}, HelperThread* helper = nullptr);
  // The same over points [kBegin, kEnd) of data only (a view of a long recording): the trace
  // holds those points, point 0 being data's kBegin.
  bool RecomputeRange(const ShownData& data, Index kBegin, Index kEnd, const std::function<bool()>& cancel = {},
                      HelperThread* helper = nullptr);

  // The value of point k as stored (NaN: none); Y(k) is the same.
  double Value(Index k) const { return v_[Phys(std::uint32_t(k))]; }
  // Values of points [kBegin, kEnd) (clamped to Count()), oldest first, in at most two pieces
  // straight from storage; false when out stopped the walk.
  using Values = std::function<bool(const double*, std::size_t)>;
  bool VisitValues(Index kBegin, Index kEnd, const Values& out) const;

  // ShownTrace.
  Index Count() const override { return count_; }
  bool Compact() const override { return xs_ == nullptr || xs_->Compact(); }
  bool MonotonicX() const override { return xs_ == nullptr || xs_->MonotonicX(); }
  double X(Index k) const override { return xs_ ? xs_->X(k + Offset()) : double(k); }
  double Y(Index k) const override { return Value(k); }
  void CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const override;
  Index LowerBoundX(double x) const override;
  int LevelForColumns(double pointsPerColumn) const override;
  Index AlignDown(Index k, int level) const override;
  MinMax YRangeAligned(Index kBegin, Index kEnd, int level) const override;
  MinMax YRange(Index kBegin, Index kEnd) const override;
  MinMax YRangeInX(double x0, double x1) const override;
  double YAt(double x) const override;
  // There are no raw words behind a computed value: each value rounded toward zero and held to
  // the 16-bit range (NaN as 0), for readers that only know words. Use VisitValues.
  bool VisitY16(Index kBegin, Index kEnd, const Words& out) const override;
  bool HasWords() const override { return false; }

  // Sums of the values of points [kBegin, kEnd) about `ref` (the caller's choice: a value near
  // them keeps the squares' digits), whole blocks from their own sums: a full range costs a few
  // thousand blocks, not every value.
  struct Sums {
    std::uint64_t count = 0;     // values
    std::uint64_t excluded = 0;  // points with no value
    double sum = 0;              // of (x - ref)
    double sumSq = 0;            // of (x - ref)^2
    double sumRaw2 = 0;          // of x^2
    MinMax range = MinMax::Empty();
  };
  Sums SumRange(Index kBegin, Index kEnd, double ref) const;

 private:
  static constexpr int kBaseShift = 5;   // 32 values per first-level block
  static constexpr int kLevelShift = 4;  // 16 children per block
  static constexpr std::uint32_t kBatch = 4096;

  std::uint32_t Phys(std::uint32_t k) const {
    const std::uint32_t p = head_ + k;
    return p >= cap_ ? p - cap_ : p;
  }
  Index Offset() const {
    const Index n = xs_ ? xs_->Count() : count_;
    return n > count_ ? n - count_ : 0;
  }
  // Values of frames [kBegin, kEnd) of data into out, in order; false when `stop` said so.
  bool EvaluateInto(TraceFormula& formula, const ShownData& data, Index kBegin, Index kEnd, double* out,
                    const std::function<bool()>& stop) const;
  // The values in slots [0, n), as computed, made storable (non-finite ones NaN) and summarised.
  void Summarise(std::uint32_t n);
  // Values stored from slot tail_ on, all within one first-level block.
  void PutRun(const double* values, std::uint32_t m);
  // Min and max over storage slots [s, e) (no wrap), whole blocks where they fit.
  void Walk(std::uint32_t s, std::uint32_t e, MinMax& r) const;
  void SumSlots(std::uint32_t s, std::uint32_t e, double ref, Sums& r) const;
  static std::uint32_t BlockSize(std::size_t level) { return 1u << (kBaseShift + kLevelShift * level); }

  std::uint32_t cap_;
  std::uint32_t count_ = 0;
  std::uint32_t head_ = 0;  // slot of the oldest value
  std::uint32_t tail_ = 0;  // slot the next value goes to
  std::vector<double> v_;
  // levels_[l][b]: min and max of the values in slots [b * BlockSize(l), (b + 1) * BlockSize(l)),
  // restarted when the block's first slot is written. A block wholly inside the points held was
  // written in order since then, so its summary is exact; one holding the write position is split.
  std::vector<std::vector<MinMax>> levels_;
  // Beside the first level's min/max, the same blocks' value count and sums about the block's
  // first value (so that a block far from zero keeps its digits), restarted with them.
  struct BlockSums {
    double ref = 0;
    double sum = 0;
    double sumSq = 0;
    std::uint32_t count = 0;
  };
  std::vector<BlockSums> sums_;
  std::unique_ptr<TraceFormula> formula_;
  const ShownTrace* xs_ = nullptr;
  std::vector<double> batch_;  // evaluated values before they are stored
  std::vector<RawWords> frames_;  // frames gathered for a recomputation
};

// Statistics of a computed trace's values whose X lies in [x0, x1]: points with no value are
// counted apart (excluded) and left out of everything else; all zero when no value is left.
struct ValueStats {
  std::uint64_t count = 0;     // values taken
  std::uint64_t excluded = 0;  // points with no value
  double min = 0, max = 0, peakPeak = 0, mean = 0, rms = 0, stdDev = 0;
  // Only min, max and peak-peak (from summaries), count being the points: a range too long to
  // compute every value of at each update.
  bool rangeOnly = false;
};
ValueStats ComputedStats(const ComputedTrace& trace, double x0, double x1);
// The statistics of values summed about `ref` (ComputedTrace::SumRange, or the same sums made
// elsewhere).
ValueStats StatsFromSums(const ComputedTrace::Sums& s, double ref);

}  // namespace plot
