/*
 * Builds the formula for a recorded computed trace: an expression works on channels scaled as the
 * header says, while the other kinds are composed from raw channel words.
 */
#include "window/RecordedFormulas.h"

#include <algorithm>

#include "plot/ExpressionFormula.h"
#include "symbols/Composition.h"

namespace {

// The channels' units as the recording's header gives them (a scale of 0: not known, raw).
plot::ExpressionFormula::Scalings ScalingsOf(const RecordingHeader& h) {
  plot::ExpressionFormula::Scalings s{};
  for (std::size_t c = 0; c < s.size(); ++c) {
    // Bit c belongs to channel c: a mask of 5 marks channels 0 and 2 as unsigned.
    s[c].isUnsigned = (h.unsignedChannels >> c) & 1u;
    if (h.scales[c].scale != 0) {
      s[c].form = plot::ChannelScaling::Form::kGainOffset;
      s[c].gain = h.scales[c].scale;
      s[c].offset = h.scales[c].offset;
    }
  }
  return s;
}

}  // namespace

std::unique_ptr<plot::TraceFormula> RecordedFormula(const RecordedComputed& c, const RecordingHeader& h) {
  if (c.kind == RecordedComputed::Kind::kExpression)
    return std::make_unique<plot::ExpressionFormula>(c.expression, ScalingsOf(h));
  // The kind is converted by number below, so both enums must keep the same order.
  static_assert(int(RecordedComputed::Kind::kFloat32) == int(symbols::ComposeKind::kFloat32) &&
                int(RecordedComputed::Kind::kBits) == int(symbols::ComposeKind::kBits));
  const symbols::Composition how{symbols::ComposeKind(c.kind), c.isSigned, c.highFirst, c.shift, c.width};
  // The second word comes from the next channel, held at index 3 when the first is already the
  // last.
  const std::size_t first = c.channel, second = std::min<std::size_t>(first + 1, 3);
  return std::make_unique<plot::FrameFormula>([how, first, second](const plot::RawWords& w) {
    return symbols::Compose(how, std::uint16_t(w[first]), std::uint16_t(w[second]));
  });
}
