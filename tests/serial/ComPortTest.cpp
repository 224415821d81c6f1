// The port operations on real pseudo-terminals linked as ports/COMn.
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "serial/ComPort.h"
#include "support/OpenReporting.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"

namespace {

// The port under test and the settings it opens with.
PortHandle port;
SerialSettings settings;
bool OpenComPort() { return OpenReporting(port, settings); }

// Reads from the port until `want` bytes came or nothing more arrives for a while.
QByteArray ReadAll(int want, std::vector<std::uint32_t>* sizes = nullptr) {
  QByteArray got;
  std::vector<std::uint8_t> buf(kComMaxRead + 16, 0xEE);
  for (int idle = 0; got.size() < want && idle < 400; ) {
    const std::uint32_t n = ReadComPort(port, buf.data());
    if (n == 0) {
      ++idle;
      usleep(5000);
      continue;
    }
    idle = 0;
    if (sizes) sizes->push_back(n);
    got.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  return got;
}

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(ports.Link(1, pty.slavePath()));
    saved = settings;
    settings = SerialSettings{};
  }
  void TearDown() override {
    CloseComPort(port);
    settings = saved;
  }
  PseudoTerminal pty;
  PortsFolder ports;
  MessageRecorder messages;
  SerialSettings saved;
};

TEST(ComResolution, PortsLinkFirstThenFixedTable) {
  PortsFolder ports;
  PseudoTerminal pty;
  ASSERT_TRUE(ports.Link(2, pty.slavePath()));
  ASSERT_TRUE(ports.Link(20, pty.slavePath()));
  const struct {
    int port;
    std::string device;
  } cases[] = {
      {1, "/dev/ttyUSB0"}, {4, "/dev/ttyUSB3"}, {5, "/dev/ttyACM0"}, {8, "/dev/ttyACM3"},
      {9, "/dev/ttyS0"},   {12, "/dev/ttyS3"},  {13, ""},            {0, ""},
      {-1, ""},            {2, ports.path().toStdString() + "/COM2"}, {20, ports.path().toStdString() + "/COM20"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveComDevice(c.port), c.device) << "COM" << c.port;
}

TEST_F(ComPortTest, ReadsOnlyWhatIsQueuedAndWritesWhole) {
  // Start from a cooked terminal so that the open has to make it raw.
  termios t{};
  ASSERT_EQ(tcgetattr(pty.masterFd(), &t), 0);
  t.c_iflag |= ICRNL | IXON | ISTRIP;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  ASSERT_EQ(tcsetattr(pty.masterFd(), TCSANOW, &t), 0);
  ASSERT_TRUE(OpenComPort());
  EXPECT_TRUE(messages.texts().isEmpty());
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.DevicePath(), ports.path().toStdString() + "/COM1");

  std::uint8_t buf[kComMaxRead];
  EXPECT_EQ(ReadComPort(port, buf), 0u);  // empty queue: at once, nothing

  // 10000 bytes come in; no read exceeds 8192, none is lost or reordered. (A pseudo-terminal's
  // line discipline holds about 4 KiB, so how they split depends on the kernel.)
  QByteArray sent(10000, 0);
  for (int i = 0; i < sent.size(); ++i) sent[i] = char((i * 7) & 0xFF);
  ASSERT_TRUE(pty.Write(sent));
  std::vector<std::uint32_t> sizes;
  EXPECT_EQ(ReadAll(sent.size(), &sizes), sent);
  for (auto n : sizes) EXPECT_LE(n, kComMaxRead);

  // Raw 8-bit both ways: CR, LF, XON/XOFF, ^C and 0xFF pass untouched.
  const std::uint8_t special[] = {'\r', '\n', 0x11, 0x13, 0x03, 0x04, 0x7F, 0xFF, 0x00};
  std::uint32_t written = 99;
  ASSERT_TRUE(WriteComPort(port, special, 1, &written));
  EXPECT_EQ(written, 1u);
  ASSERT_TRUE(WriteComPort(port, special + 1, sizeof special - 1, &written));
  EXPECT_EQ(written, sizeof special - 1);
  EXPECT_EQ(pty.Read(sizeof special), QByteArray(reinterpret_cast<const char*>(special), sizeof special));
  ASSERT_TRUE(pty.Write(QByteArray(reinterpret_cast<const char*>(special), sizeof special)));
  EXPECT_EQ(ReadAll(sizeof special), QByteArray(reinterpret_cast<const char*>(special), sizeof special));
}

TEST_F(ComPortTest, ClosedHandleReadsNothingAndWritesNothing) {
  std::uint8_t buf[kComMaxRead];
  std::uint32_t written = 5;
  EXPECT_EQ(ReadComPort(port, buf), 0u);
  EXPECT_FALSE(WriteComPort(port, buf, 1, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(PurgeComPort(port));
  CloseComPort(port);  // closing a closed port does nothing
  ASSERT_TRUE(OpenComPort());
  CloseComPort(port);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(WriteComPort(port, buf, 1, &written));
}

TEST_F(ComPortTest, UnresolvablePortFailsAndClosesThePreviousOne) {
  if (QFileInfo::exists("/dev/ttyACM2")) GTEST_SKIP() << "this machine has a COM7 device";
  ASSERT_TRUE(OpenComPort());
  settings.port = 7;
  EXPECT_FALSE(OpenComPort());
  ASSERT_EQ(messages.texts(), QStringList{"Open COM7 Err!"});
  EXPECT_TRUE(messages.messages()[0].detail.contains("/dev/ttyACM2")) << messages.messages()[0].detail.toStdString();
  EXPECT_FALSE(port.IsOpen());
  // The first port is really closed: it can be taken by someone else now.
  const int fd = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(ComPortTest, SettingsThePortCannotTakeFailAsResetState) {
  const struct {
    int baud, dataBits, parity, stopBits;
    bool ok;
  } cases[] = {
      {9600, 8, 0, 0, true},    {115200, 7, 2, 2, true},  {12345, 8, 1, 0, true}, {625000, 8, 0, 0, true},
      {0, 8, 0, 0, false},      {-9600, 8, 0, 0, false},  {9600, 6, 0, 0, false}, {9600, 9, 0, 0, false},
      {9600, 8, 3, 0, false},   {9600, 8, -1, 0, false},  {9600, 8, 0, 1, false}, {9600, 7, 0, 1, false},
      {9600, 8, 0, 3, false},
  };
  settings.port = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " " << c.dataBits << " " << c.parity << " " << c.stopBits);
    messages.clear();
    ASSERT_TRUE(OpenComPort());  // a port is open before each attempt
    settings.baud = c.baud;
    settings.dataBits = c.dataBits;
    settings.parity = c.parity;
    settings.stopBits = c.stopBits;
    const SerialSettings asked = settings;
    EXPECT_EQ(OpenComPort(), c.ok);
    EXPECT_EQ(port.IsOpen(), c.ok);
    EXPECT_EQ(messages.texts(), c.ok ? QStringList{} : QStringList{"Reset COM1 State Err!"});
    EXPECT_EQ(settings, asked);  // a failure changes no setting
    settings = SerialSettings{};
  }
}

TEST_F(ComPortTest, SecondOpenOfTheSameDeviceIsRefusedAsBusy) {
  // Another program holding the device the way we do.
  const int other = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(OpenComPort());
  ASSERT_EQ(messages.texts(), QStringList{"Open COM1 Err!"});
  EXPECT_TRUE(messages.messages()[0].detail.contains("busy"));
  EXPECT_FALSE(port.IsOpen());
  ::close(other);

  // And the other way round: while we hold it, nobody else gets it.
  ASSERT_TRUE(OpenComPort());
  const int late = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (late >= 0) {  // root passes the exclusive flag; the lock still stops it
    EXPECT_NE(::flock(late, LOCK_EX | LOCK_NB), 0);
    ::close(late);
  } else {
    EXPECT_EQ(errno, EBUSY);
  }
  // Reopening by us (close first, then open) works, again and again.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(OpenComPort());
}

TEST_F(ComPortTest, VanishedDeviceIsLostAndNeverBlocks) {
  ASSERT_TRUE(OpenComPort());
  ASSERT_TRUE(pty.Write("abc"));
  EXPECT_EQ(ReadAll(3), QByteArray("abc"));
  EXPECT_FALSE(port.DeviceLost());
  pty.CloseMaster();
  std::uint8_t buf[kComMaxRead];
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadComPort(port, buf), 0u);
  EXPECT_TRUE(port.DeviceLost());
  std::uint32_t written = 0;
  EXPECT_FALSE(WriteComPort(port, buf, 10, &written));
  CloseComPort(port);
  EXPECT_FALSE(port.DeviceLost());
}

TEST_F(ComPortTest, WriteToAStuckDeviceGivesUp) {
  settings.baud = 4000000;  // keeps the bound short
  ASSERT_TRUE(OpenComPort());
  // Nobody reads the master side: the terminal fills and the write must end, short.
  std::vector<std::uint8_t> block(160 * 1024, 0x55);  // more than the terminal buffers
  std::uint32_t written = 0;
  EXPECT_FALSE(WriteComPort(port, block.data(), std::uint32_t(block.size()), &written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  EXPECT_TRUE(port.IsOpen());  // a failed write leaves the port open
}

TEST_F(ComPortTest, HandleReplacedUnderConcurrentReadsAndWrites) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, writes{0};
  std::thread io([&] {
    std::uint8_t buf[kComMaxRead];
    const std::uint8_t out[4] = {1, 2, 3, 4};
    while (!stop) {
      ReadComPort(port, buf);
      std::uint32_t w = 0;
      if (WriteComPort(port, out, sizeof out, &w)) ++writes;
      ++reads;
    }
  });
  std::thread device([&] {
    char buf[4096];
    while (!stop) {
      pollfd p{pty.masterFd(), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
        if (::read(pty.masterFd(), buf, sizeof buf) < 0) break;
      }
      ::write(pty.masterFd(), "xyz", 3);
    }
  });
  for (int i = 0; i < 30; ++i) {
    const OpenOutcome r = OpenComPortSequence(port, settings);
    EXPECT_TRUE(r.ok()) << r.reason;
    if (i % 2) CloseComPort(port);
  }
  CloseComPort(port);
  stop = true;
  io.join();
  device.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(writes.load(), 0);
}

}  // namespace
