/*
 * Passes one job at a time to a lazily started thread: Run stores it under the mutex, Loop
 * executes it, and Wait sleeps until busy_ clears.
 */
#include "plot/HelperThread.h"

#include <system_error>
#include <utility>

namespace plot {

HelperThread::~HelperThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool HelperThread::Run(std::function<void()> job) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    // Set here, not in Loop, so a Wait that comes before the thread wakes still blocks.
    busy_ = true;
  }
  wake_.notify_one();
  return true;
}

void HelperThread::Wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return !busy_; });
}

void HelperThread::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || job_; });
    // Tested before the job: one not yet taken up at destruction is dropped.
    if (quit_) return;
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace plot
