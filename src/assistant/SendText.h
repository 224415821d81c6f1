#pragma once
// Turning the assistant's send text into the bytes one send writes.
#include <QString>
#include <array>
#include <cstdint>

// The send buffer is 256 bytes with an 8-bit length, so a send carries at most 255 bytes;
// the CRC tool needs two bytes of room after the data.
inline constexpr int kSendBufferSize = 256;
inline constexpr int kMaxSendBytes = 255;
inline constexpr int kMaxCrcDataBytes = kMaxSendBytes - 2;

struct SendBuffer {
  std::array<std::uint8_t, kSendBufferSize> bytes{};
  std::uint8_t length = 0;
};

enum class ParseStatus {
  kOk,
  kInvalid,  // a character that is not a hex digit or blank: "invalid data!"
  kTooLong,  // more bytes than one send can carry
};

struct ParsedSend {
  ParseStatus status = ParseStatus::kOk;
  SendBuffer buffer;  // all zero unless status is kOk
};

inline const QString kInvalidSendText = QStringLiteral("invalid data!");
inline const QString kTooMuchSendText = QStringLiteral("Too much data: at most 255 bytes per send");
inline const QString kTooMuchCrcText =
    QStringLiteral("Too much data: at most 253 bytes before the check bytes");

// hex: groups of hex digits separated by blanks, each giving the low byte of its value
// (values above 7FFFFFFF count as 7FFFFFFF). Text: the characters as typed, line breaks as
// CR LF, one Latin-1 byte per character, followed in the buffer by a zero byte that is not
// counted.
ParsedSend ParseSendText(const QString& text, bool hex);
