// The Win32 backend on a real COM port: scripts/test runs this under wine with the simulated
// MPU's pseudo-terminal linked as a COM port of the wine prefix, and names that port's number
// in TRELVIK_TEST_COM (and a second simulator that sends nothing in TRELVIK_TEST_SILENT_COM).
// COM numbers from 10 up open only through the \\.\ prefix, so the harness uses those.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plot/SampleStore.h"
#include "window/StoreConsumer.h"
#include "scope/AcquisitionSession.h"
#include "serial/ComPort.h"
#include "serial/SerialPort.h"
#include "support/StoreAccess.h"

namespace {

constexpr std::uint32_t kSine = 0x20000000, kCounter = 0x2000000C, k1234 = 0x20000014, kMinus1 = 0x20000018;
constexpr std::array<bool, kChannels> kAllOn = {true, true, true, true};
// A number no harness links.
constexpr int kMissingPort = 77;

int SimulatorPort() {
  const char* n = std::getenv("TRELVIK_TEST_COM");
  return n ? std::atoi(n) : 0;
}

SerialSettings SimulatorSettings() {
  SerialSettings s;
  s.port = SimulatorPort();
  s.baud = 115200;
  return s;
}

class Win32Port : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(SimulatorPort(), 10) << "TRELVIK_TEST_COM names the simulator's COM port (scripts/test sets it)";
  }
};

// Frames appended to the chart's sample store, as the main window's run does.
using StoreSink = StoreConsumer;

template <class Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Win32ComNames, EveryNumberGetsTheDevicePrefix) {
  const struct {
    int port;
    const char* device;
  } resolved[] = {{1, R"(\\.\COM1)"}, {9, R"(\\.\COM9)"}, {10, R"(\\.\COM10)"}, {255, R"(\\.\COM255)"}, {0, ""}, {-3, ""}};
  for (const auto& c : resolved) EXPECT_EQ(ResolveComDevice(c.port), c.device) << "COM" << c.port;

  const struct {
    const char* given;
    const char* opened;
  } named[] = {{"COM12", R"(\\.\COM12)"}, {"com3", R"(\\.\COM3)"}, {R"(\\.\COM4)", R"(\\.\COM4)"},
               {"COMX", "COMX"},          {"COM", "COM"},         {R"(\\.\pipe\x)", R"(\\.\pipe\x)"}};
  for (const auto& c : named) EXPECT_EQ(Win32DeviceName(c.given), c.opened) << c.given;
}

// The open sequence, reads that never wait, writes, purges and close on the real port, with the
// simulator answering the request.
TEST_F(Win32Port, OpenConfigureWriteReadPurgeClose) {
  PortHandle port;
  const SerialSettings settings = SimulatorSettings();
  const OpenOutcome opened = OpenComPortSequence(port, settings);
  ASSERT_TRUE(opened.ok()) << opened.reason;
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.DevicePath(), R"(\\.\COM)" + std::to_string(settings.port));

  const ScopeRequest request = BuildScopeRequest({k1234, kMinus1, kCounter, 0}, kAllOn);
  std::uint32_t written = 0;
  ASSERT_TRUE(WriteComPort(port, request.data(), std::uint32_t(request.size()), &written));
  EXPECT_EQ(written, request.size());

  std::vector<std::uint8_t> buffer(kComMaxRead);
  ASSERT_TRUE(PurgeComPortInput(port));
  // Frames of the new addresses arrive and check by their CRC.
  ScopeFrameAssembler assembler;
  std::vector<SampleFrame> frames(kComMaxRead / kFrameSize + 1);
  std::vector<SampleFrame> got;
  ASSERT_TRUE(WaitFor([&] {
    const std::uint32_t n = ReadComPort(port, buffer.data());
    EXPECT_LE(n, kComMaxRead);
    const std::size_t f = assembler.PushBytes(buffer.data(), n, frames.data());
    for (std::size_t i = 0; i < f; ++i)
      if (frames[i][0] == 0x1234) got.push_back(frames[i]);
    return got.size() >= 50;
  }));
  for (const SampleFrame& f : got) {
    EXPECT_EQ(f[1], -1);
    EXPECT_EQ(f[3], 0);
  }
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(std::int16_t(got[i][2] - got[i - 1][2]), 1) << "frame " << i;

  // Dropping the input leaves nothing of the old stream but what arrives after it.
  ASSERT_TRUE(PurgeComPort(port));
  ASSERT_TRUE(PurgeComPortOutput(port));
  CloseComPort(port);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(ReadComPort(port, buffer.data()), 0u);
  EXPECT_FALSE(WriteComPort(port, request.data(), 1, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(PurgeComPort(port));
}

// On a line where nothing arrives a read answers 0 at once, every time, and a one-byte write
// completes whole.
TEST_F(Win32Port, ReadOfAnEmptyQueueNeverWaits) {
  const char* silent = std::getenv("TRELVIK_TEST_SILENT_COM");
  ASSERT_NE(silent, nullptr) << "TRELVIK_TEST_SILENT_COM names a port where nothing arrives";
  SerialSettings settings = SimulatorSettings();
  settings.port = std::atoi(silent);
  PortHandle port;
  const OpenOutcome opened = OpenComPortSequence(port, settings);
  ASSERT_TRUE(opened.ok()) << opened.reason;
  std::vector<std::uint8_t> buffer(kComMaxRead);
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ReadComPort(port, buffer.data()), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  const std::uint8_t one = 0x55;
  std::uint32_t written = 0;
  EXPECT_TRUE(WriteComPort(port, &one, 1, &written));
  EXPECT_EQ(written, 1u);
  CloseComPort(port);
}

// The whole acquisition on Windows: the port's reader thread, the session, frames in the
// chart's sample store at the running index, a new request switching the channels.
TEST_F(Win32Port, ReaderPlotsTheSimulatorsFramesInTheStore) {
  SerialPort port;
  plot::SampleStore store(100000);
  StoreSink sink(store);
  AcquisitionSession session(port, sink);
  const OpenOutcome opened = port.Open(SimulatorSettings());
  ASSERT_TRUE(opened.ok()) << opened.reason;

  for (const std::uint32_t first : {kCounter, kSine}) {
    session.Stop();
    session.Reset();
    store.FillZeros(0);
    session.SetSampleCounter(1000);
    session.Start({first, k1234, kMinus1, kCounter}, kAllOn);
    ASSERT_TRUE(WaitFor([&] {
      const auto ch2 = ChannelSamples(store, 1);
      return std::count(ch2.begin(), ch2.end(), std::int16_t(0x1234)) >= 200;
    })) << "frames in the store: " << store.Count(0);
    session.Stop();
    const auto ch1 = ChannelSamples(store, 0), ch2 = ChannelSamples(store, 1), ch3 = ChannelSamples(store, 2),
               ch4 = ChannelSamples(store, 3);
    // Frames for the old addresses may still come for a moment after the request.
    const auto start = std::size_t(std::find(ch2.begin(), ch2.end(), std::int16_t(0x1234)) - ch2.begin());
    ASSERT_LT(start, ch2.size());
    EXPECT_EQ(SampleX(store, 0, 0), 1000.0);
    for (std::size_t k = start; k < ch2.size(); ++k) {
      ASSERT_EQ(ch2[k], 0x1234) << k;
      ASSERT_EQ(ch3[k], -1) << k;
      if (k > start) {
        ASSERT_EQ(std::int16_t(ch4[k] - ch4[k - 1]), 1) << "a lost frame before " << k;
      }
    }
    if (first == kSine) {
      const auto [lo, hi] = std::minmax_element(ch1.begin() + std::ptrdiff_t(start), ch1.end());
      EXPECT_GT(*hi, 9000);
      EXPECT_LT(*lo, -9000);
    }
  }
  // The link's figures are the last run's alone.
  const AcquisitionSession::LinkStats stats = session.Stats();
  EXPECT_GE(stats.frames, 200u);
  EXPECT_EQ(stats.rejected, 0u);
  EXPECT_GT(port.BytesRead(), stats.frames * kFrameSize - 1);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

// The failures the user is told of, with the system's own reason in the detailed text.
TEST_F(Win32Port, MissingPortAndRefusedSettingsSayWhich) {
  PortHandle port;
  // A port that was open is closed by a failed open.
  ASSERT_TRUE(OpenComPortSequence(port, SimulatorSettings()).ok());

  SerialSettings missing = SimulatorSettings();
  missing.port = kMissingPort;
  const OpenOutcome none = OpenComPortSequence(port, missing);
  EXPECT_EQ(none.failed, OpenStep::kOpen);
  EXPECT_FALSE(port.IsOpen());
  const OpenFailureTexts noneTexts = DescribeOpenFailure(none, missing.port, OpenCaller::kScope);
  EXPECT_EQ(noneTexts.text, "Open COM77 Err!");
  EXPECT_EQ(noneTexts.detail.rfind(R"(Device: \\.\COM77)" "\nReason: ", 0), 0u) << noneTexts.detail;
  // FormatMessage's text, not a bare number.
  EXPECT_GT(none.reason.size(), 12u) << none.reason;

  const struct {
    const char* what;
    SerialSettings settings;
  } refused[] = {
      {"9 data bits", {SimulatorPort(), 115200, 9, 0, 0}},
      {"baud rate 0", {SimulatorPort(), 0, 8, 0, 0}},
      {"1.5 stop bits with 8 data bits", {SimulatorPort(), 115200, 8, 0, 1}},
      {"parity code 5", {SimulatorPort(), 115200, 8, 5, 0}},
  };
  for (const auto& c : refused) {
    const OpenOutcome r = OpenComPortSequence(port, c.settings);
    EXPECT_EQ(r.failed, OpenStep::kSetState) << c.what;
    EXPECT_NE(r.reason.find(c.what), std::string::npos) << r.reason;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(DescribeOpenFailure(r, c.settings.port, OpenCaller::kSettingsDialog).text,
              "Reset COM" + std::to_string(SimulatorPort()) + " State Err!");
  }
  // The port is free again after every failure. (Share mode 0 refusing a second open is the
  // driver's doing on Windows; wine does not enforce it on a serial device, so it is not tested.)
  EXPECT_TRUE(OpenComPortSequence(port, SimulatorSettings()).ok());
  CloseComPort(port);
}

}  // namespace
