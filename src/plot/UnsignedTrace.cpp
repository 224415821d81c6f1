/*
 * Turns ranges and points of a signed trace into unsigned ones, holding no samples of its own.
 * Each range query first asks the wrapped trace for its signed range and converts that when it
 * lies in one half. Otherwise it splits the range into blocks and merges their results, ending in
 * a scan of raw words.
 */
#include "plot/UnsignedTrace.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "plot/SampleRing.h"

namespace plot {

namespace {

// Words on both sides of 32768: the signed summary says nothing of the unsigned min and max.
bool BothHalves(const MinMax& m) { return m.Valid() && m.lo < 0 && m.hi >= 0; }
// Valid only after BothHalves is false: -10..-3 becomes 65526..65533, but -1..1 would come out
// reversed as 65535..1.
MinMax AsUnsigned(const MinMax& m) {
  return m.Valid() ? MinMax{UnsignedTrace::Word(m.lo), UnsignedTrace::Word(m.hi)} : m;
}
std::uint64_t BlockSize(int level) { return std::uint64_t{32} << (4 * level); }

}  // namespace

void UnsignedTrace::CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const {
  t_.CopyPoints(kBegin, kEnd, xs, ys);
  for (Index i = 0; i < kEnd - kBegin; ++i) ys[i] = Word(ys[i]);
}

MinMax UnsignedTrace::Scan(Index kBegin, Index kEnd) const {
  std::uint16_t lo = 0xFFFF, hi = 0;
  bool any = false;
  t_.VisitY16(kBegin, kEnd, [&](const std::int16_t* ys, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto w = std::uint16_t(ys[i]);
      lo = w < lo ? w : lo;
      hi = w > hi ? w : hi;
    }
    any = any || n != 0;
    return true;
  });
  // Without words, lo and hi still hold their reversed starting values, so Empty is returned
  // instead.
  return any ? MinMax{double(lo), double(hi)} : MinMax::Empty();
}

UnsignedTrace::Index UnsignedTrace::NextBlock(Index k, Index kEnd, int level) const {
  const std::uint64_t size = BlockSize(level);
  // A remainder no longer than one block is returned whole, even if it crosses a block boundary.
  if (kEnd - k <= size) return kEnd;
  const Index b = t_.AlignDown(k + size, level);
  return b > k && b < kEnd ? b : kEnd;
}

MinMax UnsignedTrace::YRangeAligned(Index kBegin, Index kEnd, int level) const {
  if (level < 0 || kEnd - kBegin <= 32) {
    const MinMax m = t_.YRangeAligned(kBegin, kEnd, level);
    return BothHalves(m) ? Scan(kBegin, kEnd) : AsUnsigned(m);
  }
  const MinMax m = t_.YRangeAligned(kBegin, kEnd, level);
  if (!BothHalves(m)) return AsUnsigned(m);
  // Block by block; a block that holds both halves is read through its children.
  MinMax r = MinMax::Empty();
  for (Index k = kBegin; k < kEnd;) {
    const Index e = NextBlock(k, kEnd, level);
    // A range that is a single block drops a level; repeating the same level would recurse
    // forever.
    r.Add(k == kBegin && e == kEnd ? YRangeAligned(k, e, level - 1) : YRangeAligned(k, e, level));
    k = e;
  }
  return r;
}

MinMax UnsignedTrace::YRange(Index kBegin, Index kEnd) const {
  const MinMax m = t_.YRange(kBegin, kEnd);
  if (!BothHalves(m)) return AsUnsigned(m);
  const int level = t_.Compact() ? t_.LevelForColumns(double(kEnd - kBegin)) : -1;
  if (level < 0) return Scan(kBegin, kEnd);
  // Whole blocks from their summaries; the part blocks at either end, smaller, the same way.
  MinMax r = MinMax::Empty();
  for (Index k = kBegin; k < kEnd;) {
    const Index e = NextBlock(k, kEnd, level);
    // Stored summaries fit only block-aligned ends, so unaligned pieces go back through YRange,
    // which picks a level for their own length.
    r.Add(Aligned(k, level) && Aligned(e, level) ? YRangeAligned(k, e, level) : YRange(k, e));
    k = e;
  }
  return r;
}

MinMax UnsignedTrace::YRangeInX(double x0, double x1) const {
  const MinMax m = t_.YRangeInX(x0, x1);
  if (!BothHalves(m)) return AsUnsigned(m);
  // The index range excludes its end, so nextafter keeps points exactly at x1.
  if (t_.MonotonicX())
    return YRange(t_.LowerBoundX(x0), t_.LowerBoundX(std::nextafter(x1, std::numeric_limits<double>::infinity())));
  MinMax r = MinMax::Empty();
  for (Index k = 0; k < Count(); ++k) {
    const double x = t_.X(k);
    if (x >= x0 && x <= x1) r.Add(Y(k));
  }
  return r;
}

double UnsignedTrace::YAt(double x) const {
  if (!t_.MonotonicX()) return Word(t_.YAt(x));
  // Interpolates between converted words: halfway from 32767 to 32768 is 32767.5, whereas the
  // signed midpoint -0.5 would convert to 65535.5.
  return InterpolatedYAt(*this, x);
}

}  // namespace plot
