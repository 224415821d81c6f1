#include "assistant/ReceiveInbox.h"

#include <algorithm>
#include <cstring>

ReceiveInbox::ReceiveInbox() : ring_(kHoldBytes) {}

void ReceiveInbox::SetHolding(bool holding) {
  std::lock_guard lock(mu_);
  holding_ = holding;
}

void ReceiveInbox::Keep(const std::uint8_t* bytes, std::size_t n) {
  // Appends n <= kHoldBytes bytes, the oldest giving way.
  const std::size_t over = size_ + n > kHoldBytes ? size_ + n - kHoldBytes : 0;
  start_ = (start_ + over) % kHoldBytes;
  size_ -= over;
  std::size_t at = (start_ + size_) % kHoldBytes;
  const std::size_t first = std::min(n, kHoldBytes - at);
  std::memcpy(ring_.data() + at, bytes, first);
  std::memcpy(ring_.data(), bytes + first, n - first);
  size_ += n;
}

void ReceiveInbox::OnPortBytes(const std::uint8_t* bytes, std::size_t n) {
  Store(bytes, n);
  if (n != 0 && wakeArmed_.load(std::memory_order_acquire) && wakeArmed_.exchange(false) && wake_) wake_();
}

bool ReceiveInbox::Pending() {
  std::lock_guard lock(mu_);
  return count_ != 0;
}

void ReceiveInbox::Store(const std::uint8_t* bytes, std::size_t n) {
  std::lock_guard lock(mu_);
  if (holding_) {
    const std::size_t room = kHoldBytes - size_;
    const std::size_t kept = std::min(n, room);
    if (n > kept) dropped_.fetch_add(n - kept, std::memory_order_relaxed);
    Keep(bytes, kept);
    count_ += kept;
    return;
  }
  count_ += n;
  if (n > kHoldBytes) {
    bytes += n - kHoldBytes;
    n = kHoldBytes;
  }
  Keep(bytes, n);
}

ReceiveInbox::Taken ReceiveInbox::Take(std::size_t budget) {
  Taken t;
  t.bytes.reserve(std::min(budget, kHoldBytes));
  std::lock_guard lock(mu_);
  t.count = count_;
  const std::size_t show = std::min(size_, budget);
  for (std::size_t i = size_ - show; i < size_; ++i) t.bytes.push_back(ring_[(start_ + i) % kHoldBytes]);
  count_ = 0;
  start_ = 0;
  size_ = 0;
  return t;
}

void ReceiveInbox::Discard() {
  std::lock_guard lock(mu_);
  count_ = 0;
  start_ = 0;
  size_ = 0;
}
