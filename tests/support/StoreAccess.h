#pragma once
// Reading a sample store point by point, as tests check it.
#include <cstdint>
#include <vector>

#include "plot/SampleStore.h"

// Channel's samples, oldest first.
inline std::vector<std::int16_t> ChannelSamples(const plot::SampleStore& store, int channel) {
  std::vector<std::int16_t> y;
  store.VisitY16(channel, store.Count(channel), [&y](const std::int16_t* ys, std::uint32_t n) {
    y.insert(y.end(), ys, ys + n);
    return true;
  });
  return y;
}

// X and Y of point k (oldest first) of a channel; 0 beyond the end.
inline double SampleX(const plot::SampleStore& store, int channel, std::uint32_t k) {
  return store.Read([&](const plot::SampleStore::Rings& r) { return k < r[channel].Count() ? r[channel].X(k) : 0.0; });
}
inline double SampleY(const plot::SampleStore& store, int channel, std::uint32_t k) {
  return store.Read([&](const plot::SampleStore::Rings& r) { return k < r[channel].Count() ? r[channel].Y(k) : 0.0; });
}
