// The run's frames into the chart's store, without a window: the simulated MPU at a high rate,
// its device pulled and plugged in again under a known sampling period.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "plot/SampleStore.h"
#include "scope/AcquisitionSession.h"
#include "window/FileCommands.h"
#include "window/StoreConsumer.h"
#include "serial/SerialPort.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/Simulator.h"
#include "support/StoreAccess.h"
#include "support/Wait.h"

namespace {

constexpr std::uint32_t kCounter = 0x2000000C, kSine = 0x20000000, k1234 = 0x20000014;
constexpr int kRate = 20000;

using StoreSink = StoreConsumer;

// A replug with the period known moves X on by the time away: the store stays in its compact
// form (no arrays of doubles), X after the gap keeps time, and from the first frame after the
// reconnect every frame the device sent is there. (On a loaded machine the device itself may drop
// frames that find its transmit buffer full, as a real one does; its --stamps tell which.)
TEST(RunIntoStore, AReplugAtAKnownPeriodKeepsTheStoreCompactAndLosesNothingAfter) {
  MessageRecorder messages;
  PortsFolder ports;
  plot::SampleStore store(1500000);
  const std::size_t compactBytes = store.Read([](const plot::SampleStore::Rings& r) { return r[0].CompactBytes(); });
  StoreSink sink(store);
  SerialPort port;
  AcquisitionSession session(port, sink);
  std::atomic<int> lost{0};
  session.SetPortLostHandler([&] { ++lost; });
  session.SetSamplePeriod(1.0 / kRate);
  SerialSettings settings;
  settings.port = 5;
  settings.baud = 115200;
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString stamps = tmp.filePath("stamps");
  auto plugIn = [&](QStringList args) {
    args << "--rate" << QString::number(kRate);
    auto sim = std::make_unique<Simulator>(args);
    EXPECT_TRUE(sim->ok());
    EXPECT_TRUE(ports.Link(5, sim->slavePath()));
    const OpenOutcome outcome = port.Open(settings);
    EXPECT_TRUE(outcome.ok()) << outcome.reason;
    return sim;
  };
  auto count = [&] { return store.Count(0); };

  auto sim = plugIn({});
  session.Start({kCounter, kSine, k1234, kCounter}, {true, true, true, true});
  ASSERT_TRUE(WaitUntil([&] { return count() >= 20000; }, 20000));

  sim.reset();  // pulled
  ASSERT_TRUE(WaitUntil([&] { return lost.load() == 1; }));
  port.Close();
  const std::uint32_t before = count();
  const double lastX = SampleX(store, 0, before - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count(), before);

  sim = plugIn({"--stamps", stamps});
  session.Resume();
  ASSERT_TRUE(WaitUntil([&] { return count() >= before + 40000; }, 20000));
  session.Stop();
  port.Close();
  sim->Stop();
  QFile file(stamps);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::vector<std::uint64_t> sent(std::size_t(bytes.size()) / 8);  // 0: dropped by the device
  std::memcpy(sent.data(), bytes.constData(), sent.size() * 8);

  const std::vector<double> gaps = store.Gaps();
  ASSERT_EQ(gaps.size(), 1u);
  // 300 ms away or a little more: X moved on by about as many frames.
  EXPECT_GE(gaps[0], lastX + 1 + 0.3 * kRate);
  EXPECT_LT(gaps[0], lastX + 1 + 5.0 * kRate);
  EXPECT_EQ(SampleX(store, 0, before), gaps[0]);
  store.Read([&](const plot::SampleStore::Rings& rings) {
    for (const plot::SampleRing& r : rings) {
      EXPECT_TRUE(r.Compact());
      EXPECT_EQ(r.CompactBytes(), compactBytes);
      EXPECT_EQ(r.LowerBoundX(gaps[0]), before);
      EXPECT_EQ(r.LowerBoundX(gaps[0] - 1), before) << "nothing in the gap";
    }
    return 0;
  });
  // After the reconnect: the new device's frames (a few for no address may lead), then every
  // frame it sent, its counter (the frame's number, 16 bits of it) stepping over only frames it
  // dropped.
  const std::vector<std::int16_t> counter = ChannelSamples(store, 0), constant = ChannelSamples(store, 2);
  std::size_t k = before;
  while (k < counter.size() && constant[k] != 0x1234) ++k;
  ASSERT_LT(k + 30000, counter.size());
  EXPECT_LT(k - before, 20u);
  std::uint64_t frame = std::uint16_t(counter[k]);
  for (++k; k < counter.size(); ++k) {
    const auto step = std::uint16_t(std::uint16_t(counter[k]) - std::uint16_t(counter[k - 1]));
    ASSERT_GE(step, 1u) << k;
    for (std::uint64_t skipped = frame + 1; skipped < frame + step; ++skipped) {
      ASSERT_LT(skipped, sent.size());
      ASSERT_EQ(sent[skipped], 0u) << "frame " << skipped << " was sent but is not in the store (at " << k << ")";
    }
    frame += step;
  }
  EXPECT_EQ(ChannelSamples(store, 3), counter);

  // Export Visible Range over the gap: exactly the samples in view, each row its own X and time.
  FileCommands files(store, nullptr, 1500000);
  const ViewRange view{lastX - 999.5, gaps[0] + 999.5};
  std::vector<std::uint32_t> inView;  // the points whose X lies in it
  for (std::uint32_t k = 0; k < count(); ++k) {
    const double x = SampleX(store, 0, k);
    if (x >= view.lo && x <= view.hi) inView.push_back(k);
  }
  ASSERT_GT(inView.size(), 1500u);
  CsvOptions csv;
  csv.periodSeconds = 1.0 / kRate;  // 0.00005 s
  const QString csvPath = tmp.filePath("view.csv");
  ASSERT_TRUE(files.ExportCsv(csv, view, true, [&] { return csvPath; }, nullptr).Done());
  QFile out(csvPath);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const QList<QByteArray> rows = out.readAll().trimmed().split('\n');
  ASSERT_EQ(std::size_t(rows.size()), 1 + inView.size());
  for (std::size_t i = 0; i < inView.size(); ++i) {
    const auto x = qulonglong(SampleX(store, 0, inView[i]));
    QByteArray time = QByteArray::number(double(x) / kRate, 'f', 5);  // the period's digits, no float noise
    while (time.endsWith('0')) time.chop(1);
    if (time.endsWith('.')) time.chop(1);
    const QList<QByteArray> fields = rows[qsizetype(1 + i)].split(',');
    ASSERT_EQ(fields[0], QByteArray::number(x)) << i;
    ASSERT_EQ(fields[1], time) << i;
  }
}

}  // namespace
