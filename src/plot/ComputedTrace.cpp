#include "plot/ComputedTrace.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plot/SampleRing.h"

namespace plot {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

ComputedTrace::ComputedTrace(std::uint32_t capacity, std::unique_ptr<TraceFormula> formula)
    : cap_(capacity), v_(capacity, kNaN), formula_(std::move(formula)), batch_(kBatch) {
  for (std::size_t l = 0; BlockSize(l) <= cap_; ++l) levels_.emplace_back((cap_ + BlockSize(l) - 1) / BlockSize(l));
}

void ComputedTrace::SetFormula(std::unique_ptr<TraceFormula> formula) {
  formula_ = std::move(formula);
  Clear();
}

void ComputedTrace::Clear() {
  count_ = head_ = tail_ = 0;
}

void ComputedTrace::Put(double v) {
  if (!std::isfinite(v)) v = kNaN;
  const std::uint32_t p = tail_;
  v_[p] = v;
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    const int shift = kBaseShift + kLevelShift * int(l);
    MinMax& s = levels_[l][p >> shift];
    if ((p & ((1u << shift) - 1)) == 0) s = MinMax::Empty();
    s.Add(v);  // NaN compares false both ways: left out
  }
  if (count_ < cap_) {
    ++count_;
  } else if (++head_ == cap_) {
    head_ = 0;
  }
  if (++tail_ == cap_) tail_ = 0;
}

void ComputedTrace::AppendValues(const double* values, std::size_t n) {
  if (cap_ == 0) return;
  for (std::size_t i = 0; i < n; ++i) Put(values[i]);
}

void ComputedTrace::AppendFrames(const RawWords* frames, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kBatch) {
    const std::size_t m = std::min<std::size_t>(kBatch, n - i);
    formula_->Evaluate(frames + i, m, batch_.data());
    AppendValues(batch_.data(), m);
  }
}

bool ComputedTrace::Recompute(const ShownData& data, const std::function<bool()>& cancel) {
  Index n = data.Trace(0).Count();
  for (int c = 1; c < ShownData::kChannels; ++c) n = std::min(n, data.Trace(c).Count());
  return RecomputeRange(data, 0, n, cancel);
}

bool ComputedTrace::RecomputeRange(const ShownData& data, Index kBegin, Index kEnd,
                                   const std::function<bool()>& cancel) {
  formula_->Reset();
  Clear();
  frames_.resize(kBatch);
  for (Index k = kBegin; k < kEnd; k += kBatch) {
    if (cancel && cancel()) {
      Clear();
      return false;
    }
    const auto m = std::size_t(std::min<Index>(kBatch, kEnd - k));
    for (int c = 0; c < ShownData::kChannels; ++c) {
      std::size_t at = 0;
      data.Trace(c).VisitY16(k, k + m, [&](const std::int16_t* ys, std::size_t count) {
        for (std::size_t i = 0; i < count && at < m; ++i, ++at) frames_[at][std::size_t(c)] = ys[i];
        return true;
      });
      for (; at < m; ++at) frames_[at][std::size_t(c)] = 0;
    }
    AppendFrames(frames_.data(), m);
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
  const std::uint32_t first = std::min(n, cap_ - p);
  if (!out(v_.data() + p, first)) return false;
  if (n != first && !out(v_.data(), n - first)) return false;
  return true;
}

void ComputedTrace::CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const {
  for (Index k = kBegin; k < kEnd; ++k, ++xs, ++ys) {
    *xs = X(k);
    *ys = Value(k);
  }
}

ShownTrace::Index ComputedTrace::LowerBoundX(double x) const {
  if (!xs_) {
    if (!(x > 0)) return 0;
    const double c = std::ceil(x);
    return c >= double(count_) ? count_ : Index(c);
  }
  const Index k = xs_->LowerBoundX(x);
  const Index off = Offset();
  return k <= off ? 0 : std::min<Index>(k - off, count_);
}

int ComputedTrace::LevelForColumns(double pointsPerColumn) const {
  int level = -1;
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    if (double(BlockSize(l)) <= pointsPerColumn / 8) level = int(l);
  }
  return level;
}

ShownTrace::Index ComputedTrace::AlignDown(Index k, int level) const {
  if (level < 0 || k >= count_) return k;
  const std::uint32_t off = Phys(std::uint32_t(k)) & (BlockSize(std::size_t(level)) - 1);
  return k >= off ? k - off : 0;
}

void ComputedTrace::Walk(std::uint32_t s, std::uint32_t e, MinMax& r) const {
  std::uint32_t i = s;
  while (i < e) {
    int best = -1;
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

MinMax ComputedTrace::YRangeAligned(Index kBegin, Index kEnd, int) const { return YRange(kBegin, kEnd); }

MinMax ComputedTrace::YRangeInX(double x0, double x1) const {
  const Index k0 = LowerBoundX(x0);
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
        piece[j] = std::isnan(v) ? 0 : std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
      }
      if (!out(piece, m)) return false;
    }
    return true;
  });
}

}  // namespace plot
