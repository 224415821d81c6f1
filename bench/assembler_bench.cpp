// Throughput of the frame assembler, the receive hot path: bytes per second in step (a clean
// stream of frames) and out of step (random bytes, where every byte costs a CRC test).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scope/Protocol.h"

namespace {

constexpr std::size_t kStreamBytes = 1 << 20;
constexpr std::size_t kRead = 8192;  // the largest read of one tick

std::vector<std::uint8_t> CleanStream() {
  std::vector<std::uint8_t> s;
  s.reserve(kStreamBytes);
  for (int i = 0; s.size() + kFrameSize <= kStreamBytes; ++i) {
    const auto f = EncodeSampleFrame({std::int16_t(i), std::int16_t(-i), std::int16_t(i * 7), std::int16_t(i >> 3)});
    s.insert(s.end(), f.begin(), f.end());
  }
  return s;
}

std::vector<std::uint8_t> RandomStream() {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> s(kStreamBytes);
  for (auto& b : s) b = std::uint8_t(rng());
  return s;
}

void Run(benchmark::State& state, const std::vector<std::uint8_t>& stream, bool blocks) {
  ScopeFrameAssembler a;
  std::vector<SampleFrame> out(kRead / kFrameSize + 1);
  std::size_t frames = 0;
  for (auto _ : state) {
    if (blocks) {
      for (std::size_t pos = 0; pos < stream.size(); pos += kRead)
        frames += a.PushBytes(stream.data() + pos, std::min(kRead, stream.size() - pos), out.data());
    } else {
      SampleFrame f{};
      for (std::uint8_t b : stream) frames += a.PushByte(b, f);
    }
    benchmark::DoNotOptimize(out.data());
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}

void BM_InStep_PushBytes(benchmark::State& s) { Run(s, CleanStream(), true); }
void BM_InStep_PushByte(benchmark::State& s) { Run(s, CleanStream(), false); }
void BM_OutOfStep_PushBytes(benchmark::State& s) { Run(s, RandomStream(), true); }
void BM_OutOfStep_PushByte(benchmark::State& s) { Run(s, RandomStream(), false); }

BENCHMARK(BM_InStep_PushBytes);
BENCHMARK(BM_InStep_PushByte);
BENCHMARK(BM_OutOfStep_PushBytes);
BENCHMARK(BM_OutOfStep_PushByte);

}  // namespace

BENCHMARK_MAIN();
