#pragma once
// The trigger as the window uses it: its mode, its rule (the condition and where a capture lies
// around the trigger) and whether its bar is shown, kept in trelvik.ini beside config.dat (which
// keeps its 136 bytes).
#include <QString>

#include "plot/Trigger.h"

struct TriggerSetup {
  // Off: the live trace as always. Auto: a capture shown on each trigger, the live trace again
  // after a while without one. Normal: the last capture held until the next. Single: one capture
  // held until re-armed.
  enum class Mode { kOff, kAuto, kNormal, kSingle };
  Mode mode = Mode::kOff;
  // Level and hysteresis in the source channel's words as the chart draws them (unsigned
  // channels from 0 to 65535); a capture length of 0 takes the view's span.
  plot::TriggerSettings rule;
  // The title of a computed trace (a variable or a derived channel) that is the source in place
  // of rule.channel, its level and hysteresis then in the trace's values; empty: the channel.
  QString trace;
  bool barShown = false;  // the trigger bar is on the window

  bool On() const { return mode != Mode::kOff; }
};

TriggerSetup LoadTriggerSetup(const QString& iniPath);
void SaveTriggerSetup(const QString& iniPath, const TriggerSetup& setup);
