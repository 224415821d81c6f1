#pragma once
// The formulas of the computed traces a recording's header keeps (its variables composed from
// the channels' words, its derived channels over the channels in their units): what the chart
// computes them with when the recording is opened (through ComputedChannels(header), the one
// list that says which trace is which).
#include <memory>
#include <vector>

#include "files/Recording.h"
#include "plot/ComputedTrace.h"

std::unique_ptr<plot::TraceFormula> RecordedFormula(const RecordedComputed& c, const RecordingHeader& h);
