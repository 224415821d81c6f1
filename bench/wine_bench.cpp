// The receive path's computation (CRC-16 and the frame assembler) cross-built for Windows and
// timed under wine, against the same source built natively, in the same run: core_timing runs
// alternately as the native program and as build-win/core_timing.exe under wine, a few rounds
// each, and the medians of its own medians are reported. wine adds little to pure computation,
// so a large ratio points at the cross build (flags, runtime), not at wine.
//   --smoke    one short round (CI)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

bool gSmoke = false;

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), int(buf.size()), p)) out += buf.data();
    if (::pclose(p) != 0) return {};
  }
  return out;
}

// "crc16 0.51 21\nassembler 0.83 21\n" -> {crc16: 0.51, assembler: 0.83}
std::map<std::string, double> Figures(const std::string& out) {
  std::map<std::string, double> f;
  char name[32];
  double ns;
  int runs;
  for (const char* p = out.c_str(); std::sscanf(p, "%31s %lf %d", name, &ns, &runs) == 3;) {
    f[name] = ns;
    p = std::strchr(p, '\n');
    if (!p) break;
    ++p;
  }
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_CoreUnderWine(benchmark::State& state) {
  const std::string exe = TRELVIK_WIN_CORE_TIMING;
  const char* wineEnv = std::getenv("WINE");
  std::string wine = wineEnv ? wineEnv : "";
  if (wine.empty()) wine = std::filesystem::exists("/usr/bin/wine64") ? "/usr/bin/wine64" : "/usr/lib/wine/wine64";
  if (!std::filesystem::exists(exe) || !std::filesystem::exists(wine)) {
    state.SkipWithError("no cross-built core_timing.exe or no wine64 (scripts/bench builds build-win)");
    return;
  }
  // A prefix of its own, made once: its creation is wine's slow start, not the figure.
  char prefix[] = "/tmp/trelvik-wine-bench.XXXXXX";
  if (!::mkdtemp(prefix)) {
    state.SkipWithError("no temporary wine prefix");
    return;
  }
  const std::string env = std::string("WINEPREFIX=") + prefix + " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
  Run(env + wine + " wineboot -i >/dev/null 2>&1");
  const std::string quick = gSmoke ? " --quick" : "";
  const int rounds = gSmoke ? 1 : 11;
  std::map<std::string, std::vector<double>> native, wined, ratio;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      const auto n = Figures(Run(std::string(TRELVIK_NATIVE_CORE_TIMING) + quick));
      const auto w = Figures(Run(env + wine + " " + exe + quick + " 2>/dev/null"));
      for (const auto& [k, v] : n) {
        native[k].push_back(v);
        if (w.count(k) && v > 0) ratio[k].push_back(w.at(k) / v);
      }
      for (const auto& [k, v] : w) wined[k].push_back(v);
    }
  }
  Run(env + "$(dirname " + wine + ")/wineserver -k 2>/dev/null");
  std::filesystem::remove_all(prefix);
  for (const char* k : {"crc16", "assembler"}) {
    if (native[k].empty() || wined[k].empty()) {
      state.SkipWithError("core_timing gave no figures");
      return;
    }
    state.counters[std::string(k) + "_native_ns_per_byte"] = Median(native[k]);
    state.counters[std::string(k) + "_wine_ns_per_byte"] = Median(wined[k]);
    state.counters[std::string(k) + "_wine_ratio"] = Median(ratio[k]);
  }
}
BENCHMARK(BM_CoreUnderWine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      gSmoke = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
