#include "plot/SampleRing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plot {

MinMax MinMax::Empty() {
  return {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
}

SampleRing::SampleRing(std::uint32_t capacity) { Reserve(capacity); }

void SampleRing::Reserve(std::uint32_t capacity) {
  cap_ = capacity;
  // Zero without touching a page: start-up stays quick and small; an append's first write to a
  // page costs one page fault, a few per second per channel at the highest rates.
  y16_.clear();
  y16_.shrink_to_fit();
  y16_.resize(cap_);
  xg_.clear();
  xg_.shrink_to_fit();
  yg_.clear();
  yg_.shrink_to_fit();
  levels_.clear();
  if (cap_ > 0) {
    std::uint64_t blockSize = 1u << kBaseShift;
    for (;;) {
      const std::uint64_t blocks = (cap_ + blockSize - 1) / blockSize;
      levels_.emplace_back(blocks);  // untouched: an entry is written before anything reads it
      if (blocks <= 1) break;
      blockSize <<= kLevelShift;
    }
  }
  Clear();
}

void SampleRing::Clear() {
  count_ = head_ = tail_ = 0;
  firstX_ = nextX_ = 0;
  general_ = false;
  monotonic_ = true;
}

void SampleRing::Fold(std::size_t level, std::uint32_t child) {
  constexpr std::uint32_t kMask = (1u << kLevelShift) - 1;
  while (level < levels_.size()) {
    const Summaries& children = levels_[level - 1];
    const std::uint32_t parent = child >> kLevelShift;
    if ((child & kMask) == 0) {
      levels_[level][parent] = children[child];
    } else {
      levels_[level][parent].Add(children[child]);
    }
    const bool complete = (child & kMask) == kMask || child + 1 == children.size();
    if (!complete) return;
    child = parent;
    ++level;
  }
}

void SampleRing::Add(double x, double y) {
  if (cap_ == 0) return;
  if (!general_) {
    const bool fits = (count_ == 0 || x == nextX_) && y >= -32768.0 && y <= 32767.0 && y == std::trunc(y);
    if (fits) {
      if (count_ == 0) firstX_ = x;
      const std::uint32_t p = tail_;
      y16_[p] = static_cast<std::int16_t>(y);
      Advance(x);
      Summarise(p, y);
      return;
    }
    ToGeneral();
  }
  if (count_ > 0 && x < X(count_ - 1)) monotonic_ = false;
  const std::uint32_t p = tail_;
  xg_[p] = x;
  yg_[p] = y;
  Advance(x);
  Summarise(p, y);
}

void SampleRing::ToGeneral() {
  if (xg_.size() != cap_) {
    xg_.assign(cap_, 0);
    yg_.assign(cap_, 0);
  }
  for (std::uint32_t k = 0; k < count_; ++k) {
    const std::uint32_t p = Phys(k);
    xg_[p] = firstX_ + k;
    yg_[p] = y16_[p];
  }
  general_ = true;
  monotonic_ = true;
}

void SampleRing::Replace16(const std::int16_t* ys, std::uint32_t n, double firstX) {
  Clear();
  if (cap_ == 0) return;
  if (n > cap_) {
    ys += n - cap_;
    firstX += n - cap_;
    n = cap_;
  }
  if (n) std::memcpy(y16_.data(), ys, n * sizeof(std::int16_t));
  TakeFilled(n, firstX);
}

void SampleRing::FillZeros(std::uint32_t n) {
  Clear();
  if (cap_ == 0) return;
  double firstX = 0;
  if (n > cap_) {
    firstX = n - cap_;
    n = cap_;
  }
  std::fill_n(y16_.begin(), n, std::int16_t{0});
  TakeFilled(n, firstX);
}

void SampleRing::TakeFilled(std::uint32_t n, double firstX, bool baseSummarised) {
  count_ = n;
  tail_ = n == cap_ ? 0 : n;
  firstX_ = firstX;
  nextX_ = firstX + n;
  if (baseSummarised) {
    FoldLevels(n);
  } else {
    RebuildSummaries(n);
  }
}

void SampleRing::RebuildSummaries(std::uint32_t n) {
  SummariseBase(0, n);
  FoldLevels(n);
}

namespace {

#if defined(__SSE2__)
// Min and max of 32 samples, lane-wise: lane k of lo/hi covers samples k, k + 8, k + 16, k + 24.
inline void ColumnMinMax(const std::int16_t* p, __m128i& lo, __m128i& hi) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
  lo = _mm_min_epi16(_mm_min_epi16(a, b), _mm_min_epi16(c, d));
  hi = _mm_max_epi16(_mm_max_epi16(a, b), _mm_max_epi16(c, d));
}

// Folds the eight lanes of each of v[0..7] at once: lane i of the result is Op over v[i]'s lanes.
template <__m128i (*Op)(__m128i, __m128i)>
inline __m128i FoldLanes8(const __m128i* v) {
  __m128i pair[4];
  for (int i = 0; i < 4; ++i) {
    pair[i] = Op(_mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]), _mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]));
  }
  const __m128i q0 = Op(_mm_unpacklo_epi32(pair[0], pair[1]), _mm_unpackhi_epi32(pair[0], pair[1]));
  const __m128i q1 = Op(_mm_unpacklo_epi32(pair[2], pair[3]), _mm_unpackhi_epi32(pair[2], pair[3]));
  return Op(_mm_unpacklo_epi64(q0, q1), _mm_unpackhi_epi64(q0, q1));
}

inline __m128i Min16(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i Max16(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }

// Stores four {lo, hi} pairs given as 16-bit lo, hi, lo, hi, ... in the low half of `pairs`
// (or the high half) as MinMax doubles.
inline void StorePairs(__m128i pairs, MinMax* out) {
  const __m128i ints = _mm_srai_epi32(_mm_unpacklo_epi16(pairs, pairs), 16);  // sign-extended
  const __m128i ints2 = _mm_srai_epi32(_mm_unpackhi_epi16(pairs, pairs), 16);
  _mm_storeu_pd(&out[0].lo, _mm_cvtepi32_pd(ints));
  _mm_storeu_pd(&out[1].lo, _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, _MM_SHUFFLE(3, 2, 3, 2))));
  _mm_storeu_pd(&out[2].lo, _mm_cvtepi32_pd(ints2));
  _mm_storeu_pd(&out[3].lo, _mm_cvtepi32_pd(_mm_shuffle_epi32(ints2, _MM_SHUFFLE(3, 2, 3, 2))));
}

// Summaries of eight whole blocks (256 samples) at p.
inline void EightBlocks(const std::int16_t* p, MinMax* out) {
  __m128i lo[8], hi[8];
  for (int i = 0; i < 8; ++i) ColumnMinMax(p + 32 * i, lo[i], hi[i]);
  const __m128i mins = FoldLanes8<Min16>(lo), maxs = FoldLanes8<Max16>(hi);
  StorePairs(_mm_unpacklo_epi16(mins, maxs), out);
  StorePairs(_mm_unpackhi_epi16(mins, maxs), out + 4);
}
#endif


// Min and max of samples [s, e).
inline MinMax ScanMinMax(const std::int16_t* y, std::uint32_t s, std::uint32_t e) {
  int lo = y[s], hi = y[s];
  for (std::uint32_t i = s + 1; i < e; ++i) {
    lo = std::min<int>(lo, y[i]);
    hi = std::max<int>(hi, y[i]);
  }
  return {double(lo), double(hi)};
}

}  // namespace

void SampleRing::SummariseBase(std::uint32_t s, std::uint32_t e) {
  if (levels_.empty() || s >= e) return;
  constexpr std::uint32_t kBase = 1u << kBaseShift;
  static_assert(kBase == 32, "the vector path summarises blocks of 32 samples");
  const std::int16_t* y = y16_.data();
  MinMax* l0 = levels_[0].data();
  std::uint32_t b = s / kBase;
#if defined(__SSE2__)
  for (; (b + 8) * kBase <= e; b += 8) EightBlocks(y + b * kBase, l0 + b);
#endif
  for (; b * kBase < e; ++b) l0[b] = ScanMinMax(y, b * kBase, std::min(b * kBase + kBase, e));
}

void SampleRing::FoldLevels(std::uint32_t n) {
  if (levels_.empty() || n == 0) return;
  const MinMax empty = MinMax::Empty();
  constexpr std::uint32_t kFan = 1u << kLevelShift;
  std::uint32_t childBlocks = (n + (1u << kBaseShift) - 1) >> kBaseShift;
  for (std::size_t level = 1; level < levels_.size(); ++level) {
    const MinMax* children = levels_[level - 1].data();
    MinMax* parents = levels_[level].data();
    for (std::uint32_t p = 0; p * kFan < childBlocks; ++p) {
      const std::uint32_t first = p * kFan, last = std::min(first + kFan, childBlocks);
#if defined(__SSE2__)
      // lo and hi side by side: min on the first, max on the second; a NaN child is skipped as
      // MinMax::Add skips it.
      __m128d m = _mm_loadu_pd(&empty.lo);
      for (std::uint32_t c = first; c < last; ++c) {
        const __m128d v = _mm_loadu_pd(&children[c].lo);
        m = _mm_move_sd(_mm_max_pd(v, m), _mm_min_pd(v, m));
      }
      _mm_storeu_pd(&parents[p].lo, m);
#else
      MinMax m = empty;
      for (std::uint32_t c = first; c < last; ++c) m.Add(children[c]);
      parents[p] = m;
#endif
    }
    childBlocks = (childBlocks + kFan - 1) / kFan;
  }
}


void SampleRing::ScanRaw(std::uint32_t s, std::uint32_t e, MinMax& r) const {
  if (s >= e) return;
  if (general_) {
    for (std::uint32_t i = s; i < e; ++i) r.Add(yg_[i]);
    return;
  }
  const std::int16_t* y = y16_.data();
  int lo = y[s], hi = y[s];
  for (std::uint32_t i = s + 1; i < e; ++i) {
    lo = std::min<int>(lo, y[i]);
    hi = std::max<int>(hi, y[i]);
  }
  r.Add(MinMax{double(lo), double(hi)});
}

void SampleRing::QuerySegment(int level, std::uint32_t s, std::uint32_t e, MinMax& r) const {
  if (level < 0) {
    ScanRaw(s, e, r);
    return;
  }
  const int shift = kBaseShift + level * kLevelShift;
  const std::uint64_t size = std::uint64_t{1} << shift;
  const std::uint32_t b0 = std::uint32_t((s + size - 1) >> shift);
  const std::uint32_t b1 = std::uint32_t(e >> shift);
  if (b0 >= b1) {
    QuerySegment(level - 1, s, e, r);
    return;
  }
  const std::uint32_t firstFull = std::uint32_t(std::uint64_t{b0} << shift);
  const std::uint32_t endFull = std::uint32_t(std::uint64_t{b1} << shift);
  if (s < firstFull) QuerySegment(level - 1, s, firstFull, r);
  const std::uint32_t writing = tail_ >> shift;
  const Summaries& sums = levels_[level];
  for (std::uint32_t b = b0; b < b1; ++b) {
    if (b == writing) {
      // May hold new points before the write position and old ones after it.
      QuerySegment(level - 1, std::uint32_t(std::uint64_t{b} << shift), std::uint32_t(std::uint64_t{b + 1} << shift), r);
    } else {
      r.Add(sums[b]);
    }
  }
  if (endFull < e) QuerySegment(level - 1, endFull, e, r);
}

template <typename Walk>
MinMax SampleRing::OverRing(std::uint32_t kBegin, std::uint32_t kEnd, Walk walk) const {
  MinMax r = MinMax::Empty();
  kEnd = std::min(kEnd, count_);
  if (kBegin >= kEnd) return r;
  // Points kBegin..kEnd are one stretch of storage, or two where they wrap round the ring.
  const std::uint32_t p = Phys(kBegin);
  const std::uint32_t len = kEnd - kBegin;
  if (std::uint64_t{p} + len <= cap_) {
    walk(p, p + len, r);
  } else {
    walk(p, cap_, r);
    walk(0, std::uint32_t(std::uint64_t{p} + len - cap_), r);
  }
  return r;
}

MinMax SampleRing::YRange(std::uint32_t kBegin, std::uint32_t kEnd) const {
  const int top = int(levels_.size()) - 1;
  return OverRing(kBegin, kEnd, [&](std::uint32_t s, std::uint32_t e, MinMax& r) { QuerySegment(top, s, e, r); });
}

std::uint32_t SampleRing::LowerBoundX(double x) const {
  if (count_ == 0) return 0;
  if (!general_) {
    const double d = x - firstX_;
    if (!(d > 0)) return d == d ? 0 : count_;
    if (d > double(count_ - 1)) return count_;
    return std::uint32_t(std::ceil(d));
  }
  std::uint32_t lo = 0, n = count_;
  while (n > 0) {
    const std::uint32_t half = n / 2;
    if (X(lo + half) < x) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return lo;
}

int SampleRing::LevelForColumns(double pointsPerColumn) const {
  int level = -1;
  for (int l = 0; l < int(levels_.size()); ++l)
    if (double(std::uint64_t{1} << (kBaseShift + l * kLevelShift)) * 8 <= pointsPerColumn) level = l;
  return level;
}

std::uint32_t SampleRing::AlignDown(std::uint32_t k, int level) const {
  if (level < 0 || k >= count_) return k;
  const std::uint32_t mask = std::uint32_t((std::uint64_t{1} << (kBaseShift + level * kLevelShift)) - 1);
  return k - std::min(k, Phys(k) & mask);
}

void SampleRing::WalkBlocks(int level, std::uint32_t s, std::uint32_t e, MinMax& r) const {
  const int shift = kBaseShift + level * kLevelShift;
  const std::uint64_t size = std::uint64_t{1} << shift;
  std::uint32_t b0 = std::uint32_t((s + size - 1) >> shift);
  const std::uint32_t b1 = std::uint32_t(e >> shift);
  if (b0 >= b1) {
    QuerySegment(level - 1, s, e, r);
    return;
  }
  const std::uint32_t firstFull = std::uint32_t(std::uint64_t{b0} << shift);
  const std::uint32_t endFull = std::uint32_t(std::uint64_t{b1} << shift);
  if (s < firstFull) QuerySegment(level - 1, s, firstFull, r);
  // Whole blocks of the next level inside the range are taken from that level.
  if (std::size_t(level) + 1 < levels_.size()) {
    const int shift1 = shift + kLevelShift;
    const std::uint64_t size1 = std::uint64_t{1} << shift1;
    const std::uint32_t c0 = std::uint32_t((std::uint64_t{firstFull} + size1 - 1) >> shift1);
    const std::uint32_t c1 = std::uint32_t(endFull >> shift1);
    if (c0 < c1) {
      const std::uint32_t mid0 = std::uint32_t(std::uint64_t{c0} << shift1);
      const std::uint32_t mid1 = std::uint32_t(std::uint64_t{c1} << shift1);
      if (firstFull < mid0) WalkBlocks(level, firstFull, mid0, r);
      WalkBlocks(level + 1, mid0, mid1, r);
      if (mid1 < endFull) WalkBlocks(level, mid1, endFull, r);
      if (endFull < e) QuerySegment(level - 1, endFull, e, r);
      return;
    }
  }
  const MinMax* sums = levels_[level].data();
  const std::uint32_t writing = tail_ >> shift;
  // A tight run over whole blocks, four chains at a time; the block being written is split
  // around.
  auto run = [&](std::uint32_t from, std::uint32_t to) {
    double lo[4] = {r.lo, r.lo, r.lo, r.lo}, hi[4] = {r.hi, r.hi, r.hi, r.hi};
    std::uint32_t b = from;
    for (; b + 4 <= to; b += 4) {
      for (int j = 0; j < 4; ++j) {
        lo[j] = std::min(lo[j], sums[b + j].lo);
        hi[j] = std::max(hi[j], sums[b + j].hi);
      }
    }
    for (; b < to; ++b) {
      lo[0] = std::min(lo[0], sums[b].lo);
      hi[0] = std::max(hi[0], sums[b].hi);
    }
    r.lo = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    r.hi = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
  };
  if (writing >= b0 && writing < b1) {
    run(b0, writing);
    QuerySegment(level - 1, std::uint32_t(std::uint64_t{writing} << shift),
                 std::uint32_t(std::uint64_t{writing + 1} << shift), r);
    run(writing + 1, b1);
  } else {
    run(b0, b1);
  }
  if (endFull < e) QuerySegment(level - 1, endFull, e, r);
}

MinMax SampleRing::YRangeAligned(std::uint32_t kBegin, std::uint32_t kEnd, int level) const {
  if (level < 0) return YRange(kBegin, kEnd);
  return OverRing(kBegin, kEnd, [&](std::uint32_t s, std::uint32_t e, MinMax& r) { WalkBlocks(level, s, e, r); });
}

MinMax SampleRing::YRangeInX(double x0, double x1) const {
  if (!MonotonicX()) return YRange(0, count_);
  const std::uint32_t kb = LowerBoundX(x0);
  std::uint32_t ke = LowerBoundX(x1);
  while (ke < count_ && X(ke) <= x1) ++ke;  // points exactly at x1 belong in
  return YRange(kb, ke);
}

double SampleRing::YAt(double x) const {
  if (count_ == 0) return 0;
  const std::uint32_t k = LowerBoundX(x);
  if (k == 0) return Y(0);
  if (k >= count_) return Y(count_ - 1);
  const double xk = X(k);
  if (xk == x) return Y(k);
  const double xp = X(k - 1);
  const double yp = Y(k - 1), yk = Y(k);
  if (!(xk > xp)) return yk;
  return yp + (yk - yp) * (x - xp) / (xk - xp);
}

std::int16_t SampleRing::ToY16(double y) {
  const double t = std::trunc(y);
  // Out-of-range and NaN values have no integer; they are stored as 0 rather than invoking
  // an undefined conversion.
  const bool ok = t > -9.2e18 && t < 9.2e18;
  return ok ? static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int64_t>(t))) : 0;
}

void SampleRing::CopyY16(std::int16_t* out, std::uint32_t n) const {
  VisitY16(n, [&out](const std::int16_t* ys, std::uint32_t count) {
    std::memcpy(out, ys, count * sizeof(std::int16_t));
    out += count;
    return true;
  });
}

std::size_t SampleRing::CompactBytes() const {
  std::size_t bytes = y16_.size() * sizeof(std::int16_t);
  for (const auto& l : levels_) bytes += l.size() * sizeof(MinMax);
  return bytes;
}

}  // namespace plot
