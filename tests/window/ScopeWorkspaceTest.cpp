// The scope's side of the main window without a window: the status rules, the measured rate,
// the channel setup's switches and stored flags, and a run on a pseudo-terminal.
#include <QByteArray>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "scope/Protocol.h"
#include "serial/SerialPort.h"
#include "settings/SerialSetup.h"
#include "support/PseudoTerminal.h"
#include "window/ScopeWorkspace.h"

namespace {

using Kind = StatusMessage::Kind;

TEST(RunStatus, FollowsSilenceTheRateAndPortTrouble) {
  const StatusMessage none, noFrames = StatusMessage::Of(Kind::kNoFrames), lost = StatusMessage::Of(Kind::kPortLost);
  const StatusMessage note = StatusMessage::Text("CH1: speed moved to 20000010");
  const StatusMessage older = StatusMessage::RateMismatch(500, 1000);
  const StatusMessage fast = StatusMessage::RateMismatch(1030, 1000);
  constexpr double kMs = 0.001;  // 1000 frames a second expected
  struct Case {
    const char* what;
    StatusMessage shown;
    RunSecond second;
    StatusMessage expected;
  };
  const Case cases[] = {
      {"the first silent second is said", none, {1, {}, 0, false}, noFrames},
      {"said once: a later silent second leaves a newer message", note, {2, {}, 0, false}, note},
      {"frames again take the word away", noFrames, {0, {}, 0, false}, none},
      {"frames leave another message", note, {0, {}, 0, false}, note},
      {"a lost port's message stands through the silence", lost, {1, {}, 0, true}, lost},
      {"a rate within 2 % says nothing", none, {0, 1019.0, kMs, false}, none},
      {"a rate beyond 2 % is said", none, {0, 1030.0, kMs, false}, fast},
      {"newer figures replace older ones", older, {0, 1030.0, kMs, false}, fast},
      {"a rate back within takes its message away", older, {0, 1000.0, kMs, false}, none},
      {"a rate replaces no other message", note, {0, 1030.0, kMs, false}, note},
      {"an unknown period has no rate to miss", none, {0, 1030.0, 0, false}, none},
      {"a rate is said beside a lost port only on an empty panel", lost, {0, 1030.0, kMs, true}, lost},
      {"silence is said over a rate", none, {1, 1030.0, kMs, false}, noFrames},
  };
  for (const Case& c : cases) {
    const StatusMessage next = NextRunStatus(c.shown, c.second);
    EXPECT_EQ(next.kind, c.expected.kind) << c.what;
    EXPECT_EQ(next, c.expected) << c.what;
  }
}

TEST(RunStatus, RateIsMeasuredFromTheFirstSecondOverTwoSeconds) {
  RateMeter meter;
  EXPECT_FALSE(meter.Add(1000, 200));   // the first second: the start, the request's latency left out
  EXPECT_FALSE(meter.Add(2000, 1200));  // one second is not enough
  EXPECT_FALSE(meter.Add(2999, 2199));
  ASSERT_TRUE(meter.Add(3000, 2200));
  EXPECT_DOUBLE_EQ(*meter.Add(3000, 2200), 1000.0);
  EXPECT_DOUBLE_EQ(*meter.Add(5000, 2200 + 4000), 1500.0);
  RateMeter silent;
  silent.Add(0, 50);
  EXPECT_FALSE(silent.Add(4000, 50)) << "no frames: no rate";
}

// A replug's gap is none of the device's time: the rate (and the period measured from it) is
// that of the stretches it was there, the first second after its return left out again.
TEST(RunStatus, RateLeavesTheReplugsGapOut) {
  RateMeter meter;
  meter.Add(1000, 0);
  EXPECT_DOUBLE_EQ(*meter.Add(4000, 3000), 1000.0);
  meter.Pause();  // gone for 5 s
  meter.Pause();
  EXPECT_FALSE(meter.Add(9000, 3000 + 300)) << "back: the request's latency is left out again";
  EXPECT_DOUBLE_EQ(*meter.Add(11000, 3300 + 2000), 1000.0) << "not 5000 frames over 10 s";
  EXPECT_DOUBLE_EQ(*meter.Add(12000, 5300 + 1600), 1100.0) << "6 s of the device's, 6600 frames";
}

ChannelConfigData Flags(std::array<std::int32_t, 4> flags) {
  ChannelConfigData c = DefaultChannelConfig();
  for (int i = 0; i < 4; ++i) {
    c.ch[i].enabled = flags[i];
    c.ch[i].address = 0x20000000u + 4u * std::uint32_t(i);
  }
  return c;
}

std::array<std::int32_t, 4> StoredFlags(const ChannelSetup& s) {
  std::array<std::int32_t, 4> f{};
  for (int i = 0; i < 4; ++i) f[i] = s.Config().ch[i].enabled;
  return f;
}

// The switch decides what a run requests; the stored flag is what config.dat and the files keep.
TEST(ChannelSetupTest, SwitchesAndStoredFlags) {
  using Flags4 = std::array<std::int32_t, 4>;
  using On4 = std::array<bool, 4>;
  {
    SCOPED_TRACE("never loaded (config.dat unreadable): switched off, stored on");
    ChannelSetup s;
    EXPECT_EQ(s.Switches(), (On4{false, false, false, false}));
    EXPECT_EQ(StoredFlags(s), (Flags4{1, 1, 1, 1}));
  }
  {
    SCOPED_TRACE("config.dat: flags kept as stored");
    ChannelSetup s;
    s.Load(Flags({1, 0, 5, 1}));
    EXPECT_EQ(s.Switches(), (On4{true, false, true, true}));
    EXPECT_EQ(StoredFlags(s), (Flags4{1, 0, 5, 1}));
    EXPECT_EQ(s.Address(2), 0x20000008u);
  }
  {
    SCOPED_TRACE("a file switches channels as a user would: a turned switch stores 0 or 1");
    ChannelSetup s;
    s.Load(Flags({1, 1, 0, 0}));
    s.Take(Flags({5, 0, 7, 0}).ch);
    EXPECT_EQ(s.Switches(), (On4{true, false, true, false}));
    EXPECT_EQ(StoredFlags(s), (Flags4{5, 0, 1, 0}));
  }
  {
    SCOPED_TRACE("the user's switch");
    ChannelSetup s;
    s.Load(Flags({5, 1, 1, 0}));
    s.SetOn(0, false);
    s.SetOn(3, true);
    EXPECT_EQ(s.Switches(), (On4{false, true, true, true}));
    EXPECT_EQ(StoredFlags(s), (Flags4{0, 1, 1, 1}));
  }
}

TEST(ChannelSetupTest, TitlesAreKeptWholeAndStoredCutAndAddressesEndAChosenName) {
  ChannelSetup s;
  s.SetTitle(1, QStringLiteral("A title of twenty-three"));
  EXPECT_EQ(s.Title(1), QStringLiteral("A title of twenty-three"));
  EXPECT_EQ(TitleFromSlot(s.Config().ch[1].title), QStringLiteral("A title of twenty-t"));
  EXPECT_EQ(TitleFromSlot(s.Config().ch[0].title), QStringLiteral("CH1"));

  s.Choose(0, QStringLiteral("motor.speed"), 0x20000100);
  EXPECT_EQ(s.Address(0), 0x20000100u);
  EXPECT_FALSE(s.SetAddress(0, 0x20000100)) << "the chosen address again keeps the name";
  EXPECT_EQ(s.Choices().names[0], QStringLiteral("motor.speed"));
  EXPECT_FALSE(s.Follow(0, 0x20000100));
  EXPECT_TRUE(s.Follow(0, 0x20000200)) << "a rebuilt firmware moved it";
  EXPECT_EQ(s.Address(0), 0x20000200u);
  EXPECT_TRUE(s.SetAddress(0, 0x20000300)) << "typed by hand";
  EXPECT_TRUE(s.Choices().names[0].isEmpty());
}

// Takes the run's frames and forgets them.
class NoSink : public FrameConsumer {
 public:
  void TakeFrames(std::uint64_t, const SampleFrame*, std::size_t) override {}
};

QByteArray RequestBytes(const std::array<std::uint32_t, 4>& addresses, const std::array<bool, 4>& on) {
  const ScopeRequest r = BuildScopeRequest(addresses, on);
  return QByteArray(reinterpret_cast<const char*>(r.data()), qsizetype(r.size()));
}

// A workspace whose port (COM7) is a pseudo-terminal standing in for the device.
class ScopeWorkspaceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(ports.Link(7, device.slavePath()));
    serial.settings.port = 7;
  }
  PortsFolder ports;
  PseudoTerminal device;
  SerialPort port;
  SerialSetup serial;
  NoSink sink;
  ScopeWorkspace ws{port, serial, sink};
};

// The run asks for the switched channels (not the stored flags), and the port is freed and
// taken back with the port actions and the status following.
TEST_F(ScopeWorkspaceRun, RequestsTheSwitchedChannelsAndReleasesAndTakesBackThePort) {
  std::vector<StatusMessage> said;
  QObject::connect(&ws, &ScopeWorkspace::statusChanged, [&said](const StatusMessage& s) { said.push_back(s); });

  ws.LoadChannels(Flags({1, 0, 1, 1}));
  ws.SetOn(3, false);
  const std::array<std::uint32_t, 4> addresses = ws.channels().Addresses();
  const QByteArray request = RequestBytes(addresses, {true, false, true, false});
  ASSERT_TRUE(port.Open(serial.settings).ok());
  EXPECT_FALSE(ws.portActions().release);
  ws.StartRun();
  EXPECT_EQ(device.Read(int(kRequestSize)), request);
  EXPECT_TRUE(ws.Running());
  EXPECT_TRUE(ws.portActions().release);
  EXPECT_FALSE(ws.portActions().reconnect);

  ws.ReleasePort();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(ws.statusMessage().kind, Kind::kPortReleased);
  EXPECT_FALSE(ws.portActions().release);
  EXPECT_TRUE(ws.portActions().reconnect);

  EXPECT_FALSE(ws.Reconnect()) << "the settings' port opens again";
  EXPECT_EQ(device.Read(int(kRequestSize)), request) << "the same request again";
  EXPECT_EQ(ws.statusMessage().kind, Kind::kDeviceBack);
  EXPECT_TRUE(ws.portActions().release);

  ws.StopRun();
  EXPECT_FALSE(ws.Running());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(ws.portActions().release || ws.portActions().reconnect);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].kind, Kind::kPortReleased);
  EXPECT_EQ(said[1].kind, Kind::kDeviceBack);
}

// A request whose every attempt a busy machine stretched past the device's patience is not
// passed over in silence: the status says the channels may show the previous addresses.
TEST_F(ScopeWorkspaceRun, ARequestThatMayNotHaveTakenIsSaid) {
  ws.session().SetSamplePeriod(20e-6);  // patience: 10 ms
  ws.session().SetPacingStall([](int, std::size_t byte) {
    if (byte == 5) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  });
  ASSERT_TRUE(port.Open(serial.settings).ok());
  ws.StartRun();
  EXPECT_EQ(ws.session().LastRequest().attempts, 3);
  EXPECT_EQ(ws.statusMessage().kind, Kind::kRequestNotTaken);
  ws.StopRun();
}

}  // namespace
