#pragma once
// The store behind one chart channel: a ring of the newest `capacity` points with min/max
// summaries kept as points arrive, so that drawing and range queries never walk all points.
//
// Storage is compact for what this system appends: X a running index (X of point k is
// firstX + k) and Y a 16-bit integer, 2 bytes a point plus about half a byte of summaries.
// X may jump forward (a run that kept time while its device was away): the ring keeps where
// each run of running X starts, in a small list made with the ring, and stays compact. A point
// that breaks that pattern otherwise (X back, Y not a 16-bit integer, too many jumps held)
// moves the ring to a general representation of two doubles a point until the next Clear; all
// operations stay correct there, and drawing assumes X does not decrease (MonotonicX()).
//
// Summaries are a pyramid of blocks aligned to the ring's physical slots (32 points, then 16
// times larger per level). A block's summary restarts when the ring writes its first slot;
// a block holding the write position is never used as a whole (it may mix new and old
// points) but split into its children, down to the raw points.
//
// Not thread-safe: the chart serialises every use.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "plot/MinMax.h"

namespace plot {

// Memory the system hands out already zeroed: a large buffer costs no page, and no time at
// start-up, until it is written. Large ones are mapped straight from the system, since calloc
// clears what it takes from the heap by hand. Elements made without a value are left as they are.
void* AllocateZeroed(std::size_t bytes);
void FreeZeroed(void* p, std::size_t bytes);

template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateZeroed(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { FreeZeroed(p, n * sizeof(T)); }
  template <class U>
  void construct(U*) {}
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

class SampleRing {
 public:
  using Index = std::uint32_t;  // of a point
  explicit SampleRing(std::uint32_t capacity = 0);

  // Sets the capacity (allocating all storage now, so appends never allocate) and clears.
  void Reserve(std::uint32_t capacity);
  std::uint32_t Capacity() const { return cap_; }
  std::uint32_t Count() const { return count_; }
  void Clear();

  void Add(double x, double y);
  // The acquisition's path: a 16-bit sample; stays compact while X runs on by one.
  void Add16(double x, std::int16_t y) {
    if (general_ || (count_ != 0 && x != nextX_) || cap_ == 0) {
      Add(x, y);
      return;
    }
    if (count_ == 0) firstX_ = x;
    untouched_ = false;
    const std::uint32_t p = tail_;
    y16_[p] = y;
    Advance(x);
    Summarise(p, y);
  }
  // Replaces the contents with ys[0..n) at X = firstX, firstX + 1, ...; keeps the newest
  // `capacity` of them.
  void Replace16(const std::int16_t* ys, std::uint32_t n, double firstX);
  // Replaces the contents with n points of Y = 0 at X = 0 .. n-1 (newest `capacity` kept).
  void FillZeros(std::uint32_t n);
  // Replaces the contents with n points at X = firstX, firstX + 1, ... whose Y values are read
  // straight into the store, a piece at a time: fill(dst, first, count) must write
  // values first .. first + count - 1 of the n to dst and return true. Only the newest
  // `capacity` are asked for. When fill fails the ring is left empty and false is returned.
  template <class Fill>
  bool Load16(std::uint32_t n, double firstX, Fill&& fill);
  // The same load in pieces that may run on different threads at once: StartLoad empties the
  // ring and returns the number of pieces; LoadPiece(i, fill) fills piece i (fill as for Load16)
  // and summarises it, each piece once, in any order, different pieces concurrently; FinishLoad
  // then completes the ring once every piece succeeded. After a failed piece, Clear().
  std::uint32_t StartLoad(std::uint32_t n, double firstX);
  template <class Fill>
  bool LoadPiece(std::uint32_t i, Fill&& fill);
  void FinishLoad();
  // Points per piece: large enough that a read per piece costs little more than one read of
  // everything (smaller pieces measured slower).
  static constexpr std::uint32_t kPiece = 1u << 18;

  // Point k, oldest first (k < Count()).
  double X(std::uint32_t k) const {
    if (general_) return xg_[Phys(k)];
    return jumpCount_ == 0 ? firstX_ + k : XAcrossJumps(k);
  }
  double Y(std::uint32_t k) const { return general_ ? yg_[Phys(k)] : y16_[Phys(k)]; }
  // Y values truncated toward zero to their low 16 bits; out holds min(n, Count()) values.
  void CopyY16(std::int16_t* out, std::uint32_t n) const;
  // The same values as CopyY16, oldest first, handed to out(ys, count) in pieces: the store's own
  // memory where it is compact (one or two pieces), converted through a small buffer otherwise.
  // Stops early and returns false when out does.
  template <class Out>
  bool VisitY16(std::uint32_t n, Out&& out) const;
  // The same for points [kBegin, kEnd) (clamped to Count()).
  template <class Out>
  bool VisitY16Range(std::uint32_t kBegin, std::uint32_t kEnd, Out&& out) const;

  // Whether the ring is in its compact form (no general arrays allocated).
  bool Compact() const { return !general_; }
  // Forward jumps of X a compact ring holds at most; one more moves it to the general form.
  static constexpr std::uint32_t kMaxJumps = 1024;
  bool MonotonicX() const { return !general_ || monotonic_; }
  // First k whose X >= x (Count() if none); needs MonotonicX().
  std::uint32_t LowerBoundX(double x) const;
  // Min and max Y over points [kBegin, kEnd); Empty() for an empty range.
  MinMax YRange(std::uint32_t kBegin, std::uint32_t kEnd) const;
  // Y range of the points whose X lies in [x0, x1].
  MinMax YRangeInX(double x0, double x1) const;
  // For drawing many points per pixel column: the coarsest summary level whose blocks hold at
  // most pointsPerColumn / 8 points (-1 if none), and k moved down to the start of its block
  // at that level (but not back past a jump of X). Columns bounded on block starts are read
  // from summaries alone, and no point moves by more than an eighth of a column.
  int LevelForColumns(double pointsPerColumn) const;
  std::uint32_t AlignDown(std::uint32_t k, int level) const;
  // YRange for bounds from AlignDown (or Count()): walks the blocks of that level directly.
  MinMax YRangeAligned(std::uint32_t kBegin, std::uint32_t kEnd, int level) const;
  // Y value at x: exact on a point, linear between points, the end value outside; 0 if empty.
  double YAt(double x) const;

  // Bytes held for points, summaries and jumps (not counting the general representation).
  std::size_t CompactBytes() const;

 private:
  static constexpr int kBaseShift = 5;   // 32 points per first-level block
  static constexpr int kLevelShift = 4;  // 16 children per block

  std::uint32_t Phys(std::uint32_t k) const {
    std::uint32_t p = head_ + k;
    return p >= cap_ ? p - cap_ : p;
  }
  void Advance(double x) {
    if (count_ < cap_) {
      ++count_;
    } else {
      if (++head_ == stop_) {
        HeadAtStop();
      } else if (!general_) {
        firstX_ += 1;
      }
    }
    nextX_ = x + 1;
    if (++tail_ == cap_) tail_ = 0;
  }
  void Summarise(std::uint32_t p, double v) {
    MinMax& s = levels_[0][p >> kBaseShift];
    if ((p & ((1u << kBaseShift) - 1)) == 0) {
      s = {v, v};
    } else {
      s.Add(v);
    }
    if ((p & ((1u << kBaseShift) - 1)) == (1u << kBaseShift) - 1 || p + 1 == cap_) Fold(1, p >> kBaseShift);
  }
  void Fold(std::size_t level, std::uint32_t child);
  void ToGeneral();
  // Compact with jumps: where a run of X starts after a jump, at a point held other than the
  // oldest (whose X is firstX_).
  struct Jump {
    std::uint32_t slot;  // the point's physical slot
    double x;            // its X
  };
  static constexpr std::uint32_t kNoJump = ~std::uint32_t{0};
  // Jump i, oldest first (i < jumpCount_), and the point it is at.
  const Jump& JumpAt(std::uint32_t i) const {
    const std::uint32_t j = jumpHead_ + i;
    return jumps_[j >= kMaxJumps ? j - kMaxJumps : j];
  }
  std::uint32_t JumpK(std::uint32_t i) const {
    const std::uint32_t s = JumpAt(i).slot;
    return s >= head_ ? s - head_ : s + (cap_ - head_);
  }
  void PushJump(std::uint32_t slot, double x);
  // The oldest point moved to stop_: the end of the storage (back to its start), or the first
  // jump's point (whose X the oldest takes, and the jump is let go).
  void HeadAtStop();
  void SetStop() { stop_ = frontJump_ != kNoJump && frontJump_ > head_ ? frontJump_ : cap_; }
  // The number of jumps at or before point k: the run k is in starts at the oldest point (0) or
  // at jump RunOf(k) - 1.
  std::uint32_t RunOf(std::uint32_t k) const;
  double XAcrossJumps(std::uint32_t k) const;
  // The first point of the run point k is in.
  std::uint32_t RunStart(std::uint32_t k) const;
  std::uint32_t LowerBoundAcrossJumps(double x) const;
  // First-level summaries of the blocks of storage slots [s, e), and the second level's blocks
  // that lie wholly inside; s on a second-level block start.
  void SummariseBase(std::uint32_t s, std::uint32_t e);
  // The rest of the higher levels, for the first n slots once SummariseBase covered them.
  void FoldLevels(std::uint32_t n);
  static std::int16_t ToY16(double y);
  // After the first n samples of storage were written and summarised (SummariseBase): the ring
  // holds exactly them.
  void TakeFilled(std::uint32_t n, double firstX, bool fold = true);
  void QuerySegment(int level, std::uint32_t s, std::uint32_t e, MinMax& r) const;
  // Calls walk(s, e, r) on the storage stretches that hold points kBegin..kEnd.
  template <typename Walk>
  MinMax OverRing(std::uint32_t kBegin, std::uint32_t kEnd, Walk walk) const;
  void ScanRaw(std::uint32_t s, std::uint32_t e, MinMax& r) const;
  void WalkBlocks(int level, std::uint32_t s, std::uint32_t e, MinMax& r) const;

  std::uint32_t cap_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t head_ = 0;  // physical slot of the oldest point
  std::uint32_t tail_ = 0;  // physical slot the next point goes to
  double firstX_ = 0;       // compact: X of the oldest point
  double nextX_ = 0;        // X that keeps the ring compact
  bool general_ = false;
  bool monotonic_ = true;
  // Nothing written since Reserve: every point and every summary is still zero.
  bool untouched_ = false;
  // Compact: the jumps of X held, a ring of kMaxJumps made with the points so that an append
  // never allocates, and the slot of the first (kNoJump: none).
  std::uint32_t jumpHead_ = 0;
  std::uint32_t jumpCount_ = 0;
  std::uint32_t frontJump_ = kNoJump;
  // The next slot of the oldest point where more than a step of X happens: the end of the
  // storage or the first jump's point. A full ring's append compares one slot, as without jumps.
  std::uint32_t stop_ = 0;
  std::vector<Jump, ZeroedAllocator<Jump>> jumps_;
  std::vector<std::int16_t, ZeroedAllocator<std::int16_t>> y16_;
  std::vector<double> xg_, yg_;
  // Summaries are written before they are read (a block is used whole only once complete), so
  // like the points they start as untouched zeroed memory: no time or pages at start-up.
  using Summaries = std::vector<MinMax, ZeroedAllocator<MinMax>>;
  std::vector<Summaries> levels_;
  // The load under way: the newest `count` of the points given are kept, after `skip` older ones.
  struct PendingLoad {
    std::uint32_t skip = 0;
    std::uint32_t count = 0;
    double firstX = 0;
  } load_;
};

template <class Fill>
bool SampleRing::Load16(std::uint32_t n, double firstX, Fill&& fill) {
  const std::uint32_t pieces = StartLoad(n, firstX);
  for (std::uint32_t i = 0; i < pieces; ++i) {
    if (!LoadPiece(i, fill)) {
      Clear();
      return false;
    }
  }
  FinishLoad();
  return true;
}

template <class Fill>
bool SampleRing::LoadPiece(std::uint32_t i, Fill&& fill) {
  const std::uint32_t s = i * kPiece;
  const std::uint32_t count = load_.count - s < kPiece ? load_.count - s : kPiece;
  if (!fill(y16_.data() + s, std::uint64_t{load_.skip} + s, count)) return false;
  SummariseBase(s, s + count);
  return true;
}

template <class Out>
bool SampleRing::VisitY16(std::uint32_t n, Out&& out) const {
  n = n < count_ ? n : count_;
  if (!general_) {
    const std::uint32_t first = n < cap_ - head_ ? n : cap_ - head_;
    if (first != 0 && !out(y16_.data() + head_, first)) return false;
    if (n != first && !out(y16_.data(), n - first)) return false;
    return true;
  }
  std::vector<std::int16_t> piece(n < kPiece ? n : kPiece);
  for (std::uint32_t k = 0; k < n; k += kPiece) {
    const std::uint32_t count = n - k < kPiece ? n - k : kPiece;
    for (std::uint32_t i = 0; i < count; ++i) piece[i] = ToY16(yg_[Phys(k + i)]);
    if (!out(static_cast<const std::int16_t*>(piece.data()), count)) return false;
  }
  return true;
}

template <class Out>
bool SampleRing::VisitY16Range(std::uint32_t kBegin, std::uint32_t kEnd, Out&& out) const {
  kEnd = kEnd < count_ ? kEnd : count_;
  if (kBegin >= kEnd) return true;
  if (!general_) {
    // At most two stretches of storage: up to the end of the buffer, then from its start.
    const std::uint32_t p = Phys(kBegin);
    const std::uint32_t n = kEnd - kBegin;
    const std::uint32_t first = n < cap_ - p ? n : cap_ - p;
    if (!out(y16_.data() + p, first)) return false;
    if (n != first && !out(y16_.data(), n - first)) return false;
    return true;
  }
  std::vector<std::int16_t> piece(kEnd - kBegin < kPiece ? kEnd - kBegin : kPiece);
  for (std::uint32_t k = kBegin; k < kEnd; k += kPiece) {
    const std::uint32_t count = kEnd - k < kPiece ? kEnd - k : kPiece;
    for (std::uint32_t i = 0; i < count; ++i) piece[i] = ToY16(yg_[Phys(k + i)]);
    if (!out(static_cast<const std::int16_t*>(piece.data()), count)) return false;
  }
  return true;
}

// Y value at x of points in X order (a ring, a recording's channel): exact on a point, linear
// between points, the end value outside; 0 if there are none.
template <class Points>
double InterpolatedYAt(const Points& p, double x) {
  const auto n = p.Count();
  if (n == 0) return 0;
  const auto k = p.LowerBoundX(x);
  if (k == 0) return p.Y(0);
  if (k >= n) return p.Y(n - 1);
  const double xk = p.X(k);
  if (xk == x) return p.Y(k);
  const double xp = p.X(k - 1);
  const double yp = p.Y(k - 1), yk = p.Y(k);
  if (!(xk > xp)) return yk;
  return yp + (yk - yp) * (x - xp) / (xk - xp);
}

}  // namespace plot
