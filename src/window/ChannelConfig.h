#pragma once
// The four channels' titles, addresses and enable flags, and the sizes the acquisition derives from.
#include "files/ChannelHeader.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

inline constexpr std::uint32_t kDefaultScreenWidth = 50000;
inline constexpr std::uint32_t kRingCapacity = 1500000;

struct ChannelConfigData {
  std::array<ChannelHeader, 4> ch;  // start values "CH1".."CH4", address 0, enabled 1
};

ChannelConfigData DefaultChannelConfig();

// Exactly eight upper-case hex digits.
QString AddressText(std::uint32_t address);
// Only 0-9, A-F; empty gives 0; full unsigned 32-bit.
std::optional<std::uint32_t> ParseAddressText(const QString& text);
// The lead-in for a ScreenWidth: the width itself, or 0 for one that reads as negative (the
// width is typed as a signed number). The store keeps only the newest of its points.
std::uint32_t LeadInLength(std::uint32_t screenWidth);
