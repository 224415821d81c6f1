#pragma once
// Times our operation and its plain baseline back to back in every iteration, alternating which
// goes first, and reports both medians as the counters ours_ms and plain_ms. On a shared virtual
// machine whose speed drifts from second to second, two separate benchmarks can land in
// different weather; a pair in the same moment cannot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ours() and plain() each return the milliseconds they timed (anything untimed they do, such as
// waiting for a flush, is theirs to do outside that).
template <class Ours, class Plain>
void TimePairs(benchmark::State& state, Ours ours, Plain plain) {
  std::vector<double> a, b;
  for (auto _ : state) {
    const bool plainFirst = a.size() % 2 == 0;
    if (plainFirst) b.push_back(plain());
    a.push_back(ours());
    if (!plainFirst) b.push_back(plain());
    state.SetIterationTime(a.back() / 1000);
  }
  state.counters["ours_ms"] = Median(a);
  state.counters["plain_ms"] = Median(b);
}

}  // namespace bench
