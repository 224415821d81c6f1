/*
 * Carries received bytes from the port's reader to the receive poll through a fixed ring guarded
 * by mu_. The reader only tries the lock: when it is taken, the block goes to a staging buffer
 * instead, and JoinStaged puts that ahead of the next block so arrival order holds. Take hands
 * over the total count with the newest bytes and empties the ring in one locked step.
 */
#include "assistant/ReceiveInbox.h"

#include <algorithm>
#include <cstring>

ReceiveInbox::ReceiveInbox()
    : staged_(std::make_unique_for_overwrite<std::uint8_t[]>(kHoldBytes)),
      ring_(std::make_unique_for_overwrite<std::uint8_t[]>(kHoldBytes)) {}

void ReceiveInbox::SetHolding(bool holding) {
  std::lock_guard lock(mu_);
  holding_ = holding;
}

void ReceiveInbox::Keep(const std::uint8_t* bytes, std::size_t n) {
  // Appends n <= kHoldBytes bytes, the oldest giving way.
  const std::size_t over = size_ + n > kHoldBytes ? size_ + n - kHoldBytes : 0;
  // With 65,530 bytes kept and 10 arriving, over is 4: the oldest 4 are skipped and the ring ends
  // exactly full. As n is at most kHoldBytes, over can't exceed size_.
  start_ = (start_ + over) % kHoldBytes;
  size_ -= over;
  std::size_t at = (start_ + size_) % kHoldBytes;
  // The copy splits where the ring's storage ends; the second part is empty when the block fits
  // before it.
  const std::size_t first = std::min(n, kHoldBytes - at);
  std::memcpy(ring_.get() + at, bytes, first);
  std::memcpy(ring_.get(), bytes + first, n - first);
  size_ += n;
}

void ReceiveInbox::OnPortBytes(const std::uint8_t* bytes, std::size_t n) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Busy: stage the block (the newest kHoldBytes of what waits here are kept; all counted).
    stagedCount_ += n;
    if (n >= kHoldBytes) {
      std::memcpy(staged_.get(), bytes + (n - kHoldBytes), kHoldBytes);
      stagedSize_ = kHoldBytes;
    } else {
      // With 60,000 bytes staged and 10,000 arriving, the newest 55,536 slide to the front; the
      // ranges may overlap, hence memmove.
      const std::size_t keep = std::min(stagedSize_, kHoldBytes - n);
      std::memmove(staged_.get(), staged_.get() + (stagedSize_ - keep), keep);
      std::memcpy(staged_.get() + keep, bytes, n);
      stagedSize_ = keep + n;
    }
    return;
  }
  JoinStaged();
  Add(bytes, n);
  lock.unlock();
  WakeIfArmed();
}

bool ReceiveInbox::OnReaderIdle() {
  if (stagedCount_ == 0) return false;
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  JoinStaged();
  lock.unlock();
  WakeIfArmed();
  return false;
}

void ReceiveInbox::WakeIfArmed() {
  // Called with mu_ released, so wake_ may use the inbox. The exchange lets one call through per
  // arming.
  if (wakeArmed_.load(std::memory_order_acquire) && wakeArmed_.exchange(false) && wake_) wake_();
}

bool ReceiveInbox::Pending() {
  std::lock_guard lock(mu_);
  return count_ != 0;
}

void ReceiveInbox::JoinStaged() {
  if (stagedCount_ == 0) return;
  // What was staged arrived first. Bytes that gave way in the staging area were counted and
  // would have given way in the inbox too, unless it was holding: count those as dropped.
  const std::uint64_t lostInStaging = stagedCount_ - stagedSize_;
  if (holding_ && lostInStaging) dropped_.fetch_add(lostInStaging, std::memory_order_relaxed);
  if (!holding_) count_ += lostInStaging;
  Add(staged_.get(), stagedSize_);
  stagedCount_ = 0;
  stagedSize_ = 0;
}

void ReceiveInbox::Add(const std::uint8_t* bytes, std::size_t n) {
  if (holding_) {
    // Holding keeps the earliest bytes: Keep gets no more than fits, so nothing already waiting
    // gives way.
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
  // Reserved before locking, so the reader finds the lock taken less often.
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
