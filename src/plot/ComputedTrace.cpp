/*
 * Keeps the newest values of a formula over channel frames in a ring of doubles and answers range,
 * statistics and drawing queries from summaries kept beside it. Frames pass through the formula in
 * batches, and the values then go in at the write position, one first-level block at a time,
 * updating that block's sums and the min/max of the block above it at each level. A recomputation
 * that fits the ring fills the slots directly and summarises them afterwards in one pass. Queries
 * take point indexes, turn them into slots, and split at the ring's end into at most two straight
 * runs.
 */
#include "plot/ComputedTrace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "plot/HelperThread.h"
#include "plot/SampleRing.h"

namespace plot {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

ComputedTrace::ComputedTrace(std::uint32_t capacity, std::unique_ptr<TraceFormula> formula)
    : cap_(capacity),
      v_(capacity, kNaN),
      sums_((std::size_t{capacity} + (1u << kBaseShift) - 1) >> kBaseShift),
      formula_(std::move(formula)),
      batch_(kBatch) {
  // Only levels whose block fits the ring exist, the last block of each possibly partial: capacity
  // 1000 gives 32 blocks of 32 and 2 of 512. Below 32 there are no levels at all, which the
  // readers of levels_[0] have to allow for.
  for (std::size_t l = 0; BlockSize(l) <= cap_; ++l) levels_.emplace_back((cap_ + BlockSize(l) - 1) / BlockSize(l));
}

// Destroys the old formula, so a reference obtained from Formula() must not be kept across this
// call. The X source stays.
void ComputedTrace::SetFormula(std::unique_ptr<TraceFormula> formula) {
  formula_ = std::move(formula);
  Clear();
}

void ComputedTrace::Clear() {
  // Values and summaries stay behind as they were. Writing restarts at slot 0, and each block is
  // reset when its first slot is written, so nothing old is read. The formula's memory is not
  // reset here.
  count_ = head_ = tail_ = 0;
}

// The caller guarantees that the m values cross neither a first-level block nor the ring's end.
// One block per level is then enough, since every coarser block contains whole first-level ones.
void ComputedTrace::PutRun(const double* values, std::uint32_t m) {
  const std::uint32_t p = tail_;
  // The run's min/max and sums first, then once into each level: a value costs a store and a
  // few additions, not a visit to every level.
  MinMax mm = MinMax::Empty();
  BlockSums& bs = sums_[p >> kBaseShift];
  // Writing a block's first slot discards what the previous lap of the ring left in it.
  if ((p & ((1u << kBaseShift) - 1)) == 0) bs = {};
  double ref = bs.ref, sum = bs.sum, sumSq = bs.sumSq;
  std::uint32_t count = bs.count;
  double* out = v_.data() + p;
  for (std::uint32_t i = 0; i < m; ++i) {
    const double v = values[i];
    if (!std::isfinite(v)) {
      out[i] = kNaN;
      continue;
    }
    out[i] = v;
    // The block's first finite value becomes its reference, so leading gaps do not set it.
    if (count == 0) ref = v;
    const double d = v - ref;
    sum += d;
    sumSq += d * d;
    ++count;
    mm.Add(v);
  }
  bs = {ref, sum, sumSq, count};
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    const int shift = kBaseShift + kLevelShift * int(l);
    MinMax& s = levels_[l][p >> shift];
    if ((p & ((1u << shift) - 1)) == 0) s = MinMax::Empty();
    s.Add(mm);
  }
  if (count_ + m <= cap_) {
    count_ += m;
  } else {
    // The oldest values just overwritten leave the front: with capacity 100, 98 held and 4 added,
    // head_ moves on by 2 and the count stays at 100.
    head_ += count_ + m - cap_;
    if (head_ >= cap_) head_ -= cap_;
    count_ = cap_;
  }
  tail_ = p + m == cap_ ? 0 : p + m;
}

void ComputedTrace::AppendValues(const double* values, std::size_t n) {
  if (cap_ == 0) return;
  while (n > 0) {
    // Up to the end of the first-level block that holds the write position (or the ring's end).
    const std::uint32_t blockEnd = std::min(cap_, (tail_ | ((1u << kBaseShift) - 1)) + 1);
    // With tail_ at 40 the block ends at 64, so at most 24 values go in this round.
    const auto m = std::uint32_t(std::min<std::size_t>(n, blockEnd - tail_));
    PutRun(values, m);
    values += m;
    n -= m;
  }
}

void ComputedTrace::AppendFrames(const RawWords* frames, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kBatch) {
    const std::size_t m = std::min<std::size_t>(kBatch, n - i);
    // Batches go in frame order through the same formula, so one with memory carries its state
    // across them.
    formula_->Evaluate(frames + i, m, batch_.data());
    AppendValues(batch_.data(), m);
  }
}

bool ComputedTrace::Recompute(const ShownData& data, const std::function<bool()>& cancel, HelperThread* helper) {
  // The shortest channel sets the length, so every frame has a word from all four.
  Index n = data.Trace(0).Count();
  for (int c = 1; c < ShownData::kChannels; ++c) n = std::min(n, data.Trace(c).Count());
  return RecomputeRange(data, 0, n, cancel, helper);
}

namespace {

// Frames [k, k + m) of data's four channels into out, m <= the buffer's length.
void GatherFrames(const ShownData& data, ShownTrace::Index k, std::size_t m, RawWords* out) {
  for (int c = 0; c < ShownData::kChannels; ++c) {
    std::size_t at = 0;
    data.Trace(c).VisitY16(k, k + m, [&](const std::int16_t* ys, std::size_t count) {
      // A visit may hand over more than is left to fill; the surplus is cut off here.
      count = std::min(count, m - at);
      RawWords* to = out + at;
      for (std::size_t i = 0; i < count; ++i) to[i][std::size_t(c)] = ys[i];
      at += count;
      return at < m;
    });
    // A channel that runs out early reads as 0, so the buffer never keeps words of the batch
    // before.
    for (; at < m; ++at) out[at][std::size_t(c)] = 0;
  }
}

}  // namespace

bool ComputedTrace::EvaluateInto(TraceFormula& formula, const ShownData& data, Index kBegin, Index kEnd, double* out,
                                 const std::function<bool()>& stop) const {
  // A buffer of its own rather than frames_, because two threads can be in here at once during a
  // recomputation.
  std::vector<RawWords> frames(std::size_t(std::min<Index>(kBatch, kEnd - kBegin)));
  for (Index k = kBegin; k < kEnd; k += kBatch) {
    if (stop && stop()) return false;
    const auto m = std::size_t(std::min<Index>(kBatch, kEnd - k));
    GatherFrames(data, k, m, frames.data());
    formula.Evaluate(frames.data(), m, out + (k - kBegin));
  }
  return true;
}

// Leaves the same state as appending these n values from slot 0 would, so later appends can carry
// on in a half-filled block.
void ComputedTrace::Summarise(std::uint32_t n) {
  constexpr std::uint32_t kBlock = 1u << kBaseShift;
  for (std::uint32_t b = 0; b * kBlock < n; ++b) {
    const std::uint32_t s = b * kBlock, e = std::min(n, s + kBlock);
    MinMax mm = MinMax::Empty();
    BlockSums bs;
    for (std::uint32_t i = s; i < e; ++i) {
      double& v = v_[i];
      if (!std::isfinite(v)) {
        v = kNaN;
        continue;
      }
      if (bs.count == 0) bs.ref = v;
      const double d = v - bs.ref;
      bs.sum += d;
      bs.sumSq += d * d;
      ++bs.count;
      mm.Add(v);
    }
    sums_[b] = bs;
    if (!levels_.empty()) levels_[0][b] = mm;
  }
  // Each level's blocks from their children, as far as the values reach.
  for (std::size_t l = 1; l < levels_.size(); ++l) {
    const std::uint32_t size = BlockSize(l);
    for (std::uint32_t b = 0; b * size < n; ++b) {
      MinMax mm = MinMax::Empty();
      const std::uint32_t first = b << kLevelShift;
      const auto last = std::min<std::size_t>(levels_[l - 1].size(), first + (1u << kLevelShift));
      // Children past n may still describe older values and are left out. With n = 600, block 1 of
      // the 512 level takes children 16 to 18 only.
      for (std::size_t c = first; c < last && (c * BlockSize(l - 1)) < n; ++c) mm.Add(levels_[l - 1][c]);
      levels_[l][b] = mm;
    }
  }
}

bool ComputedTrace::RecomputeRange(const ShownData& data, Index kBegin, Index kEnd,
                                   const std::function<bool()>& cancel, HelperThread* helper) {
  // The formula is reset before any value is computed, and the trace counts as empty until the
  // work is complete. After a cancel it stays empty and keeps its former X source.
  formula_->Reset();
  Clear();
  if (kEnd <= kBegin || cap_ == 0) {
    SetXSource(kEnd == data.Trace(0).Count() ? &data.Trace(0) : nullptr);
    return true;
  }
  if (kEnd - kBegin > cap_) {
    // More frames than the ring holds: appended in order, the oldest dropped on the way.
    frames_.resize(kBatch);
    for (Index k = kBegin; k < kEnd; k += kBatch) {
      if (cancel && cancel()) {
        Clear();
        return false;
      }
      const auto m = std::size_t(std::min<Index>(kBatch, kEnd - k));
      GatherFrames(data, k, m, frames_.data());
      AppendFrames(frames_.data(), m);
    }
  } else {
    // Values straight into slots 0 .. n-1, then the summaries over them in one pass. A formula
    // without memory is computed in pieces by this thread and the helper at once, each taking
    // the next piece still to do, so that a helper that starts late (a busy machine) just does
    // fewer of them.
    const auto n = std::uint32_t(kEnd - kBegin);
    constexpr std::uint32_t kPiece = 1u << 16;  // a multiple of the first level's blocks
    static const bool severalCores = std::thread::hardware_concurrency() > 1;
    std::atomic<bool> stopped{false};
    std::atomic<std::uint32_t> next{0};
    const std::uint32_t pieces = (n + kPiece - 1) / kPiece;
    auto work = [&](TraceFormula& formula, bool asks) {
      // The shared counter hands each piece to one thread only, so the two never write the same
      // slots. 150000 frames make 3 pieces, the last one 18928 long.
      for (std::uint32_t p = next++; p < pieces && !stopped.load(std::memory_order_relaxed); p = next++) {
        const Index from = kBegin + Index(p) * kPiece, to = std::min<Index>(kEnd, from + kPiece);
        EvaluateInto(formula, data, from, to, v_.data() + (from - kBegin), [&] {
          // Only the calling thread asks cancel; the helper learns of it through the flag, before
          // its next batch.
          if (asks && cancel && cancel()) stopped = true;
          return stopped.load(std::memory_order_relaxed);
        });
      }
    };
    bool helped = false;
    std::unique_ptr<TraceFormula> other;
    if (formula_->Sequential()) {
      EvaluateInto(*formula_, data, kBegin, kEnd, v_.data(), [&] {
        if (cancel && cancel()) stopped = true;
        return stopped.load();
      });
    } else {
      if (helper && severalCores && pieces > 1) {
        // The clone gives the helper a formula object of its own.
        other = formula_->Clone();
        helped = helper->Run([&] { work(*other, false); });
      }
      work(*formula_, true);
      // The helper uses locals of this function and writes into v_, so it must have finished
      // before the values are summarised or the function returns.
      if (helped) helper->Wait();
    }
    if (stopped) {
      Clear();
      return false;
    }
    Summarise(n);
    count_ = n;
    head_ = 0;
    tail_ = n == cap_ ? 0 : n;
  }
  // Points counted back from data's newest: a view's range takes the X of its own frames.
  SetXSource(kEnd == data.Trace(0).Count() ? &data.Trace(0) : nullptr);
  return true;
}

bool ComputedTrace::VisitValues(Index kBegin, Index kEnd, const Values& out) const {
  kEnd = std::min<Index>(kEnd, count_);
  if (kBegin >= kEnd) return true;
  const std::uint32_t p = Phys(std::uint32_t(kBegin));
  const auto n = std::uint32_t(kEnd - kBegin);
  // Slots left before the ring's end: with capacity 100 and head_ 70, points 20 to 49 are slots 90
  // to 99, then 0 to 19.
  const std::uint32_t first = std::min(n, cap_ - p);
  if (!out(v_.data() + p, first)) return false;
  if (n != first && !out(v_.data(), n - first)) return false;
  return true;
}

// The range is not clamped here, so the caller keeps kEnd within Count().
void ComputedTrace::CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const {
  for (Index k = kBegin; k < kEnd; ++k, ++xs, ++ys) {
    *xs = X(k);
    *ys = Value(k);
  }
}

ShownTrace::Index ComputedTrace::LowerBoundX(double x) const {
  if (!xs_) {
    // Written so that NaN also gives 0. The comparison with the count is made in double, before
    // the cast, so a huge x is never converted.
    if (!(x > 0)) return 0;
    const double c = std::ceil(x);
    return c >= double(count_) ? count_ : Index(c);
  }
  const Index k = xs_->LowerBoundX(x);
  const Index off = Offset();
  // The source's index becomes this trace's: with 1000 points there and 300 here the offset is
  // 700, so 750 becomes 50 and 650 becomes 0.
  return k <= off ? 0 : std::min<Index>(k - off, count_);
}

int ComputedTrace::LevelForColumns(double pointsPerColumn) const {
  int level = -1;
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    // Sizes grow with l, so the last match is the coarsest level that still gives a column 8
    // blocks: 5000 points per column choose 512, under 256 choose none (-1).
    if (double(BlockSize(l)) <= pointsPerColumn / 8) level = int(l);
  }
  return level;
}

ShownTrace::Index ComputedTrace::AlignDown(Index k, int level) const {
  if (level < 0 || k >= count_) return k;
  // Blocks are aligned to slots, not to point indexes. With head_ 40, point 30 is slot 70, and
  // level 0 moves it back 6 to point 24 in slot 64.
  const std::uint32_t off = Phys(std::uint32_t(k)) & (BlockSize(std::size_t(level)) - 1);
  return k >= off ? k - off : 0;
}

void ComputedTrace::Walk(std::uint32_t s, std::uint32_t e, MinMax& r) const {
  std::uint32_t i = s;
  while (i < e) {
    int best = -1;
    // Takes the largest block that starts at i and fits before e. Slots 30 to 599 become 2 single
    // values, 17 blocks of 32 and 24 single values.
    for (std::size_t l = levels_.size(); l-- > 0;) {
      const std::uint32_t size = BlockSize(l);
      if ((i & (size - 1)) == 0 && e - i >= size) {
        best = int(l);
        break;
      }
    }
    if (best < 0) {
      r.Add(v_[i]);
      ++i;
    } else {
      r.Add(levels_[std::size_t(best)][i >> (kBaseShift + kLevelShift * best)]);
      i += BlockSize(std::size_t(best));
    }
  }
}

MinMax ComputedTrace::YRange(Index kBegin, Index kEnd) const {
  MinMax r = MinMax::Empty();
  kEnd = std::min<Index>(kEnd, count_);
  if (kBegin >= kEnd) return r;
  const std::uint32_t p = Phys(std::uint32_t(kBegin));
  const auto n = std::uint32_t(kEnd - kBegin);
  const std::uint32_t first = std::min(n, cap_ - p);
  Walk(p, p + first, r);
  if (n != first) Walk(0, n - first, r);
  return r;
}

// The level is not needed: the walk chooses its own blocks and is exact for any ends.
MinMax ComputedTrace::YRangeAligned(Index kBegin, Index kEnd, int) const { return YRange(kBegin, kEnd); }

MinMax ComputedTrace::YRangeInX(double x0, double x1) const {
  const Index k0 = LowerBoundX(x0);
  // LowerBoundX stops at the first point not below x1; the loop then takes in the points exactly
  // at x1, making both ends inclusive.
  Index k1 = LowerBoundX(x1);
  while (k1 < count_ && X(k1) <= x1) ++k1;
  return YRange(k0, k1);
}

double ComputedTrace::YAt(double x) const { return InterpolatedYAt(*this, x); }

bool ComputedTrace::VisitY16(Index kBegin, Index kEnd, const Words& out) const {
  std::int16_t piece[kBatch];
  return VisitValues(kBegin, kEnd, [&](const double* vs, std::size_t n) {
    for (std::size_t i = 0; i < n; i += kBatch) {
      const std::size_t m = std::min<std::size_t>(kBatch, n - i);
      for (std::size_t j = 0; j < m; ++j) {
        const double v = vs[i + j];
        // Clamped before the cast, as converting an out-of-range double is undefined: 40000.7
        // gives 32767, -3.9 gives -3.
        piece[j] = std::isnan(v) ? 0 : std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
      }
      if (!out(piece, m)) return false;
    }
    return true;
  });
}

void ComputedTrace::SumSlots(std::uint32_t s, std::uint32_t e, double ref, Sums& r) const {
  constexpr std::uint32_t kBlock = 1u << kBaseShift;
  const bool blocks = !levels_.empty();
  for (std::uint32_t i = s; i < e;) {
    if (blocks && (i & (kBlock - 1)) == 0 && e - i >= kBlock) {
      // A whole block inside the points held was written in order since it was restarted.
      const BlockSums& b = sums_[i >> kBaseShift];
      // Moves the block's sums from its own reference to ref without reading its values. For 10
      // and 12 about 10 (sum 2, squares 4) and ref 7, delta is 3: the sum becomes 8, the squares
      // 34, and the raw squares 244.
      const double n = double(b.count), delta = b.ref - ref;
      r.sum += b.sum + n * delta;
      r.sumSq += b.sumSq + 2 * delta * b.sum + n * delta * delta;
      r.sumRaw2 += b.sumSq + 2 * b.ref * b.sum + n * b.ref * b.ref;
      r.count += b.count;
      r.excluded += kBlock - b.count;
      r.range.Add(levels_[0][i >> kBaseShift]);
      i += kBlock;
      continue;
    }
    const double x = v_[i++];
    if (std::isnan(x)) {
      ++r.excluded;
      continue;
    }
    const double d = x - ref;
    r.sum += d;
    r.sumSq += d * d;
    r.sumRaw2 += x * x;
    r.range.Add(x);
    ++r.count;
  }
}

ComputedTrace::Sums ComputedTrace::SumRange(Index kBegin, Index kEnd, double ref) const {
  Sums r;
  kEnd = std::min<Index>(kEnd, count_);
  if (kBegin >= kEnd) return r;
  const std::uint32_t p = Phys(std::uint32_t(kBegin));
  const auto n = std::uint32_t(kEnd - kBegin);
  const std::uint32_t first = std::min(n, cap_ - p);
  // Both runs use the same ref, otherwise their sums could not be added.
  SumSlots(p, p + first, ref, r);
  if (n != first) SumSlots(0, n - first, ref, r);
  return r;
}

ValueStats ComputedStats(const ComputedTrace& trace, double x0, double x1) {
  ValueStats st;
  // Also turns away NaN limits, not just reversed ones.
  if (!(x0 <= x1)) return st;
  const ShownTrace::Index k0 = trace.LowerBoundX(x0);
  ShownTrace::Index k1 = trace.LowerBoundX(x1);
  while (k1 < trace.Count() && trace.X(k1) <= x1) ++k1;
  // Sums about the first value: the variance then keeps its digits when the values sit far
  // from zero (a 32-bit counter).
  double ref = 0;
  // If no point has a value, ref stays 0 and the count comes out 0.
  for (ShownTrace::Index k = k0; k < k1; ++k) {
    if (!std::isnan(trace.Value(k))) {
      ref = trace.Value(k);
      break;
    }
  }
  return StatsFromSums(trace.SumRange(k0, k1, ref), ref);
}

ValueStats StatsFromSums(const ComputedTrace::Sums& s, double ref) {
  ValueStats st;
  st.excluded = s.excluded;
  st.count = s.count;
  // With no values the excluded count is still reported and the rest stays 0.
  if (st.count == 0) return st;
  const double n = double(st.count);
  st.min = s.range.lo;
  st.max = s.range.hi;
  st.peakPeak = s.range.hi - s.range.lo;
  st.mean = ref + s.sum / n;
  st.rms = std::sqrt(s.sumRaw2 / n);
  // Mean square minus squared mean, both about ref, divided by n rather than n - 1. For 10 and 12
  // about 10 that is 4/2 - 1 = 1. Rounding can leave a tiny negative result for equal values,
  // hence the test before the root.
  const double var = s.sumSq / n - (s.sum / n) * (s.sum / n);
  st.stdDev = var > 0 ? std::sqrt(var) : 0;
  return st;
}

}  // namespace plot
