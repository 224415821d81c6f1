// Derived channels in trelvik.ini: kept as typed beside the other settings, fewer replacing more.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "window/DerivedChannels.h"
#include "window/UnitSettings.h"

TEST(DerivedChannelsFile, RoundTripsBesideTheUnitsAndForgetsThoseRemoved) {
  QTemporaryDir dir;
  const QString path = dir.filePath("trelvik.ini");
  EXPECT_TRUE(LoadDerivedChannels(path).empty());

  UnitSettings units;
  units.samplePeriodUs = 12.5;
  ASSERT_TRUE(SaveUnitSettings(path, units));
  const std::vector<DerivedChannel> four = {
      {"ch1*ch2", "W"}, {"atan2(ch2, ch1)", "rad"}, {"bit(ch3,5)", ""}, {"lp(ch1 - , 10)", "V"}};
  ASSERT_TRUE(SaveDerivedChannels(path, four));
  EXPECT_EQ(LoadDerivedChannels(path), four);  // an unfinished one too, as typed
  EXPECT_EQ(LoadUnitSettings(path), units);

  const std::vector<DerivedChannel> one = {{"ch1-ch2", "A"}};
  ASSERT_TRUE(SaveDerivedChannels(path, one));
  EXPECT_EQ(LoadDerivedChannels(path), one);
  EXPECT_EQ(LoadUnitSettings(path), units);
}
