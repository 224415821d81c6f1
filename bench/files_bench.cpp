// Saving and opening a full capture (4 x 1,500,000 points, 12 MB) against a plain fwrite/fread
// of the same bytes to a file in the same folder.
//  - WriteCaptureFile: what the Save handler does: samples fed straight from where they are kept,
//    a temporary file renamed into place, its flush to the disk left to the background thread
//    (waited for between runs, outside the time).
//  - WriteCaptureFileSynced: the same flushed before the rename (the call without a background
//    thread), against fwrite + fdatasync + rename.
//  - ReadCaptureFile: what the Open handler does: headers checked, samples read straight into
//    memory already in use (the chart's store). ReadCaptureFileFresh: into new arrays, whose
//    first touch costs a page fault per page, against fread into fresh memory.
#include "files/BackgroundSync.h"
#include "files/CaptureFile.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kPoints = 1500000;

struct Fixture {
  QTemporaryDir dir{QStringLiteral("files_bench-XXXXXX")};  // under the working folder, like a user's save
  Capture capture;
  std::vector<std::uint8_t> raw;  // the same number of bytes as the capture file

  Fixture() {
    for (int c = 0; c < 4; ++c) {
      SetTitleSlot(capture.headers[c].title, QStringLiteral("CH%1").arg(c + 1));
      capture.headers[c].address = 0x20000000u + 4u * c;
      auto& s = capture.samples[c];
      s.resize(kPoints);
      for (std::size_t i = 0; i < kPoints; ++i) s[i] = static_cast<std::int16_t>(i * (c + 3));
    }
    raw.assign(132 + 8 * kPoints, 0x5A);
  }
  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Every write makes a new file (the old one removed outside the time): ext4 flushes a file
// that replaces or truncates another at once, which would time the disk instead.
template <class Write, class After = void (*)()>
void TimeWrites(benchmark::State& state, const QString& path, Write write, After after = [] {}) {
  const QByteArray name = path.toLocal8Bit();
  for (auto _ : state) {
    std::remove(name.constData());
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = write();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) state.SkipWithError("write failed");
    after();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * F().raw.size()));
}

void BM_WriteCaptureFile(benchmark::State& state) {
  const QString path = F().Path("capture.dat");
  const auto& samples = F().capture.samples;
  const SampleFeed feed = [&samples](int ch, const SamplePut& put) { return put(samples[ch].data(), kPoints); };
  BackgroundSync sync;
  // The flush to the disk goes on in the background; the next write should not compete with it.
  TimeWrites(
      state, path, [&] { return WriteCaptureFile(path, F().capture.headers, kPoints, feed, &sync).ok; },
      [&sync] { sync.WaitIdle(); });
}

void BM_WriteCaptureFileSynced(benchmark::State& state) {
  const QString path = F().Path("capture-synced.dat");
  TimeWrites(state, path, [&] { return WriteCaptureFile(path, F().capture).ok; });
}

void BM_ReadCaptureFile(benchmark::State& state) {
  const QString path = F().Path("capture-read.dat");
  WriteCaptureFile(path, F().capture);
  std::vector<std::int16_t> store(4 * kPoints, 1);  // memory in use, like the chart's
  for (auto _ : state) {
    CaptureFileReader reader;
    if (reader.Open(path) != CaptureError::kNone) state.SkipWithError(reader.reason().toStdString().c_str());
    for (int ch = 0; ch < 4; ++ch) {
      if (!reader.ReadSamples(ch, 0, store.data() + ch * kPoints, kPoints)) state.SkipWithError("read");
    }
    benchmark::DoNotOptimize(store.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * F().raw.size()));
}

void BM_ReadCaptureFileFresh(benchmark::State& state) {
  const QString path = F().Path("capture-read.dat");
  WriteCaptureFile(path, F().capture);
  for (auto _ : state) {
    CaptureReadResult r = ReadCaptureFile(path);
    if (r.error != CaptureError::kNone) state.SkipWithError(r.reason.toStdString().c_str());
    benchmark::DoNotOptimize(r.capture.samples[3].data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * F().raw.size()));
}

void BM_BaselineFwrite(benchmark::State& state) {
  const QString path = F().Path("plain.bin");
  const QByteArray name = path.toLocal8Bit();
  TimeWrites(state, path, [&] {
    std::FILE* f = std::fopen(name.constData(), "wb");
    const bool ok = f && std::fwrite(F().raw.data(), 1, F().raw.size(), f) == F().raw.size();
    if (f) std::fclose(f);
    return ok;
  });
}

void BM_BaselineFwriteSyncRename(benchmark::State& state) {
  const QString path = F().Path("plain-synced.bin");
  const QByteArray temp = F().Path("plain.tmp").toLocal8Bit(), name = path.toLocal8Bit();
  TimeWrites(state, path, [&] {
    std::FILE* f = std::fopen(temp.constData(), "wb");
    bool ok = f && std::fwrite(F().raw.data(), 1, F().raw.size(), f) == F().raw.size();
    if (f) {
      ok = std::fflush(f) == 0 && fdatasync(fileno(f)) == 0 && ok;
      std::fclose(f);
    }
    return ok && std::rename(temp.constData(), name.constData()) == 0;
  });
}

void BM_BaselineFread(benchmark::State& state) {
  const QByteArray path = F().Path("plain-read.bin").toLocal8Bit();
  if (std::FILE* f = std::fopen(path.constData(), "wb")) {
    std::fwrite(F().raw.data(), 1, F().raw.size(), f);
    std::fclose(f);
  }
  std::vector<std::uint8_t> buffer(F().raw.size());
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.constData(), "rb");
    if (!f || std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) state.SkipWithError("fread");
    if (f) std::fclose(f);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * F().raw.size()));
}

void BM_BaselineFreadFreshMemory(benchmark::State& state) {
  const QByteArray path = F().Path("plain-read.bin").toLocal8Bit();
  const std::size_t size = F().raw.size();
  for (auto _ : state) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      state.SkipWithError("mmap");
      break;
    }
    std::FILE* f = std::fopen(path.constData(), "rb");
    if (!f || std::fread(p, 1, size, f) != size) state.SkipWithError("fread");
    if (f) std::fclose(f);
    benchmark::DoNotOptimize(p);
    munmap(p, size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(BM_WriteCaptureFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_BaselineFwrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteCaptureFileSynced)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_BaselineFwriteSyncRename)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadCaptureFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadCaptureFileFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_BaselineFread)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_BaselineFreadFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
