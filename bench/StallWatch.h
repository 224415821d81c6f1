#pragma once
// How long the window thread stops answering: a timer of its own every few milliseconds, and at
// each tick the time since the previous one beyond the cadence. Whatever keeps the thread from
// its queue (a save, a paint, a summary built in place) shows as a late tick; a user feels the
// same lateness as a window that does not answer. (A timer rather than events posted back to
// back: those would keep the thread spinning and take a core from the program measured.)
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

class StallWatch : public QObject {
 public:
  // Starts posting (the calling thread must be the one whose stalls are measured).
  void Start() {
    gaps_.clear();
    if (timer_ != 0) killTimer(timer_);
    last_ = std::chrono::steady_clock::now();
    timer_ = startTimer(std::chrono::milliseconds(kCadenceMs), Qt::PreciseTimer);
  }
  void Stop() {
    if (timer_ != 0) killTimer(timer_);
    timer_ = 0;
  }
  // Each tick's lateness in milliseconds (0 when on time), in the order measured.
  const std::vector<double>& Gaps() const { return gaps_; }
  double Longest() const { return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end()); }
  double Median() const { return Quantile(0.5); }
  double P99() const { return Quantile(0.99); }
  double Quantile(double p) const {
    if (gaps_.empty()) return 0;
    std::vector<double> v = gaps_;
    const auto at = v.begin() + std::ptrdiff_t(p * double(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
  }

 protected:
  void timerEvent(QTimerEvent* e) override {
    if (e->timerId() != timer_) return;
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    gaps_.push_back(std::max(0.0, ms - kCadenceMs));
    last_ = now;
  }

 private:
  static constexpr int kCadenceMs = 5;
  int timer_ = 0;
  std::chrono::steady_clock::time_point last_;
  std::vector<double> gaps_;
};

}  // namespace bench
