#pragma once
// Min and max of whole 32-sample blocks: the first summary level of the chart's store, and the
// bulk of the work when a full capture is loaded (6M samples a time).
#include <cstddef>
#include <cstdint>

namespace plot {

struct MinMax;

// Min and max of y[0 .. n), n > 0.
MinMax MinMaxOf(const std::int16_t* y, std::size_t n);

// out[b] = {min, max} of y[32 b .. 32 b + 31] for b < blocks, with the widest vector
// instructions the machine has. When parents is given, also parents[g] = the summary of the
// 512 samples of blocks 16 g .. 16 g + 15, for every such whole group.
void SummariseBlocks32(const std::int16_t* y, std::size_t blocks, MinMax* out, MinMax* parents = nullptr);

// The same with one given instruction set; false (nothing written) when this machine or build
// lacks it. For comparing the variants with each other.
enum class BlockIsa { kScalar, kSse2, kAvx2 };
bool SummariseBlocks32With(BlockIsa isa, const std::int16_t* y, std::size_t blocks, MinMax* out,
                           MinMax* parents = nullptr);

}  // namespace plot
