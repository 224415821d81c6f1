#pragma once
// One spare thread for splitting a large piece of work in two: started on first use, then parked
// between jobs, so a job pays a wake-up rather than a thread's creation (which costs a few
// hundred microseconds on some virtual machines).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace plot {

class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Runs job on the helper; false (job not run) when no thread can be had. One job at a time:
  // Wait() before the next.
  bool Run(std::function<void()> job);
  // Until the job handed to Run has finished.
  void Wait();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace plot
