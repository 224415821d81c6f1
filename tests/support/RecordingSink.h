#pragma once
// A frame sink that keeps every frame it is given, with its X, for tests of the acquisition
// session without a chart.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#include "scope/AcquisitionSession.h"

class RecordingSink : public FrameSink {
 public:
  struct Point {
    double x;
    SampleFrame frame;
  };
  bool TryAppendFrames(double firstX, const SampleFrame* frames, std::size_t n) override {
    AppendFrames(firstX, frames, n);
    return true;
  }
  void AppendFrames(double firstX, const SampleFrame* frames, std::size_t n) override {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < n; ++i) points_.push_back({firstX + double(i), frames[i]});
  }
  void MarkGap(double x) override {
    std::lock_guard lock(mu_);
    gaps_.push_back(x);
  }
  std::vector<double> gaps() const {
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
  std::vector<double> gaps_;
};
