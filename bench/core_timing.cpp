// The receive path's pure computation, self-timed so that the same source runs natively and
// cross-built for Windows under wine (no Google Benchmark for the cross compiler). Prints one
// line per figure: "<name> <median ns per byte> <runs>". scripts/bench runs both builds in the
// same run through wine_bench and compares them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "scope/Protocol.h"

namespace {

constexpr std::size_t kBlock = 8192;  // the port's largest read

// A stream as the simulator sends it, with one damaged byte in about every 50 frames so that
// the assembler's resynchronisation is part of the cost.
std::vector<std::uint8_t> Stream(std::size_t bytes) {
  std::vector<std::uint8_t> s;
  s.reserve(bytes + kFrameSize);
  std::mt19937 rng(7);
  for (std::int16_t k = 0; s.size() < bytes; ++k) {
    const auto f = EncodeSampleFrame({k, std::int16_t(k * 3), std::int16_t(-k), 0x1234});
    s.insert(s.end(), f.begin(), f.end());
    if (rng() % 50 == 0) s[s.size() - 1 - rng() % kFrameSize] ^= 0x5A;
  }
  s.resize(bytes);
  return s;
}

template <class F>
double MedianNsPerByte(int runs, std::size_t bytes, F&& body) {
  std::vector<double> ns;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / double(bytes));
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: a short run (CI smoke); figures rough.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int runs = quick ? 3 : 21;
  const std::size_t bytes = quick ? (1u << 18) : (4u << 20);
  const std::vector<std::uint8_t> stream = Stream(bytes);
  volatile std::uint32_t sink = 0;

  const double crc = MedianNsPerByte(runs, bytes, [&] {
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i + 255 <= stream.size(); i += 255) acc += Crc16(stream.data() + i, 255);
    sink = sink + acc;
  });
  std::vector<SampleFrame> frames(kBlock / kFrameSize + 1);
  const double assembler = MedianNsPerByte(runs, bytes, [&] {
    ScopeFrameAssembler a;
    std::size_t got = 0;
    // Blocks of the largest read, as the port's reader delivers them.
    for (std::size_t i = 0; i < stream.size(); i += kBlock) {
      const std::size_t n = std::min(kBlock, stream.size() - i);
      got += a.PushBytes(stream.data() + i, n, frames.data());
    }
    sink = sink + std::uint32_t(got);
  });
  std::printf("crc16 %.4f %d\nassembler %.4f %d\n", crc, runs, assembler, runs);
  return 0;
}
