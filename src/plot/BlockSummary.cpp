#include "plot/BlockSummary.h"

#include <algorithm>

#include "plot/SampleRing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 variant is compiled for that instruction set alone and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TRELVIK_BLOCKS_AVX2 1
#include <immintrin.h>
#define TRELVIK_AVX2 __attribute__((target("avx2")))
#endif

namespace plot {
namespace {

constexpr std::size_t kBlock = 32;

void ScalarBlocks(const std::int16_t* y, std::size_t blocks, MinMax* out) {
  for (std::size_t b = 0; b < blocks; ++b) out[b] = MinMaxOf(y + b * kBlock, kBlock);
}

// Both vector variants work on eight blocks at a time: a vertical min and max per block leaves
// eight (SSE2) or sixteen (AVX2) 16-bit lanes each, and one transposing fold of the eight
// registers then leaves lane i holding block i's result. Shuffles, not arithmetic, bound this,
// so the fold is shared by eight blocks.

#if defined(__SSE2__)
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

// Stores four {lo, hi} pairs given as 16-bit lo, hi, lo, hi, ... as MinMax doubles.
inline void StorePairs(__m128i pairs, MinMax* out) {
  const __m128i ints = _mm_srai_epi32(_mm_unpacklo_epi16(pairs, pairs), 16);  // sign-extended
  const __m128i ints2 = _mm_srai_epi32(_mm_unpackhi_epi16(pairs, pairs), 16);
  _mm_storeu_pd(&out[0].lo, _mm_cvtepi32_pd(ints));
  _mm_storeu_pd(&out[1].lo, _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, _MM_SHUFFLE(3, 2, 3, 2))));
  _mm_storeu_pd(&out[2].lo, _mm_cvtepi32_pd(ints2));
  _mm_storeu_pd(&out[3].lo, _mm_cvtepi32_pd(_mm_shuffle_epi32(ints2, _MM_SHUFFLE(3, 2, 3, 2))));
}

// Eight whole blocks at y: their summaries to out, their mins and maxs left in registers.
inline void Sse2Eight(const std::int16_t* y, MinMax* out, __m128i& mins, __m128i& maxs) {
  __m128i lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    const auto* p = reinterpret_cast<const __m128i*>(y + i * kBlock);
    const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
    const __m128i v2 = _mm_loadu_si128(p + 2), v3 = _mm_loadu_si128(p + 3);
    lo[i] = _mm_min_epi16(_mm_min_epi16(v0, v1), _mm_min_epi16(v2, v3));
    hi[i] = _mm_max_epi16(_mm_max_epi16(v0, v1), _mm_max_epi16(v2, v3));
  }
  mins = FoldLanes8<Min16>(lo);
  maxs = FoldLanes8<Max16>(hi);
  StorePairs(_mm_unpacklo_epi16(mins, maxs), out);
  StorePairs(_mm_unpackhi_epi16(mins, maxs), out + 4);
}

// The summary of sixteen blocks whose mins and maxs are in two pairs of registers: the next
// level's block, made while they are at hand instead of from memory afterwards.
inline void StoreParent(__m128i mins0, __m128i mins1, __m128i maxs0, __m128i maxs1, MinMax* parent) {
  __m128i lo = _mm_min_epi16(mins0, mins1), hi = _mm_max_epi16(maxs0, maxs1);
  lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
  lo = _mm_min_epi16(lo, _mm_srli_epi32(lo, 16));  // lane 0's low half is the minimum
  hi = _mm_max_epi16(hi, _mm_srli_epi32(hi, 16));
  parent->lo = double(static_cast<std::int16_t>(_mm_cvtsi128_si32(lo)));
  parent->hi = double(static_cast<std::int16_t>(_mm_cvtsi128_si32(hi)));
}

// Eight-block steps over the whole groups of sixteen, making each group's parent when asked,
// then over the eights left; returns the blocks done. Always inlined, so that each variant's
// steps are inlined into a loop compiled for its own instruction set.
template <void (*Eight)(const std::int16_t*, MinMax*, __m128i&, __m128i&)>
[[gnu::always_inline]] inline std::size_t EightsAndParents(const std::int16_t* y, std::size_t blocks, MinMax* out,
                                                          MinMax* parents) {
  std::size_t b = 0;
  __m128i mins0, maxs0, mins1, maxs1;
  if (parents) {
    for (; b + 16 <= blocks; b += 16) {
      Eight(y + b * kBlock, out + b, mins0, maxs0);
      Eight(y + (b + 8) * kBlock, out + b + 8, mins1, maxs1);
      StoreParent(mins0, mins1, maxs0, maxs1, parents + b / 16);
    }
  }
  for (; b + 8 <= blocks; b += 8) Eight(y + b * kBlock, out + b, mins0, maxs0);
  return b;
}

std::size_t Sse2Blocks(const std::int16_t* y, std::size_t blocks, MinMax* out, MinMax* parents) {
  return EightsAndParents<Sse2Eight>(y, blocks, out, parents);
}
#endif

#if defined(TRELVIK_BLOCKS_AVX2)
template <__m256i (*Op)(__m256i, __m256i)>
TRELVIK_AVX2 inline __m256i FoldLanes8x2(const __m256i* v) {
  __m256i pair[4];
  for (int i = 0; i < 4; ++i) {
    pair[i] = Op(_mm256_unpacklo_epi16(v[2 * i], v[2 * i + 1]), _mm256_unpackhi_epi16(v[2 * i], v[2 * i + 1]));
  }
  const __m256i q0 = Op(_mm256_unpacklo_epi32(pair[0], pair[1]), _mm256_unpackhi_epi32(pair[0], pair[1]));
  const __m256i q1 = Op(_mm256_unpacklo_epi32(pair[2], pair[3]), _mm256_unpackhi_epi32(pair[2], pair[3]));
  return Op(_mm256_unpacklo_epi64(q0, q1), _mm256_unpackhi_epi64(q0, q1));
}

TRELVIK_AVX2 inline __m256i Min16x2(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
TRELVIK_AVX2 inline __m256i Max16x2(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }

// Four {lo, hi} pairs given as 16-bit lo, hi, lo, hi, ... as MinMax doubles.
TRELVIK_AVX2 inline void StorePairs4(__m128i pairs, MinMax* out) {
  const __m256i ints = _mm256_cvtepi16_epi32(pairs);
  _mm256_storeu_pd(&out[0].lo, _mm256_cvtepi32_pd(_mm256_castsi256_si128(ints)));
  _mm256_storeu_pd(&out[2].lo, _mm256_cvtepi32_pd(_mm256_extracti128_si256(ints, 1)));
}

TRELVIK_AVX2 inline void Avx2Eight(const std::int16_t* y, MinMax* out, __m128i& mins, __m128i& maxs) {
  __m256i lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    const auto* p = reinterpret_cast<const __m256i*>(y + i * kBlock);
    const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
    lo[i] = _mm256_min_epi16(v0, v1);
    hi[i] = _mm256_max_epi16(v0, v1);
  }
  // The fold works within each 128-bit half; the halves are combined last.
  const __m256i m = FoldLanes8x2<Min16x2>(lo), x = FoldLanes8x2<Max16x2>(hi);
  mins = _mm_min_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  maxs = _mm_max_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  StorePairs4(_mm_unpacklo_epi16(mins, maxs), out);
  StorePairs4(_mm_unpackhi_epi16(mins, maxs), out + 4);
}

TRELVIK_AVX2 std::size_t Avx2Blocks(const std::int16_t* y, std::size_t blocks, MinMax* out, MinMax* parents) {
  return EightsAndParents<Avx2Eight>(y, blocks, out, parents);
}

bool HaveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

}  // namespace

MinMax MinMaxOf(const std::int16_t* y, std::size_t n) {
  int lo = y[0], hi = y[0];
  for (std::size_t i = 1; i < n; ++i) {
    lo = std::min<int>(lo, y[i]);
    hi = std::max<int>(hi, y[i]);
  }
  return {double(lo), double(hi)};
}

bool SummariseBlocks32With(BlockIsa isa, const std::int16_t* y, std::size_t blocks, MinMax* out, MinMax* parents) {
  std::size_t done = 0;
  switch (isa) {
    case BlockIsa::kScalar:
      break;
    case BlockIsa::kSse2:
#if defined(__SSE2__)
      done = Sse2Blocks(y, blocks, out, parents);
      break;
#else
      return false;
#endif
    case BlockIsa::kAvx2:
#if defined(TRELVIK_BLOCKS_AVX2)
      if (!HaveAvx2()) return false;
      done = Avx2Blocks(y, blocks, out, parents);
      break;
#else
      return false;
#endif
  }
  ScalarBlocks(y + done * kBlock, blocks - done, out + done);
  // The vector paths made every whole group's parent they passed; any others come from memory.
  if (parents) {
    for (std::size_t g = done / 16; g < blocks / 16; ++g) {
      MinMax m = out[16 * g];
      for (std::size_t k = 1; k < 16; ++k) m.Add(out[16 * g + k]);
      parents[g] = m;
    }
  }
  return true;
}

void SummariseBlocks32(const std::int16_t* y, std::size_t blocks, MinMax* out, MinMax* parents) {
#if defined(TRELVIK_BLOCKS_AVX2)
  if (HaveAvx2()) {
    SummariseBlocks32With(BlockIsa::kAvx2, y, blocks, out, parents);
    return;
  }
#endif
  if (!SummariseBlocks32With(BlockIsa::kSse2, y, blocks, out, parents)) {
    SummariseBlocks32With(BlockIsa::kScalar, y, blocks, out, parents);
  }
}

}  // namespace plot
