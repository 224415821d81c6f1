#include "files/CsvFile.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <system_error>

namespace {

constexpr std::size_t kChunk = 1 << 20;  // bytes gathered before a write
constexpr std::size_t kRowMax = 256;     // index, time and four values, scaled ones at any gain
constexpr double kFixedBelow = 1e15;     // scaled values written with fixed decimals (at most 9)

// A CSV field: quoted when it holds a separator, a quote or a line break.
QByteArray Field(const QString& text) {
  QByteArray b = text.toUtf8();
  if (!b.contains(',') && !b.contains('"') && !b.contains('\n') && !b.contains('\r')) return b;
  b.replace("\"", "\"\"");
  return '"' + b + '"';
}

// Decimals of the period as written shortest ("0.001": 3): a time then prints the period's own
// digits, not the float noise of its product ("52.23", not "52.230000000000004").
int PeriodDecimals(double period) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, period, std::chars_format::fixed);
  if (r.ec != std::errc()) return 17;
  const char* dot = std::find(text, r.ptr, '.');
  return dot == r.ptr ? 0 : std::min(int(r.ptr - dot - 1), 17);
}

// A time at `decimals` fixed digits, its trailing zeros (and a bare point) left off.
char* PutTime(char* p, char* end, double t, int decimals) {
  char* const start = p;
  p = std::to_chars(p, end, t, std::chars_format::fixed, decimals).ptr;
  if (decimals == 0 || std::find(start, p, '.') == p) return p;
  while (p[-1] == '0') --p;
  if (p[-1] == '.') --p;
  return p;
}

}  // namespace

FileWriteResult WriteCsvFile(const QString& path, const std::array<std::vector<std::int16_t>, 4>& samples,
                             std::size_t from, std::size_t to, const CsvOptions& o) {
  for (int c = 0; c < 4; ++c)
    if (o.columns[c] && samples[c].size() < to)
      return {false, QStringLiteral("Channel %1 holds fewer samples than asked for").arg(c + 1)};
  return SaveAtomically(path, nullptr, [&](PendingFile& file) {
    QByteArray head = "index";
    if (o.periodSeconds > 0) head += ",time_s";
    for (int c = 0; c < 4; ++c) {
      if (!o.columns[c]) continue;
      const QString address = QStringLiteral("%1").arg(o.headers[c].address, 8, 16, QLatin1Char('0')).toUpper();
      QString title = QStringLiteral("%1 (0x%2)").arg(TitleFromSlot(o.headers[c].title), address);
      if (o.scale[c].scaled && !o.scale[c].unit.isEmpty()) title += QStringLiteral(" [%1]").arg(o.scale[c].unit);
      head += ',' + Field(title);
    }
    for (const CsvComputed& c : o.computed) head += ',' + Field(c.title);
    head += '\n';
    if (!file.Write(head.constData(), std::size_t(head.size()))) return false;

    constexpr std::size_t kComputedMax = 32;  // the longest double, sign and exponent included
    std::vector<char> buf(kChunk + kRowMax + kComputedMax * o.computed.size());
    std::array<std::int16_t, 4> words{};
    char* p = buf.data();
    const std::size_t rows = to > from ? to - from : 0;
    const int timeDecimals = o.periodSeconds > 0 ? PeriodDecimals(o.periodSeconds) : 0;
    CsvRun run{0, o.firstIndex};
    std::size_t nextRun = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t k = from + r;
      while (nextRun < o.runs.size() && o.runs[nextRun].row <= r) run = o.runs[nextRun++];
      const std::uint64_t index = run.index + (r - run.row);
      char* const end = buf.data() + buf.size();
      p = std::to_chars(p, end, index).ptr;
      if (o.periodSeconds > 0) {
        *p++ = ',';
        p = PutTime(p, end, double(index) * o.periodSeconds, timeDecimals);
      }
      for (int c = 0; c < 4; ++c) {
        if (!o.columns[c]) continue;
        *p++ = ',';
        const CsvScale& sc = o.scale[c];
        if (sc.scaled) {
          const double word = sc.isUnsigned ? double(std::uint16_t(samples[c][k])) : double(samples[c][k]);
          const double v = sc.gain * word + sc.offset;
          // Fixed decimals while the digits are few; beyond, the shortest form keeps the row short.
          p = std::fabs(v) < kFixedBelow ? std::to_chars(p, end, v, std::chars_format::fixed, std::clamp(sc.decimals, 0, 9)).ptr
                                        : std::to_chars(p, end, v).ptr;
        } else {
          p = std::to_chars(p, end, samples[c][k]).ptr;
        }
      }
      if (!o.computed.empty()) {
        for (int c = 0; c < 4; ++c) words[c] = samples[c].size() > k ? samples[c][k] : 0;
        for (const CsvComputed& column : o.computed) {
          *p++ = ',';
          const double v = column.value(words);
          if (std::isnan(v)) continue;
          p = column.single ? std::to_chars(p, end, float(v)).ptr : std::to_chars(p, end, v).ptr;
        }
      }
      *p++ = '\n';
      if (std::size_t(p - buf.data()) >= kChunk) {
        if (!file.Write(buf.data(), std::size_t(p - buf.data()))) return false;
        p = buf.data();
        if (o.progress && !o.progress(double(r + 1) / double(rows))) return file.Fail(kCsvCancelled);
      }
    }
    if (p != buf.data() && !file.Write(buf.data(), std::size_t(p - buf.data()))) return false;
    if (o.progress && !o.progress(1.0)) return file.Fail(kCsvCancelled);
    return true;
  });
}
