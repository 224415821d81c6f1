#include "window/TriggerWatch.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "plot/ShownData.h"

namespace {
// Store X are running sample indices; the finder counts in whole ones.
std::uint64_t IndexOf(double x) { return x <= 0 ? 0 : std::uint64_t(std::llround(x)); }
}  // namespace

void TriggerWatch::Set(const TriggerSetup& setup, std::uint64_t viewSpan, bool isUnsigned, int computed) {
  // A single capture held stays held while the condition is tuned; a new mode starts afresh.
  if (setup.mode != setup_.mode) caught_ = false;
  setup_ = setup;
  isUnsigned_ = isUnsigned && computed < 0;
  computed_ = computed;
  length_ = std::max<std::uint64_t>(1, setup.rule.captureLength ? setup.rule.captureLength : viewSpan);
  const std::uint64_t next = finder_.Next();
  finder_ = plot::EdgeFinder(setup.rule, next);
  pending_.reset();
  captures_ = 0;
  if (!setup_.On()) showing_ = false;
}

void TriggerWatch::Arm() {
  caught_ = false;
  pending_.reset();
}

void TriggerWatch::Restart() {
  started_ = false;
  pending_.reset();
  caught_ = false;
  showing_ = false;
}

const plot::ShownTrace* TriggerWatch::Source(const plot::ShownData& store) const {
  if (computed_ < 0) return &store.Trace(setup_.rule.channel);
  return computed_ < store.ComputedCount() ? store.Computed(computed_) : nullptr;
}

void TriggerWatch::Feed(const plot::ShownData& store, std::vector<std::uint64_t>& triggers) {
  const plot::ShownTrace* source = Source(store);
  if (!source) return;
  const plot::ShownTrace& t = *source;
  const auto n = t.Count();
  if (n == 0) return;
  const std::uint64_t newest = IndexOf(t.X(n - 1));
  if (!started_ || store.Replacements() != replacements_) {
    // Only what comes from now on: the lead-in and the samples seen before arming are history.
    replacements_ = store.Replacements();
    finder_.Reset(newest + 1);
    started_ = true;
    return;
  }
  if (newest < finder_.Next()) return;
  auto k = t.LowerBoundX(double(finder_.Next()));
  // The store keeps time across a gap (X moves on by the time lost): the finder is moved over
  // it, keeping what the samples before it armed.
  const auto seat = [this](std::uint64_t x) {
    if (x == finder_.Next()) return;
    const plot::EdgeArming arming = finder_.Arming();
    finder_.Reset(x);
    finder_.SetArming(arming);
  };
  if (!t.HasWords()) {
    // A computed trace's values, with their X, a piece at a time.
    constexpr std::uint64_t kPiece = 4096;
    while (k < n) {
      const std::size_t m = std::size_t(std::min<std::uint64_t>(kPiece, n - k));
      scratchX_.resize(m);
      scratch_.resize(m);
      t.CopyPoints(k, k + m, scratchX_.data(), scratch_.data());
      const std::uint64_t x0 = IndexOf(scratchX_[0]);
      if (IndexOf(scratchX_[m - 1]) == x0 + m - 1) {
        seat(x0);
        finder_.Feed(scratch_.data(), m, triggers);
      } else {
        for (std::size_t i = 0; i < m; ++i) {
          seat(IndexOf(scratchX_[i]));
          finder_.Feed(scratch_.data() + i, 1, triggers);
        }
      }
      k += m;
    }
    return;
  }
  t.VisitY16(k, n, [&](const std::int16_t* ys, std::size_t m) {
    const std::uint64_t x0 = IndexOf(t.X(k));
    const bool runOn = IndexOf(t.X(k + m - 1)) == x0 + m - 1;
    // Unsigned words read 0..65535, as the level is given.
    const auto feed = [&](const std::int16_t* y, std::size_t count) {
      if (!isUnsigned_) {
        finder_.Feed(y, count, triggers);
        return;
      }
      scratch_.resize(count);
      for (std::size_t i = 0; i < count; ++i) scratch_[i] = double(std::uint16_t(y[i]));
      finder_.Feed(scratch_.data(), count, triggers);
    };
    if (runOn) {
      seat(x0);
      feed(ys, m);
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        seat(IndexOf(t.X(k + i)));
        feed(ys + i, 1);
      }
    }
    k += m;
    return true;
  });
}

std::shared_ptr<const plot::CaptureData> TriggerWatch::Take(const plot::ShownData& store, std::uint64_t trigger) const {
  const std::uint64_t pre = PreSamples();
  const double first = double(trigger) - double(pre);
  const double last = first + double(length_) - 1;
  std::array<std::vector<std::int16_t>, plot::ShownData::kChannels> words;
  std::uint32_t offset = 0;
  for (int c = 0; c < plot::ShownData::kChannels; ++c) {
    const plot::ShownTrace& t = store.Trace(c);
    // A capture longer than the store holds keeps what is still there.
    const auto k0 = t.LowerBoundX(first), k1 = t.LowerBoundX(last + 0.5);
    auto& out = words[std::size_t(c)];
    out.reserve(std::size_t(k1 - k0));
    t.VisitY16(k0, k1, [&out](const std::int16_t* ys, std::size_t m) {
      out.insert(out.end(), ys, ys + m);
      return true;
    });
    // A computed source's frames are the channels': channel 1's place says where it is.
    if (c == (computed_ < 0 ? setup_.rule.channel : 0)) offset = std::uint32_t(t.LowerBoundX(double(trigger)) - k0);
  }
  // The computed traces over the same samples, as shown with the run.
  std::vector<std::vector<double>> computed(std::size_t(store.ComputedCount()));
  for (int i = 0; i < store.ComputedCount(); ++i) {
    const plot::ShownTrace* t = store.Computed(i);
    if (!t) continue;
    const auto k0 = t->LowerBoundX(first), k1 = t->LowerBoundX(last + 0.5);
    auto& values = computed[std::size_t(i)];
    values.resize(std::size_t(k1 - k0));
    std::vector<double> xs(values.size());
    if (k1 > k0) t->CopyPoints(k0, k1, xs.data(), values.data());
  }
  return std::make_shared<plot::CaptureData>(words, offset, double(trigger), computed);
}

TriggerStep TriggerWatch::Poll(const plot::ShownData& store, std::int64_t nowMs) {
  TriggerStep step;
  if (!setup_.On()) return step;
  std::vector<std::uint64_t> triggers;
  std::shared_ptr<const plot::CaptureData> made;
  {
    const auto hold = store.Hold();
    Feed(store, triggers);
    const plot::ShownTrace* source = Source(store);
    const plot::ShownTrace& t = source ? *source : store.Trace(0);
    const std::int64_t newest = t.Count() ? std::int64_t(IndexOf(t.X(t.Count() - 1))) : -1;
    const bool single = setup_.mode == TriggerSetup::Mode::kSingle;
    // The capture's last sample (signed: a trigger early in a run has less before it).
    const auto end = [this](std::uint64_t trigger) {
      return std::int64_t(trigger) - std::int64_t(PreSamples()) + std::int64_t(length_) - 1;
    };
    for (const std::uint64_t trigger : triggers) {
      if (single && (caught_ || pending_)) break;
      // A trigger within the capture being taken belongs to it; one after it starts the next,
      // so the one before is complete (the samples up to this trigger are in).
      if (pending_ && std::int64_t(trigger) <= end(*pending_)) continue;
      if (pending_) {
        made = Take(store, *pending_);
        ++captures_;
      }
      pending_ = trigger;
    }
    if (pending_ && newest >= end(*pending_)) {
      made = Take(store, *pending_);
      ++captures_;
      pending_.reset();
      if (single) caught_ = true;
    }
  }
  if (made) {
    showing_ = true;
    shownMs_ = nowMs;
    step.kind = TriggerStep::Kind::kCapture;
    step.capture = std::move(made);
    return step;
  }
  // Auto rolls on when no trigger comes.
  if (setup_.mode == TriggerSetup::Mode::kAuto && showing_ && !pending_ && nowMs - shownMs_ >= kAutoRollMs) {
    showing_ = false;
    step.kind = TriggerStep::Kind::kLive;
  }
  return step;
}
