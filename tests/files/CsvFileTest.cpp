// CSV text: the time column, and a cancelled export that leaves nothing behind.
#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QTemporaryDir>

#include "files/CsvFile.h"

namespace {

QByteArray Contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(CsvFile, TimeColumnFromThePeriodAndOnlyTheChosenChannels) {
  QTemporaryDir dir;
  std::array<std::vector<std::int16_t>, 4> s = {{{1, 2, 3}, {-32768, 0, 32767}, {9, 9, 9}, {4, 5, 6}}};
  CsvOptions o;
  SetTitleSlot(o.headers[1].title, QStringLiteral("I \"motor\""));
  o.headers[1].address = 0x2000012C;
  o.columns = {false, true, false, false};
  o.firstIndex = 50000;
  o.periodSeconds = 0.02;
  ASSERT_TRUE(WriteCsvFile(dir.filePath("t.csv"), s, 1, 3, o).ok);
  EXPECT_EQ(Contents(dir.filePath("t.csv")).toStdString(),
            "index,time_s,\"I \"\"motor\"\" (0x2000012C)\"\n"
            "50000,1000,0\n"
            "50001,1000.02,32767\n");
}

// Rows after a gap run on from their own index, and times carry the period's digits alone
// (52230 × 0.001 is 52.230000000000004 as a double).
TEST(CsvFile, RunsOfIndicesAndTimesInThePeriodsDigits) {
  QTemporaryDir dir;
  std::array<std::vector<std::int16_t>, 4> s = {{{1, 2, 3, 4, 5}, {}, {}, {}}};
  CsvOptions o;
  o.columns = {true, false, false, false};
  SetTitleSlot(o.headers[0].title, QStringLiteral("CH1"));
  o.firstIndex = 52229;
  o.runs = {{2, 61271}, {4, 70000}};
  o.periodSeconds = 0.001;
  ASSERT_TRUE(WriteCsvFile(dir.filePath("t.csv"), s, 0, 5, o).ok);
  EXPECT_EQ(Contents(dir.filePath("t.csv")).toStdString(),
            "index,time_s,CH1 (0x00000000)\n"
            "52229,52.229,1\n"
            "52230,52.23,2\n"
            "61271,61.271,3\n"
            "61272,61.272,4\n"
            "70000,70,5\n");
}

// Scaled channels in their units: unsigned words, fixed decimals, and a gain so large that fixed
// notation would overrun the row (the shortest form instead).
TEST(CsvFile, ScaledColumnsInTheirUnits) {
  QTemporaryDir dir;
  std::array<std::vector<std::int16_t>, 4> s = {{{-1, 32767}, {-32768, 100}, {0, 0}, {0, 0}}};
  CsvOptions o;
  o.columns = {true, true, true, false};
  for (int c = 0; c < 3; ++c) SetTitleSlot(o.headers[c].title, QStringLiteral("CH%1").arg(c + 1));
  o.scale[0] = {true, true, 0.5, -1, 1, QStringLiteral("mA")};
  o.scale[1] = {true, false, 1e300, 0, 9, {}};
  o.scale[2] = {true, false, 1, 1e20, 9, QStringLiteral("V")};
  ASSERT_TRUE(WriteCsvFile(dir.filePath("t.csv"), s, 0, 2, o).ok);
  EXPECT_EQ(Contents(dir.filePath("t.csv")).toStdString(),
            "index,CH1 (0x00000000) [mA],CH2 (0x00000000),CH3 (0x00000000) [V]\n"
            "0,32766.5,-3.2768e+304,1e+20\n"
            "1,16382.5,1e+302,1e+20\n");
}

TEST(CsvFile, CancelledExportLeavesTheOldFileAsItWas) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.csv");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  std::array<std::vector<std::int16_t>, 4> s;
  for (auto& c : s) c.assign(1500000, -12345);
  CsvOptions o;
  int calls = 0;
  o.progress = [&calls](double share) {
    ++calls;
    return share < 0.3;  // the user cancels a third of the way
  };
  const FileWriteResult r = WriteCsvFile(path, s, 0, s[0].size(), o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, kCsvCancelled);
  EXPECT_GT(calls, 1);
  EXPECT_EQ(Contents(path), "old");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary file left
}

}  // namespace
