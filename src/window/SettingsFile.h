#pragma once
// config.dat: the channel configuration and the serial settings, 136 bytes, little-endian.
#include "settings/SerialSetup.h"
#include "window/ChannelConfig.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

inline constexpr std::uint32_t kSettingsFileSize = 136;

enum class SettingsLoad { kMissing, kLoaded, kBadLength };  // kBadLength: "File Open Error" (caller shows it)

// The length word must equal bytes.size() (and size >= 4); shorter files fill what they hold,
// longer ones are read up to 136; fields beyond the end keep their value.
SettingsLoad LoadSettingsBytes(const QByteArray& bytes, ChannelConfigData& config, SerialSettings& serial);
SettingsLoad LoadSettingsFile(const QString& path, ChannelConfigData& config, SerialSettings& serial);
// The 136 bytes.
QByteArray SettingsFileBytes(const ChannelConfigData& config, const SerialSettings& serial);
// Temporary file + rename.
bool SaveSettingsFile(const QString& path, const ChannelConfigData& config, const SerialSettings& serial);
// config.dat beside the executable; where that folder cannot be written, the per-user configuration
// folder (QStandardPaths::AppConfigLocation) for reading and writing.
QString SettingsFilePath();
// trelvik.ini beside config.dat (so it falls back to the per-user folder with it): the settings
// newer than config.dat's 136 bytes (symbol choices, units, recording) share it.
QString TrelvikIniPath();
