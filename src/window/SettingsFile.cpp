/*
 * Turns the channel configuration and serial settings into a fixed byte image and back, and picks
 * the folder that image lives in. Saving builds the image and hands it to SaveAtomically; both
 * loaders end in Apply, which checks the length word and overlays the bytes on an image built from
 * the caller's current values. The caller's structs are thus both input and output of a load, and
 * stay untouched unless it returns kLoaded. Writer and reader share the offsets below, so a layout
 * change has to be made in both.
 */
#include "window/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "files/AtomicFile.h"

namespace {

// The fields lie end to end: the length word takes bytes 0 to 3, four titles of 20 bytes reach 84,
// four addresses 100, four enabled words 116, and five serial words end at 136, which is
// kSettingsFileSize.
constexpr int kTitlesAt = 4;
constexpr int kAddressesAt = 84;
constexpr int kEnabledAt = 100;
constexpr int kSerialAt = 116;

void Put(QByteArray& b, int at, std::uint32_t v) { qToLittleEndian<std::uint32_t>(v, b.data() + at); }
std::uint32_t Get(const QByteArray& b, int at) { return qFromLittleEndian<std::uint32_t>(b.constData() + at); }

// A short file fills only what it holds and everything after keeps its value: lay the file's bytes
// over the image of the current values and read the fields back from it.
SettingsLoad Apply(const QByteArray& head, std::uint64_t fileSize, ChannelConfigData& config,
                   SerialSettings& serial) {
  if (fileSize < 4) return SettingsLoad::kBadLength;
  if (head.size() < 4) return SettingsLoad::kMissing;  // unreadable: start values, no message
  // The length compared is the whole file's, not head's: a 200-byte file whose first word is 200
  // passes, though only 136 of its bytes were read.
  if (Get(head, 0) != fileSize) return SettingsLoad::kBadLength;
  QByteArray image = SettingsFileBytes(config, serial);
  const auto held = std::min<qsizetype>(head.size(), kSettingsFileSize);
  // A 40-byte file brings 36 bytes here: all of title 0 and the first 16 bytes of title 1, whose
  // last 4 keep their current value.
  std::memcpy(image.data() + 4, head.constData() + 4, static_cast<std::size_t>(held - 4));

  for (int i = 0; i < 4; ++i) {
    std::memcpy(config.ch[i].title.data(), image.constData() + kTitlesAt + 20 * i, 20);
    config.ch[i].address = Get(image, kAddressesAt + 4 * i);
    config.ch[i].enabled = static_cast<std::int32_t>(Get(image, kEnabledAt + 4 * i));
  }
  std::int32_t* fields[] = {&serial.port, &serial.baud, &serial.dataBits, &serial.parity, &serial.stopBits};
  for (int i = 0; i < 5; ++i) *fields[i] = static_cast<std::int32_t>(Get(image, kSerialAt + 4 * i));
  return SettingsLoad::kLoaded;
}

}  // namespace

QByteArray SettingsFileBytes(const ChannelConfigData& config, const SerialSettings& serial) {
  QByteArray b(kSettingsFileSize, '\0');
  Put(b, 0, kSettingsFileSize);
  for (int i = 0; i < 4; ++i) {
    std::memcpy(b.data() + kTitlesAt + 20 * i, config.ch[i].title.data(), 20);
    Put(b, kAddressesAt + 4 * i, config.ch[i].address);
    Put(b, kEnabledAt + 4 * i, static_cast<std::uint32_t>(config.ch[i].enabled));
  }
  const std::int32_t fields[] = {serial.port, serial.baud, serial.dataBits, serial.parity, serial.stopBits};
  for (int i = 0; i < 5; ++i) Put(b, kSerialAt + 4 * i, static_cast<std::uint32_t>(fields[i]));
  return b;
}

SettingsLoad LoadSettingsBytes(const QByteArray& bytes, ChannelConfigData& config, SerialSettings& serial) {
  return Apply(bytes, static_cast<std::uint64_t>(bytes.size()), config, serial);
}

SettingsLoad LoadSettingsFile(const QString& path, ChannelConfigData& config, SerialSettings& serial) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return SettingsLoad::kMissing;
  const qint64 size = file.size();
  // A read error is swallowed: whatever arrived is applied.
  const QByteArray head = file.read(kSettingsFileSize);
  return Apply(head, static_cast<std::uint64_t>(std::max<qint64>(size, 0)), config, serial);
}

bool SaveSettingsFile(const QString& path, const ChannelConfigData& config, const SerialSettings& serial) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray bytes = SettingsFileBytes(config, serial);
  // The one way every file of the program is saved: a failure keeps the file that was there.
  return SaveAtomically(path, nullptr, [&bytes](PendingFile& file) {
           return file.Write(bytes.constData(), std::size_t(bytes.size()));
         }).ok;
}

QString SettingsFilePath() {
  const QString appDir = QCoreApplication::applicationDirPath();
  // The folder is tested anew on each call, so the answer follows its permissions at that moment.
  if (QFileInfo(appDir).isWritable()) return QDir(appDir).filePath(QStringLiteral("config.dat"));
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
      .filePath(QStringLiteral("config.dat"));
}

QString TrelvikIniPath() { return QFileInfo(SettingsFilePath()).dir().filePath(QStringLiteral("trelvik.ini")); }
