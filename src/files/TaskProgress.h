#pragma once
// How far a long piece of work on a thread of its own has got, and the user's wish to stop it:
// the working thread reports, the window thread reads and asks to stop. Nothing else is shared.
#include <atomic>
#include <functional>

struct TaskProgress {
  std::atomic<int> permille{0};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};
  // Called on the working thread at every step, after the share is stored (whoever follows the
  // work closely: a log, or a test that holds the work at a step).
  std::function<void(const TaskProgress&)> onStep;

  // Records the share done (0..1); false when the work is to stop.
  bool Step(double share) {
    permille.store(int(share * 1000), std::memory_order_relaxed);
    if (onStep) onStep(*this);
    return !cancelled.load(std::memory_order_relaxed);
  }
};
