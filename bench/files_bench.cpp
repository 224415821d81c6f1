// Saving and opening a full capture (4 x 1,500,000 points, 12 MB) against a plain fwrite/fread
// of the same bytes to a file in the same folder, each pair timed back to back (Paired.h).
//  - WriteCaptureFile: what the Save handler does: samples fed straight from where they are kept,
//    a temporary file renamed into place, its flush to the disk left to the background thread.
//    Both sides' files are flushed between runs, outside the time.
//  - WriteCaptureFileSynced: the same flushed before the rename (the call without a background
//    thread), against fwrite + fdatasync + rename.
//  - ReadCaptureFile: what the Open handler reads: headers checked, samples read straight into
//    memory already in use (the chart's store). ReadCaptureFileFresh: into new arrays, whose
//    first touch costs a page fault per page, against fread into fresh memory.
#include "files/BackgroundSync.h"
#include "files/CaptureFile.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdio>
#include <vector>

#include "Paired.h"
#include "files/CsvFile.h"

#include <charconv>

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
// that replaces or truncates another at once, which would time the disk instead. Returns the
// milliseconds write() took, or -1 when it failed; after() runs untimed. The plain baselines
// (Paired.h) do the same.
template <class Write, class After>
double TimeWrite(const QString& path, Write write, After after) {
  std::remove(path.toLocal8Bit().constData());
  const auto t0 = bench::Clock::now();
  const bool ok = write();
  const double ms = bench::Ms(t0, bench::Clock::now());
  after();
  return ok ? ms : -1;
}

template <class Ours, class Plain>
void Pairs(benchmark::State& state, Ours ours, Plain plain) {
  bool failed = false;
  auto checked = [&failed](auto f) {
    return [f, &failed] {
      const double ms = f();
      if (ms < 0) failed = true;
      return ms;
    };
  };
  bench::TimePairs(state, checked(ours), checked(plain));
  if (failed) state.SkipWithError("a write or read failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * F().raw.size()));
}

void BM_WriteCaptureFile(benchmark::State& state) {
  const QString path = F().Path("capture.dat");
  const QByteArray plainName = F().Path("plain.bin").toLocal8Bit();
  const auto& samples = F().capture.samples;
  const SampleFeed feed = [&samples](int ch, const SamplePut& put) { return put(samples[ch].data(), kPoints); };
  BackgroundSync sync;
  Pairs(
      state,
      [&] {
        return TimeWrite(
            path, [&] { return WriteCaptureFile(path, F().capture.headers, kPoints, feed, &sync).ok; },
            [&sync] { sync.WaitIdle(); });
      },
      [&] { return bench::PlainWriteMs(plainName.constData(), F().raw.data(), F().raw.size()); });
}

void BM_WriteCaptureFileSynced(benchmark::State& state) {
  const QString path = F().Path("capture-synced.dat");
  const QByteArray temp = F().Path("plain.tmp").toLocal8Bit(), plainName = F().Path("plain-synced.bin").toLocal8Bit();
  Pairs(
      state, [&] { return TimeWrite(path, [&] { return WriteCaptureFile(path, F().capture).ok; }, [] {}); },
      [&] {
        return bench::PlainWriteSyncRenameMs(temp.constData(), plainName.constData(), F().raw.data(), F().raw.size());
      });
}

QByteArray PlainReadFile() {
  const QByteArray path = F().Path("plain-read.bin").toLocal8Bit();
  if (std::FILE* f = std::fopen(path.constData(), "wb")) {
    std::fwrite(F().raw.data(), 1, F().raw.size(), f);
    std::fclose(f);
  }
  return path;
}

void BM_ReadCaptureFile(benchmark::State& state) {
  const QString path = F().Path("capture-read.dat");
  WriteCaptureFile(path, F().capture);
  const QByteArray plain = PlainReadFile();
  // Memory in use, like the chart's store, and the same for both sides: how fast a copy into
  // memory runs here depends on which memory it is, by up to a third.
  std::vector<std::uint8_t> memory(F().raw.size(), 1);
  auto* store = reinterpret_cast<std::int16_t*>(memory.data());
  Pairs(
      state,
      [&] {
        const auto t0 = bench::Clock::now();
        CaptureFileReader reader;
        bool ok = reader.Open(path) == CaptureError::kNone;
        for (int ch = 0; ch < 4 && ok; ++ch) ok = reader.ReadSamples(ch, 0, store + ch * kPoints, kPoints);
        benchmark::DoNotOptimize(store);
        return ok ? bench::Ms(t0, bench::Clock::now()) : -1;
      },
      [&] { return bench::PlainReadMs(plain.constData(), memory.data(), memory.size()); });
}

void BM_ReadCaptureFileFresh(benchmark::State& state) {
  const QString path = F().Path("capture-read.dat");
  WriteCaptureFile(path, F().capture);
  const QByteArray plain = PlainReadFile();
  const std::size_t size = F().raw.size();
  Pairs(
      state,
      [&] {
        const auto t0 = bench::Clock::now();
        CaptureReadResult r = ReadCaptureFile(path);
        benchmark::DoNotOptimize(r.capture.samples[3].data());
        return r.error == CaptureError::kNone ? bench::Ms(t0, bench::Clock::now()) : -1;
      },
      [&] {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return -1.0;
        const double ms = bench::PlainReadMs(plain.constData(), p, size);
        munmap(p, size);
        return ms;
      });
}

}  // namespace

// CSV export of 4 x 1.5 M samples against the same text made by a plain std::to_chars loop into
// one buffer and written at once; both reach the disk before their time ends (the export is
// atomic: written, flushed and renamed).
void BM_WriteCsv(benchmark::State& state) {
  const QString path = F().Path("export.csv");
  const QByteArray plainName = F().Path("plain.csv").toLocal8Bit();
  const auto& samples = F().capture.samples;
  CsvOptions options;
  options.headers = F().capture.headers;
  Pairs(
      state, [&] { return TimeWrite(path, [&] { return WriteCsvFile(path, samples, 0, kPoints, options).ok; }, [] {}); },
      [&] {
        std::remove(plainName.constData());
        const auto t0 = bench::Clock::now();
        std::vector<char> text(kPoints * 36 + 64);
        char* p = text.data();
        char* const end = text.data() + text.size();
        for (std::size_t k = 0; k < kPoints; ++k) {
          p = std::to_chars(p, end, k).ptr;
          for (int c = 0; c < 4; ++c) {
            *p++ = ',';
            p = std::to_chars(p, end, samples[c][k]).ptr;
          }
          *p++ = '\n';
        }
        std::FILE* f = std::fopen(plainName.constData(), "wb");
        const std::size_t n = std::size_t(p - text.data());
        const bool ok = f && std::fwrite(text.data(), 1, n, f) == n && std::fflush(f) == 0 && fdatasync(fileno(f)) == 0;
        if (f) std::fclose(f);
        return ok ? bench::Ms(t0, bench::Clock::now()) : -1.0;
      });
}
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

BENCHMARK(BM_WriteCaptureFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(31);
BENCHMARK(BM_WriteCaptureFileSynced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_ReadCaptureFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(31);
BENCHMARK(BM_ReadCaptureFileFresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

BENCHMARK_MAIN();
