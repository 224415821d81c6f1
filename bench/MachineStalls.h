#pragma once
// How late a sleeping thread wakes during a run: a thread of its own that sleeps 5 ms at a time
// and records the lateness of each wake-up. A pause of the whole (virtual) machine shows here,
// and so does the program's own load when its threads keep both cores busy: either delays every
// reader alike. A pseudo-terminal holds about 16 ms of a 110,000 frames/s stream, so lateness
// beyond that costs frames. Reported beside the loss rows so that a loss can be read against it;
// it never turns a loss into a pass.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>
#include <time.h>

namespace bench {

class MachineStalls {
 public:
  MachineStalls() : thread_([this] { Watch(); }) {}
  ~MachineStalls() { Stop(); }
  MachineStalls(const MachineStalls&) = delete;
  MachineStalls& operator=(const MachineStalls&) = delete;

  void Stop() {
    if (!thread_.joinable()) return;
    // Its own CPU, for a run's CPU figure to leave out (read while the thread still lives).
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) == 0 && clock_gettime(clock, &t) == 0)
      cpuSeconds_ = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    stop_.store(true);
    thread_.join();
  }
  // The watch's own CPU, in seconds, once stopped.
  double CpuSeconds() const { return cpuSeconds_; }
  // Stops watching; the longest lateness of a wake-up, and how many wake-ups came later than
  // the terminal holds, as counters of the run.
  void Report(benchmark::State& state) {
    Stop();
    state.counters["machine_stall_longest_ms"] = double(longestUs_.load()) / 1000.0;
    state.counters["machine_stalls_over_15ms"] = double(over_.load());
  }
  static constexpr double kOverMs = 15;

 private:
  // Often enough to see a pause the terminal cannot hold, seldom enough to cost next to nothing.
  static constexpr long kCadenceNs = 5'000'000;
  void Watch() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop_.load()) {
      next.tv_nsec += kCadenceNs;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long long lateUs = ((now.tv_sec - next.tv_sec) * 1'000'000'000LL + (now.tv_nsec - next.tv_nsec)) / 1000;
      if (lateUs > longestUs_.load()) longestUs_.store(lateUs);
      if (lateUs > kOverMs * 1000) over_.fetch_add(1);
      // After a long pause, start again from now rather than wake back to back to catch up.
      if (lateUs > kCadenceNs / 1000) next = now;
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long long> longestUs_{0};
  std::atomic<int> over_{0};
  double cpuSeconds_ = 0;
  std::thread thread_;
};

}  // namespace bench
