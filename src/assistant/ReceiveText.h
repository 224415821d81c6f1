#pragma once
// What the assistant shows for received bytes and for generated check bytes.
#include <QString>
#include <cstddef>
#include <cstdint>

// Each byte as two upper-case hex digits and a blank: 01 0A FF gives "01 0A FF ".
QString HexReceiveText(const std::uint8_t* bytes, std::size_t n);

// The bytes up to (not including) the first zero byte, one Latin-1 character per byte.
// CR LF and a lone LF end a line; a lone CR is dropped so that a CR LF split between two
// polls still gives one line break.
QString TextReceiveText(const std::uint8_t* bytes, std::size_t n);

// The check bytes as shown by the CRC tool: low byte first, "8E 36 ".
QString CrcBytesText(std::uint16_t crc);
