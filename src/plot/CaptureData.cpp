#include "plot/CaptureData.h"

#include <algorithm>

namespace plot {

CaptureData::CaptureData(const std::array<std::vector<std::int16_t>, kChannels>& channels,
                         std::uint32_t triggerOffset, double triggerX,
                         const std::vector<std::vector<double>>& computed)
    : triggerOffset_(triggerOffset), triggerX_(triggerX) {
  for (int c = 0; c < kChannels; ++c) {
    const auto& words = channels[std::size_t(c)];
    const auto n = std::uint32_t(words.size());
    // A ring just as large: the summaries are built once, and nothing wraps.
    rings_[std::size_t(c)].Reserve(std::max<std::uint32_t>(n, 1));
    rings_[std::size_t(c)].Replace16(words.data(), n, -double(triggerOffset));
  }
  for (const std::vector<double>& values : computed) {
    // Values as they are: the formula is never asked.
    auto none = std::make_unique<FrameFormula>([](const RawWords&) { return 0.0; });
    auto trace = std::make_unique<ComputedTrace>(std::max<std::uint32_t>(std::uint32_t(values.size()), 1), std::move(none));
    trace->SetXSource(&traces_[0]);
    trace->AppendValues(values.data(), values.size());
    computed_.push_back(std::move(trace));
  }
}

}  // namespace plot
