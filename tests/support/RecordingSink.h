#pragma once
// A frame consumer that keeps every frame it is given, with its X, for tests of the acquisition
// session without a chart. While set busy it refuses what it is offered without waiting, as the
// chart's store does during a repaint.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "scope/AcquisitionSession.h"

class RecordingSink : public FrameConsumer {
 public:
  struct Point {
    std::uint64_t x;
    SampleFrame frame;
  };
  bool TryTakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) override {
    if (busy_.load()) return false;
    TakeFrames(firstX, frames, n);
    return true;
  }
  void TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) override {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < n; ++i) points_.push_back({firstX + i, frames[i]});
  }
  void OnGap(std::uint64_t nextX, std::uint32_t) override {
    std::lock_guard lock(mu_);
    gaps_.push_back(nextX);
  }
  void SetBusy(bool busy) { busy_.store(busy); }
  std::vector<std::uint64_t> gaps() const {
    std::lock_guard lock(mu_);
    return gaps_;
  }
  std::vector<Point> points() const {
    std::lock_guard lock(mu_);
    return points_;
  }
  std::vector<SampleFrame> frames() const {
    std::lock_guard lock(mu_);
    std::vector<SampleFrame> f;
    for (const Point& p : points_) f.push_back(p.frame);
    return f;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return points_.size();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    points_.clear();
  }
  // The oldest `count` frames (or all there are), taken out; the newer ones stay.
  std::vector<SampleFrame> Take(std::size_t count) {
    std::lock_guard lock(mu_);
    const std::size_t n = std::min(count, points_.size());
    std::vector<SampleFrame> f;
    for (std::size_t i = 0; i < n; ++i) f.push_back(points_[i].frame);
    points_.erase(points_.begin(), points_.begin() + std::ptrdiff_t(n));
    return f;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Point> points_;
  std::vector<std::uint64_t> gaps_;
  std::atomic<bool> busy_{false};
};
