// The simulated MPU driven through our own port, its reader and the acquisition session:
// request, frames, resynchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "scope/AcquisitionSession.h"
#include "serial/SerialPort.h"
#include "support/MessageRecorder.h"
#include "support/RecordingSink.h"
#include "support/PseudoTerminal.h"
#include "support/Simulator.h"

#include <QFile>
#include <QTemporaryDir>
#include <set>

namespace {

constexpr std::uint32_t kSine = 0x20000000, kCounter = 0x2000000C, k1234 = 0x20000014, kMinus1 = 0x20000018,
                        kMin = 0x2000001C;
constexpr std::array<bool, kChannels> kAllOn = {true, true, true, true};

class SimulatorLink : public ::testing::Test {
 protected:
  void Start(const QStringList& args) {
    sim = std::make_unique<Simulator>(args);
    ASSERT_TRUE(sim->ok());
    ASSERT_TRUE(ports.Link(3, sim->slavePath()));
    SerialSettings settings;
    settings.port = 3;
    settings.baud = 115200;
    const OpenOutcome outcome = port.Open(settings);
    ASSERT_TRUE(outcome.ok()) << outcome.reason;
  }
  void TearDown() override {
    session.Stop();
    port.Close();
  }
  // The next `count` frames the session takes (or fewer after a generous time). Frames that
  // came with them in the same delivery stay for the next call: a batch may hold several.
  std::vector<SampleFrame> Collect(std::size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sink.size() < count && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sink.Take(count);
  }
  // Frames from the first one that shows the new addresses on: frames for the old ones may
  // still come for a moment after the request, as from a board behind a USB adapter.
  std::vector<SampleFrame> CollectFrom(bool (*isNew)(const SampleFrame&), std::size_t count) {
    for (int batch = 0; batch < 100; ++batch) {
      std::vector<SampleFrame> frames = Collect(count);
      const auto first = std::find_if(frames.begin(), frames.end(), isNew);
      if (first == frames.end()) continue;
      frames.erase(frames.begin(), first);
      const std::vector<SampleFrame> more = Collect(count - frames.size());
      frames.insert(frames.end(), more.begin(), more.end());
      return frames;
    }
    return {};
  }
  void Request(const std::array<std::uint32_t, kChannels>& a) {
    session.Stop();
    session.Reset();
    sink.Clear();
    session.Start(a, kAllOn);
  }

  PortsFolder ports;
  MessageRecorder messages;
  std::unique_ptr<Simulator> sim;
  SerialPort port;
  RecordingSink sink;
  AcquisitionSession session{port, sink};
};

TEST_F(SimulatorLink, RequestedAddressesAreStreamedWithoutLoss) {
  // 500 frames/s: the terminal's 4 KB buffer covers 0.8 s, so a reader stalled by a loaded
  // machine loses nothing and any gap is a real loss.
  Start({"--period-us", "2000"});
  Request({k1234, kMinus1, kMin, kCounter});
  const std::vector<SampleFrame> frames = CollectFrom([](const SampleFrame& f) { return f[0] == 0x1234; }, 600);
  ASSERT_EQ(frames.size(), 600u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i][0], 0x1234) << i;
    ASSERT_EQ(frames[i][1], -1) << i;
    ASSERT_EQ(frames[i][2], -32768) << i;
    if (i > 0) {
      ASSERT_EQ(std::int16_t(frames[i][3] - frames[i - 1][3]), 1) << "frame lost at " << i;
    }
  }
}

// The MPU switches only once it has the request's last byte; what it made before (on the line,
// in its transmit buffer, in a USB burst) must not open the run under the new addresses.
TEST_F(SimulatorLink, EveryFrameTakenAfterARequestIsOfItsAddresses) {
  struct Case {
    const char* name;
    QStringList args;
  };
  const Case cases[] = {
      {"5000 frames a second", {"--period-us", "200"}},
      {"in USB bursts", {"--period-us", "100", "--usb-frame-us", "1000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.Stop();
    port.Close();
    Start(c.args);
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE(run);
      const bool odd = run % 2 != 0;
      Request({odd ? k1234 : kMinus1, odd ? kMinus1 : k1234, kMin, kCounter});
      const std::vector<SampleFrame> frames = Collect(40);
      ASSERT_EQ(frames.size(), 40u);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i][0], odd ? 0x1234 : -1) << "old addresses at " << i;
        ASSERT_EQ(frames[i][1], odd ? -1 : 0x1234) << "old addresses at " << i;
      }
    }
  }
}

TEST_F(SimulatorLink, DamagedRequestIsIgnoredAndSilenceRestartsTheReceiver) {
  Start({"--period-us", "200"});
  Request({k1234, kMinus1, kMin, kCounter});
  ASSERT_FALSE(CollectFrom([](const SampleFrame& f) { return f[0] == 0x1234; }, 1).empty());

  // A request with one damaged byte: the old addresses stay.
  ScopeRequest bad = BuildScopeRequest({kSine, kSine, kSine, kSine}, kAllOn);
  bad[5] ^= 0x40;
  std::uint32_t written = 0;
  ASSERT_TRUE(port.Write(bad.data(), std::uint32_t(bad.size()), &written));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  port.PurgeInput();
  sink.Clear();
  const std::vector<SampleFrame> after = Collect(100);
  ASSERT_EQ(after.size(), 100u);
  for (const SampleFrame& f : after) ASSERT_EQ(f[0], 0x1234);

  // Stray bytes leave the receiver mid-buffer; after 500 quiet periods (0.1 s here) it starts
  // over, so the next request is taken whole.
  const std::uint8_t stray[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(port.Write(stray, sizeof stray, &written));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Request({kMin, 0, 0x20000008, 0x20000040});
  const std::vector<SampleFrame> frames = CollectFrom([](const SampleFrame& f) { return f[0] == -32768; }, 100);
  ASSERT_EQ(frames.size(), 100u);
  const SampleFrame& last = frames.back();
  EXPECT_EQ(last[0], -32768);
  EXPECT_EQ(last[1], 0);
  EXPECT_TRUE(last[2] == 5000 || last[2] == -5000);
  EXPECT_EQ(last[3], std::int16_t(std::uint16_t((0x20000040u * 2654435761u) >> 16)));
}

TEST_F(SimulatorLink, FaultyStreamResynchronises) {
  Start({"--period-us", "100", "--drop", "0.002", "--corrupt", "0.002", "--insert", "0.002", "--seed", "7"});
  Request({k1234, kMinus1, kMin, kCounter});
  const std::vector<SampleFrame> frames = CollectFrom([](const SampleFrame& f) { return f[0] == 0x1234; }, 4000);
  ASSERT_EQ(frames.size(), 4000u);
  // Frames that overlap damage are lost, the others come through intact; a frame invented from
  // noise would break the constants (a chance CRC match is possible, hence the small allowance).
  std::size_t intact = 0, gaps = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const SampleFrame& f = frames[i];
    if (f[0] == 0x1234 && f[1] == -1 && f[2] == -32768) ++intact;
    if (std::int16_t(f[3] - frames[i - 1][3]) != 1) ++gaps;
  }
  EXPECT_GE(intact, frames.size() - 10);
  EXPECT_GT(gaps, 5u);  // the faults did happen and were survived
}

// The link's figures against what the simulator did to the line: every frame it damaged is
// missing on the counter, every run of damaged frames after a good one is one CRC rejection, and
// every byte of a damaged frame is skipped. Corruption alone, so each fault costs exactly its
// frame; the faults stop well before the end, so that the run sees the frames after each one.
TEST_F(SimulatorLink, LinkHealthCountsMatchTheInjectedFaults) {
  QTemporaryDir dir;
  const QString log = dir.filePath("faults.txt");
  Start({"--period-us", "0", "--frames", "40000", "--corrupt", "0.0003", "--seed", "7", "--fault-from", "5000",
         "--fault-to", "35000", "--fault-log", log});
  session.Start({kSine, k1234, kMinus1, kCounter}, kAllOn);
  ASSERT_TRUE(sim->WaitForExit(60000));
  // The last frame stays unrecognised until a byte after it: wait for the one before it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto last = [&] {
    const auto f = sink.frames();
    return f.empty() ? -1 : int(std::uint16_t(f.back()[3]));
  };
  while (last() != 39998 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(last(), 39998);
  session.Stop();

  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  std::set<std::uint64_t> damaged;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.isEmpty()) damaged.insert(line.toULongLong());
  ASSERT_GT(damaged.size(), 30u) << "the faults did happen";
  std::uint64_t runs = 0;
  for (std::uint64_t k : damaged) runs += damaged.count(k - 1) ? 0 : 1;

  const AcquisitionSession::LinkStats stats = session.Stats();
  EXPECT_EQ(stats.counterChannel, 3);
  EXPECT_EQ(stats.missing, damaged.size());
  EXPECT_EQ(stats.rejected, runs);
  EXPECT_EQ(stats.skipped, 10 * damaged.size());
  // And the frames that came are exactly the undamaged ones.
  std::uint64_t plotted = 0;
  for (const SampleFrame& fr : sink.frames()) {
    const auto k = std::uint16_t(fr[3]);
    if (k >= 5000 && k < 35000) {
      ++plotted;
      EXPECT_EQ(damaged.count(k), 0u) << k;
    }
  }
  EXPECT_EQ(plotted, 30000 - damaged.size());
}

}  // namespace

// A busy machine stretches a pause of the request's pacing past the MPU's patience (500 of its
// periods): the MPU starts its buffer over and keeps streaming the old addresses. The attempt
// is sent again after a silence; only when every attempt is stretched does the outcome say
// the request may not have taken.
TEST_F(SimulatorLink, RequestWhosePacingWasStretchedIsSentAgain) {
  struct Case {
    const char* name;
    std::vector<int> stalledAttempts;  // attempts stalled before their byte 9
    int attempts;
    bool paced;
  };
  const Case cases[] = {
      {"unstalled", {}, 1, true},
      {"first attempt stalled", {0}, 2, true},
      {"every attempt stalled", {0, 1, 2}, 3, false},
  };
  Start({"--period-us", "200"});  // patience: 100 ms
  session.SetSamplePeriod(200e-6);
  std::uint32_t expected = k1234;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.SetPacingStall([&c](int attempt, std::size_t byte) {
      if (byte == 9 && std::find(c.stalledAttempts.begin(), c.stalledAttempts.end(), attempt) != c.stalledAttempts.end())
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    const std::uint32_t address = expected == k1234 ? kMin : k1234;
    Request({address, kMinus1, kMinus1, kCounter});
    const RequestOutcome outcome = session.LastRequest();
    EXPECT_EQ(outcome.attempts, c.attempts);
    EXPECT_EQ(outcome.paced, c.paced);
    const std::int16_t want = address == kMin ? std::int16_t(-32768) : std::int16_t(0x1234);
    const std::int16_t old = expected == kMin ? std::int16_t(-32768) : std::int16_t(0x1234);
    // The frames after the request: the new addresses when it took, the old ones when not.
    const std::vector<SampleFrame> frames = Collect(200);
    ASSERT_EQ(frames.size(), 200u);
    EXPECT_EQ(frames.back()[0], c.paced ? want : old);
    if (c.paced) {
      for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i][0], want) << "old addresses at " << i;
      expected = address;
    }
  }
}

// Without a known period the pacing is held to the fastest device's patience (500 periods at
// 110,000 frames/s: 4.5 ms). A pause longer than a device's patience split the request, and a
// run that did not judge it plotted the old addresses under the new titles. A stretched attempt
// is completed and sent again after a silence longer than its pause: a device that started over
// in it takes the next attempt, a slower one took it whole (given up before its last byte, with
// a silence sized for the fastest, the slower one joined the two attempts into a damaged request).
TEST_F(SimulatorLink, RequestIsJudgedByTheFastestDeviceWhenThePeriodIsUnknown) {
  // A device that starts over within the stall (12.5 ms of patience; a faster one's 4.5 ms the
  // simulator's own receiving cannot keep on a loaded machine), and one that does not.
  for (const QStringList& device : {QStringList{"--period-us", "25"}, QStringList{"--period-us", "200"}}) {
    SCOPED_TRACE(device.join(' ').toStdString());
    session.Stop();
    port.Close();
    Start(device);
    session.SetSamplePeriod(0);
    session.SetPacingStall([](int attempt, std::size_t byte) {
      if (attempt == 0 && byte == 9) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    Request({kMin, kMinus1, kMinus1, kCounter});
    const RequestOutcome outcome = session.LastRequest();
    EXPECT_GE(outcome.attempts, 2);  // a busy machine may stretch the second one too
    const std::vector<SampleFrame> frames = Collect(200);
    ASSERT_EQ(frames.size(), 200u);
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i][0], -32768) << "old addresses at " << i;
  }
}
