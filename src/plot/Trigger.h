#pragma once
// The trigger: where a channel crosses a level, found on the PC from samples that already came in.
// Pure and widget-free, so that the window (live and in recordings) and the headless recorder
// share one rule.
//
// The rule, exactly. Rising: the trigger sample is the first sample >= level that follows a sample
// < level - hysteresis (samples in between, in [level - hysteresis, level), change nothing).
// Falling mirrors it: the first sample <= level that follows a sample > level + hysteresis. Either:
// each edge armed and fired on its own; whichever fires first. Holdoff: after a trigger at t, no
// trigger at t + 1 .. t + holdoff; edges there are consumed (they re-arm nothing), not postponed.
//
// Values are in whatever the caller feeds: raw 16-bit words, or the channel's units when the
// caller scales (then level and hysteresis are in units too).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "plot/ShownData.h"

namespace plot {

enum class TriggerEdge { kRising, kFalling, kEither };

struct TriggerSettings {
  int channel = 0;          // source channel, 0..3
  double level = 0;
  TriggerEdge edge = TriggerEdge::kRising;
  double hysteresis = 0;    // >= 0
  int prePercent = 10;      // share of the capture before the trigger sample, 0..100
  std::uint64_t captureLength = 0;  // samples in a capture (0: the caller's default, e.g. the view's span)
  std::uint64_t holdoff = 0;        // samples after a trigger in which no new one fires
};

// Samples of a capture of length n that lie before its trigger sample: floor(n * pre / 100), but
// n - 1 at most (the trigger sample is in the capture).
std::uint64_t PreTriggerSamples(std::uint64_t n, int prePercent);
// The first index of the capture of length n around a trigger at index trigger: the trigger sample
// sits at 0-based PreTriggerSamples(n, pre) within it. Negative when the run began too late to hold
// the whole pre-trigger part.
std::int64_t CaptureStart(std::uint64_t trigger, int prePercent, std::uint64_t n);

// Settings given in a channel's units (value = gain * word + offset, gain != 0) turned into the
// same rule over its signed raw words, as the searches below want them: the level and hysteresis
// scaled back, and the edge turned over when the gain is negative.
TriggerSettings InRawWords(const TriggerSettings& inUnits, double gain, double offset);

// Arming of the two edges: all that the rule remembers of the samples before, apart from holdoff.
struct EdgeArming {
  bool rising = false;   // the last sample outside [level - h, level) was below it
  bool falling = false;  // the last sample outside (level, level + h] was above it
};

// Fed samples in order, block after block (a store's ring wrap is just the next block); tells the
// running index of each trigger sample. Indices count from `first` given at construction/Reset.
class EdgeFinder {
 public:
  explicit EdgeFinder(const TriggerSettings& s, std::uint64_t first = 0);

  // Starts over at running index `first`, disarmed, with no holdoff pending.
  void Reset(std::uint64_t first = 0);
  // n samples y[0], y[stride], ... (stride 4 walks one channel of interleaved frames). Appends the
  // running index of each trigger sample among them to triggers; returns how many it appended.
  std::size_t Feed(const std::int16_t* y, std::size_t n, std::vector<std::uint64_t>& triggers,
                   std::size_t stride = 1);
  std::size_t Feed(const double* y, std::size_t n, std::vector<std::uint64_t>& triggers,
                   std::size_t stride = 1);

  // The running index of the next sample to be fed.
  std::uint64_t Next() const { return next_; }
  EdgeArming Arming() const { return arming_; }
  void SetArming(EdgeArming a) { arming_ = a; }
  // Goes on at running index next with the given arming, as if the samples skipped had left it;
  // a holdoff pending stays pending.
  void JumpTo(std::uint64_t next, EdgeArming a) {
    next_ = next;
    arming_ = a;
  }
  // Holdoff pending: no trigger before this running index.
  std::uint64_t QuietUntil() const { return quietUntil_; }
  const TriggerSettings& Settings() const { return s_; }

 private:
  template <class T>
  std::size_t FeedT(const T* y, std::size_t n, std::vector<std::uint64_t>& triggers, std::size_t stride);

  TriggerSettings s_;
  std::uint64_t next_ = 0;
  std::uint64_t quietUntil_ = 0;
  EdgeArming arming_;
};

// Searches over one trace of what is shown (a recording, or the store while held): blocks whose
// min/max show they cannot hold a trigger are skipped from their summaries; raw words are read
// only where one may lie. Settings' channel is not used (the trace is the channel); level and
// hysteresis are in the trace's signed raw words (InRawWords turns settings in units into them).
// The caller holds the data (ShownData::Hold) for the call when it can change.
//
// Next and Previous find crossings by the rule alone (holdoff is a matter of a run, not of one
// jump): the arming before a sample is what the samples before it leave, back to the start.

// The first trigger sample at an index > after (from the start when after is nullopt).
std::optional<ShownTrace::Index> NextTrigger(const ShownTrace& t, const TriggerSettings& s,
                                             std::optional<ShownTrace::Index> after);
// The last trigger sample at an index < before.
std::optional<ShownTrace::Index> PreviousTrigger(const ShownTrace& t, const TriggerSettings& s,
                                                 ShownTrace::Index before);

// Every trigger sample of the trace in order, holdoff honoured, run from its first sample.
// progress(share 0..1) is called now and then on the calling thread; when it returns false the
// search stops and the result is nullopt (cancelled). For a long recording run this on a thread of
// its own (TaskProgress::Step fits progress).
using TriggerProgress = std::function<bool(double share)>;
std::optional<std::vector<ShownTrace::Index>> AllTriggers(const ShownTrace& t, const TriggerSettings& s,
                                                          const TriggerProgress& progress = {});

}  // namespace plot
