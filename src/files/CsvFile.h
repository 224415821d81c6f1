#pragma once
// Samples as comma-separated text for spreadsheets and scripts: a header line with each shown
// channel's title and address, then one row per sample: its index (the sample's X: a running
// count that moves on over a gap by the samples the gap lost), its time when the sampling period
// is known, and the value of each channel. '.' is the decimal separator whatever the
// locale. Written atomically like the other files.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "files/AtomicFile.h"
#include "files/ChannelHeader.h"

// A channel's values in its units: gain × word + offset, the word read as unsigned when asked,
// written with `decimals` (at most 9) fractional digits; the unit goes in the column's title.
struct CsvScale {
  bool scaled = false;  // false: the raw signed word, as a capture holds it
  bool isUnsigned = false;
  double gain = 1;
  double offset = 0;
  int decimals = 0;
  QString unit;
};

// From row `row` on (counted from the first row written), indices run on from `index`: where a
// run went on after a gap.
struct CsvRun {
  std::uint64_t row = 0;
  std::uint64_t index = 0;
};

// A column computed from each row's four words, after the channels' own: a variable composed
// from two channels' words, or a byte or bits of one. NaN leaves the field empty.
struct CsvComputed {
  QString title;
  std::function<double(const std::array<std::int16_t, 4>& words)> value;
  bool single = false;  // a float: written as the shortest text that reads back as the same float
};

struct CsvOptions {
  std::array<ChannelHeader, 4> headers{};
  std::array<bool, 4> columns{true, true, true, true};  // the channels written
  std::uint64_t firstIndex = 0;   // the index of the first row
  std::vector<CsvRun> runs;       // later runs of indices, by row
  // > 0: a time column, index × period, with as many decimals as the period has (at most 17).
  double periodSeconds = 0;
  std::array<CsvScale, 4> scale{};
  std::vector<CsvComputed> computed;
  // Called now and then with the share done (0..1); returning false cancels the export, which
  // then leaves no file under the chosen name.
  std::function<bool(double)> progress;
};

// The reason a cancelled export gives.
inline const QString kCsvCancelled = QStringLiteral("Cancelled");

// Rows of `samples` (four channels of equal length) from `from` to `to` (exclusive).
FileWriteResult WriteCsvFile(const QString& path, const std::array<std::vector<std::int16_t>, 4>& samples,
                             std::size_t from, std::size_t to, const CsvOptions& options);
