#pragma once
// What the port's reader hands the assistant, waiting for its next receive poll. Bounded: it
// never blocks or grows, whatever the line brings.
//
// While receiving is on, every byte is counted for the next poll and the newest bytes are kept
// for the display (older ones give way: they were counted, only not shown). While it is off,
// the bytes wait as they would in a driver's queue: the first kHoldBytes are kept and shown
// when receiving comes back on; beyond that the excess is dropped and counted as dropped.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "serial/SerialPort.h"

class ReceiveInbox : public PortSubscriber {
 public:
  static constexpr std::size_t kHoldBytes = 64 * 1024;

  ReceiveInbox();

  // Off (true): bytes wait and the excess is dropped; on (false): the newest are kept.
  void SetHolding(bool holding);

  struct Taken {
    std::uint64_t count = 0;          // bytes received since the last take
    std::vector<std::uint8_t> bytes;  // the newest of them, at most the budget
  };
  // Everything waiting: its count, and its newest `budget` bytes to show.
  Taken Take(std::size_t budget);
  // Drops what waits (a purge): neither counted nor shown.
  void Discard();
  // Bytes dropped while holding, since the program started.
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  void OnPortBytes(const std::uint8_t* bytes, std::size_t n) override;
  bool OnReaderIdle() override;

  // A poll that sleeps while nothing comes: after ArmWakeup, the next bytes call wake once, on
  // the reader's thread (so it should only post). Set before the inbox is subscribed.
  void SetWakeup(std::function<void()> wake) { wake_ = std::move(wake); }
  void ArmWakeup() { wakeArmed_.store(true, std::memory_order_release); }
  // Bytes wait for the next take.
  bool Pending();

 private:
  void JoinStaged();  // mu_ held
  void WakeIfArmed();
  void Keep(const std::uint8_t* bytes, std::size_t n);  // mu_ held
  void Add(const std::uint8_t* bytes, std::size_t n);   // mu_ held

  // The reader never waits for the inbox (its taker runs at an ordinary priority and may be
  // preempted while it holds mu_): a block that finds it busy goes to this staging area, which
  // only the reader touches, and joins the inbox at the reader's next chance.
  // kHoldBytes each, allocated once and left unwritten (no page taken) until bytes come.
  std::unique_ptr<std::uint8_t[]> staged_;
  std::size_t stagedSize_ = 0;        // newest bytes kept, as in the inbox
  std::uint64_t stagedCount_ = 0;     // every byte staged, counted

  std::mutex mu_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::size_t start_ = 0;           // oldest kept byte
  std::size_t size_ = 0;            // bytes kept
  std::uint64_t count_ = 0;         // bytes to count at the next take
  bool holding_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::function<void()> wake_;
  std::atomic<bool> wakeArmed_{false};
};
