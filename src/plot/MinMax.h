#pragma once
// The smallest and largest of some values; Empty() (lo above hi) until one is added.
#include <limits>

namespace plot {

struct MinMax {
  double lo;
  double hi;
  bool Valid() const { return lo <= hi; }
  void Add(double v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  void Add(const MinMax& o) {
    if (o.lo < lo) lo = o.lo;
    if (o.hi > hi) hi = o.hi;
  }
  static MinMax Empty() { return {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}; }
};

}  // namespace plot
