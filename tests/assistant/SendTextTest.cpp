// The send-text parser and the receive formatting, without widgets.
#include <QByteArray>
#include <QStringList>
#include <gtest/gtest.h>

#include "assistant/ReceiveText.h"
#include "assistant/SendText.h"

namespace {

// The length is passed explicitly because a frame may hold zero bytes, as "01 03 21 00 00 01"
// does, and a conversion up to the first zero would cut it short.
QByteArray Bytes(const SendBuffer& b) { return QByteArray(reinterpret_cast<const char*>(b.bytes.data()), b.length); }

// Builds n blank-separated hex groups without leading zeros, counting up from 0 and wrapping after
// ff, to reach the limit on the number of bytes.
QString Groups(int n) {
  QStringList g;
  for (int i = 0; i < n; ++i) g << QString::number(i % 256, 16);
  return g.join(' ');
}

TEST(ParseSendText, Cases) {
  struct Case {
    const char* name;
    QString text;
    bool hex;
    ParseStatus status;
    // Left empty for refused text, and for the 255-group case, whose length and last byte are
    // checked after the loop.
    QByteArray bytes;
  } cases[] = {
      {"default frame", "01 03 21 00 00 01 8E 36", true, ParseStatus::kOk, QByteArray::fromHex("0103210000018e36")},
      {"runs of blanks, short and long groups", "  1  a5   123 ", true, ParseStatus::kOk, QByteArray::fromHex("01a523")},
      {"trailing line break and tab are trimmed", "\t0A ff\r\n", true, ParseStatus::kOk, QByteArray::fromHex("0aff")},
      {"7FFFFFFF kept, larger saturates to FF", "7FFFFFFF 80000000 FFFFFFFFFFFF 12345678", true, ParseStatus::kOk,
       QByteArray::fromHex("ffffff78")},
      {"empty", "", true, ParseStatus::kOk, {}},
      {"blanks and breaks only", "  \r\n ", true, ParseStatus::kOk, {}},
      {"comma", "01,02", true, ParseStatus::kInvalid, {}},
      {"line break inside", "01\n02", true, ParseStatus::kInvalid, {}},
      {"letter beyond F", "0G", true, ParseStatus::kInvalid, {}},
      {"character above 7F", QStringLiteral("01 \u00e9"), true, ParseStatus::kInvalid, {}},
      {"255 groups fit", Groups(255), true, ParseStatus::kOk, {}},
      {"256 groups refused", Groups(256), true, ParseStatus::kTooLong, {}},
      {"text with line break as CR LF", "AT\nX", false, ParseStatus::kOk, QByteArray::fromHex("41540d0a58")},
      {"text is not trimmed", " a ", false, ParseStatus::kOk, " a "},
      {"Latin-1 text one byte per character", QStringLiteral("\u00b5\u00ff"), false, ParseStatus::kOk,
       QByteArray::fromHex("b5ff")},
      {"255 characters fit", QString(255, 'x'), false, ParseStatus::kOk, QByteArray(255, 'x')},
      {"256 characters refused", QString(256, 'x'), false, ParseStatus::kTooLong, {}},
      {"CR LF counts two towards the limit", QString(127, 'x') + "\n" + QString(127, 'y'), false,
       ParseStatus::kTooLong, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSend p = ParseSendText(c.text, c.hex);
    EXPECT_EQ(p.status, c.status);
    // A refusal must hand back an untouched buffer: even when the bad character follows good
    // groups, as in "01,02", no partly parsed byte may remain.
    if (c.status != ParseStatus::kOk) {
      EXPECT_EQ(p.buffer.length, 0);
      EXPECT_EQ(p.buffer.bytes, SendBuffer{}.bytes);
      continue;
    }
    // An empty expectation is compared only when the text is blank, where it really means no
    // bytes.
    if (!c.bytes.isEmpty() || c.text.trimmed().isEmpty()) {
      EXPECT_EQ(Bytes(p.buffer), c.bytes);
    }
    // Nothing past the data: a text send's terminating zero and the CRC tool rely on it.
    EXPECT_EQ(p.buffer.bytes[p.buffer.length], 0);
  }
  EXPECT_EQ(ParseSendText(Groups(255), true).buffer.length, 255);
  // Groups count from 0, so the last of 255 is 254, written "fe".
  EXPECT_EQ(std::uint8_t(ParseSendText(Groups(255), true).buffer.bytes[254]), 254);
}

TEST(ReceiveText, HexTextAndCheckBytes) {
  const std::uint8_t bytes[] = {0x01, 0x0A, 0xFF};
  EXPECT_EQ(HexReceiveText(bytes, 3), "01 0A FF ");
  EXPECT_EQ(HexReceiveText(bytes, 0), "");

  const std::uint8_t text[] = {'A', 'B', 0x00, 'C'};
  EXPECT_EQ(TextReceiveText(text, 4), "AB");
  // Both carriage returns vanish, the one before the line feed and the lone one at the end, while
  // E9 becomes the Latin-1 character.
  const std::uint8_t lines[] = {'O', 'K', '\r', '\n', 0xE9, '\r'};
  EXPECT_EQ(TextReceiveText(lines, 6), QStringLiteral("OK\n\u00e9"));

  // The low byte comes first: 0x368E gives 8E, then 36, the order that ends the default frame.
  EXPECT_EQ(CrcBytesText(0x368E), "8E 36 ");
}

}  // namespace
