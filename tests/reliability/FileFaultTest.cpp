// Files that cannot be written and files that are damaged, through the real main window.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../fuzz/Shapes.h"
#include "Harness.h"
#include "files/CaptureFile.h"
#include "plot/gui/ScopeChart.h"
#include "settings/SerialSetup.h"
#include "serial/SerialPort.h"
#include "support/FileSizeLimit.h"
#include "support/StoreAccess.h"
#include "support/WindowRig.h"
#include "window/SettingsFile.h"
#include "window/gui/MainForm.h"

using namespace reliability;

namespace {

// A file that can't be opened reads as empty, so comparing the result with non-empty bytes also
// catches a file that has gone missing.
QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and write() accepted the full length; a short write counts as
// failure.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A folder in which nothing can be created, renamed or removed: read-only for an ordinary
// user, and immutable as well when running as root (whom permissions do not stop).
class ReadOnlyFolder {
 public:
  // Whatever the folder should hold must be written before this runs. The encoded path is kept
  // because the destructor needs it to undo the change.
  explicit ReadOnlyFolder(const QString& path) : path_(QFile::encodeName(path)) {
    ::chmod(path_.constData(), 0555);
    if (::geteuid() == 0) immutable_ = SetImmutable(true);
  }
  ~ReadOnlyFolder() {
    // The immutable flag goes first: while it is set the kernel refuses the chmod below, even to
    // root, and the folder could not be cleaned up.
    if (immutable_) SetImmutable(false);
    ::chmod(path_.constData(), 0755);
  }
  // Whether creating a file there really fails for this process.
  bool Effective() const {
    // Asks the kernel instead of trusting the mode bits. O_EXCL makes sure that a file removed
    // below is one created here.
    const QByteArray probe = path_ + "/.probe";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.constData());
    return false;
  }

 private:
  // Needs a file system with inode flags and the right to change them; false if any step fails,
  // and then Effective() decides whether the test can run.
  bool SetImmutable(bool on) {
    const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes and the folder's
    // other attributes survive.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  QByteArray path_;
  // Set only when the flag was really applied, so the destructor clears nothing it did not set.
  bool immutable_ = false;
};

// The settings file is removed before each test and again after the base's teardown, so that one
// written while closing does not reach the next test.
class FileFaults : public WindowRig {
 protected:
  void SetUp() override {
    WindowRig::SetUp();
    QFile::remove(SettingsFilePath());
  }
  void TearDown() override {
    WindowRig::TearDown();
    QFile::remove(SettingsFilePath());
  }
  // Expects a form already made, no messages pending and `path` as the only file in its folder.
  // The queued answer stands in for the user's choice in the save dialog.
  void ExpectSaveRefusedKeeping(const QString& path, const QByteArray& previous) {
    const QString caption = form_->windowTitle();
    dialogs_.answers.push_back(path);
    form_->ToolButton_SaveClick();
    ASSERT_EQ(messages_.messages().size(), 1u);
    const UserMessage m = messages_.messages()[0];
    EXPECT_EQ(m.text, "Can't save file");
    EXPECT_EQ(m.caption, "File Error");
    EXPECT_FALSE(m.detail.isEmpty()) << "the reason goes into the detailed text";
    EXPECT_EQ(form_->windowTitle(), caption) << "the caption names only a file that holds the capture";
    EXPECT_EQ(FileBytes(path), previous);
    // The one entry is the previous file itself. Hidden files are counted too, so a leftover with
    // a dot name would make it two.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left behind";
    messages_.clear();
  }
};

TEST_F(FileFaults, SaveIntoReadOnlyFolderIsReportedAndKeepsThePreviousFile) {
  MakeForm();
  const QString dir = tmp_.filePath("locked");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString path = dir + "/run.dat";
  const QByteArray previous = shapes::CaptureBytes(shapes::CaptureChannels(3));
  ASSERT_TRUE(WriteFile(path, previous));
  // Declared after the file is written, and as a local it unlocks the folder before the fixture's
  // teardown.
  ReadOnlyFolder locked(dir);
  if (!locked.Effective()) GTEST_SKIP() << "cannot make a folder read-only for this user";
  ExpectSaveRefusedKeeping(path, previous);
}

TEST_F(FileFaults, SaveOntoAFullDiskIsReportedAndKeepsThePreviousFile) {
  MakeForm();  // 50000 lead-in points: a capture of 400132 bytes
  const QString path = tmp_.filePath("full.dat");
  const QByteArray previous = shapes::CaptureBytes(shapes::CaptureChannels(3));
  ASSERT_TRUE(WriteFile(path, previous));
  // 64 KiB is 65536 bytes, well short of the 400132 the capture takes (132 + 50000 * 8), so the
  // save runs out of room. The previous file is written before the limit applies.
  FileSizeLimit full(64 * 1024);
  ExpectSaveRefusedKeeping(path, previous);
}

TEST_F(FileFaults, DamagedConfigDatGivesItsMessageOnlyWhenTheLengthIsWrong) {
  for (const shapes::Shape& shape : shapes::SettingsShapes()) {
    SCOPED_TRACE(shape.name.toStdString());
    ASSERT_TRUE(WriteFile(SettingsFilePath(), shape.bytes));
    messages_.clear();
    // The settings are read while the form is made, so the damaged file must be in place by now
    // and each shape needs a new form.
    TForm1& form = MakeForm();
    if (shape.expect == shapes::Expect::kRefused) {
      EXPECT_EQ(messages_.texts(), QStringList{"File Open Error: " + QDir::toNativeSeparators(SettingsFilePath())});
      EXPECT_EQ(Edit("Edit1")->text(), "00000000");
      EXPECT_EQ(Edit("Ch1Title")->text(), "CH1");
      EXPECT_EQ(serial_.settings, SerialSettings{});
    } else {
      EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
    }
    EXPECT_TRUE(form.close());
    const QByteArray written = FileBytes(SettingsFilePath());
    // Holds for refused and accepted shapes alike: closing replaces even a file of the wrong
    // length.
    EXPECT_EQ(written.size(), 136) << "rewritten whole at close";
    form_.reset();
  }
}

TEST_F(FileFaults, DamagedCaptureFilesAreRefusedAndChangeNothing) {
  // One form serves all the shapes, so a refused file is compared with whatever the last accepted
  // one left; hence the values are taken anew in each round.
  TForm1& form = MakeForm();
  for (const shapes::Shape& shape : shapes::CaptureShapes()) {
    SCOPED_TRACE(shape.name.toStdString());
    const QString path = tmp_.filePath(shape.name + ".dat");
    ASSERT_TRUE(WriteFile(path, shape.bytes));
    messages_.clear();
    const QString caption = form.windowTitle();
    const std::uint32_t count = form.chart()->store().Count(0);
    const std::uint32_t counter = form.SampleCounter();
    const QString edit2 = Edit("Edit2")->text();
    dialogs_.answers.push_back(path);
    form.ToolButton_OpenClick();
    if (shape.expect == shapes::Expect::kRefused) {
      ASSERT_EQ(messages_.messages().size(), 1u) << messages_.texts().join(" | ").toStdString();
      const UserMessage m = messages_.messages()[0];
      EXPECT_EQ(m.text, "Invalid file");
      EXPECT_EQ(m.caption, "File Error");
      EXPECT_TRUE(m.okCancel);
      EXPECT_EQ(form.windowTitle(), caption);
      EXPECT_EQ(form.chart()->store().Count(0), count);
      EXPECT_EQ(form.SampleCounter(), counter);
      EXPECT_EQ(Edit("Edit2")->text(), edit2);
    } else {
      EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(" | ").toStdString();
      EXPECT_EQ(form.windowTitle(), "Trelvik--" + QFileInfo(path).absoluteFilePath());
      // 132 bytes are not samples and each point takes 8, two for each of four channels: a file of
      // 156 bytes holds (156 - 132) / 8 = 3 points.
      const std::uint32_t n = std::uint32_t((shape.bytes.size() - 132) / 8);
      EXPECT_EQ(form.SampleCounter(), n);
      EXPECT_EQ(form.chart()->store().Count(3), n);
    }
  }
}

}  // namespace
