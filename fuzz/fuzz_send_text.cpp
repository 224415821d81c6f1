// The assistant's send-text parser on any text, checked against a plain restatement of the rule:
// trim characters 0-32 at both ends, only hex digits and blanks inside, groups split by blanks,
// each group the low byte of its value clipped at 7FFFFFFF; text mode sends the characters with
// CR LF line ends. At most 255 bytes either way.
#include <QString>
#include <QStringList>

#include "FuzzCommon.h"
#include "assistant/SendText.h"

namespace {

ParsedSend Restated(const QString& text, bool hex) {
  ParsedSend out;
  if (!hex) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\n'), QStringLiteral("\r\n"));
    if (s.size() > kMaxSendBytes) {
      out.status = ParseStatus::kTooLong;
      return out;
    }
    for (qsizetype i = 0; i < s.size(); ++i) {
      const char16_t u = s[i].unicode();
      out.buffer.bytes[std::size_t(i)] = std::uint8_t(u <= 0xFF ? u : '?');
    }
    out.buffer.length = std::uint8_t(s.size());
    return out;
  }
  qsizetype from = 0, to = text.size();
  while (from < to && text[from].unicode() <= 32) ++from;
  while (to > from && text[to - 1].unicode() <= 32) --to;
  const QString s = text.mid(from, to - from);
  for (QChar c : s) {
    const bool ok = c == QChar(' ') || (c >= QChar('0') && c <= QChar('9')) || (c >= QChar('a') && c <= QChar('f')) ||
                    (c >= QChar('A') && c <= QChar('F'));
    if (!ok) {
      out.status = ParseStatus::kInvalid;
      return out;
    }
  }
  // Blanks split groups; blanks and the other trimmed characters cannot occur inside s, so
  // empty pieces are only runs of blanks.
  const QStringList groups = s.split(QChar(' '), Qt::SkipEmptyParts);
  if (groups.size() > kMaxSendBytes) {
    out.status = ParseStatus::kTooLong;
    return out;
  }
  for (qsizetype i = 0; i < groups.size(); ++i) {
    std::uint64_t v = 0;
    for (QChar c : groups[i]) {
      v = v * 16 + std::uint64_t(QString(c).toUInt(nullptr, 16));
      if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    }
    out.buffer.bytes[std::size_t(i)] = std::uint8_t(v & 0xFF);
  }
  out.buffer.length = std::uint8_t(groups.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool hex = data[0] & 1;
  // Bit 1 picks UTF-16 text (any code unit, lone surrogates too) over Latin-1 bytes.
  QString text;
  if (data[0] & 2)
    text = QString(reinterpret_cast<const QChar*>(data + 1), qsizetype((size - 1) / 2));
  else
    text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  const ParsedSend got = ParseSendText(text, hex);
  const ParsedSend want = Restated(text, hex);
  FUZZ_CHECK(got.status == want.status);
  FUZZ_CHECK(got.buffer.length == want.buffer.length);
  FUZZ_CHECK(got.buffer.bytes == want.buffer.bytes);
  if (got.status != ParseStatus::kOk) {
    for (std::uint8_t b : got.buffer.bytes) FUZZ_CHECK(b == 0);
  } else {
    // The byte after the data is zero: the CRC tool and the text terminator rely on it.
    FUZZ_CHECK(got.buffer.bytes[got.buffer.length] == 0);
  }
  return 0;
}
