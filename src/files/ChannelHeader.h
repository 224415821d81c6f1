#pragma once
// One channel as the run requests it and as config.dat and capture files keep it.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

struct ChannelHeader {
  std::array<char, 20> title{};  // zero-terminated
  std::uint32_t address = 0;
  std::int32_t enabled = 1;
};

// Up to the first zero byte (at most 20 chars), Latin-1.
inline QString TitleFromSlot(const std::array<char, 20>& slot) {
  const auto end = std::find(slot.begin(), slot.end(), '\0');
  return QString::fromLatin1(slot.data(), static_cast<qsizetype>(end - slot.begin()));
}
// Cut to 19 chars, zero byte after, rest zero; Latin-1.
inline void SetTitleSlot(std::array<char, 20>& slot, const QString& title) {
  slot.fill('\0');
  const QByteArray bytes = title.left(19).toLatin1();
  std::memcpy(slot.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
