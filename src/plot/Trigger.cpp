#include "plot/Trigger.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plot {

std::uint64_t PreTriggerSamples(std::uint64_t n, int prePercent) {
  const std::uint64_t pre = std::uint64_t(std::clamp(prePercent, 0, 100));
  // n * pre could overflow for absurd n; split so that it cannot.
  const std::uint64_t before = n / 100 * pre + n % 100 * pre / 100;
  // At 100 % the trigger sample is the capture's last, not one past it.
  return n > 0 && before >= n ? n - 1 : before;
}

std::int64_t CaptureStart(std::uint64_t trigger, int prePercent, std::uint64_t n) {
  return std::int64_t(trigger) - std::int64_t(PreTriggerSamples(n, prePercent));
}

TriggerSettings InRawWords(const TriggerSettings& inUnits, double gain, double offset) {
  TriggerSettings s = inUnits;
  s.level = (inUnits.level - offset) / gain;
  s.hysteresis = inUnits.hysteresis / std::abs(gain);
  if (gain < 0 && s.edge != TriggerEdge::kEither)
    s.edge = s.edge == TriggerEdge::kRising ? TriggerEdge::kFalling : TriggerEdge::kRising;
  return s;
}

EdgeFinder::EdgeFinder(const TriggerSettings& s, std::uint64_t first) : s_(s), next_(first), quietUntil_(first) {}

void EdgeFinder::Reset(std::uint64_t first) {
  next_ = first;
  quietUntil_ = first;
  arming_ = {};
}

template <class T>
std::size_t EdgeFinder::FeedT(const T* y, std::size_t n, std::vector<std::uint64_t>& triggers, std::size_t stride) {
  const double level = s_.level;
  const double below = level - s_.hysteresis, above = level + s_.hysteresis;
  const bool rising = s_.edge != TriggerEdge::kFalling, falling = s_.edge != TriggerEdge::kRising;
  bool armR = arming_.rising, armF = arming_.falling;
  std::size_t found = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = double(y[i * stride]);
    bool fire = false;
    if (rising) {
      if (v < below) {
        armR = true;
      } else if (v >= level) {
        fire = armR;
        armR = false;
      }
    }
    if (falling) {
      if (v > above) {
        armF = true;
      } else if (v <= level) {
        fire = fire || armF;
        armF = false;
      }
    }
    const std::uint64_t k = next_ + i;
    if (fire && k >= quietUntil_) {
      triggers.push_back(k);
      ++found;
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - k;
      quietUntil_ = s_.holdoff >= room ? std::numeric_limits<std::uint64_t>::max() : k + s_.holdoff + 1;
    }
  }
  arming_ = {armR, armF};
  next_ += n;
  return found;
}

std::size_t EdgeFinder::Feed(const std::int16_t* y, std::size_t n, std::vector<std::uint64_t>& triggers,
                             std::size_t stride) {
  return FeedT(y, n, triggers, stride);
}

std::size_t EdgeFinder::Feed(const double* y, std::size_t n, std::vector<std::uint64_t>& triggers,
                             std::size_t stride) {
  return FeedT(y, n, triggers, stride);
}

// ---------------------------------------------------------------------------------------------
// Searches over a trace

namespace {

using Index = ShownTrace::Index;

// Ranges this short are read raw rather than asked for their min/max first.
constexpr Index kRawSpan = 1024;
// The outermost step of a walk: a power of 16 times kRawSpan, so that every block the walk asks
// for lies on the trace's summary blocks (powers of two from the start).
constexpr Index kTopSpan = Index{1} << 22;

// Y of points [a, b) in pieces as the trace keeps them: its raw words, or a computed trace's
// values (which no word holds). f(y, n) returns false to stop.
template <class F>
void VisitYs(const ShownTrace& t, Index a, Index b, F&& f) {
  if (t.HasWords()) {
    t.VisitY16(a, b, [&](const std::int16_t* y, std::size_t n) { return f(y, n); });
    return;
  }
  b = std::min(b, t.Count());
  constexpr Index kPiece = 4096;
  std::vector<double> xs, ys;
  for (Index k = a; k < b;) {
    const Index e = std::min(b, k + kPiece);
    xs.resize(std::size_t(e - k));
    ys.resize(std::size_t(e - k));
    t.CopyPoints(k, e, xs.data(), ys.data());
    if (!f(static_cast<const double*>(ys.data()), std::size_t(e - k))) return;
    k = e;
  }
}

struct Rule {
  double level, below, above;
  bool rising, falling;
  explicit Rule(const TriggerSettings& s)
      : level(s.level), below(s.level - s.hysteresis), above(s.level + s.hysteresis),
        rising(s.edge != TriggerEdge::kFalling), falling(s.edge != TriggerEdge::kRising) {}

  // Whether a block with this min/max may hold a trigger sample when it starts with arming a.
  bool MayFire(EdgeArming a, const MinMax& m) const {
    if (!m.Valid()) return false;
    if (rising && m.hi >= level && (a.rising || m.lo < below)) return true;
    if (falling && m.lo <= level && (a.falling || m.hi > above)) return true;
    return false;
  }
  // The arming after a block that MayFire said holds no trigger.
  EdgeArming After(EdgeArming a, const MinMax& m) const {
    if (!m.Valid()) return a;
    // Without a trigger in the block an edge ends armed if it was, or if some sample armed it
    // (a sample that would disarm it would have fired it).
    return {rising && (a.rising || m.lo < below), falling && (a.falling || m.hi > above)};
  }
};

// Forward walk with an EdgeFinder, summaries first.
class Walker {
 public:
  using Found = std::function<bool(Index)>;  // false: stop

  Walker(const ShownTrace& t, const TriggerSettings& s, Index from, EdgeArming a)
      : t_(t), rule_(s), finder_(s, from) {
    finder_.SetArming(a);
  }

  // Walks [finder's next, end) in top steps; false when found or progress stopped the walk.
  bool Run(Index end, const Found& found, const TriggerProgress& progress = {}) {
    Index a = finder_.Next();
    const Index start = a;
    while (a < end) {
      const Index e = std::min(end, (a / kTopSpan + 1) * kTopSpan);
      if (!Walk(a, e, kTopSpan, found)) return false;
      a = e;
      // Told once per top step: often enough for a bar, rare enough to cost nothing.
      if (progress) {
        if (!progress(double(a - start) / double(end - start))) {
          cancelled_ = true;
          return false;
        }
      }
    }
    return true;
  }
  bool Cancelled() const { return cancelled_; }

 private:
  // [a, b) lies within one aligned block of `span` samples.
  bool Walk(Index a, Index b, Index span, const Found& found) {
    if (b - a <= kRawSpan) return Raw(a, b, found);
    const MinMax m = t_.YRange(a, b);
    if (!rule_.MayFire(finder_.Arming(), m)) {
      finder_.JumpTo(b, rule_.After(finder_.Arming(), m));
      return true;
    }
    const Index sub = span / 16;
    for (Index c = a; c < b;) {
      const Index e = std::min(b, (c / sub + 1) * sub);
      if (!Walk(c, e, sub, found)) return false;
      c = e;
    }
    return true;
  }

  bool Raw(Index a, Index b, const Found& found) {
    bool go = true;
    finder_.JumpTo(a, finder_.Arming());
    VisitYs(t_, a, b, [&](const auto* y, std::size_t n) {
      hits_.clear();
      finder_.Feed(y, n, hits_);
      for (Index k : hits_)
        if (!found(k)) return go = false;
      return true;
    });
    finder_.JumpTo(b, finder_.Arming());
    return go;
  }

  const ShownTrace& t_;
  Rule rule_;
  EdgeFinder finder_;
  std::vector<std::uint64_t> hits_;
  bool cancelled_ = false;
};

// The last index in [a, b) (within one aligned block of span) whose sample is outside [lo, hi]
// (bounds taken as given by `inside`), reading summaries first.
template <class InsideBlock, class InsideSample>
std::optional<Index> LastOutside(const ShownTrace& t, Index a, Index b, Index span, const InsideBlock& insideBlock,
                                 const InsideSample& insideSample) {
  if (b - a > kRawSpan) {
    if (insideBlock(t.YRange(a, b))) return std::nullopt;
    const Index sub = span / 16;
    for (Index c = b; c > a;) {
      const Index s = std::max(a, (c - 1) / sub * sub);
      if (auto k = LastOutside(t, s, c, sub, insideBlock, insideSample)) return k;
      c = s;
    }
    return std::nullopt;
  }
  std::optional<Index> last;
  Index k = a;
  VisitYs(t, a, b, [&](const auto* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (!insideSample(double(y[i]))) last = k + i;
    k += n;
    return true;
  });
  return last;
}

template <class InsideBlock, class InsideSample>
std::optional<Index> LastOutsideBefore(const ShownTrace& t, Index before, const InsideBlock& insideBlock,
                                       const InsideSample& insideSample) {
  for (Index c = before; c > 0;) {
    const Index s = (c - 1) / kTopSpan * kTopSpan;
    if (auto k = LastOutside(t, s, c, kTopSpan, insideBlock, insideSample)) return k;
    c = s;
  }
  return std::nullopt;
}

// The arming that samples [0, k) leave: each edge's is set by the last sample outside its band.
EdgeArming ArmingBefore(const ShownTrace& t, const Rule& r, Index k) {
  EdgeArming a;
  if (r.rising) {
    auto inBlock = [&](const MinMax& m) { return !m.Valid() || (m.lo >= r.below && m.hi < r.level); };
    auto inSample = [&](double v) { return v >= r.below && v < r.level; };
    if (auto j = LastOutsideBefore(t, k, inBlock, inSample)) a.rising = t.Y(*j) < r.below;
  }
  if (r.falling) {
    auto inBlock = [&](const MinMax& m) { return !m.Valid() || (m.lo > r.level && m.hi <= r.above); };
    auto inSample = [&](double v) { return v > r.level && v <= r.above; };
    if (auto j = LastOutsideBefore(t, k, inBlock, inSample)) a.falling = t.Y(*j) > r.above;
  }
  return a;
}

TriggerSettings WithoutHoldoff(TriggerSettings s) {
  s.holdoff = 0;
  return s;
}

}  // namespace

std::optional<Index> NextTrigger(const ShownTrace& t, const TriggerSettings& settings, std::optional<Index> after) {
  const TriggerSettings s = WithoutHoldoff(settings);
  const Index n = t.Count();
  if (n == 0 || (after && *after >= n - 1)) return std::nullopt;  // none after the last (and no wrap)
  const Index from = after ? *after + 1 : 0;
  Walker w(t, s, from, ArmingBefore(t, Rule(s), from));
  std::optional<Index> hit;
  w.Run(n, [&](Index k) {
    hit = k;
    return false;
  });
  return hit;
}

std::optional<Index> PreviousTrigger(const ShownTrace& t, const TriggerSettings& settings, Index before) {
  const TriggerSettings s = WithoutHoldoff(settings);
  const Rule rule(s);
  Index end = std::min(before, t.Count());
  // Windows that grow backwards: a trigger close before is found from a short walk, and a trace
  // without any costs about one walk over it.
  Index span = kRawSpan * 64;
  while (end > 0) {
    const Index begin = end > span ? end - span : 0;
    Walker w(t, s, begin, ArmingBefore(t, rule, begin));
    std::optional<Index> last;
    w.Run(end, [&](Index k) {
      last = k;
      return true;
    });
    if (last) return last;
    end = begin;
    if (span < kTopSpan) span *= 4;
  }
  return std::nullopt;
}

std::optional<std::vector<Index>> AllTriggers(const ShownTrace& t, const TriggerSettings& s,
                                              const TriggerProgress& progress) {
  std::vector<Index> all;
  if (progress && !progress(0.0)) return std::nullopt;
  Walker w(t, s, 0, {});
  w.Run(t.Count(), [&](Index k) {
    all.push_back(k);
    return true;
  }, progress);
  if (w.Cancelled()) return std::nullopt;
  return all;
}

}  // namespace plot
