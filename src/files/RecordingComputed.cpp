/*
 * Evaluates a formula over a recording's frames and serves the result as a plottable trace without
 * storing every value. One pass feeds the frames in order to TakeFrames, then Finish completes a
 * pyramid of min/max blocks. Range queries combine those blocks with values recomputed from the
 * view at unaligned ends; X positions come from the view's first trace. The const readers still
 * move the formula's state and replace the kept window, so two threads must not read one trace at
 * the same time.
 */
#include "files/RecordingComputed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "files/RecordingView.h"
#include "plot/SampleRing.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kBatch = 4096;
}  // namespace

// Keeps only a pointer to the view, which must outlive the trace; the formula is owned and must
// not be null. Level 0 exists from the start because TakeFrames appends to it.
RecordingComputedTrace::RecordingComputedTrace(const RecordingView& view, std::unique_ptr<plot::TraceFormula> formula)
    : view_(&view), formula_(std::move(formula)) {
  formula_->Reset();
  levels_.emplace_back();
}

// Rounds outward, so the float range always encloses the double one. For 0.1 the nearest float is
// slightly larger: lo steps down one float, while hi can stay. A block without a finite value
// becomes an inverted range, lo above hi.
RecordingComputedTrace::Range RecordingComputedTrace::Narrow(const plot::MinMax& m) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (!m.Valid()) return {kInf, -kInf};
  float lo = float(m.lo), hi = float(m.hi);
  if (double(lo) > m.lo) lo = std::nextafter(lo, -kInf);
  if (double(hi) < m.hi) hi = std::nextafter(hi, kInf);
  return {lo, hi};
}

// May be called repeatedly with pieces of any length: the formula's state and the part-filled
// block carry over to the next call. The pieces must follow each other from frame 0, since a
// block's position in level 0 is its frame index >> kBaseShift.
void RecordingComputedTrace::TakeFrames(const plot::RawWords* frames, std::size_t n) {
  constexpr std::uint32_t kBlock = 1u << kBaseShift;
  values_.resize(kBatch);
  for (std::size_t i = 0; i < n; i += kBatch) {
    const std::size_t m = std::min(kBatch, n - i);
    formula_->Evaluate(frames + i, m, values_.data());
    for (std::size_t j = 0; j < m; ++j) {
      const double v = values_[j];
      if (std::isfinite(v)) block_.Add(v);
      // Counts non-finite values too, though they don't enter the range; otherwise later blocks
      // would slide away from their frames.
      if (++inBlock_ == kBlock) {
        levels_[0].push_back(Narrow(block_));
        block_ = plot::MinMax::Empty();
        inBlock_ = 0;
      }
    }
  }
}

void RecordingComputedTrace::Finish() {
  // The last block may cover fewer frames than the others; YRange allows for that.
  if (inBlock_ > 0) levels_[0].push_back(Narrow(block_));
  block_ = plot::MinMax::Empty();
  inBlock_ = 0;
  values_ = {};
  while (levels_.back().size() > 1) {
    // Fetched anew in each round, as the push_back below can move the levels and leave this
    // reference dangling.
    const std::vector<Range>& below = levels_.back();
    // Rounds up so that leftover blocks get a parent. In groups of 8, for instance, 17 blocks
    // would give (17 + 7) / 8 = 3, the last one covering a single block.
    std::vector<Range> up((below.size() + (1u << kLevelShift) - 1) >> kLevelShift);
    for (std::size_t b = 0; b < up.size(); ++b) {
      plot::MinMax m = plot::MinMax::Empty();
      const std::size_t end = std::min(below.size(), (b + 1) << kLevelShift);
      for (std::size_t c = b << kLevelShift; c < end; ++c) m.Add(Widen(below[c]));
      up[b] = Narrow(m);
    }
    levels_.push_back(std::move(up));
  }
  formula_->Reset();
}

// ---------------------------------------------------------------------------------------------
// Values

bool RecordingComputedTrace::VisitValues(Index kBegin, Index kEnd, const Values& out) const {
  kEnd = std::min(kEnd, Count());
  if (kBegin >= kEnd) return true;
  if (kEnd - kBegin <= kMostKept / 2) return out(Kept(kBegin, kEnd), std::size_t(kEnd - kBegin));
  // Longer than is kept: computed on, a piece at a time.
  const Index from = formula_->Sequential() ? (kBegin > kWarmUp ? kBegin - kWarmUp : 0) : kBegin;
  // Earlier reads left the formula at some other frame. A sequential formula depends on the frames
  // before, so it starts up to kWarmUp frames early to rebuild its state.
  formula_->Reset();
  std::vector<plot::RawWords> frames(kBatch);
  std::vector<double> values(kBatch);
  Index k = from;
  bool going = true;
  view_->ForFrames(from, kEnd, [&](const std::int16_t* f, std::uint64_t n) {
    for (std::uint64_t i = 0; going && i < n;) {
      const auto m = std::size_t(std::min<std::uint64_t>(kBatch, n - i));
      std::memcpy(frames.data(), f + i * 4, m * sizeof(plot::RawWords));
      formula_->Evaluate(frames.data(), m, values.data());
      for (std::size_t j = 0; j < m; ++j)
        if (!std::isfinite(values[j])) values[j] = kNaN;
      // Drops the warm-up values: with k = 0, kBegin = 5000 and full batches, the first piece is
      // skipped whole and the second loses its first 904 values.
      const std::size_t skip = k >= kBegin ? 0 : std::size_t(std::min<Index>(m, kBegin - k));
      if (skip < m) going = out(values.data() + skip, m - skip);
      k += m;
      i += m;
    }
  });
  return going;
}

// Fills `out` with kEnd - kBegin values, warming up as VisitValues does. It doesn't limit kEnd to
// the recording; Kept does that before calling.
void RecordingComputedTrace::Compute(Index kBegin, Index kEnd, double* out) const {
  const Index from = formula_->Sequential() ? (kBegin > kWarmUp ? kBegin - kWarmUp : 0) : kBegin;
  formula_->Reset();
  std::vector<plot::RawWords> frames(kBatch);
  std::vector<double> values(kBatch);
  Index k = from;
  view_->ForFrames(from, kEnd, [&](const std::int16_t* f, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n;) {
      const auto m = std::size_t(std::min<std::uint64_t>(kBatch, n - i));
      std::memcpy(frames.data(), f + i * 4, m * sizeof(plot::RawWords));
      formula_->Evaluate(frames.data(), m, values.data());
      for (std::size_t j = 0; j < m; ++j)
        if (k + j >= kBegin) out[k + j - kBegin] = std::isfinite(values[j]) ? values[j] : kNaN;
      k += m;
      i += m;
    }
  });
}

// The returned pointer lasts until a request outside the window refills kept_. Callers pass a
// non-empty range within the recording.
const double* RecordingComputedTrace::Kept(Index kBegin, Index kEnd) const {
  if (kBegin >= keptBegin_ && kEnd <= keptBegin_ + kept_.size()) return kept_.data() + (kBegin - keptBegin_);
  // Some room on both sides: a cursor or a drawing asks around the same place again.
  constexpr Index kAround = 4096;
  const Index s = kBegin > kAround ? kBegin - kAround : 0;
  // At least four times kAround where the recording is long enough: asking for frame 10000 alone
  // keeps 5904 up to 22288.
  const Index e = std::min(Count(), std::max(kEnd + kAround, s + 4 * kAround));
  kept_.resize(std::size_t(e - s));
  keptBegin_ = s;
  Compute(s, e, kept_.data());
  return kept_.data() + (kBegin - s);
}

plot::ValueStats RecordingComputedTrace::Stats(double x0, double x1, std::uint64_t maxSummed) const {
  plot::ValueStats st;
  // Written negated so that a NaN bound also gives empty statistics.
  if (!(x0 <= x1)) return st;
  const Index k0 = LowerBoundX(x0);
  Index k1 = LowerBoundX(x1);
  // Takes in a frame lying exactly on x1.
  if (k1 < Count() && X(k1) <= x1) ++k1;
  if (k1 <= k0) return st;
  // Too long to sum: the range comes from the blocks, so its ends may be rounded outward to
  // floats, and count includes frames without a finite value.
  if (k1 - k0 > maxSummed) {
    const plot::MinMax r = YRange(k0, k1);
    st.rangeOnly = true;
    st.count = k1 - k0;
    if (r.Valid()) {
      st.min = r.lo;
      st.max = r.hi;
      st.peakPeak = r.hi - r.lo;
    }
    return st;
  }
  // Sums about the first value, as the chart's computed traces sum theirs.
  plot::ComputedTrace::Sums s;
  double ref = 0;
  bool haveRef = false;
  VisitValues(k0, k1, [&](const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = v[i];
      if (std::isnan(x)) {
        ++s.excluded;
        continue;
      }
      if (!haveRef) {
        ref = x;
        haveRef = true;
      }
      // Small differences keep precision that large squares would lose. For 1000001, 1000002,
      // 1000003 they are 0, 1, 2, so sum is 3 and sumSq 5, and the mean is ref + 3 / 3.
      const double d = x - ref;
      s.sum += d;
      s.sumSq += d * d;
      s.sumRaw2 += x * x;
      s.range.Add(x);
      ++s.count;
    }
    return true;
  });
  return plot::StatsFromSums(s, ref);
}

// ---------------------------------------------------------------------------------------------
// ShownTrace

RecordingComputedTrace::Index RecordingComputedTrace::Count() const { return view_->FrameCount(); }

double RecordingComputedTrace::X(Index k) const { return view_->Trace(0).X(k); }

double RecordingComputedTrace::Y(Index k) const { return k < Count() ? *Kept(k, k + 1) : kNaN; }

void RecordingComputedTrace::CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const {
  view_->Trace(0).CopyPoints(kBegin, kEnd, xs, ys);
  VisitValues(kBegin, kEnd, [&ys](const double* v, std::size_t n) {
    std::copy(v, v + n, ys);
    ys += n;
    return true;
  });
}

RecordingComputedTrace::Index RecordingComputedTrace::LowerBoundX(double x) const {
  return view_->Trace(0).LowerBoundX(x);
}

// Picks the coarsest level with at least eight blocks to a column, or -1 when even level 0 is too
// coarse.
int RecordingComputedTrace::LevelForColumns(double pointsPerColumn) const {
  int level = -1;
  for (std::size_t l = 0; l < levels_.size(); ++l)
    if (double(std::uint64_t{1} << (kBaseShift + int(l) * kLevelShift)) * 8 <= pointsPerColumn) level = int(l);
  return level;
}

RecordingComputedTrace::Index RecordingComputedTrace::AlignDown(Index k, int level) const {
  if (level < 0 || k >= Count()) return k;
  const Index mask = (Index{1} << (kBaseShift + level * kLevelShift)) - 1;
  return k & ~mask;
}

// The level isn't needed: YRange chooses its own blocks and handles unaligned ends.
plot::MinMax RecordingComputedTrace::YRangeAligned(Index kBegin, Index kEnd, int) const {
  return YRange(kBegin, kEnd);
}

plot::MinMax RecordingComputedTrace::YRange(Index kBegin, Index kEnd) const {
  plot::MinMax r = plot::MinMax::Empty();
  const Index n = Count();
  kEnd = std::min(kEnd, n);
  auto values = [&](Index a, Index b) {
    VisitValues(a, b, [&r](const double* v, std::size_t m) {
      for (std::size_t i = 0; i < m; ++i) r.Add(v[i]);  // NaN compares false both ways: left out
      return true;
    });
  };
  const Index base = Index{1} << kBaseShift;
  Index k = kBegin;
  while (k < kEnd) {
    // Up to the next block boundary the values themselves are read, since a block would bring in
    // frames before k.
    if (k % base != 0) {
      const Index e = std::min(kEnd, (k / base + 1) * base);
      values(k, e);
      k = e;
      continue;
    }
    // The largest block that starts at k and ends by kEnd (the last block may be short).
    int level = -1;
    for (std::size_t l = 0; l < levels_.size(); ++l) {
      const Index size = Index{1} << (kBaseShift + int(l) * kLevelShift);
      // Sizes are powers of two, so once one is misaligned or too long, every larger one is too.
      if (k % size != 0 || std::min(k + size, n) > kEnd) break;
      level = int(l);
    }
    // Less than a base block is left, and it isn't the recording's short last one, so its values
    // are read.
    if (level < 0) {
      values(k, kEnd);
      break;
    }
    const int shift = kBaseShift + level * kLevelShift;
    const std::size_t b = std::size_t(k >> shift);
    if (b < levels_[std::size_t(level)].size()) r.Add(Widen(levels_[std::size_t(level)][b]));
    k = std::min(k + (Index{1} << shift), n);
  }
  return r;
}

plot::MinMax RecordingComputedTrace::YRangeInX(double x0, double x1) const {
  const Index kb = LowerBoundX(x0);
  Index ke = LowerBoundX(x1);
  if (ke < Count() && X(ke) <= x1) ++ke;
  return YRange(kb, ke);
}

double RecordingComputedTrace::YAt(double x) const { return plot::InterpolatedYAt(*this, x); }

// Truncates toward zero, then clamps: -2.9 gives -2, 40000 gives 32767, and NaN becomes 0. The
// buffer is reused for each piece, so `out` must not keep the pointer.
bool RecordingComputedTrace::VisitY16(Index kBegin, Index kEnd, const Words& out) const {
  std::vector<std::int16_t> piece;
  return VisitValues(kBegin, kEnd, [&](const double* v, std::size_t n) {
    piece.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      piece[i] = std::isnan(v[i]) ? 0 : std::int16_t(std::clamp(std::trunc(v[i]), -32768.0, 32767.0));
    return out(piece.data(), n);
  });
}
