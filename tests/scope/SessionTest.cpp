// The acquisition session with no window: bytes in, samples out.
#include <gtest/gtest.h>

#include <QByteArray>
#include <array>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "scope/AcquisitionSession.h"
#include "serial/SerialPort.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingSink.h"
#include "support/Wait.h"

namespace {

constexpr std::array<std::uint32_t, kChannels> kAddresses = {0x20000000, 0x20000004, 0x20000008, 0x2000000C};
constexpr std::array<bool, kChannels> kAllOn = {true, true, true, true};

std::vector<std::uint8_t> Bytes(const SampleFrame& f) {
  const auto b = EncodeSampleFrame(f);
  return {b.begin(), b.end()};
}
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const SampleFrame kA{1, -2, 3, -4}, kB{100, 200, -300, 32767}, kC{-32768, 0, 7, 9};

// A run with no port open: Start sends nothing and the session takes what it is handed.
TEST(AcquisitionSession, BytesInSamplesOut) {
  struct Step {
    bool restart;  // STOP, then a new RUN (reset and lead-in) before these bytes
    std::vector<std::vector<std::uint8_t>> deliveries;
  };
  struct Case {
    const char* name;
    std::uint32_t leadIn;
    std::vector<Step> steps;
    std::vector<RecordingSink::Point> expected;
  };
  const std::vector<std::uint8_t> a = Bytes(kA);
  const Case cases[] = {
      {"each frame is plotted when the byte after it arrives, from the lead-in on", 50000,
       {{false, {Bytes(kA) + Bytes(kB) + Bytes(kC)}}},
       {{50000, kA}, {50001, kB}}},
      {"a frame split across deliveries; garbage before it is skipped", 10,
       {{false, {{0x55, 0x13}, std::vector<std::uint8_t>(a.begin(), a.begin() + 4),
                 std::vector<std::uint8_t>(a.begin() + 4, a.end()), Bytes(kB) + std::vector<std::uint8_t>{0}}}},
       {{10, kA}, {11, kB}}},
      {"no lead-in: the first frame is at 0", 0, {{false, {Bytes(kC) + Bytes(kA)}}}, {{0, kC}}},
      {"a new run drops the frame still waiting from the last one", 5,
       {{false, {Bytes(kA)}}, {true, {Bytes(kB) + Bytes(kC)}}},
       {{5, kB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialPort port;  // never opened
    RecordingSink sink;
    AcquisitionSession session(port, sink);
    for (const Step& step : c.steps) {
      if (step.restart || !session.Running()) {
        session.Stop();
        session.Reset();
        session.SetSampleCounter(c.leadIn);
        session.Start(kAddresses, kAllOn);
        ASSERT_TRUE(session.Running());
      }
      for (const auto& d : step.deliveries) session.AcquisitionTick(d.data(), d.size());
    }
    session.Stop();
    const std::vector<RecordingSink::Point> got = sink.points();
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.expected[i].x) << i;
      EXPECT_EQ(got[i].frame, c.expected[i].frame) << i;
    }
    EXPECT_EQ(session.SampleCounter(), got.empty() ? c.leadIn : std::uint32_t(got.back().x) + 1);
  }
}

// A run's link figures are its own: a clean run after a noisy one starts at zero, and STOP
// leaves the last run's figures readable.
TEST(AcquisitionSession, LinkFiguresStartAtZeroWithEachRun) {
  SerialPort port;  // never opened
  RecordingSink sink;
  AcquisitionSession session(port, sink);
  session.Start(kAddresses, kAllOn);
  std::vector<std::uint8_t> noisy = {0x55, 0x13, 0x77};
  std::vector<std::uint8_t> damaged = Bytes(kA);
  damaged[3] ^= 0x01;
  noisy = noisy + damaged + Bytes(kB) + Bytes(kC) + Bytes(kA);
  session.AcquisitionTick(noisy.data(), noisy.size());
  session.Stop();
  const AcquisitionSession::LinkStats first = session.Stats();
  EXPECT_GT(first.skipped, 0u);
  EXPECT_EQ(first.frames, 2u);

  session.Reset();
  session.Start(kAddresses, kAllOn);
  const std::vector<std::uint8_t> clean = Bytes(kA) + Bytes(kB) + Bytes(kC);
  session.AcquisitionTick(clean.data(), clean.size());
  session.Stop();
  const AcquisitionSession::LinkStats second = session.Stats();
  EXPECT_EQ(second.frames, 2u);
  EXPECT_EQ(second.skipped, 0u);
  EXPECT_EQ(second.rejected, 0u);
}

// The one fan-out: the store and a recording each take every frame once, in order, at the same
// X. A busy store holds back neither the reader nor the recording (its frames come with a later
// delivery); a recording attached during a run takes the frames decoded from then on; a gap
// reaches both.
TEST(AcquisitionSession, EachConsumerTakesEveryFrameOnceWhateverTheOtherDoes) {
  using Taken = std::vector<std::pair<std::uint64_t, SampleFrame>>;
  const auto taken = [](const RecordingSink& sink) {
    Taken t;
    for (const RecordingSink::Point& p : sink.points()) t.emplace_back(p.x, p.frame);
    return t;
  };
  SerialPort port;  // never opened
  RecordingSink store, recording;
  AcquisitionSession session(port, store);
  session.SetSampleCounter(10);
  session.Start(kAddresses, kAllOn);
  store.SetBusy(true);
  const auto abc = Bytes(kA) + Bytes(kB) + Bytes(kC);
  session.AcquisitionTick(abc.data(), abc.size());  // kA and kB decoded, kC waits for a byte
  EXPECT_EQ(store.size(), 0u);
  session.SetTap(&recording);
  const auto ab = Bytes(kA) + Bytes(kB);
  session.AcquisitionTick(ab.data(), ab.size());  // kC and kA decoded
  EXPECT_EQ(taken(recording), (Taken{{12, kC}, {13, kA}}));
  EXPECT_EQ(store.size(), 0u);

  store.SetBusy(false);
  session.Release();
  session.Resume();  // the waiting frames go to the store first, then the gap to both
  const auto cb = Bytes(kC) + Bytes(kB);
  session.AcquisitionTick(cb.data(), cb.size());
  session.Stop();
  EXPECT_EQ(taken(store), (Taken{{10, kA}, {11, kB}, {12, kC}, {13, kA}, {14, kC}}));
  EXPECT_EQ(taken(recording), (Taken{{12, kC}, {13, kA}, {14, kC}}));
  EXPECT_EQ(store.gaps(), std::vector<std::uint64_t>{14});
  EXPECT_EQ(recording.gaps(), std::vector<std::uint64_t>{14});
  EXPECT_EQ(session.SampleCounter(), 15u);
}

// Stopped, the session takes nothing more; the device vanishing during a run is told once.
TEST(AcquisitionSession, OnTheRealPortStopsTakingAndTellsOfALostDevice) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  PortsFolder ports;
  ASSERT_TRUE(ports.Link(2, pty.slavePath()));
  SerialPort port;
  RecordingSink sink;
  AcquisitionSession session(port, sink);
  std::atomic<int> lost{0};
  session.SetPortLostHandler([&] { ++lost; });
  SerialSettings settings;
  settings.port = 2;
  ASSERT_TRUE(port.Open(settings).ok());
  session.Start(kAddresses, kAllOn);
  EXPECT_EQ(pty.Read(18).size(), 18);  // the request went out

  const auto frames = Bytes(kA) + Bytes(kB) + Bytes(kC);
  ASSERT_TRUE(pty.Write(QByteArray(reinterpret_cast<const char*>(frames.data()), qsizetype(frames.size()))));
  ASSERT_TRUE(WaitUntil([&] { return sink.size() == 2; }));
  session.Stop();
  ASSERT_TRUE(pty.Write(QByteArray(reinterpret_cast<const char*>(frames.data()), qsizetype(frames.size()))));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink.size(), 2u);

  session.Start(kAddresses, kAllOn);
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return lost.load() == 1; }));
  EXPECT_TRUE(session.PortLost());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lost.load(), 1);
  session.Stop();
  port.Close();
}

// A run that went on after its device was away: the gap is marked where the next frame goes;
// with a known sampling period X moves on by the time lost, without one it runs on. Bytes that
// arrive while the run waits are not taken, and a frame cut by the loss is not completed by the
// new device's bytes.
TEST(AcquisitionSession, ResumingAfterAGapMarksItAndKeepsTime) {
  for (const double period : {0.0, 0.001}) {
    SCOPED_TRACE(period);
    SerialPort port;  // never opened: the test hands the bytes over
    RecordingSink sink;
    AcquisitionSession session(port, sink);
    session.SetSamplePeriod(period);
    session.SetSampleCounter(100);
    session.Start(kAddresses, kAllOn);
    const auto ab = Bytes(kA) + Bytes(kB);
    session.AcquisitionTick(ab.data(), ab.size());  // kA plotted at 100; kB waits for a byte
    const auto cut = std::vector<std::uint8_t>(ab.begin(), ab.begin() + 4);
    session.AcquisitionTick(cut.data(), cut.size());
    session.Release();
    EXPECT_TRUE(session.Waiting());
    EXPECT_TRUE(session.Running());
    session.AcquisitionTick(ab.data(), ab.size());  // nobody is there to send these
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session.Resume();
    EXPECT_FALSE(session.Waiting());
    const auto cb = Bytes(kC) + Bytes(kB);
    session.AcquisitionTick(cb.data(), cb.size());
    session.Stop();

    const std::vector<RecordingSink::Point> got = sink.points();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].x, 100u);
    EXPECT_EQ(got[0].frame, kA);
    EXPECT_EQ(got[1].frame, kB) << "completed by the byte after it, before the loss";
    EXPECT_EQ(got[2].frame, kC);
    ASSERT_EQ(sink.gaps().size(), 1u);
    EXPECT_EQ(sink.gaps()[0], got[2].x);
    if (period == 0) {
      EXPECT_EQ(got[2].x, 102u);
    } else {
      // 300 ms or a little more at 1 ms a frame.
      EXPECT_GE(got[2].x, 102u + 300);
      EXPECT_LT(got[2].x, 102u + 1000);
    }
  }
}

}  // namespace
