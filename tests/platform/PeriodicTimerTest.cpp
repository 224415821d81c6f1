#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/PeriodicTimer.h"

using namespace std::chrono_literals;

// Each tick takes three periods, so a timer that fired every slot regardless would start a tick
// while another runs; the flag catches the first such overlap. The timer is killed while a tick
// is known to be running, so a kill that did not wait for it would return with the tick inside.
TEST(PeriodicTimer, TicksNeverOverlapAndKillWaitsForTheTickInProgress) {
  std::atomic<bool> inside{false}, overlapped{false};
  std::atomic<int> started{0}, finished{0};
  const TimerId id = StartPeriodicTimer(2ms, [&] {
    if (inside.exchange(true)) overlapped = true;
    ++started;
    std::this_thread::sleep_for(6ms);
    inside = false;
    ++finished;
  });
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(PeriodicTimerRunning(id));
  while (started.load() < 5) std::this_thread::yield();
  KillPeriodicTimer(id);
  EXPECT_FALSE(inside.load()) << "kill returned while a tick was running";
  EXPECT_EQ(finished.load(), started.load());
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(PeriodicTimerRunning(id));
  const int afterKill = started.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started.load(), afterKill);
}

TEST(PeriodicTimer, KillingATimerThatIsNotRunningDoesNothing) {
  KillPeriodicTimer(0);
  KillPeriodicTimer(987654);
  TimerId id = StartPeriodicTimer(1ms, [] {});
  KillPeriodicTimer(id);
  KillPeriodicTimer(id);
  SUCCEED();
}

// The schedule after a tick, in milliseconds from the slot the tick was due at (period 10): on
// time it is the next slot; after an overrun, the first slot not yet past, the missed ones skipped.
TEST(PeriodicTimerSchedule, NextTickSkipsTheSlotsAnOverrunMissed) {
  using clock = std::chrono::steady_clock;
  struct Case { std::chrono::microseconds returned; std::chrono::milliseconds next; };
  const Case cases[] = {
      {3ms, 10ms},     // on time
      {10ms, 10ms},    // returned just as the next slot came: it runs at once
      {10001us, 20ms}, // a hair late for slot 10
      {25ms, 30ms},    // slots 10 and 20 missed: no burst of two, the schedule goes on at 30
      {40ms, 40ms},
      {1000001ms, 1000010ms},
  };
  const clock::time_point due{std::chrono::hours(1)};
  for (const Case& c : cases) {
    EXPECT_EQ(NextTickTime(due, due + c.returned, 10ms) - due, c.next) << c.returned.count() << " us";
  }
}
