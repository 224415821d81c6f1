#include "plot/SampleRing.h"

#include "plot/BlockSummary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>  // the upper levels' fold
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace plot {

namespace {
// Below this, the heap's calloc is cheaper than a mapping of its own.
constexpr std::size_t kMapFrom = std::size_t{1} << 14;
}  // namespace

// No huge pages: the reader's appends write these buffers, and a huge page's first write can
// stall it for as long as the system takes to find and clear 2 MB.
void* AllocateZeroed(std::size_t bytes) {
  if (bytes >= kMapFrom) {
#if defined(_WIN32)
    if (void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) return p;
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) return p;
#endif
    throw std::bad_alloc();
  }
  if (void* p = std::calloc(bytes == 0 ? 1 : bytes, 1)) return p;
  throw std::bad_alloc();
}

void FreeZeroed(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes >= kMapFrom) {
#if defined(_WIN32)
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
    return;
  }
  std::free(p);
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
  jumps_.clear();
  if (cap_ > 0) jumps_.resize(kMaxJumps);  // untouched until a jump is written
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
  untouched_ = true;
}

void SampleRing::Clear() {
  count_ = head_ = tail_ = 0;
  firstX_ = nextX_ = 0;
  jumpHead_ = jumpCount_ = 0;
  frontJump_ = kNoJump;
  stop_ = cap_;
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
    // A jump forward starts a new run of X; one back, or to no number, does not fit.
    const bool jump = count_ != 0 && x != nextX_;
    const bool xFits = !jump || (x > nextX_ && std::isfinite(x) && jumpCount_ < kMaxJumps);
    const bool fits = xFits && y >= -32768.0 && y <= 32767.0 && y == std::trunc(y);
    if (fits) {
      if (count_ == 0) firstX_ = x;
      untouched_ = false;
      const std::uint32_t p = tail_;
      if (jump) PushJump(p, x);
      y16_[p] = static_cast<std::int16_t>(y);
      Advance(x);
      Summarise(p, y);
      return;
    }
    ToGeneral();
  }
  untouched_ = false;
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
    xg_[p] = X(k);
    yg_[p] = y16_[p];
  }
  jumpHead_ = jumpCount_ = 0;
  frontJump_ = kNoJump;
  stop_ = cap_;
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
  untouched_ = false;
  if (n) std::memcpy(y16_.data(), ys, n * sizeof(std::int16_t));
  SummariseBase(0, n);
  TakeFilled(n, firstX);
}

void SampleRing::FillZeros(std::uint32_t n) {
  if (untouched_) {
    // Fresh storage reads zero, and so does every summary of zeros (a MinMax of 0, 0): the
    // start-up's lead-in costs neither time nor pages.
    StartLoad(n, 0);
    TakeFilled(load_.count, load_.firstX, false);
    untouched_ = true;
    return;
  }
  Load16(n, 0, [](std::int16_t* dst, std::uint64_t, std::uint32_t count) {
    std::fill_n(dst, count, std::int16_t{0});
    return true;
  });
}

std::uint32_t SampleRing::StartLoad(std::uint32_t n, double firstX) {
  Clear();
  untouched_ = false;
  load_.skip = n > cap_ ? n - cap_ : 0;  // only the newest `capacity` are kept
  load_.count = n - load_.skip;
  load_.firstX = firstX + load_.skip;
  return (load_.count + kPiece - 1) / kPiece;
}

void SampleRing::FinishLoad() { TakeFilled(load_.count, load_.firstX); }

void SampleRing::TakeFilled(std::uint32_t n, double firstX, bool fold) {
  count_ = n;
  tail_ = n == cap_ ? 0 : n;
  firstX_ = firstX;
  nextX_ = firstX + n;
  if (fold) FoldLevels(n);
}

void SampleRing::SummariseBase(std::uint32_t s, std::uint32_t e) {
  if (levels_.empty() || s >= e) return;
  constexpr std::uint32_t kBase = 1u << kBaseShift;
  static_assert(kBase == 32 && kLevelShift == 4, "blocks are summarised 32 samples, and 16 blocks, at a time");
  const std::uint32_t first = s / kBase, whole = e / kBase;
  // The second level's whole blocks come in the same pass, while the first level's are at hand.
  MinMax* parents = levels_.size() > 1 ? levels_[1].data() + (first >> kLevelShift) : nullptr;
  if (whole > first) SummariseBlocks32(y16_.data() + first * kBase, whole - first, levels_[0].data() + first, parents);
  if (whole * kBase < e) levels_[0][whole] = MinMaxOf(y16_.data() + whole * kBase, e - whole * kBase);
}

void SampleRing::FoldLevels(std::uint32_t n) {
  if (levels_.empty() || n == 0) return;
  const MinMax empty = MinMax::Empty();
  constexpr std::uint32_t kFan = 1u << kLevelShift;
  std::uint32_t childBlocks = (n + (1u << kBaseShift) - 1) >> kBaseShift;
  for (std::size_t level = 1; level < levels_.size(); ++level) {
    const MinMax* children = levels_[level - 1].data();
    MinMax* parents = levels_[level].data();
    // SummariseBase made the second level's whole blocks already.
    const std::uint32_t made = level == 1 ? n >> (kBaseShift + kLevelShift) : 0;
    for (std::uint32_t p = made; p * kFan < childBlocks; ++p) {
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
  r.Add(MinMaxOf(y16_.data() + s, e - s));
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

void SampleRing::PushJump(std::uint32_t slot, double x) {
  std::uint32_t j = jumpHead_ + jumpCount_;
  if (j >= kMaxJumps) j -= kMaxJumps;
  jumps_[j] = {slot, x};
  if (jumpCount_++ == 0) {
    frontJump_ = slot;
    SetStop();
  }
}

void SampleRing::HeadAtStop() {
  if (head_ == cap_) head_ = 0;
  if (!general_) {
    if (head_ == frontJump_) {
      firstX_ = jumps_[jumpHead_].x;
      if (++jumpHead_ == kMaxJumps) jumpHead_ = 0;
      frontJump_ = --jumpCount_ == 0 ? kNoJump : jumps_[jumpHead_].slot;
    } else {
      firstX_ += 1;
    }
  }
  SetStop();
}

std::uint32_t SampleRing::RunOf(std::uint32_t k) const {
  std::uint32_t lo = 0, n = jumpCount_;
  while (n > 0) {
    const std::uint32_t half = n / 2;
    if (JumpK(lo + half) <= k) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return lo;
}

double SampleRing::XAcrossJumps(std::uint32_t k) const {
  const std::uint32_t run = RunOf(k);
  if (run == 0) return firstX_ + k;
  return JumpAt(run - 1).x + double(k - JumpK(run - 1));
}

std::uint32_t SampleRing::RunStart(std::uint32_t k) const {
  if (general_ || jumpCount_ == 0) return 0;
  const std::uint32_t run = RunOf(k);
  return run == 0 ? 0 : JumpK(run - 1);
}

std::uint32_t SampleRing::LowerBoundAcrossJumps(double x) const {
  if (!(x > firstX_)) return x == x ? 0 : count_;
  // The last run starting at or before x; x lies in it or in the space before the next.
  std::uint32_t lo = 0, n = jumpCount_;
  while (n > 0) {
    const std::uint32_t half = n / 2;
    if (JumpAt(lo + half).x <= x) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  const std::uint32_t start = lo == 0 ? 0 : JumpK(lo - 1);
  const double startX = lo == 0 ? firstX_ : JumpAt(lo - 1).x;
  const std::uint32_t end = lo == jumpCount_ ? count_ : JumpK(lo);
  const double d = x - startX;
  if (d > double(end - start - 1)) return end;
  return start + std::uint32_t(std::ceil(d));
}

std::uint32_t SampleRing::LowerBoundX(double x) const {
  if (count_ == 0) return 0;
  if (!general_) {
    if (jumpCount_ != 0) return LowerBoundAcrossJumps(x);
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
  // Not back over a jump: points before it lie far left in X, not within a column's eighth.
  const std::uint32_t start = jumpCount_ == 0 ? 0 : RunStart(k);
  return k - std::min(k - start, Phys(k) & mask);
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

double SampleRing::YAt(double x) const { return InterpolatedYAt(*this, x); }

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
  std::size_t bytes = y16_.size() * sizeof(std::int16_t) + jumps_.size() * sizeof(Jump);
  for (const auto& l : levels_) bytes += l.size() * sizeof(MinMax);
  return bytes;
}

}  // namespace plot
