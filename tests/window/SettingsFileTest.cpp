/*
 * Checks the settings file byte by byte and by its effect on loading and saving. FileValues
 * supplies one set of non-default values, which SettingsFileBytes turns into bytes; the tests
 * compare those bytes directly, cut or relabel them before loading, or send them through a save
 * and a load. The loaders fill a config and serial settings that the caller has already
 * initialised, so each expectation is the start values plus whatever the file supplied.
 */
#include "window/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Values that differ from the start values in every field.
void FileValues(ChannelConfigData& config, SerialSettings& serial) {
  // Latin-1 bytes: the third title is three characters, two of them outside ASCII.
  const char* titles[] = {"Speed", "TenCharsXY", "\xE9t\xE9", "Current"};
  for (int i = 0; i < 4; ++i) {
    SetTitleSlot(config.ch[i].title, QString::fromLatin1(titles[i]));
    // Gives 0x20001234, 0x31112345, 0x42223456 and 0x53334567: no two channels share a byte at the
    // same position, so a mixed-up channel shows.
    config.ch[i].address = 0x20001234u + 0x11111111u * i;
    config.ch[i].enabled = i == 1 ? 0 : 1;
  }
  serial = {7, 115200, 7, 2, 2};
}

// Titles are compared as decoded text, not as raw slot bytes.
void ExpectConfig(const ChannelConfigData& a, const ChannelConfigData& b) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TitleFromSlot(a.ch[i].title), TitleFromSlot(b.ch[i].title));
    EXPECT_EQ(a.ch[i].address, b.ch[i].address);
    EXPECT_EQ(a.ch[i].enabled, b.ch[i].enabled);
  }
}

// Overwrites the leading length word, low byte first, without resizing: 100 becomes 64 00 00 00.
// The array is taken by value, so the caller's bytes stay as they were.
QByteArray WithWord(QByteArray b, std::uint32_t word) {
  for (int i = 0; i < 4 && i < b.size(); ++i) b[i] = static_cast<char>(word >> (8 * i));
  return b;
}

TEST(SettingsFile, LayoutOfTheWrittenBytes) {
  ChannelConfigData config = DefaultChannelConfig();
  SerialSettings serial;
  FileValues(config, serial);
  const QByteArray b = SettingsFileBytes(config, serial);
  // 136 = 4 for the length word, 4 x 20 for titles, 4 x 4 for addresses, 4 x 4 for flags and 5 x 4
  // for serial fields.
  ASSERT_EQ(b.size(), 136);
  // The explicit sizes here and below are needed because the literals contain zero bytes, where a
  // plain C string would end.
  EXPECT_EQ(b.left(4), QByteArray("\x88\x00\x00\x00", 4));
  EXPECT_EQ(b.mid(24, 11), QByteArray("TenCharsXY\0", 11));   // title of channel 2
  EXPECT_EQ(b.mid(84, 4), QByteArray("\x34\x12\x00\x20", 4));  // address of channel 1
  EXPECT_EQ(b.mid(104, 4), QByteArray(4, '\0'));               // channel 2 switched off
  EXPECT_EQ(b.mid(116, 4), QByteArray("\x07\x00\x00\x00", 4)); // port
  EXPECT_EQ(b.mid(120, 4), QByteArray("\x00\xC2\x01\x00", 4)); // baud 115200
  EXPECT_EQ(b.mid(132, 4), QByteArray("\x02\x00\x00\x00", 4)); // stop bits
}

TEST(SettingsFile, LoadingRules) {
  ChannelConfigData fileConfig = DefaultChannelConfig();
  SerialSettings fileSerial;
  FileValues(fileConfig, fileSerial);
  const QByteArray full = SettingsFileBytes(fileConfig, fileSerial);

  // A half-filled last field keeps the high byte it had: the read stops where the file does.
  SerialSettings highByteSet;
  highByteSet.stopBits = 0x7F000000;
  SerialSettings partialSerial = fileSerial;
  // The 135-byte file supplies only 02 00 00 of this field, so 7F survives from the start value. A
  // zero high byte could not tell "kept" from "cleared".
  partialSerial.stopBits = 0x7F000002;

  struct Case {
    const char* name;
    QByteArray bytes;
    SettingsLoad result;
    bool titlesAddresses;  // taken from the file
    // Separate from titles and addresses because a 100-byte file ends exactly where the flags
    // begin.
    bool flags;
    SerialSettings before, after;
  };
  const SerialSettings start;
  // A first word equal to the byte count loads whatever fields those bytes cover, even none at 4
  // bytes. With 135 bytes, the word alone decides between kBadLength and kLoaded.
  const Case cases[] = {
      {"136 bytes", full, SettingsLoad::kLoaded, true, true, start, fileSerial},
      {"140 bytes, word 140", WithWord(full + QByteArray(4, '\x55'), 140), SettingsLoad::kLoaded, true, true, start,
       fileSerial},
      {"100 bytes, word 100", WithWord(full.left(100), 100), SettingsLoad::kLoaded, true, false, start, start},
      {"135 bytes, word 136", full.left(135), SettingsLoad::kBadLength, false, false, start, start},
      {"135 bytes, word 135", WithWord(full.left(135), 135), SettingsLoad::kLoaded, true, true, highByteSet,
       partialSerial},
      {"3 bytes", QByteArray("\x03\x00\x00", 3), SettingsLoad::kBadLength, false, false, start, start},
      {"empty", QByteArray(), SettingsLoad::kBadLength, false, false, start, start},
      {"4 bytes, word 4", WithWord(QByteArray(4, '\0'), 4), SettingsLoad::kLoaded, false, false, start, start},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath("config.dat");
    {
      // Every case reuses one path; WriteOnly truncates the previous case's bytes, and the scope
      // closes the file so that they are on disk before the load.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    ChannelConfigData expect = DefaultChannelConfig();
    for (int i = 0; i < 4; ++i) {
      if (c.titlesAddresses) {
        expect.ch[i].title = fileConfig.ch[i].title;
        expect.ch[i].address = fileConfig.ch[i].address;
      }
      if (c.flags) expect.ch[i].enabled = fileConfig.ch[i].enabled;
    }

    ChannelConfigData config = DefaultChannelConfig();
    SerialSettings serial = c.before;
    ASSERT_EQ(LoadSettingsFile(path, config, serial), c.result);
    ExpectConfig(config, expect);
    EXPECT_EQ(serial, c.after);

    // The bytes-only entry follows the same rules.
    ChannelConfigData fromBytes = DefaultChannelConfig();
    SerialSettings serialFromBytes = c.before;
    EXPECT_EQ(LoadSettingsBytes(c.bytes, fromBytes, serialFromBytes), c.result);
    ExpectConfig(fromBytes, expect);
    EXPECT_EQ(serialFromBytes, c.after);
  }
}

TEST(SettingsFile, MissingFileLeavesStartValues) {
  QTemporaryDir dir;
  ChannelConfigData config = DefaultChannelConfig();
  SerialSettings serial;
  // A missing file has its own result, distinct from the kBadLength of an empty one.
  EXPECT_EQ(LoadSettingsFile(dir.filePath("config.dat"), config, serial), SettingsLoad::kMissing);
  ExpectConfig(config, DefaultChannelConfig());
  EXPECT_EQ(serial, SerialSettings{});
}

TEST(SettingsFile, SaveReplacesAndRoundTrips) {
  QTemporaryDir dir;
  const QString path = dir.filePath("sub/folder/config.dat");  // the per-user folder may not exist yet
  ASSERT_TRUE(SaveSettingsFile(path, DefaultChannelConfig(), SerialSettings{}));
  {
    // The scope flushes the tail before the second save; the file is then 140 bytes long.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("tail");  // a longer file from elsewhere is rewritten with 136 bytes
  }
  ChannelConfigData saved = DefaultChannelConfig();
  SerialSettings savedSerial;
  FileValues(saved, savedSerial);
  ASSERT_TRUE(SaveSettingsFile(path, saved, savedSerial));
  // Overwriting in place without truncating would leave 140 here.
  EXPECT_EQ(QFileInfo(path).size(), 136);

  ChannelConfigData loaded = DefaultChannelConfig();
  SerialSettings loadedSerial;
  ASSERT_EQ(LoadSettingsFile(path, loaded, loadedSerial), SettingsLoad::kLoaded);
  ExpectConfig(loaded, saved);
  EXPECT_EQ(loadedSerial, savedSerial);
}

TEST(SettingsFile, SaveFailureReportsFalse) {
  QTemporaryDir dir;
  QFile plain(dir.filePath("plain"));
  // Opening creates a regular file named "plain", so the save below cannot make a folder of that
  // name.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  EXPECT_FALSE(SaveSettingsFile(dir.filePath("plain/config.dat"), DefaultChannelConfig(), SerialSettings{}));
}

}  // namespace
