// The assistant's receive formatting on any bytes: the hex text reads back to the same bytes,
// the text display stops at the first zero byte and keeps everything but CR, and the CRC tool's
// text names the two check bytes low byte first.
#include <QString>

#include "FuzzCommon.h"
#include "assistant/ReceiveText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString hex = HexReceiveText(data, size);
  FUZZ_CHECK(std::size_t(hex.size()) == 3 * size);
  for (std::size_t i = 0; i < size; ++i) {
    bool ok = false;
    const uint v = hex.mid(qsizetype(3 * i), 2).toUInt(&ok, 16);
    FUZZ_CHECK(ok && v == data[i]);
    FUZZ_CHECK(hex[qsizetype(3 * i + 2)] == QChar(' '));
    FUZZ_CHECK(hex.mid(qsizetype(3 * i), 2) == hex.mid(qsizetype(3 * i), 2).toUpper());
  }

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
