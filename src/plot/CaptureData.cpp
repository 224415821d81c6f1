#include "plot/CaptureData.h"

#include <algorithm>

namespace plot {

CaptureData::CaptureData(const std::array<std::vector<std::int16_t>, kChannels>& channels,
                         std::uint32_t triggerOffset, double triggerX)
    : triggerOffset_(triggerOffset), triggerX_(triggerX) {
  for (int c = 0; c < kChannels; ++c) {
    const auto& words = channels[std::size_t(c)];
    const auto n = std::uint32_t(words.size());
    // A ring just as large: the summaries are built once, and nothing wraps.
    rings_[std::size_t(c)].Reserve(std::max<std::uint32_t>(n, 1));
    rings_[std::size_t(c)].Replace16(words.data(), n, -double(triggerOffset));
  }
}

}  // namespace plot
