/*
 * Parses the send text into one send's buffer, as Latin-1 text or as groups of hex digits. Either
 * path sets a failure status and returns before out.buffer is written, so a refused text leaves no
 * partial bytes there.
 */
#include "assistant/SendText.h"

#include <QByteArray>

namespace {

bool IsTrimmed(QChar c) { return c.unicode() <= 32; }

QStringView TrimControls(QStringView s) {
  while (!s.isEmpty() && IsTrimmed(s.front())) s = s.mid(1);
  while (!s.isEmpty() && IsTrimmed(s.back())) s.chop(1);
  return s;
}

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

// The group's value, saturated at 7FFFFFFF as a signed 32-bit conversion would clip it.
std::uint32_t GroupValue(QStringView group) {
  std::uint64_t v = 0;
  for (QChar c : group) {
    // v is at most 7FFFFFFF before each step, so 64 bits can't overflow however long the group is.
    v = v * 16 + std::uint64_t(HexDigit(c));
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return std::uint32_t(v);
}

}  // namespace

ParsedSend ParseSendText(const QString& text, bool hex) {
  ParsedSend out;
  if (!hex) {
    QString s = text;
    // Existing pairs are reduced first; otherwise CR LF would become CR CR LF.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\n'), QStringLiteral("\r\n"));
    if (s.size() > kMaxSendBytes) {
      out.status = ParseStatus::kTooLong;
      return out;
    }
    const QByteArray bytes = s.toLatin1();
    for (qsizetype i = 0; i < bytes.size(); ++i) out.buffer.bytes[size_t(i)] = std::uint8_t(bytes[i]);
    out.buffer.length = std::uint8_t(bytes.size());
    return out;
  }

  QStringView s = TrimControls(text);
  for (QChar c : s) {
    // Refuses inner tabs and line breaks too, and ensures GroupValue meets only hex digits.
    if (c != QChar(' ') && HexDigit(c) < 0) {
      out.status = ParseStatus::kInvalid;
      return out;
    }
  }
  SendBuffer buffer;
  int count = 0;
  while (!s.isEmpty()) {
    QStringView group = s;
    const qsizetype blank = s.indexOf(QChar(' '));
    if (blank >= 0) {
      group = s.left(blank);
      // Trimming the rest skips runs of blanks, so no group is empty.
      s = TrimControls(s.mid(blank + 1));
    } else {
      s = {};
    }
    if (count == kMaxSendBytes) {
      out.status = ParseStatus::kTooLong;
      return out;
    }
    // "123" gives 23; a group above the limit gives FF.
    buffer.bytes[size_t(count++)] = std::uint8_t(GroupValue(group) & 0xFF);
  }
  buffer.length = std::uint8_t(count);
  out.buffer = buffer;
  return out;
}
