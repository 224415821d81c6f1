// Variables by name on a large firmware image (50,000 globals, generated and compiled at build
// time): indexing it against nm plus readelf's dump of the same file, and a keystroke in the
// picker's filter against a QSortFilterProxyModel doing the same on the same names.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "symbols/SymbolIndex.h"
#include "symbols/gui/SymbolPicker.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void SymbolIndex50k(benchmark::State& state) {
  std::vector<double> ours, plain;
  std::size_t count = 0;
  const std::string baseline = std::string("nm ") + TRELVIK_BENCH_IMAGE + " >/dev/null && readelf --debug-dump=info " +
                               TRELVIK_BENCH_IMAGE + " >/dev/null";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const symbols::SymbolTable t = symbols::LoadSymbolFile(TRELVIK_BENCH_IMAGE);
    ours.push_back(MsSince(t0));
    if (!t.ok()) state.SkipWithError(t.error.c_str());
    count = t.variables.size();
    t0 = std::chrono::steady_clock::now();
    if (std::system(baseline.c_str()) != 0) state.SkipWithError("nm or readelf failed");
    plain.push_back(MsSince(t0));
  }
  state.counters["ours_ms"] = Median(ours);
  state.counters["plain_ms"] = Median(plain);
  state.counters["entries"] = double(count);
}
BENCHMARK(SymbolIndex50k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Typing "var_1234" and erasing it again, one key at a time, in the real picker.
void SymbolFilterKeystroke(benchmark::State& state) {
  auto catalogue = MakeCatalogue(TRELVIK_BENCH_IMAGE, symbols::LoadSymbolFile(TRELVIK_BENCH_IMAGE));
  SymbolPicker picker(catalogue, QStringLiteral("bench"));
  picker.show();
  auto* filter = picker.findChild<QLineEdit*>(QStringLiteral("SymbolFilter"));
  QStringList names;
  for (const symbols::Variable& v : catalogue->table.variables) names << QString::fromStdString(v.name);
  QStringListModel plainModel(names);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&plainModel);
  proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
  QListView plainView;
  plainView.setUniformItemSizes(true);
  plainView.setModel(&proxy);
  plainView.show();
  const QString word = QStringLiteral("var_1234");
  std::vector<double> ours, plain;
  for (auto _ : state) {
    QString typed;
    for (int i = 0; i < 2 * word.size(); ++i) {
      const bool adding = i < word.size();
      auto t0 = std::chrono::steady_clock::now();
      if (adding)
        QTest::keyClick(filter, word[i].toLatin1());
      else
        QTest::keyClick(filter, Qt::Key_Backspace);
      QCoreApplication::processEvents();
      ours.push_back(MsSince(t0));
      typed = adding ? typed + word[i] : typed.left(typed.size() - 1);
      t0 = std::chrono::steady_clock::now();
      proxy.setFilterFixedString(typed);
      QCoreApplication::processEvents();
      plain.push_back(MsSince(t0));
    }
  }
  state.counters["ours_ms"] = Median(ours);
  state.counters["plain_ms"] = Median(plain);
}
BENCHMARK(SymbolFilterKeystroke)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The picker is a real widget; no display is needed to time it.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
