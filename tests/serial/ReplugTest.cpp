// Finding a device again after it went away: by the name it was opened by, or by the by-id link
// that named the same device (a USB adapter that comes back under another ttyUSB number).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "serial/Replug.h"
#include "support/PseudoTerminal.h"

namespace {

TEST(Replug, TheSameNameOrTheSameAdapterByIdComesBack) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString byId = dir.filePath("by-id");
  ASSERT_TRUE(QDir().mkpath(byId));
  auto first = std::make_unique<PseudoTerminal>();
  auto other = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(first->ok() && other->ok());
  const QString adapter = byId + "/usb-Maker_Board_SN1234-if00-port0";
  ASSERT_TRUE(QFile::link(other->slavePath(), byId + "/usb-Maker_Other_SN9-if00-port0"));
  ASSERT_TRUE(QFile::link(first->slavePath(), adapter));

  // Opened by its device name: the by-id link that named it is remembered.
  const ReplugTarget byName = ReplugTargetFor(first->slavePath().toStdString(), byId.toStdString());
  EXPECT_EQ(byName.byId, adapter.toStdString());
  // Opened by a link (ports/COMn): the link is what is looked for.
  const QString com = dir.filePath("COM4");
  ASSERT_TRUE(QFile::link(first->slavePath(), com));
  const ReplugTarget byLink = ReplugTargetFor(com.toStdString(), dir.filePath("no-by-id-here").toStdString());
  EXPECT_EQ(byLink.byId, "");
  EXPECT_EQ(ReturnedDevice(byLink), com.toStdString());

  first.reset();  // unplugged: its terminal and the links' target are gone
  EXPECT_EQ(ReturnedDevice(byName), "");
  EXPECT_EQ(ReturnedDevice(byLink), "");

  // Plugged in again under another device name: the by-id link leads to it.
  PseudoTerminal again;
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(QFile::remove(adapter));
  ASSERT_TRUE(QFile::link(again.slavePath(), adapter));
  EXPECT_EQ(ReturnedDevice(byName), adapter.toStdString());
  // The link named COMn pointed at the new terminal: back too.
  ASSERT_TRUE(QFile::remove(com));
  ASSERT_TRUE(QFile::link(again.slavePath(), com));
  EXPECT_EQ(ReturnedDevice(byLink), com.toStdString());
}

}  // namespace
