// The assistant's receive formatting on any bytes: two upper-case hex digits and a blank per byte,
// the text display stops at the first zero byte and keeps everything but CR, and the CRC tool's
// text names the two check bytes low byte first.
#include <QString>

#include "FuzzCommon.h"
#include "assistant/ReceiveText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString hex = HexReceiveText(data, size);
  static const char kDigits[] = "0123456789ABCDEF";
  QString expected;
  expected.reserve(qsizetype(3 * size));
  for (std::size_t i = 0; i < size; ++i) {
    expected += QLatin1Char(kDigits[data[i] >> 4]);
    expected += QLatin1Char(kDigits[data[i] & 15]);
    expected += QLatin1Char(' ');
  }
  FUZZ_CHECK(hex == expected);

  const QString text = TextReceiveText(data, size);
  qsizetype k = 0;
  for (std::size_t i = 0; i < size && data[i] != 0; ++i) {
    if (data[i] == '\r') continue;
    FUZZ_CHECK(k < text.size() && text[k].unicode() == data[i]);
    ++k;
  }
  FUZZ_CHECK(k == text.size());

  if (size >= 2) {
    const std::uint16_t crc = std::uint16_t(data[0] | (data[1] << 8));
    FUZZ_CHECK(CrcBytesText(crc) == HexReceiveText(data, 2));
  }
  return 0;
}
