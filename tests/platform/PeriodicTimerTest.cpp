#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/PeriodicTimer.h"

using namespace std::chrono_literals;

TEST(PeriodicTimer, TicksPeriodicallyWithoutOverlapAndKillJoins) {
  std::atomic<int> ticks{0}, inside{0}, maxInside{0};
  TimerId id = StartPeriodicTimer(5ms, [&] {
    int now = ++inside;
    maxInside = std::max(maxInside.load(), now);
    std::this_thread::sleep_for(8ms);  // longer than the period: ticks must still not overlap
    --inside;
    ++ticks;
  });
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(PeriodicTimerRunning(id));
  std::this_thread::sleep_for(100ms);
  KillPeriodicTimer(id);
  const int afterKill = ticks.load();
  EXPECT_EQ(inside.load(), 0) << "kill returned while a tick was running";
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), afterKill);
  EXPECT_GE(afterKill, 3);
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_FALSE(PeriodicTimerRunning(id));
}

TEST(PeriodicTimer, KillingATimerThatIsNotRunningDoesNothing) {
  KillPeriodicTimer(0);
  KillPeriodicTimer(987654);
  TimerId id = StartPeriodicTimer(1ms, [] {});
  KillPeriodicTimer(id);
  KillPeriodicTimer(id);
  SUCCEED();
}
