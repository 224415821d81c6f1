// trelvik.ini's unit settings: missing, damaged and round-tripped, beside the symbol choices.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "window/SymbolChoices.h"
#include "window/UnitSettings.h"

namespace {

// A failed ASSERT here leaves only this helper, and the calling test runs on. The file closes as f
// goes out of scope, so the bytes are on disk before the caller loads them.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

TEST(UnitSettingsFile, MissingOrDamagedGivesDefaults) {
  QTemporaryDir dir;
  const QString path = dir.filePath("trelvik.ini");
  EXPECT_EQ(LoadUnitSettings(path), UnitSettings{});

  // Three kinds of damage: binary bytes with an unclosed section, well-formed keys with unusable
  // values, and an empty file. The first needs its length given, since it starts with a NUL that
  // would otherwise end it.
  const QByteArray damaged[] = {
      QByteArray("\x00\xff\x13garbage\n[units\nsamplePeriodUs=\x01\x02", 36),
      QByteArray("[units]\nsamplePeriodUs=-5\n[channel1]\nform=q\nfractionBits=99\ngain=0\noffset=nan\n"
                 "[channel2]\ngain=abc\nunsigned=maybe\n"),
      QByteArray(),
  };
  for (const QByteArray& bytes : damaged) {
    WriteBytes(path, bytes);
    const UnitSettings s = LoadUnitSettings(path);
    // An unusable value falls back to its default rather than to the nearest valid one: 99
    // fraction bits load as 0, a gain of 0 as 1.
    EXPECT_EQ(s.samplePeriodUs, 0);
    EXPECT_EQ(s.scaling[0].fractionBits, 0);
    EXPECT_EQ(s.scaling[0].gain, 1);
    EXPECT_EQ(s.scaling[0].offset, 0);
    EXPECT_EQ(s.scaling[1].gain, 1);
    EXPECT_FALSE(s.scaling[1].isUnsigned);
  }
}

TEST(UnitSettingsFile, RoundTripsBesideTheSymbolChoices) {
  QTemporaryDir dir;
  const QString path = dir.filePath("trelvik.ini");
  SymbolChoices choices;
  choices.elfPath = "/tmp/fw.elf";
  choices.names[2] = "motor.current";
  // Saved first, so that SaveUnitSettings meets a file that already holds the choices and has to
  // leave them in place.
  SaveSymbolChoices(path, choices);

  UnitSettings s;
  s.samplePeriodUs = 1000.0 / 3;  // needs every digit to come back equal
  s.timeAxis = true;
  s.statisticsShown = true;
  s.scaling[0].form = plot::ChannelScaling::Form::kFixedPoint;
  s.scaling[0].fractionBits = 15;
  s.scaling[1].isUnsigned = true;
  s.scaling[2].form = plot::ChannelScaling::Form::kGainOffset;
  s.scaling[2].gain = 3.3 / 4096;
  s.scaling[2].offset = -1.65;
  // The literal is split because A is a hex digit and would be read as part of the \xB5 escape.
  s.scaling[2].unit = QString::fromUtf8("\xC2\xB5" "A");
  ASSERT_TRUE(SaveUnitSettings(path, s));
  EXPECT_EQ(LoadUnitSettings(path), s);
  const SymbolChoices back = LoadSymbolChoices(path);
  EXPECT_EQ(back.elfPath, choices.elfPath);
  EXPECT_EQ(back.names[2], choices.names[2]);
  // And the other way round: saving the choices again keeps the units.
  SaveSymbolChoices(path, back);
  EXPECT_EQ(LoadUnitSettings(path), s);
}
