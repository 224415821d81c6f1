/*
 * Checks the pure helpers behind the channel settings: the defaults of the four channels, hex
 * address text parsed and formatted, and the lead-in length worked out from a screen width.
 */
#include "window/ChannelConfig.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelConfig, StartValues) {
  const ChannelConfigData c = DefaultChannelConfig();
  for (int i = 0; i < 4; ++i) {
    // Titles count from 1 and the array from 0, so ch[0] is titled CH1.
    EXPECT_EQ(TitleFromSlot(c.ch[i].title), QString("CH%1").arg(i + 1));
    EXPECT_EQ(c.ch[i].address, 0u);
    EXPECT_EQ(c.ch[i].enabled, 1);
  }
}

TEST(ChannelConfig, ParseAddressText) {
  struct Case {
    const char* text;
    // nullopt means the text is refused, which differs from 0, the valid address that empty text
    // gives.
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"1A2B", 0x1A2Bu},
      {"00001A2B", 0x1A2Bu},
      {"", 0u},
      {"FFFFFFFF", 0xFFFFFFFFu},
      {"80000000", 0x80000000u},
      {"20001234", 0x20001234u},
      {"12G4", std::nullopt},
      {"1a2b", std::nullopt},  // the edits force upper case; anything else is not a digit here
      {" 12", std::nullopt},
      {"-1", std::nullopt},
      {"0x12", std::nullopt},
      {"123456789", std::nullopt},  // more than 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAddressText(QString::fromLatin1(c.text)), c.value);
  }
}

TEST(ChannelConfig, AddressTextIsEightUpperCaseDigits) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0u, "00000000"}, {0x1A2Bu, "00001A2B"}, {0x20001234u, "20001234"}, {0xFFFFFFFFu, "FFFFFFFF"}};
  for (const auto& [address, text] : cases) {
    EXPECT_EQ(AddressText(address), text);
    // Padding must not change the address: 0x1A2B is written as 00001A2B and parses back to
    // 0x1A2B.
    EXPECT_EQ(ParseAddressText(AddressText(address)), address);
  }
}

TEST(ChannelConfig, LeadInLengthIsTheWidthTypedAsASignedNumber) {
  // Width, then expected length: 0x7FFFFFFF is the largest width passed through, and one more sets
  // the sign bit and gives 0.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0u, 0u},
      {1000u, 1000u},
      {kDefaultScreenWidth, kDefaultScreenWidth},
      {kRingCapacity + 1, kRingCapacity + 1},  // the store keeps the newest of them
      {0x7FFFFFFFu, 0x7FFFFFFFu},
      {0x80000000u, 0u},  // typed as a negative number
      {0xFFFFFFFFu, 0u},  // -1
  };
  for (const auto& [width, length] : cases) {
    SCOPED_TRACE(width);
    EXPECT_EQ(LeadInLength(width), length);
  }
}

}  // namespace
