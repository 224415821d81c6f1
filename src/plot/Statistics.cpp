/*
 * Sums raw words exactly in integers, then turns the finished sums into statistics in a channel's
 * units. A range of X is first mapped to a range of indices, whose words arrive in pieces; each
 * piece is summed by the vector or the scalar loop and merged into the running total. Only the
 * last step uses floating point and the channel's scaling, so the sign flip used while summing
 * must match the scaling's signedness.
 */
#include "plot/Statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plot/SampleRing.h"
#include "plot/ShownData.h"

// The AVX2 variant is compiled for that instruction set alone and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TRELVIK_STATS_AVX2 1
#include <immintrin.h>
#define TRELVIK_AVX2 __attribute__((target("avx2")))
#endif

namespace plot {

// An empty side must not take part in the min and max: its zeros are defaults, not samples.
// Merging words 5..9 into an empty total would otherwise give a min of 0.
void RawSums::Add(const RawSums& o) {
  if (o.count == 0) return;
  if (count == 0) {
    *this = o;
    return;
  }
  count += o.count;
  sum += o.sum;
  sumSq += o.sumSq;
  min = std::min(min, o.min);
  max = std::max(max, o.max);
}

RawSums SumWordsScalar(const std::int16_t* y, std::size_t n, bool flipSign) {
  RawSums r;
  if (n == 0) return r;
  // Toggling the top bit subtracts 32768 from the unsigned reading: 0 becomes -32768 and 65535
  // becomes 32767, so order is kept.
  const std::uint16_t flip = flipSign ? 0x8000 : 0;
  std::int32_t lo = std::numeric_limits<std::int16_t>::max(), hi = std::numeric_limits<std::int16_t>::min();
  std::int64_t sum = 0;
  std::uint64_t sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = std::int16_t(std::uint16_t(y[i]) ^ flip);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
    // The square is at most 2^30, so the 32-bit product cannot overflow.
    sq += std::uint64_t(std::uint32_t(v * v));
  }
  r.count = n;
  r.sum = sum;
  r.sumSq = sq;
  r.min = lo;
  r.max = hi;
  return r;
}

#if TRELVIK_STATS_AVX2
namespace {

// Sixteen words a step: min and max in 16-bit lanes; pairs of words summed into 32-bit lanes
// (vpmaddwd by ones), flushed to 64 bits before they can overflow; pairs of squares (vpmaddwd of
// the words by themselves, at most 2^31: exact when read as unsigned) split into 64-bit lanes at
// once.
TRELVIK_AVX2 RawSums SumAvx2(const std::int16_t* y, std::size_t n, bool flipSign) {
  constexpr std::size_t kStep = 16;
  // 2^14 steps of pair sums of at most 2^16 each stay below 2^31 in a 32-bit lane.
  constexpr std::size_t kFlushSteps = 1 << 14;
  const __m256i flip = _mm256_set1_epi16(flipSign ? std::int16_t(-32768) : 0);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFFll);
  __m256i vmin = _mm256_set1_epi16(std::numeric_limits<std::int16_t>::max());
  __m256i vmax = _mm256_set1_epi16(std::numeric_limits<std::int16_t>::min());
  __m256i sum64 = _mm256_setzero_si256(), sqEven = _mm256_setzero_si256(), sqOdd = _mm256_setzero_si256();
  std::size_t i = 0;
  // The words past the last full step go to the scalar loop: n = 37 gives 32 here and 5 there.
  const std::size_t whole = n - n % kStep;
  while (i < whole) {
    const std::size_t end = std::min(whole, i + kFlushSteps * kStep);
    __m256i sum32 = _mm256_setzero_si256();
    for (; i < end; i += kStep) {
      const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i)), flip);
      vmin = _mm256_min_epi16(vmin, v);
      vmax = _mm256_max_epi16(vmax, v);
      sum32 = _mm256_add_epi32(sum32, _mm256_madd_epi16(v, ones));
      const __m256i sq = _mm256_madd_epi16(v, v);
      // Mask and logical shift both widen without sign. Two words of -32768 give the pair
      // 0x80000000, which must add 2147483648, not a negative number.
      sqEven = _mm256_add_epi64(sqEven, _mm256_and_si256(sq, low32));
      sqOdd = _mm256_add_epi64(sqOdd, _mm256_srli_epi64(sq, 32));
    }
    // Word sums can be negative, so these lanes are widened with their sign, four at a time.
    sum64 = _mm256_add_epi64(sum64, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(sum32)));
    sum64 = _mm256_add_epi64(sum64, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(sum32, 1)));
  }
  RawSums r = SumWordsScalar(y + whole, n - whole, flipSign);
  if (whole == 0) return r;
  alignas(32) std::int16_t mins[kStep], maxs[kStep];
  alignas(32) std::int64_t sums[4], evens[4], odds[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(mins), vmin);
  _mm256_store_si256(reinterpret_cast<__m256i*>(maxs), vmax);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum64);
  _mm256_store_si256(reinterpret_cast<__m256i*>(evens), sqEven);
  _mm256_store_si256(reinterpret_cast<__m256i*>(odds), sqOdd);
  RawSums v;
  v.count = whole;
  v.min = *std::min_element(mins, mins + kStep);
  v.max = *std::max_element(maxs, maxs + kStep);
  for (int k = 0; k < 4; ++k) {
    v.sum += sums[k];
    v.sumSq += std::uint64_t(evens[k]) + std::uint64_t(odds[k]);
  }
  v.Add(r);
  return v;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace
#endif

RawSums SumWords(const std::int16_t* y, std::size_t n, bool flipSign) {
#if TRELVIK_STATS_AVX2
  if (HasAvx2()) return SumAvx2(y, n, flipSign);
#endif
  return SumWordsScalar(y, n, flipSign);
}

RawSums SumRingRange(const SampleRing& ring, double x0, double x1, bool flipSign) {
  RawSums r;
  if (ring.Count() == 0 || !(x0 <= x1)) return r;
  const std::uint32_t k0 = ring.LowerBoundX(x0);
  // LowerBoundX finds the first X at or above its argument, and k1 is exclusive. Asking for the
  // next double above x1 keeps points lying exactly on x1 in the range.
  const std::uint32_t k1 = ring.LowerBoundX(std::nextafter(x1, std::numeric_limits<double>::infinity()));
  ring.VisitY16Range(k0, k1, [&](const std::int16_t* ys, std::uint32_t n) {
    r.Add(SumWords(ys, n, flipSign));
    return true;
  });
  return r;
}

ShownSums SumShownRange(const ShownData& data, double x0, double x1, const std::array<bool, 4>& channels,
                        const std::array<bool, 4>& flipSign, std::uint64_t maxSummed) {
  ShownSums r;
  // Written as a negation so that a NaN bound also gives an empty result.
  if (!(x0 <= x1)) return r;
  for (int c = 0; c < 4; ++c) {
    const ShownTrace& t = data.Trace(c);
    if (!channels[c] || t.Count() == 0 || !t.MonotonicX()) continue;
    const std::uint64_t k0 = t.LowerBoundX(x0);
    const std::uint64_t k1 = t.LowerBoundX(std::nextafter(x1, std::numeric_limits<double>::infinity()));
    if (k1 <= k0) continue;
    RawSums& s = r.sums[c];
    if (k1 - k0 <= maxSummed) {
      t.VisitY16(k0, k1, [&](const std::int16_t* ys, std::size_t n) {
        s.Add(SumWords(ys, n, flipSign[c]));
        return true;
      });
      continue;
    }
    r.rangeOnly[c] = true;
    // sum and sumSq stay zero on this path, so a mean, RMS or deviation worked out from this entry
    // means nothing; rangeOnly tells the reader so.
    s.count = k1 - k0;
    // Signed extremes cannot be converted: words 0 and 0xFFFF have signed min -1 and max 0, but
    // read as unsigned they span 0 to 65535. Min and max therefore stay zero for such a channel.
    if (flipSign[c]) continue;  // the summaries hold signed words
    const MinMax m = t.YRange(k0, k1);
    s.min = std::int32_t(m.lo);
    s.max = std::int32_t(m.hi);
  }
  return r;
}

ChannelStats ScaledStats(const RawSums& s, const ChannelScaling& scaling) {
  ChannelStats st;
  st.count = s.count;
  if (s.count == 0) return st;
  const double g = scaling.Gain();
  // Puts back the 32768 taken off while summing. With gain 0.5 and offset 1, word 40000 was summed
  // as 7232: 0.5 * 7232 + 1 + 16384 = 20001, the same as 0.5 * 40000 + 1.
  const double b = scaling.Offset() + (scaling.isUnsigned ? g * 32768.0 : 0.0);
  const double n = double(s.count);
  // n * sumSq - sum^2 exactly: the variance of the words without cancellation.
  const unsigned __int128 nSq = static_cast<unsigned __int128>(s.count) * s.sumSq;
  // Negated in 128 bits, as the most negative 64-bit sum has no positive 64-bit counterpart.
  const unsigned __int128 absSum = static_cast<unsigned __int128>(s.sum < 0 ? -static_cast<__int128>(s.sum) : s.sum);
  const unsigned __int128 sum2 = absSum * absSum;
  // Words 1, 2, 3 give 3 * 14 - 6^2 = 6, and 6 / 9 is the population variance 0.667. The
  // comparison keeps the unsigned difference from wrapping.
  const double varWords = nSq > sum2 ? double(nSq - sum2) / (n * n) : 0.0;
  const double meanWords = double(s.sum) / n;
  st.mean = g * meanWords + b;
  st.stdDev = std::fabs(g) * std::sqrt(varWords);
  // The mean square equals variance plus squared mean, so the scaled samples need no second pass.
  st.rms = std::sqrt(st.stdDev * st.stdDev + st.mean * st.mean);
  // A negative gain swaps the ends: words 1..5 with gain -2 map to -2 and -10, so they are ordered
  // again after scaling.
  const double a = g * s.min + b, c = g * s.max + b;
  st.min = std::min(a, c);
  st.max = std::max(a, c);
  st.peakPeak = st.max - st.min;
  return st;
}

}  // namespace plot
