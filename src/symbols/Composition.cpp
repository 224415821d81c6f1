/*
 * Works out which one or two 16-bit words a variable needs, gives those words to four channels,
 * and turns received words back into a number. PlaceVariables asks ReadOf about each variable and
 * then assigns channels; the composition stored with a placement is the one Compose needs for its
 * words. No state is kept between calls.
 */
#include "symbols/Composition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace symbols {

double Compose(const Composition& c, std::uint16_t first, std::uint16_t second) {
  // With first 0x1234 and second 0x5678 this is 0x12345678 when highFirst is set, else 0x56781234.
  const std::uint32_t joined = c.highFirst ? (std::uint32_t{first} << 16) | second : (std::uint32_t{second} << 16) | first;
  switch (c.kind) {
    case ComposeKind::kWord: return c.isSigned ? double(std::int16_t(first)) : double(first);
    case ComposeKind::kInt32: return double(std::int32_t(joined));
    case ComposeKind::kUint32: return double(joined);
    case ComposeKind::kFloat32: {
      const float f = std::bit_cast<float>(joined);
      return std::isfinite(f) ? double(f) : std::numeric_limits<double>::quiet_NaN();
    }
    case ComposeKind::kBits: {
      // The clamp keeps both shifts by width in range: a width of 0 is taken as 1.
      const unsigned width = std::clamp<unsigned>(c.width, 1, 16);
      const std::uint32_t mask = (1u << width) - 1;
      const std::uint32_t bits = (std::uint32_t{first} >> c.shift) & mask;
      const bool negative = c.isSigned && (bits >> (width - 1)) != 0;
      // Two's complement by hand: width 3 and bits 101 give 5 - 7 - 1 = -3.
      return negative ? double(std::int32_t(bits) - std::int32_t(mask) - 1) : double(bits);
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::optional<VariableRead> ReadOf(const Variable& v) {
  VariableRead r;
  auto fits = [](std::uint64_t a) { return a <= 0xFFFFFFFFu; };
  if (v.Plottable()) {
    if (!fits(v.address)) return std::nullopt;
    r.how = {ComposeKind::kWord, v.isSigned};
    r.addresses[0] = std::uint32_t(v.address);
    return r;
  }
  // Real halves lie two bytes apart, so equal ones mean that no pair was filled in.
  const bool halves = v.size == 4 && v.lowHalf != v.highHalf;
  if (halves && (v.reason == Reason::kTooLarge || (v.reason == Reason::kFloat && v.isFloat))) {
    // The pair asks for the lower address first: the high half there on a big-endian core.
    const std::uint64_t first = std::min(v.lowHalf, v.highHalf);
    // Checking the second word's address covers the first as well.
    if (!fits(first + 2)) return std::nullopt;
    r.how.kind = v.reason == Reason::kFloat ? ComposeKind::kFloat32 : v.isSigned ? ComposeKind::kInt32 : ComposeKind::kUint32;
    r.how.highFirst = v.highHalf < v.lowHalf;
    r.addresses[0] = std::uint32_t(first);
    r.addresses[1] = std::uint32_t(first + 2);
    return r;
  }
  if ((v.reason == Reason::kByte || v.reason == Reason::kBitField) && v.bitWidth > 0 && fits(v.wordAddress)) {
    r.how = {ComposeKind::kBits, v.isSigned, false, v.bitShift, v.bitWidth};
    r.addresses[0] = std::uint32_t(v.wordAddress);
    return r;
  }
  return std::nullopt;
}

ChannelPlan PlaceVariables(const std::vector<const Variable*>& variables) {
  ChannelPlan plan;
  plan.placed.resize(variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const Variable& v = *variables[i];
    const auto read = ReadOf(v);
    if (!read) {
      const std::string why = ReasonText(v);
      plan.error = "variable '" + v.name + "' cannot be plotted" + (why.empty() ? std::string() : ": " + why);
      return plan;
    }
    // Channel -1 marks a variable not placed yet; the loop below stops searching once it is 0 or
    // more.
    plan.placed[i] = {&v, *read, -1};
  }
  for (const int words : {2, 1}) {
    for (PlacedVariable& p : plan.placed) {
      if (p.read.how.Words() != words) continue;
      for (int ch = 0; ch < 4 && p.channel < 0; ch += words) {
        // Channels fill from the bottom without gaps, so a channel already holding this word is
        // met before a free one.
        const bool sharing = words == 1 && plan.enabled[ch] && plan.addresses[ch] == p.read.addresses[0];
        const bool free = !plan.enabled[ch] && (words == 1 || !plan.enabled[ch + 1]);
        if (!sharing && !free) continue;
        p.channel = ch;
        for (int w = 0; w < words; ++w) {
          plan.enabled[ch + w] = true;
          plan.addresses[ch + w] = p.read.addresses[w];
        }
      }
      if (p.channel < 0) {
        plan.error = "no room for '" + p.variable->name + "': four channels hold four 16-bit words, and a " +
                     "32-bit variable takes channels 1+2 or 3+4";
        return plan;
      }
    }
  }
  return plan;
}

std::string EnumeratorName(const Variable& v, std::int64_t value) {
  if (!v.enumerators) return {};
  // If two enumerators share a value, the first listed wins.
  for (const auto& [n, name] : *v.enumerators)
    if (n == value) return name;
  return {};
}

}  // namespace symbols
