#pragma once
// Times our operation and its plain baseline back to back in every iteration, alternating which
// goes first, and reports both medians as the counters ours_ms and plain_ms (and the median of
// the pairs' ratios as ratio). On a shared virtual
// machine whose speed drifts from second to second, two separate benchmarks can land in
// different weather; a pair in the same moment cannot. Also the plain file baselines.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
  std::vector<double> a, b, ratios;
  for (auto _ : state) {
    const bool plainFirst = a.size() % 2 == 0;
    if (plainFirst) b.push_back(plain());
    a.push_back(ours());
    if (!plainFirst) b.push_back(plain());
    if (b.back() > 0) ratios.push_back(a.back() / b.back());
    state.SetIterationTime(a.back() / 1000);
  }
  state.counters["ours_ms"] = Median(a);
  state.counters["plain_ms"] = Median(b);
  // Each pair's own ratio, then their median: steadier than the ratio of the two medians when
  // the machine's speed drifts between pairs.
  state.counters["ratio"] = Median(ratios);
}

// Writes size bytes with fwrite to a new file (an old one is removed first, untimed). With
// `flush` the data is on the disk before the time ends; without, it is flushed afterwards,
// untimed, as a save's background flush is, so that its writing back competes with nothing
// measured next. The milliseconds, or -1 when the write failed.
inline double PlainWriteMs(const char* path, const void* data, std::size_t size, bool flush = false) {
  std::remove(path);
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen(path, "wb");
  bool ok = f && std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0;
  if (ok && flush) ok = fdatasync(fileno(f)) == 0;
  const auto t1 = Clock::now();
  if (f) {
    if (!flush) fdatasync(fileno(f));
    std::fclose(f);
  }
  return ok ? Ms(t0, t1) : -1;
}

// What saving to the disk costs at the least: written to `temp`, flushed, renamed to `path`.
inline double PlainWriteSyncRenameMs(const char* temp, const char* path, const void* data, std::size_t size) {
  std::remove(path);
  const double written = PlainWriteMs(temp, data, size, true);
  const auto t0 = Clock::now();
  const bool renamed = std::rename(temp, path) == 0;
  const double ms = written + Ms(t0, Clock::now());
  return written >= 0 && renamed ? ms : -1;
}

// Reads the first size bytes of a file with fread into `buffer`. The milliseconds, or -1.
inline double PlainReadMs(const char* path, void* buffer, std::size_t size) {
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen(path, "rb");
  const bool ok = f && std::fread(buffer, 1, size, f) == size;
  if (f) std::fclose(f);
  benchmark::DoNotOptimize(buffer);
  return ok ? Ms(t0, Clock::now()) : -1;
}

}  // namespace bench
