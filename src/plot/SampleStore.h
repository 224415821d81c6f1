#pragma once
// The four channels' samples: one ring each (SampleRing), one lock for all four and a change
// counter. The acquisition appends a delivery's frames in one locked batch; readers read it as
// what is shown (ShownData: Hold() takes the lock), and open loads it directly. No widgets.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "plot/ComputedTrace.h"
#include "plot/HelperThread.h"
#include "plot/SampleRing.h"
#include "plot/ShownData.h"

namespace plot {

// One ring read as a shown trace (the caller holds the store).
class RingTrace final : public ShownTrace {
 public:
  explicit RingTrace(const SampleRing& ring) : r_(ring) {}
  Index Count() const override { return r_.Count(); }
  bool Compact() const override { return r_.Compact(); }
  bool MonotonicX() const override { return r_.MonotonicX(); }
  double X(Index k) const override { return r_.X(std::uint32_t(k)); }
  double Y(Index k) const override { return r_.Y(std::uint32_t(k)); }
  void CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const override {
    for (auto k = std::uint32_t(kBegin); k < kEnd; ++k, ++xs, ++ys) {
      *xs = r_.X(k);
      *ys = r_.Y(k);
    }
  }
  Index LowerBoundX(double x) const override { return r_.LowerBoundX(x); }
  int LevelForColumns(double pointsPerColumn) const override { return r_.LevelForColumns(pointsPerColumn); }
  Index AlignDown(Index k, int level) const override { return r_.AlignDown(std::uint32_t(k), level); }
  MinMax YRangeAligned(Index kBegin, Index kEnd, int level) const override {
    return r_.YRangeAligned(std::uint32_t(kBegin), std::uint32_t(kEnd), level);
  }
  MinMax YRange(Index kBegin, Index kEnd) const override { return r_.YRange(Clamp(kBegin), Clamp(kEnd)); }
  MinMax YRangeInX(double x0, double x1) const override { return r_.YRangeInX(x0, x1); }
  double YAt(double x) const override { return r_.YAt(x); }
  bool VisitY16(Index kBegin, Index kEnd, const Words& out) const override {
    return r_.VisitY16Range(Clamp(kBegin), Clamp(kEnd),
                            [&out](const std::int16_t* ys, std::uint32_t n) { return out(ys, n); });
  }

 private:
  std::uint32_t Clamp(Index k) const { return k < r_.Count() ? std::uint32_t(k) : r_.Count(); }
  const SampleRing& r_;
};

class SampleStore final : public ShownData {
 public:
  static constexpr int kChannels = 4;
  using Frame = std::array<std::int16_t, kChannels>;
  using Rings = std::array<SampleRing, kChannels>;
  // fill(channel, first, dst, count) writes samples first .. first + count - 1 of that channel
  // to dst and returns true.
  using Fill = std::function<bool(int, std::uint64_t, std::int16_t*, std::uint32_t)>;

  // Allocates every channel's storage now (pages are taken as they are written), so appends
  // never allocate.
  explicit SampleStore(std::uint32_t capacity);
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  // What is shown, when the store is.
  const ShownTrace& Trace(int channel) const override { return traces_[std::size_t(channel)]; }
  std::unique_lock<std::mutex> Hold() const override { return std::unique_lock(mu_); }
  bool Grows() const override { return true; }

  std::uint32_t Capacity() const { return capacity_; }

  // Computed traces kept beside the channels: each holds as many values as the channels, is
  // appended to with every batch of frames under the store's lock, and is computed again from
  // the samples when they are replaced (a load, the lead-in) or its formula changes. Adding,
  // changing and removing take the lock for one pass over the samples held.
  int AddComputed(std::unique_ptr<TraceFormula> formula);
  void SetComputedFormula(int i, std::unique_ptr<TraceFormula> formula);
  void RemoveComputed(int i);
  int ComputedCount() const override;
  const ShownTrace* Computed(int i) const override;
  // These three are read under Hold(): the list changes only under the same lock.
  // The computed trace itself, for readers of its values.
  const ComputedTrace* ComputedValues(int i) const;

  // n frames at X = firstX, firstX + 1, ...: frame field k goes to channel k.
  void AppendFrames(double firstX, const Frame* frames, std::size_t n);
  // The same without waiting: false, and nothing appended, while a reader holds the store.
  bool TryAppendFrames(double firstX, const Frame* frames, std::size_t n);
  // Every channel holds the newest `capacity` of n zeros at X = 0 .. n-1 (the run's lead-in).
  void FillZeros(std::uint32_t n);
  // Replaces every channel with n samples at X = 0 .. n-1 read straight into the store. A
  // large load shares its pieces with a helper thread, so fill may be called from two threads
  // at once (never twice for the same samples). The samples are replaced only once every fill
  // succeeded: when one fails the store is left as it was and false is returned. Window
  // thread only (one load at a time).
  bool LoadAll(std::uint32_t n, const Fill& fill);
  // The same from four arrays of n samples.
  void ReplaceAll(const std::int16_t* const channels[kChannels], std::uint32_t n);

  std::uint32_t Count(int channel) const;
  // Channel's first `count` samples (oldest first) handed to out(ys, n) in pieces straight from
  // the store; stops and returns false when out does. Holds the store for the whole walk.
  bool VisitY16(int channel, std::uint32_t count,
                const std::function<bool(const std::int16_t*, std::uint32_t)>& out) const;
  // The channel's Y at x (exact on a sample, linear between, 0 when empty).
  double YAt(int channel, double x) const;

  // Runs f(rings) with the store held: for readers that need several queries to agree.
  template <class F>
  auto Read(F&& f) const {
    std::lock_guard lock(mu_);
    return f(static_cast<const Rings&>(rings_));
  }

  // Where a run went on after its device was away: the X of the first frame after each gap,
  // oldest first (the newest kMaxGaps). Replacing the samples forgets them.
  void MarkGap(double x);
  std::vector<double> Gaps() const override;
  static constexpr std::size_t kMaxGaps = 1024;

  // Grows on every change of the samples.
  std::uint64_t Version() const override { return version_.load(std::memory_order_acquire); }
  // Grows when the samples are replaced rather than appended to (lead-in, load, replace), so
  // that a reader can tell "only new samples at the end" from "different samples".
  std::uint64_t Replacements() const override { return replacements_.load(std::memory_order_acquire); }

  // A reader that stops polling when nothing changes asks to be woken: after ArmWakeup, the next
  // change calls every wakeup once (on the thread that changed the store, so it should only
  // post). Idle readers then cost nothing while no sample arrives. Held weakly: a wakeup whose
  // owner has gone is dropped, whichever of the two goes first.
  using Wakeup = std::function<void()>;
  void AddWakeup(std::weak_ptr<Wakeup> wake);
  void ArmWakeup() { wakeArmed_.store(true, std::memory_order_release); }

 private:
  void Changed() {
    version_.fetch_add(1, std::memory_order_release);
    if (wakeArmed_.load(std::memory_order_acquire) && wakeArmed_.exchange(false)) Wake();
  }
  void Wake();
  void AppendLocked(double firstX, const Frame* frames, std::size_t n);
  void RecomputeLocked();

  const std::uint32_t capacity_;
  mutable std::mutex mu_;
  Rings rings_;
  Rings spare_;  // a load's target until it is complete (used by LoadAll alone)
  // rings_ as traces; a load swaps the rings' contents, never the rings themselves.
  const std::array<RingTrace, kChannels> traces_{RingTrace(rings_[0]), RingTrace(rings_[1]), RingTrace(rings_[2]),
                                                 RingTrace(rings_[3])};
  std::vector<double> gaps_;  // guarded by mu_
  std::vector<std::unique_ptr<ComputedTrace>> computed_;  // guarded by mu_
  std::atomic<std::uint64_t> version_{1};
  std::atomic<std::uint64_t> replacements_{0};
  std::atomic<bool> wakeArmed_{false};
  std::mutex wakeMu_;  // the wakeups' list; separate so that a wakeup never waits for a reader
  std::vector<std::weak_ptr<Wakeup>> wakeups_;
  HelperThread helper_;  // takes half of a large load
};

}  // namespace plot
