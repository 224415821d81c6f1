#pragma once
// The traces the window computes from the channels' words, in one list: each chosen variable
// that is not one plain word (a 32-bit or float pair, a byte, a bit-field), shown in its first
// channel's place, then each derived channel whose expression reads, in the slots after the four
// channels. The chart, the readouts, the statistics and CSV all take them from here, so that
// they agree on what each trace is and what it is called. No widgets.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "files/CsvFile.h"
#include "files/Recording.h"
#include "plot/ComputedTrace.h"
#include "plot/Scaling.h"
#include "symbols/Composition.h"
#include "symbols/SymbolIndex.h"
#include "window/DerivedChannels.h"

class ChannelSetup;

struct ComputedChannel {
  int slot = 0;     // the chart's: a channel 0..3 (in its words' place), or 4.. for a derived one
  QString title;    // the variable's name, or the expression as typed
  QString unit;     // a derived channel's; a variable's values have none
  // Equal keys compute equal values: a list with the same keys needs no computing again.
  QString key;
  bool single = false;  // a float: written to CSV as the shortest text of that float
  // A fresh formula for the trace (a low-pass starts again).
  std::function<std::unique_ptr<plot::TraceFormula>()> make;
  // What a recording's header keeps of it: what it is computed from again when reopened, and
  // its enumerators' names (NameEnumerators) for the readouts.
  RecordedComputed recorded;
  int Words() const { return recorded.Words(); }
};

using ChannelScalings = std::array<plot::ChannelScaling, 4>;

std::vector<ComputedChannel> ComputedChannels(const ChannelSetup& setup, const ChannelScalings& scalings,
                                              const std::vector<DerivedChannel>& derived);

// The computed traces a recording keeps, one for each of h.computed and in its order, which is the
// order of the recording's ShownData::Computed (its formulas are made from this list). A variable
// in its first channel's place, a derived channel in the slots after the four channels; -1 for
// one that has no slot (a fifth expression of a damaged or foreign file).
std::vector<ComputedChannel> ComputedChannels(const RecordingHeader& h);

// The enumerators' names of the enum variables among `list` (found by name in the firmware's
// table), for their readouts and for a recording's header.
void NameEnumerators(std::vector<ComputedChannel>& list, const symbols::SymbolTable& table);

// The trace as a CSV column, computed row by row in order (a low-pass carries from row to row).
CsvComputed CsvColumn(const ComputedChannel& c);

// A computed value as the readouts say it: enough digits for a float, its unit, and for an enum
// variable its enumerator's name where it has one; "-" for no value.
QString ComputedValueText(double v, const QString& unit, const RecordedComputed::Enumerators* names = nullptr);
