// The config.dat reader on any bytes: the length word decides, a short file fills only what it
// holds, a long one is read up to 136 bytes, and nothing is read beyond the data.
#include <QByteArray>
#include <QtEndian>
#include <cstring>

#include "FuzzCommon.h"
#include "window/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past the end is caught.
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const ChannelConfigData startConfig = DefaultChannelConfig();
  const SerialSettings startSerial;
  ChannelConfigData config = startConfig;
  SerialSettings serial = startSerial;
  const SettingsLoad r = LoadSettingsBytes(bytes, config, serial);

  const bool lengthOk = size >= 4 && qFromLittleEndian<std::uint32_t>(data) == size;
  if (!lengthOk) {
    FUZZ_CHECK(r == SettingsLoad::kBadLength);
    FUZZ_CHECK(SettingsFileBytes(config, serial) == SettingsFileBytes(startConfig, startSerial));
    return 0;
  }
  FUZZ_CHECK(r == SettingsLoad::kLoaded);
  // Written back, the image is the start values overlaid with what the file held.
  QByteArray expected = SettingsFileBytes(startConfig, startSerial);
  const std::size_t held = size < kSettingsFileSize ? size : kSettingsFileSize;
  std::memcpy(expected.data() + 4, data + 4, held - 4);
  FUZZ_CHECK(SettingsFileBytes(config, serial) == expected);
  for (const ChannelHeader& h : config.ch) (void)TitleFromSlot(h.title);
  return 0;
}
