#include "platform/Log.h"

#include <QDebug>
#include <gtest/gtest.h>

namespace {

// Counts the times it is formatted: a message whose category is off must never be.
struct Formatted {
  int* count;
};
QDebug operator<<(QDebug d, const Formatted& f) {
  ++*f.count;
  return d << "formatted";
}

}  // namespace

// Info lines of every category are kept, debug lines only once switched on by a rule (no
// rebuild), and the kept lines stop at their bound, the newest kept.
TEST(Log, CategoriesAreKeptAsSwitchedAndBounded) {
  // Kept, and passed on to a handler that says nothing: thousands of lines follow.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  KeepLogLines();
  KeepLogLines();  // a second call changes nothing
  int formats = 0;
  qCInfo(lcFiles) << "opened" << Formatted{&formats};
  EXPECT_EQ(formats, 1);
  ASSERT_FALSE(LogLines().isEmpty());
  EXPECT_TRUE(LogLines().back().endsWith("trelvik.files info: opened formatted")) << LogLines().back().toStdString();

  qCDebug(lcSerial) << Formatted{&formats};
  EXPECT_EQ(formats, 1);  // off: not even formatted
  QLoggingCategory::setFilterRules(QStringLiteral("trelvik.serial.debug=true"));
  qCDebug(lcSerial) << "bytes" << Formatted{&formats};
  EXPECT_EQ(formats, 2);
  EXPECT_TRUE(LogLines().back().endsWith("trelvik.serial debug: bytes formatted"));
  QLoggingCategory::setFilterRules(QString());

  for (int i = 0; i < kLogLines + 10; ++i) qCInfo(lcAcquisition) << "line" << i;
  const QStringList lines = LogLines();
  EXPECT_EQ(lines.size(), kLogLines);
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral("line %1").arg(kLogLines + 9)));
  EXPECT_TRUE(lines.front().endsWith(QStringLiteral("line 10")));
}
