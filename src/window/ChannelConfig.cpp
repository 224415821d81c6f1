#include "window/ChannelConfig.h"

#include <algorithm>

ChannelConfigData DefaultChannelConfig() {
  ChannelConfigData c;
  for (int i = 0; i < 4; ++i) {
    SetTitleSlot(c.ch[i].title, QStringLiteral("CH%1").arg(i + 1));
    c.ch[i].address = 0;
    c.ch[i].enabled = 1;
  }
  return c;
}


QString AddressText(std::uint32_t address) {
  return QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<std::uint32_t> ParseAddressText(const QString& text) {
  // The edits hold at most eight digits; more could not be a 32-bit address.
  if (text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    std::uint32_t digit;
    if (u >= u'0' && u <= u'9') {
      digit = u - u'0';
    } else if (u >= u'A' && u <= u'F') {
      digit = u - u'A' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | digit;
  }
  return value;
}

std::uint32_t LeadInLength(std::uint32_t screenWidth) {
  // The width is typed as a signed number; a negative one means no lead-in.
  const auto width = static_cast<std::int32_t>(screenWidth);
  if (width < 0) return 0;
  return static_cast<std::uint32_t>(width);
}
