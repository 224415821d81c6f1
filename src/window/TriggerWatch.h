#pragma once
// The trigger on a run: reads the samples the store gained since it last looked (on the window
// thread, a few times in each repaint's time; the reader thread never waits for it beyond the
// store's short hold), finds trigger samples by the trigger's rule, and once a capture's last
// sample is in, copies the capture out of the store. What the mode makes of that for the
// display (hold it, roll on, wait for a re-arm) is said in the step it returns.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plot/CaptureData.h"
#include "plot/Trigger.h"
#include "window/TriggerSetup.h"

namespace plot { class ShownData; }

// What the display does after a look at the store.
struct TriggerStep {
  enum class Kind { kNothing, kCapture, kLive };
  Kind kind = Kind::kNothing;
  std::shared_ptr<const plot::CaptureData> capture;  // kCapture: the capture to show
};

// Auto shows the live trace again after this long without a trigger.
inline constexpr std::int64_t kAutoRollMs = 1000;

class TriggerWatch {
 public:
  // The mode and rule; a capture under way is dropped and the search goes on with the next
  // sample (a Single capture made stays caught unless the mode changed). `viewSpan` is the capture length when the rule leaves it 0; `isUnsigned` says how the
  // source channel's words read. `computed` >= 0: the source is that computed trace of the store
  // (ShownData::Computed), its values compared with the level as they are, not the rule's channel.
  void Set(const TriggerSetup& setup, std::uint64_t viewSpan, bool isUnsigned, int computed = -1);
  int ComputedSource() const { return computed_; }
  const TriggerSetup& setup() const { return setup_; }
  // Single: ready for one more capture. The other modes are always ready.
  void Arm();
  // Waiting for a trigger (Single: not yet caught since armed).
  bool Armed() const { return setup_.On() && !(setup_.mode == TriggerSetup::Mode::kSingle && caught_); }
  // A new run (or samples replaced): nothing before the next sample counts.
  void Restart();
  // The samples of `store` that came since the last look; nowMs a steady clock's milliseconds.
  TriggerStep Poll(const plot::ShownData& store, std::int64_t nowMs);
  // Captures made since Set, for the curious (a status line, a benchmark).
  std::uint64_t Captures() const { return captures_; }
  // The capture's length and its samples before the trigger.
  std::uint64_t Length() const { return length_; }
  std::uint64_t PreSamples() const { return plot::PreTriggerSamples(length_, setup_.rule.prePercent); }

 private:
  void Feed(const plot::ShownData& store, std::vector<std::uint64_t>& triggers);
  // The trace the trigger reads (null: the computed one is not there).
  const plot::ShownTrace* Source(const plot::ShownData& store) const;
  std::shared_ptr<const plot::CaptureData> Take(const plot::ShownData& store, std::uint64_t trigger) const;

  TriggerSetup setup_;
  bool isUnsigned_ = false;
  int computed_ = -1;
  std::uint64_t length_ = 1;
  plot::EdgeFinder finder_{plot::TriggerSettings{}};
  bool started_ = false;  // the finder sits on the store's next sample
  std::uint64_t replacements_ = 0;
  std::optional<std::uint64_t> pending_;  // a trigger whose capture is not complete yet
  bool caught_ = false;                   // Single: a capture made since armed
  bool showing_ = false;                  // a capture is on the display
  std::int64_t shownMs_ = 0;
  std::uint64_t captures_ = 0;
  std::vector<double> scratch_, scratchX_;
};
