/*
 * Formats received bytes for display, as hex or as text; check bytes go through the same hex
 * formatter.
 */
#include "assistant/ReceiveText.h"

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

QString HexReceiveText(const std::uint8_t* bytes, std::size_t n) {
  // The loop writes all three characters of each byte, so the string needs no initial fill.
  QString out(qsizetype(n * 3), Qt::Uninitialized);
  QChar* p = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    *p++ = QLatin1Char(kHexDigits[bytes[i] >> 4]);
    *p++ = QLatin1Char(kHexDigits[bytes[i] & 0x0F]);
    *p++ = QLatin1Char(' ');
  }
  return out;
}

QString TextReceiveText(const std::uint8_t* bytes, std::size_t n) {
  QString out;
  out.reserve(qsizetype(n));
  for (std::size_t i = 0; i < n && bytes[i] != 0; ++i) {
    if (bytes[i] == '\r') continue;
    out += QChar(char16_t(bytes[i]));
  }
  return out;
}

QString CrcBytesText(std::uint16_t crc) {
  // 0x368E is split into 8E, then 36.
  const std::uint8_t b[2] = {std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)};
  return HexReceiveText(b, 2);
}
