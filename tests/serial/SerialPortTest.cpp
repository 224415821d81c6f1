// The port's one reader on a real pseudo-terminal: every subscriber gets every block, in
// order; a fast stream is read until drained; a write stuck on a full line never holds it up.
#include <gtest/gtest.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "serial/SerialPort.h"
#include "support/PseudoTerminal.h"
#include "support/Wait.h"

namespace {

class Collector : public PortSubscriber {
 public:
  void OnPortBytes(const std::uint8_t* bytes, std::size_t n) override {
    std::lock_guard lock(mu_);
    got_.append(reinterpret_cast<const char*>(bytes), qsizetype(n));
    largest_ = std::max(largest_, n);
  }
  QByteArray got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::size_t largest() const {
    std::lock_guard lock(mu_);
    return largest_;
  }

 private:
  mutable std::mutex mu_;
  QByteArray got_;
  std::size_t largest_ = 0;
};


class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(ports.Link(1, pty.slavePath()));
    port.Subscribe(&a);
    port.Subscribe(&b);
  }
  void TearDown() override {
    port.Close();
    port.Unsubscribe(&a);
    port.Unsubscribe(&b);
  }
  PseudoTerminal pty;
  PortsFolder ports;
  SerialPort port;
  Collector a, b;
};

TEST_F(SerialPortTest, EverySubscriberGetsEveryByteInOrderReadUntilDrained) {
  ASSERT_TRUE(port.Open(SerialSettings{}).ok());
  // Far more than one read takes, written faster than a 20 ms tick of 8192 bytes would drain.
  QByteArray sent;
  for (int i = 0; i < 300000; ++i) sent.append(char(i * 7 + i / 251));
  std::thread writer([&] { pty.Write(sent); });
  writer.join();
  ASSERT_TRUE(WaitUntil([&] { return a.got().size() >= sent.size() && b.got().size() >= sent.size(); }));
  EXPECT_TRUE(a.got() == sent);
  EXPECT_TRUE(b.got() == sent);
  EXPECT_LE(a.largest(), kComMaxRead);
  EXPECT_EQ(port.BytesRead(), std::uint64_t(sent.size()));
}

TEST_F(SerialPortTest, AWriteWaitingForRoomNeverHoldsUpTheReader) {
  SerialSettings slow;
  slow.baud = 300;  // the write's bound grows with the line time: minutes for this block
  ASSERT_TRUE(port.Open(slow).ok());
  // Nobody reads the device's side: the line fills and the write waits for room.
  std::atomic<bool> writeDone{false};
  bool writeOk = true;
  std::thread writer([&] {
    const QByteArray block(256 * 1024, 'w');
    writeOk = port.Write(reinterpret_cast<const std::uint8_t*>(block.constData()), std::uint32_t(block.size()));
    writeDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(writeDone.load()) << "the line should be full";
  ASSERT_TRUE(pty.Write("still reading"));
  EXPECT_TRUE(WaitUntil([&] { return a.got() == "still reading"; }, 2000)) << "the reader waited for the write";
  EXPECT_FALSE(writeDone.load());
  // Closing tells the waiting write to give up; it does not wait for the line.
  const auto start = std::chrono::steady_clock::now();
  port.Close();
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(writeOk);
}

}  // namespace
