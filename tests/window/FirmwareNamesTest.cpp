// The channels' chosen names looked up again in a rebuilt firmware, without a window: what
// moved, what is gone, and what stays where it was.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "symbols/SymbolIndex.h"
#include "window/ChannelConfig.h"
#include "window/FirmwareNames.h"

namespace {

using Kind = NameChange::Kind;

symbols::Variable Var(const char* name, std::uint64_t address, symbols::Reason reason = symbols::Reason::kPlottable,
                      std::uint64_t size = 2, std::uint64_t lowHalf = 0, std::uint64_t highHalf = 0) {
  symbols::Variable v;
  v.name = name;
  v.address = address;
  v.size = size;
  v.reason = reason;
  v.lowHalf = lowHalf;
  v.highHalf = highHalf;
  return v;
}

TEST(FirmwareNames, ChosenNamesFollowARebuild) {
  symbols::SymbolTable rebuilt;
  rebuilt.variables = {
      Var("motor.speed", 0x20000010),
      Var("uart.c:counter", 0x20000020),
      Var("gain", 0x20000030, symbols::Reason::kFloat, 4),
      // A 32-bit integer in a big-endian image: its low half lies two bytes past its start.
      Var("uptime", 0x20000040, symbols::Reason::kTooLarge, 4, 0x20000042, 0x20000040),
  };
  struct Case {
    const char* what;
    std::array<QString, 4> names;
    std::array<std::uint32_t, 4> addresses;
    std::vector<NameChange> expected;
  };
  const Case cases[] = {
      {"nothing chosen by name", {}, {0x20000010, 0, 0, 0}, {}},
      {"a variable that stayed says nothing", {"motor.speed"}, {0x20000010}, {}},
      {"a variable that moved is followed", {"", "motor.speed"}, {0, 0x20000000},
       {{1, Kind::kMoved, "motor.speed", 0x20000010}}},
      {"a name no longer in the firmware is gone", {"", "", "old.c:counter"}, {0, 0, 0x20000020},
       {{2, Kind::kGone, "old.c:counter", 0}}},
      {"a name that can no longer be plotted is gone", {"gain"}, {0x20000030}, {{0, Kind::kGone, "gain", 0}}},
      // Its pair's first channel asks for the lower address: the high half, in this byte order.
      {"a 32-bit integer is read from its lower address", {"", "", "uptime"}, {0, 0, 0x20000042},
       {{2, Kind::kMoved, "uptime", 0x20000040}}},
      {"a 32-bit integer cannot start a pair on channel 4", {"", "", "", "uptime"}, {0, 0, 0, 0x20000040},
       {{3, Kind::kGone, "uptime", 0}}},
      {"each channel on its own, in channel order",
       {"uart.c:counter", "motor.speed", "missing", "uptime"},
       {0x20000022, 0x20000010, 0x20000050, 0x20000042},
       {{0, Kind::kMoved, "uart.c:counter", 0x20000020}, {2, Kind::kGone, "missing", 0}, {3, Kind::kGone, "uptime", 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveChosenNames(rebuilt, c.names, c.addresses), c.expected) << c.what;
}

TEST(FirmwareNames, ChangesAreToldOneAfterTheOther) {
  const std::vector<NameChange> changes = {{0, Kind::kMoved, "motor.speed", 0x20000010},
                                           {1, Kind::kGone, "uart.c:counter", 0}};
  EXPECT_EQ(NameChangesText(changes), QStringLiteral("CH1: motor.speed moved to ") + AddressText(0x20000010) +
                                          QStringLiteral("; CH2: uart.c:counter is gone from the firmware"));
  EXPECT_EQ(NameChangesText({}), QString());
}

}  // namespace
