// Variables read through their words in the channel setup: which channels a pair takes, what
// ends it, and trelvik.ini's keeping of it (a damaged entry is a plain word, never a wrong read).
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "symbols/Composition.h"
#include "window/ChannelSetup.h"
#include "window/SymbolChoices.h"

namespace {

using symbols::ComposeKind;

symbols::VariableRead Pair(std::uint32_t first, ComposeKind kind = ComposeKind::kFloat32) {
  symbols::VariableRead r;
  r.how.kind = kind;
  r.addresses[0] = first;
  r.addresses[1] = first + 2;
  return r;
}

symbols::VariableRead Byte(std::uint32_t word, int shift) {
  symbols::VariableRead r;
  r.how = {ComposeKind::kBits, true, false, std::uint8_t(shift), 8};
  r.addresses[0] = word;
  return r;
}

TEST(ChannelReads, APairTakesTheChannelsThatHoldThePickAndEndsWithEitherHalf) {
  const struct {
    const char* what;
    int picked;
    int first;
  } picks[] = {{"CH1", 0, 0}, {"CH2", 1, 0}, {"CH3", 2, 2}, {"CH4", 3, 2}};
  for (const auto& p : picks) {
    SCOPED_TRACE(p.what);
    ChannelSetup s;
    EXPECT_EQ(s.Choose(p.picked, "volts", Pair(0x20000020)), p.first);
    EXPECT_EQ(s.Address(p.first), 0x20000020u);
    EXPECT_EQ(s.Address(p.first + 1), 0x20000022u);
    EXPECT_EQ(s.Read(p.first)->kind, ComposeKind::kFloat32);
    EXPECT_TRUE(s.SecondOfPair(p.first + 1));
    EXPECT_EQ(s.Choices().names[p.first], QStringLiteral("volts"));
    EXPECT_TRUE(s.Choices().names[p.first + 1].isEmpty());
  }
  // Taken over as they are (a RUN takes every box over): nothing ends.
  ChannelSetup s;
  s.Choose(0, "volts", Pair(0x20000020));
  EXPECT_FALSE(s.SetAddress(0, 0x20000020));
  EXPECT_FALSE(s.SetAddress(1, 0x20000022));
  EXPECT_TRUE(s.Read(0).has_value());
  // Another address typed in the second half's box ends the pair.
  EXPECT_TRUE(s.SetAddress(1, 0x20000000));
  EXPECT_FALSE(s.Read(0).has_value());
  EXPECT_TRUE(s.Choices().names[0].isEmpty());
  // A plain variable chosen on the second half ends it too; a byte sits on its own channel.
  s.Choose(2, "ticks", Pair(0x20000024, ComposeKind::kUint32));
  s.Choose(3, QStringLiteral("sine"), 0x20000000u);
  EXPECT_FALSE(s.Read(2).has_value());
  EXPECT_FALSE(s.SecondOfPair(3));
  EXPECT_EQ(s.Choose(3, "level", Byte(0x20000028, 8)), 3);
  EXPECT_EQ(s.Read(3)->shift, 8);
  // A file with other addresses drops what no longer reads there.
  std::array<ChannelHeader, 4> headers{};
  for (int c = 0; c < 4; ++c) headers[c] = s.Config().ch[c];
  EXPECT_FALSE(s.Take(headers));
  headers[3].address = 0x20000030;
  EXPECT_TRUE(s.Take(headers));
  EXPECT_FALSE(s.Read(3).has_value());
}

TEST(ChannelReads, KeptInTheIniAndDamagedEntriesReadAsPlainWords) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("trelvik.ini"));
  SymbolChoices c;
  c.names = {QStringLiteral("volts"), QString(), QStringLiteral("level"), QStringLiteral("status.gear")};
  c.reads[0] = symbols::Composition{ComposeKind::kFloat32, false, true, 0, 16};
  c.reads[2] = symbols::Composition{ComposeKind::kBits, true, false, 8, 8};
  c.reads[3] = symbols::Composition{ComposeKind::kBits, false, false, 1, 3};
  SaveSymbolChoices(ini, c);
  const SymbolChoices back = LoadSymbolChoices(ini);
  EXPECT_EQ(back.reads, c.reads);
  EXPECT_EQ(back.names, c.names);

  const struct {
    const char* what;
    const char* key;
    QVariant value;
    int channel;
  } damage[] = {
      {"a pair cannot start on CH4", "channel4/read", "uint32", 3},
      {"bits beyond the word", "channel3/shift", 12, 2},
      {"no bits at all", "channel4/width", 0, 3},
      {"an unknown read", "channel1/read", "int64", 0},
  };
  for (const auto& d : damage) {
    SCOPED_TRACE(d.what);
    SaveSymbolChoices(ini, c);
    QSettings(ini, QSettings::IniFormat).setValue(QString::fromLatin1(d.key), d.value);
    EXPECT_FALSE(LoadSymbolChoices(ini).reads[d.channel].has_value());
  }
  // Without a name no read is taken: what a channel shows goes with the variable chosen.
  c.names[0].clear();
  SaveSymbolChoices(ini, c);
  EXPECT_FALSE(LoadSymbolChoices(ini).reads[0].has_value());
}

}  // namespace
