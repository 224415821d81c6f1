#include "plot/SampleStore.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace plot {

SampleStore::SampleStore(std::uint32_t capacity) : capacity_(capacity) {
  for (SampleRing& r : rings_) r.Reserve(capacity);
}

void SampleStore::AppendLocked(double firstX, const Frame* frames, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = firstX + double(i);
    rings_[0].Add16(x, frames[i][0]);
    rings_[1].Add16(x, frames[i][1]);
    rings_[2].Add16(x, frames[i][2]);
    rings_[3].Add16(x, frames[i][3]);
  }
  for (const auto& t : computed_) t->AppendFrames(frames, n);
}

void SampleStore::RecomputeLocked() {
  for (const auto& t : computed_) t->Recompute(*this, {}, &helper_);
}

int SampleStore::AddComputed(std::unique_ptr<TraceFormula> formula) {
  auto t = std::make_unique<ComputedTrace>(capacity_, std::move(formula));
  int i = 0;
  {
    std::lock_guard lock(mu_);
    t->Recompute(*this, {}, &helper_);
    computed_.push_back(std::move(t));
    i = int(computed_.size()) - 1;
    replacements_.fetch_add(1, std::memory_order_release);
  }
  Changed();
  return i;
}

void SampleStore::SetComputedFormula(int i, std::unique_ptr<TraceFormula> formula) {
  {
    std::lock_guard lock(mu_);
    if (i < 0 || i >= int(computed_.size())) return;
    computed_[std::size_t(i)]->SetFormula(std::move(formula));
    computed_[std::size_t(i)]->Recompute(*this, {}, &helper_);
    replacements_.fetch_add(1, std::memory_order_release);
  }
  Changed();
}

void SampleStore::RemoveComputed(int i) {
  {
    std::lock_guard lock(mu_);
    if (i < 0 || i >= int(computed_.size())) return;
    computed_.erase(computed_.begin() + i);
    replacements_.fetch_add(1, std::memory_order_release);
  }
  Changed();
}

int SampleStore::ComputedCount() const { return int(computed_.size()); }

const ShownTrace* SampleStore::Computed(int i) const { return ComputedValues(i); }

const ComputedTrace* SampleStore::ComputedValues(int i) const {
  return i >= 0 && i < int(computed_.size()) ? computed_[std::size_t(i)].get() : nullptr;
}

void SampleStore::AppendFrames(double firstX, const Frame* frames, std::size_t n) {
  if (n == 0) return;
  {
    std::lock_guard lock(mu_);
    AppendLocked(firstX, frames, n);
  }
  Changed();
}

bool SampleStore::TryAppendFrames(double firstX, const Frame* frames, std::size_t n) {
  if (n == 0) return true;
  {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    AppendLocked(firstX, frames, n);
  }
  Changed();
  return true;
}

void SampleStore::MarkGap(double x) {
  {
    std::lock_guard lock(mu_);
    if (gaps_.size() == kMaxGaps) gaps_.erase(gaps_.begin());
    gaps_.push_back(x);
  }
  Changed();
}

std::vector<double> SampleStore::Gaps() const {
  std::lock_guard lock(mu_);
  return gaps_;
}

void SampleStore::FillZeros(std::uint32_t n) {
  {
    std::lock_guard lock(mu_);
    for (SampleRing& r : rings_) r.FillZeros(n);
    RecomputeLocked();
    replacements_.fetch_add(1, std::memory_order_release);
    gaps_.clear();
  }
  Changed();
}

void SampleStore::ReplaceAll(const std::int16_t* const channels[kChannels], std::uint32_t n) {
  LoadAll(n, [channels](int ch, std::uint64_t first, std::int16_t* dst, std::uint32_t count) {
    std::memcpy(dst, channels[ch] + first, std::size_t{count} * sizeof(std::int16_t));
    return true;
  });
}

bool SampleStore::LoadAll(std::uint32_t n, const Fill& fill) {
  // The load goes into the spare rings, and only a complete one replaces what the store holds:
  // a read that fails half-way leaves the samples as they were. Readers and appends meanwhile
  // see the old samples.
  if (spare_[0].Capacity() != capacity_)
    for (SampleRing& r : spare_) r.Reserve(capacity_);
  std::atomic<bool> failed{false};
  // Pieces of all four channels in one row: unit u is piece u - first[c] of channel c.
  std::array<std::uint32_t, kChannels + 1> first{};
  for (int c = 0; c < kChannels; ++c) first[c + 1] = first[c] + spare_[c].StartLoad(n, 0);
  // Reading and summarising a full capture keeps one core busy about twice as long as a plain
  // read of the file would; a second core takes half of it. Each thread takes the next piece
  // still to do (half a megabyte), so a helper that starts late (an idle virtual CPU can take a
  // while to wake) just does fewer of them.
  std::atomic<std::uint32_t> next{0};
  auto work = [&] {
    for (std::uint32_t u = next++; u < first[kChannels] && !failed.load(std::memory_order_relaxed); u = next++) {
      int c = 0;
      while (u >= first[c + 1]) ++c;
      bool ok = false;
      try {
        ok = spare_[c].LoadPiece(u - first[c], [&](std::int16_t* dst, std::uint64_t at, std::uint32_t count) {
          return fill(c, at, dst, count);
        });
      } catch (const std::exception&) {
        // Nothing may leave a helper's job; a piece that threw is a piece that failed.
      }
      if (!ok) failed.store(true, std::memory_order_relaxed);
    }
  };
  constexpr std::uint32_t kWorthAThread = 1u << 16;
  // Asked once: every call reads it from sysfs, a few percent of an open.
  static const bool severalCores = std::thread::hardware_concurrency() > 1;
  const bool helped = n >= kWorthAThread && severalCores && helper_.Run(work);
  work();
  if (helped) helper_.Wait();
  if (failed.load()) {
    for (SampleRing& r : spare_) r.Clear();
    return false;
  }
  for (SampleRing& r : spare_) r.FinishLoad();
  {
    std::lock_guard lock(mu_);
    std::swap(rings_, spare_);
    RecomputeLocked();
    replacements_.fetch_add(1, std::memory_order_release);
    gaps_.clear();
  }
  for (SampleRing& r : spare_) r.Clear();
  Changed();
  return true;
}

void SampleStore::AddWakeup(std::weak_ptr<Wakeup> wake) {
  std::lock_guard lock(wakeMu_);
  std::erase_if(wakeups_, [](const std::weak_ptr<Wakeup>& w) { return w.expired(); });
  wakeups_.push_back(std::move(wake));
}

void SampleStore::Wake() {
  std::lock_guard lock(wakeMu_);
  for (const std::weak_ptr<Wakeup>& w : wakeups_)
    if (const std::shared_ptr<Wakeup> f = w.lock()) (*f)();
}

std::uint32_t SampleStore::Count(int channel) const {
  std::lock_guard lock(mu_);
  return rings_[std::clamp(channel, 0, kChannels - 1)].Count();
}

bool SampleStore::VisitY16(int channel, std::uint32_t count,
                           const std::function<bool(const std::int16_t*, std::uint32_t)>& out) const {
  std::lock_guard lock(mu_);
  return rings_[std::clamp(channel, 0, kChannels - 1)].VisitY16(count, out);
}

double SampleStore::YAt(int channel, double x) const {
  std::lock_guard lock(mu_);
  return rings_[std::clamp(channel, 0, kChannels - 1)].YAt(x);
}

}  // namespace plot
