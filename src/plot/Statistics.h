#pragma once
// Statistics of a channel over a range of its samples: min, max, peak-peak, mean, RMS, standard
// deviation and count. The sums are kept exact in integers over the raw words (read as signed or
// unsigned), so pieces of a ring add up without loss, and the channel's scaling is applied to the
// finished sums: every scaling is linear in the word.
#include <array>
#include <cstddef>
#include <cstdint>

#include "plot/Scaling.h"

namespace plot {

class SampleRing;
class ShownData;

struct RawSums {
  std::uint64_t count = 0;
  std::int64_t sum = 0;       // of the words, unsigned ones less 32768 (see SumWords)
  std::uint64_t sumSq = 0;    // of their squares
  std::int32_t min = 0, max = 0;
  void Add(const RawSums& o);
};

// Sums of y[0 .. n). With `flipSign` the words are read as unsigned, kept as word - 32768
// (the sign bit toggled) so that they stay 16-bit signed; the scaling puts the 32768 back.
// Uses the widest vector instructions the machine has.
RawSums SumWords(const std::int16_t* y, std::size_t n, bool flipSign);
// The same without vector instructions, for comparison.
RawSums SumWordsScalar(const std::int16_t* y, std::size_t n, bool flipSign);

// The points of `ring` whose X lies in [x0, x1] (ring must have MonotonicX()); its storage walked
// in at most two pieces. The caller holds the ring's store.
RawSums SumRingRange(const SampleRing& ring, double x0, double x1, bool flipSign);

// The channels asked for, each over its points whose X lies in [x0, x1], read from what is shown
// (held by the caller; `flipSign` per channel as for SumWords). A range of more than maxSummed
// points is not summed, as that would read all of them at every update: its count alone, and the
// min and max of its summaries for signed words (`rangeOnly`).
struct ShownSums {
  std::array<RawSums, 4> sums{};
  std::array<bool, 4> rangeOnly{};
};
ShownSums SumShownRange(const ShownData& data, double x0, double x1, const std::array<bool, 4>& channels,
                        const std::array<bool, 4>& flipSign, std::uint64_t maxSummed);

struct ChannelStats {
  std::uint64_t count = 0;
  double min = 0, max = 0, peakPeak = 0, mean = 0, rms = 0, stdDev = 0;
};

// The statistics in the channel's units; all zero but the count when there are no samples.
ChannelStats ScaledStats(const RawSums& s, const ChannelScaling& scaling);

}  // namespace plot
