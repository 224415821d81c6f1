/*
 * Runs RunDesktopTool against a PATH that holds only a temporary folder, so the outcome depends on
 * what a test puts there and not on the machine's own tools. The cases are no tool at all, a tool
 * that runs and ends, and one that is found but fails to start. A MessageRecorder collects the
 * messages for the tests to compare.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/MessageRecorder.h"
#include "app/ExternalTools.h"

namespace {

// Puts PATH on one folder of our own for the test's lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const QString& dir) : old_(qgetenv("PATH")) { qputenv("PATH", dir.toLocal8Bit()); }
  ~ScopedPath() { qputenv("PATH", old_); }

 private:
  QByteArray old_;
};

void WriteScript(const QString& path, const QByteArray& body) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(body);
  // Closed before it is run: Linux refuses to execute a file still open for writing.
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

TEST(ExternalTools, NothingInstalledTellsTheUserAndReturns) {
  QTemporaryDir empty;
  // Declared after the folder, so PATH is restored before the folder is deleted.
  ScopedPath path(empty.path());
  struct Case {
    DesktopTool tool;
    const char* text;
  } cases[] = {
      {DesktopTool::kCalculator,
       "No calculator found. Install one of: gnome-calculator, kcalc, galculator, qalculate-gtk, mate-calc, xcalc"},
      {DesktopTool::kTextEditor,
       "No text editor found. Install one of: gedit, gnome-text-editor, kate, kwrite, mousepad, pluma, xed, "
       "leafpad, featherpad"},
  };
  for (const auto& c : cases) {
    MessageRecorder messages;
    EXPECT_FALSE(RunDesktopTool(c.tool, nullptr));
    EXPECT_EQ(messages.texts(), QStringList{QString::fromLatin1(c.text)});
  }
}

// The call returns only after the tool has ended, and the event loop runs meanwhile.
TEST(ExternalTools, WaitsForTheToolWhileEventsKeepFlowing) {
  QTemporaryDir bin;
  const QString marker = bin.filePath(QStringLiteral("ended"));
  // The script sets a PATH of its own: the one it inherits holds only the test's folder, where
  // sleep and touch would not be found.
  WriteScript(bin.filePath(QStringLiteral("xcalc")),
              "#!/bin/sh\nPATH=/usr/bin:/bin\nsleep 0.3\ntouch '" + marker.toLocal8Bit() + "'\n");
  // An earlier name of the list without the execute bit is passed over.
  QFile notExecutable(bin.filePath(QStringLiteral("gnome-calculator")));
  ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
  notExecutable.close();
  ScopedPath path(bin.path());

  MessageRecorder messages;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  EXPECT_TRUE(RunDesktopTool(DesktopTool::kCalculator, nullptr));
  EXPECT_TRUE(QFile::exists(marker));
  // A 10 ms timer could fire about 30 times in the 0.3 s; one tick is proof enough, so a busy
  // machine does not fail the test.
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(ExternalTools, ToolThatCannotStartIsReported) {
  QTemporaryDir bin;
  // The file has its execute bit, so it is found, but the system cannot start it without its
  // interpreter.
  WriteScript(bin.filePath(QStringLiteral("gedit")), "#!/nonexistent/interpreter\n");
  ScopedPath path(bin.path());

  MessageRecorder messages;
  EXPECT_FALSE(RunDesktopTool(DesktopTool::kTextEditor, nullptr));
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_EQ(messages.messages()[0].text, "Could not start gedit.");
  EXPECT_TRUE(messages.messages()[0].detail.startsWith(bin.filePath(QStringLiteral("gedit"))));
}
