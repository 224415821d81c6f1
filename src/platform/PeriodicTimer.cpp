/*
 * Runs each periodic timer on its own thread and finds it again by id through a registry. Two
 * kinds of lock are used: gRegistryMu guards the map and the id counter, while a timer's own mu
 * guards its stop flag. Killing takes them one after the other, never nested.
 */
#include "platform/PeriodicTimer.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Timer {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

std::mutex gRegistryMu;
std::map<TimerId, std::shared_ptr<Timer>> gTimers;
TimerId gNextId = 1;

void Run(Timer* t, std::chrono::milliseconds period, const std::function<void()>& tick) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now() + period;
  std::unique_lock lock(t->mu);
  for (;;) {
    // The predicate makes spurious wake-ups harmless and also sees a stop set while the tick ran,
    // when nobody was waiting on cv.
    if (t->cv.wait_until(lock, next, [t] { return t->stop; })) return;
    // Unlocked during the tick so that KillPeriodicTimer can set stop meanwhile.
    lock.unlock();
    tick();
    lock.lock();
    next = NextTickTime(next, clock::now(), period);
  }
}

}  // namespace

std::chrono::steady_clock::time_point NextTickTime(std::chrono::steady_clock::time_point due,
                                                   std::chrono::steady_clock::time_point now,
                                                   std::chrono::milliseconds period) {
  const auto next = due + period;
  if (next >= now) return next;
  // Up to the first slot at or after now.
  const auto late = now - next;
  // Rounds up to whole periods. With due 0, period 10 ms and now 35 ms, next is 10, late is 25 and
  // slots is 3, giving 40 ms. Taking off one clock tick keeps an exact hit, such as now 40, on its
  // own slot.
  const auto slots = (late + period - std::chrono::steady_clock::duration(1)) / period;
  return next + slots * period;
}

TimerId StartPeriodicTimer(std::chrono::milliseconds period, std::function<void()> tick) {
  if (period.count() < 1) period = std::chrono::milliseconds(1);
  auto timer = std::make_shared<Timer>();
  TimerId id;
  {
    std::lock_guard lock(gRegistryMu);
    id = gNextId++;
    if (gNextId == 0) gNextId = 1;
    gTimers[id] = timer;
  }
  timer->thread = std::thread([t = timer.get(), period, tick = std::move(tick)] { Run(t, period, tick); });
  return id;
}

void KillPeriodicTimer(TimerId id) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(gRegistryMu);
    auto it = gTimers.find(id);
    if (it == gTimers.end()) return;
    // This reference keeps the Timer alive until the join, since its thread holds just a raw
    // pointer.
    timer = std::move(it->second);
    gTimers.erase(it);
  }
  {
    std::lock_guard lock(timer->mu);
    timer->stop = true;
  }
  timer->cv.notify_all();
  if (timer->thread.joinable()) timer->thread.join();
}

bool PeriodicTimerRunning(TimerId id) {
  std::lock_guard lock(gRegistryMu);
  return gTimers.count(id) != 0;
}
