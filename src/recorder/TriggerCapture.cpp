/*
 * Cuts fixed-length captures out of a running stream of four-channel frames. Each block goes
 * through the edge finder first, then frame by frame through Take, which joins the frames kept in
 * a ring to those from the trigger on. One mutex covers both feeding and reading, so a reader sees
 * counts and finished captures as they stand between blocks.
 */
#include "recorder/TriggerCapture.h"

#include <algorithm>
#include <utility>

TriggerCapture::TriggerCapture(const TriggerCaptureSettings& s)
    : s_(s), pre_(plot::PreTriggerSamples(s.trigger.captureLength, s.trigger.prePercent)), finder_(s.trigger) {
  history_.resize(std::size_t(pre_));
}

void TriggerCapture::TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  const int ch = s_.trigger.channel;
  // The rule sees every sample, captures or not, so that its arming is the run's.
  hits_.clear();
  if (s_.gain == 1 && s_.offset == 0) {
    finder_.Feed(frames[0].data() + ch, n, hits_, 4);
  } else {
    values_.resize(n);
    for (std::size_t i = 0; i < n; ++i) values_[i] = s_.gain * frames[i][std::size_t(ch)] + s_.offset;
    finder_.Feed(values_.data(), n, hits_);
  }
  std::size_t h = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = received_ + i;
    while (h < hits_.size() && hits_[h] < k) ++h;
    Take(k, firstX + i, frames[i], h < hits_.size() && hits_[h] == k);
  }
  received_ += n;
}

void TriggerCapture::Take(std::uint64_t k, std::uint64_t x, const SampleFrame& f, bool fires) {
  const std::uint64_t n = s_.trigger.captureLength;
  // A trigger refused here is dropped, not deferred: with pre_ = 250, one at k = 249 is lost,
  // while one at k = 250 finds the ring just full.
  if (!collecting_ && fires && k >= pre_ && started_ < s_.captures) {
    collecting_ = true;
    ++started_;
    current_ = {};
    current_.triggerIndex = k;
    current_.triggerX = x;
    for (auto& c : current_.columns) c.reserve(std::size_t(n));
    // The ring's oldest frame first.
    for (std::size_t j = 0; j < history_.size(); ++j) {
      // In a full ring the slot to be written next holds the oldest frame: size 3 with historyAt_
      // 1 reads slots 1, 2, 0.
      const SampleFrame& h = history_[(historyAt_ + j) % history_.size()];
      for (int c = 0; c < 4; ++c) current_.columns[c].push_back(h[std::size_t(c)]);
    }
  }
  if (collecting_) {
    for (int c = 0; c < 4; ++c) current_.columns[c].push_back(f[std::size_t(c)]);
    if (current_.columns[0].size() == n) {
      finished_.push_back(std::move(current_));
      collecting_ = false;
    }
  }
  // Stored only after a starting capture has copied the ring, or the trigger frame would appear
  // twice. An empty ring must be skipped, as the modulo would divide by zero.
  if (!history_.empty()) {
    history_[historyAt_] = f;
    historyAt_ = (historyAt_ + 1) % history_.size();
  }
}

std::uint64_t TriggerCapture::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

int TriggerCapture::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

std::vector<TriggeredCapture> TriggerCapture::TakeFinished() {
  std::lock_guard lock(mu_);
  return std::exchange(finished_, {});
}
