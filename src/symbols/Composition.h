#pragma once
// How one plotted value is made from the 16-bit words that the wire brings for one frame. The
// wire reads only aligned 16-bit words, so a variable of another shape is read through them:
//  - a 32-bit integer or a float: its two halves on two channels of the same frame, joined in
//    the firmware's byte order (the same sampling instant, so no tearing between frames);
//  - an 8-bit variable: the aligned word that holds it, and its byte taken out (a 16-bit read at
//    an odd address faults some cores);
//  - a bit-field: the word that holds it, masked and shifted.
// Pure functions of plain values: no ELF library, no Qt. The symbol index says which shape a
// variable has (ReadOf); the chart and the recorder compute the values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "symbols/SymbolIndex.h"

namespace symbols {

enum class ComposeKind : std::uint8_t {
  kWord,     // the word as it is (signed or not)
  kInt32,    // two words
  kUint32,   // two words
  kFloat32,  // two words, IEEE 754 single
  kBits,     // `width` bits from bit `shift` of one word (a byte is 8 of them)
};

struct Composition {
  ComposeKind kind = ComposeKind::kWord;
  bool isSigned = false;   // kWord and kBits: sign-extended from the top bit taken
  bool highFirst = false;  // two words: the first channel of the pair carries the high half
  std::uint8_t shift = 0;  // kBits: the lowest bit taken, 0 = the word's least significant
  std::uint8_t width = 16; // kBits: how many bits, 1..16

  int Words() const { return kind == ComposeKind::kInt32 || kind == ComposeKind::kUint32 || kind == ComposeKind::kFloat32 ? 2 : 1; }
  friend bool operator==(const Composition&, const Composition&) = default;
};

// The value of one frame: `first` from the first channel of the pair (or the only one), `second`
// from the next (unused for one word). A float that is NaN or infinite has no value: NaN, which
// the chart draws as a gap and the statistics leave out.
double Compose(const Composition& c, std::uint16_t first, std::uint16_t second = 0);

// How a variable is read: its composition and the addresses its channels ask for, in channel
// order (a pair's first address on channel 1 or 3). Nothing for what cannot be read this way
// (64-bit, double, a struct as a whole, a bit-field across two words, out of the wire's reach).
struct VariableRead {
  Composition how;
  std::uint32_t addresses[2] = {0, 0};
};
std::optional<VariableRead> ReadOf(const Variable& v);

// Variables given to the four channels as the window gives them: a pair on channels 1+2 or 3+4
// (placed first, so that one-word variables fill what is left), a one-word variable on the
// lowest free channel, or on the channel that already asks for its word (a byte beside another).
struct PlacedVariable {
  const Variable* variable = nullptr;
  VariableRead read;
  int channel = 0;  // the first of its channels
};
struct ChannelPlan {
  std::array<std::uint32_t, 4> addresses{};
  std::array<bool, 4> enabled{};
  std::vector<PlacedVariable> placed;  // in the order given
  std::string error;                   // one line when they do not fit or one cannot be read
  bool ok() const { return error.empty(); }
};
ChannelPlan PlaceVariables(const std::vector<const Variable*>& variables);

// An enum variable's value by the name of its enumerator; empty for a value without one (or a
// variable of another type).
std::string EnumeratorName(const Variable& v, std::int64_t value);

}  // namespace symbols
