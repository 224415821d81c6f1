// Values made from the words of one frame: the table of compositions, and the way each kind of
// variable of the fixture firmware is read, for each compiler and byte order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "symbols/Composition.h"

using symbols::ComposeKind;
using symbols::Composition;

namespace {

// Stands in the table for "no value". NaN equals nothing, itself included, so the loop below tests
// for it with isnan before it compares.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row gives two 16-bit words and the double expected of them. Two-word kinds join them into a
// 32-bit pattern: 0x0001 then 0x0002 is 0x00020001 with the low half first and 0x00010002 with the
// high half first. One-word kinds get 0 as the second word.
TEST(Composition, ValuesFromTheWordsOfOneFrame) {
  const Composition i32{ComposeKind::kInt32}, u32{ComposeKind::kUint32}, f32{ComposeKind::kFloat32};
  Composition i32hi = i32, u32hi = u32, f32hi = f32;
  i32hi.highFirst = u32hi.highFirst = f32hi.highFirst = true;
  // A field is width bits starting shift bits above the bottom of the first word. Three signed
  // bits at shift 13 of 0x8000 are binary 100, which is -4 in two's complement.
  auto bits = [](bool isSigned, int shift, int width) {
    return Composition{ComposeKind::kBits, isSigned, false, std::uint8_t(shift), std::uint8_t(width)};
  };
  // The step between neighbouring denormals, bit pattern 0x00000001. The smallest normal float
  // less this step is the largest denormal, pattern 0x007FFFFF, so the subtraction in the table is
  // exact.
  const float denormMin = std::numeric_limits<float>::denorm_min();
  const struct Case {
    const char* name;
    Composition how;
    std::uint16_t first, second;
    double expected;  // NaN: no value
  } cases[] = {
      {"word signed", {ComposeKind::kWord, true}, 0x8000, 0, -32768},
      {"word unsigned", {ComposeKind::kWord, false}, 0x8000, 0, 32768},
      {"int32 -1", i32, 0xFFFF, 0xFFFF, -1},
      {"int32 low half first", i32, 0x0001, 0x0002, 0x00020001},
      {"int32 high half first", i32hi, 0x0001, 0x0002, 0x00010002},
      {"int32 most negative", i32, 0x0000, 0x8000, -2147483648.0},
      {"uint32 past 16 bits", u32, 0x0000, 0x0001, 65536},
      {"uint32 all ones", u32hi, 0xFFFF, 0xFFFF, 4294967295.0},
      {"uint32 high half first", u32hi, 0x8000, 0x0000, 2147483648.0},
      {"float 1.0 low half first", f32, 0x0000, 0x3F80, 1.0},
      {"float 1.0 high half first", f32hi, 0x3F80, 0x0000, 1.0},
      {"float -2.5", f32, 0x0000, 0xC020, -2.5},
      {"float +0", f32, 0x0000, 0x0000, 0.0},
      {"float -0", f32, 0x0000, 0x8000, -0.0},
      {"float smallest denormal", f32, 0x0001, 0x0000, double(denormMin)},
      {"float largest denormal", f32hi, 0x007F, 0xFFFF, double(std::numeric_limits<float>::min() - denormMin)},
      {"float quiet NaN", f32, 0x0000, 0x7FC0, kNaN},
      {"float signalling NaN", f32hi, 0x7F80, 0x0001, kNaN},
      {"float +inf", f32, 0x0000, 0x7F80, kNaN},
      {"float -inf", f32hi, 0xFF80, 0x0000, kNaN},
      {"byte low, unsigned", bits(false, 0, 8), 0x80FF, 0, 255},
      {"byte low, signed", bits(true, 0, 8), 0x80FF, 0, -1},
      {"byte high, signed", bits(true, 8, 8), 0x80FF, 0, -128},
      {"byte high, unsigned", bits(false, 8, 8), 0x80FF, 0, 128},
      {"bit 0", bits(false, 0, 1), 0xFFFE, 0, 0},
      {"bit 15", bits(false, 15, 1), 0x8000, 0, 1},
      {"signed 1-bit field at the top", bits(true, 15, 1), 0x8000, 0, -1},
      {"3 bits at the top, signed", bits(true, 13, 3), 0x8000, 0, -4},
      {"14 bits in the middle", bits(false, 1, 14), 0x7FFE, 0, 0x3FFF},
      {"the whole word as a field, signed", bits(true, 0, 16), 0xFFFF, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double v = symbols::Compose(c.how, c.first, c.second);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << v;
    } else {
      // Exact comparison is right here: a double holds any 32-bit integer and any finite float
      // without rounding.
      EXPECT_EQ(v, c.expected);
      EXPECT_EQ(std::signbit(v), std::signbit(c.expected));  // -0 stays -0
    }
  }
}

// Sets only what the cases share; the other fields keep their defaults, and each test fills in
// those its case depends on.
symbols::Variable Var(symbols::Reason reason, std::uint64_t size, std::uint64_t address) {
  symbols::Variable v;
  v.reason = reason;
  v.size = size;
  v.address = address;
  return v;
}

// Which words a variable is read through, and what cannot be read: from the index's fields alone.
TEST(Composition, HowEachKindOfVariableIsRead) {
  using symbols::Reason;
  symbols::Variable word = Var(Reason::kPlottable, 2, 0x20000004);
  word.isSigned = true;
  // Big-endian: the high half lies at the lower address, so the word read first is the high one.
  symbols::Variable beFloat = Var(Reason::kFloat, 4, 0x20000020);
  beFloat.isFloat = true;
  beFloat.lowHalf = 0x20000022;
  beFloat.highHalf = 0x20000020;
  symbols::Variable leInt = Var(Reason::kTooLarge, 4, 0x20000024);
  leInt.isSigned = true;
  leInt.lowHalf = 0x20000024;
  leInt.highHalf = 0x20000026;
  // The byte at 0x20000029 is the upper half of the little-endian word at 0x20000028, hence the
  // shift of 8.
  symbols::Variable oddByte = Var(Reason::kByte, 1, 0x20000029);
  oddByte.wordAddress = 0x20000028;
  oddByte.bitShift = 8;
  oddByte.bitWidth = 8;
  symbols::Variable straddling = Var(Reason::kBitField, 4, 0x20000030);  // no one word holds it
  symbols::Variable dbl = Var(Reason::kFloat, 8, 0x20000040);
  dbl.isFloat = true;
  symbols::Variable wide = Var(Reason::kTooLarge, 8, 0x20000048);
  // The first address that does not fit in 32 bits. Its halves are filled in, so the address alone
  // is the cause of the refusal.
  symbols::Variable beyond = Var(Reason::kTooLarge, 4, 0x100000000ull);
  beyond.lowHalf = beyond.address;
  beyond.highHalf = beyond.address + 2;

  // The result may be empty, so each one is asserted before it is looked into.
  auto r = symbols::ReadOf(word);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->how, (Composition{ComposeKind::kWord, true}));
  EXPECT_EQ(r->addresses[0], 0x20000004u);
  r = symbols::ReadOf(beFloat);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->how.kind, ComposeKind::kFloat32);
  EXPECT_TRUE(r->how.highFirst);
  EXPECT_EQ(r->addresses[0], 0x20000020u);
  EXPECT_EQ(r->addresses[1], 0x20000022u);
  r = symbols::ReadOf(leInt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->how.kind, ComposeKind::kInt32);
  EXPECT_FALSE(r->how.highFirst);
  EXPECT_EQ(r->addresses[0], 0x20000024u);
  r = symbols::ReadOf(oddByte);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->how, (Composition{ComposeKind::kBits, false, false, 8, 8}));
  EXPECT_EQ(r->addresses[0], 0x20000028u);  // the aligned word, never the odd address
  for (const symbols::Variable* no : {&straddling, &dbl, &wide, &beyond}) EXPECT_FALSE(symbols::ReadOf(*no));
}

// Pairs go on 1+2 or 3+4 whatever the order given; one-word variables fill the rest, two bytes
// of one word share its channel; what does not fit or cannot be read is refused by name.
TEST(Composition, VariablesPlacedOnChannels) {
  using symbols::Reason;
  symbols::Variable pairA = Var(Reason::kTooLarge, 4, 0x20000024);
  pairA.lowHalf = 0x20000024;
  pairA.highHalf = 0x20000026;
  pairA.name = "ticks";
  symbols::Variable pairB = pairA;
  pairB.address = pairB.lowHalf = 0x20000030;
  pairB.highHalf = 0x20000032;
  symbols::Variable w1 = Var(Reason::kPlottable, 2, 0x20000000), w2 = Var(Reason::kPlottable, 2, 0x20000004),
                    w3 = Var(Reason::kPlottable, 2, 0x20000008);
  w3.name = "third";
  // Same word address, different shift: that lets one channel serve both.
  symbols::Variable lowByte = Var(Reason::kByte, 1, 0x20000028), highByte = Var(Reason::kByte, 1, 0x20000029);
  lowByte.wordAddress = highByte.wordAddress = 0x20000028;
  lowByte.bitWidth = highByte.bitWidth = 8;
  highByte.bitShift = 8;
  symbols::Variable dbl = Var(Reason::kFloat, 8, 0x20000040);
  dbl.name = "ratio";

  // Channels count from 0 here, so a pair takes 0 and 1 or 2 and 3. With w1 given before pairA the
  // pair still gets 0 and 1, and w1 goes to 2. In the row of five words pairA takes two channels
  // and w1 and w2 the others, so w3 is left over and the refusal must quote 'third'.
  const struct Case {
    const char* name;
    std::vector<const symbols::Variable*> given;
    std::vector<int> channels;  // of each, in the order given; empty: refused
    std::array<std::uint32_t, 4> addresses;
    const char* refused = "";   // the name the refusal gives
  } cases[] = {
      {"a pair first", {&pairA, &w1, &w2}, {0, 2, 3}, {0x20000024, 0x20000026, 0x20000000, 0x20000004}},
      {"a pair after a word", {&w1, &pairA}, {2, 0}, {0x20000024, 0x20000026, 0x20000000, 0}},
      {"two pairs", {&pairA, &pairB}, {0, 2}, {0x20000024, 0x20000026, 0x20000030, 0x20000032}},
      {"two bytes of one word", {&lowByte, &highByte, &w1}, {0, 0, 1}, {0x20000028, 0x20000000, 0, 0}},
      {"five words", {&w1, &w2, &w3, &pairA}, {}, {}, "'third'"},
      {"a double", {&w1, &dbl}, {}, {}, "'ratio' cannot be plotted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const symbols::ChannelPlan plan = symbols::PlaceVariables(c.given);
    // A refused plan is checked by its error text alone; nothing is asked of its placements.
    if (c.channels.empty()) {
      EXPECT_FALSE(plan.ok());
      EXPECT_NE(plan.error.find(c.refused), std::string::npos) << plan.error;
      continue;
    }
    // Fatal on failure, because the loop below indexes placed by the position in the given list.
    ASSERT_TRUE(plan.ok()) << plan.error;
    for (std::size_t i = 0; i < c.channels.size(); ++i) EXPECT_EQ(plan.placed[i].channel, c.channels[i]) << i;
    // Address 0 marks a channel the case leaves unused, and such a channel must be off too.
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(plan.addresses[ch], c.addresses[ch]) << ch;
      EXPECT_EQ(plan.enabled[ch], c.addresses[ch] != 0) << ch;
    }
  }
}

}  // namespace
