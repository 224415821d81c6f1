/*
 * Fills a table of figures, one row for each chart slot, for the range the chart shows or the two
 * pointers enclose. A timer calls Update while the panel is shown; ShowAsUnitsSay starts and stops
 * it and has the table built before the first Update, which uses it unchecked. Update gathers what
 * the figures depend on, returns if that equals the last set, and otherwise fills the rows in two
 * passes: computed traces from their own values, then the remaining channels from sums of raw
 * words scaled to units. Data is held only while it is read, not while the table is filled.
 */
#include "window/gui/StatisticsPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "files/RecordingComputed.h"
#include "plot/AxisMath.h"
#include "plot/ComputedTrace.h"
#include "plot/gui/ChartRenderer.h"
#include "plot/ShownData.h"
#include "plot/Statistics.h"
#include "plot/gui/ScopeChart.h"
#include "window/ChannelConfig.h"
#include "window/FileCommands.h"
#include "window/ScopeWorkspace.h"

namespace {

constexpr int kIntervalMs = 250;  // a few updates a second while the panel is shown

}  // namespace

// Leaves an empty layout, a hidden panel and a stopped timer; the label and the table come with
// BuildTable, and the ticks with ShowAsUnitsSay.
StatisticsPanel::StatisticsPanel(ScopeChart& chart, const ScopeWorkspace& workspace, const FileCommands& files,
                                 QWidget* parent)
    : QWidget(parent), chart_(chart), workspace_(workspace), files_(files) {
  setObjectName(QStringLiteral("StatisticsPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(1);
  setVisible(false);
  timer_ = new QTimer(this);
  timer_->setInterval(kIntervalMs);
  connect(timer_, &QTimer::timeout, this, &StatisticsPanel::Update);
}

// The panel's contents are made when it is first shown: a table is costly to set up, and the
// panel starts hidden.
void StatisticsPanel::BuildTable() {
  // ShowAsUnitsSay calls this each time it shows the panel, so a second call must not add another
  // table.
  if (table_) return;
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  range_ = new QLabel(this);
  range_->setObjectName(QStringLiteral("StatisticsRange"));
  layout->addWidget(range_);
  // The column order here is the order of the cells arrays in Update; change them together.
  table_ = new QTableWidget(plot::kSlots, 7, this);
  table_->setObjectName(QStringLiteral("StatisticsTable"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Peak-Peak"),
                                     QStringLiteral("Mean"), QStringLiteral("RMS"), QStringLiteral("Std Dev"),
                                     QStringLiteral("Count")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Each cell gets an item now, because Update reads item(r, c)->text() without a null check.
  for (int r = 0; r < plot::kSlots; ++r)
    for (int c = 0; c < 7; ++c) table_->setItem(r, c, new QTableWidgetItem);
  // Rows of the height the style draws them at, and room for all four: a guess from the font
  // alone left two of them below the table's edge.
  QHeaderView* rows = table_->verticalHeader();
  // The tallest of three wins: with a minimum of 20, a hint of 24 and a font height of 16 (16 + 6
  // = 22), rows are 24 high.
  const int row = std::max({rows->minimumSectionSize(), rows->sectionSizeHint(0),
                            table_->fontMetrics().height() + 6});
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(row);
  // FitRows multiplies by this height, so it must be set before the call below.
  rowHeight_ = row;
  // No scroll bars are needed as FitRows gives the table the height of its visible rows; a bar
  // would also take room that height does not count.
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FitRows(4);
  layout->addWidget(table_);
}

// Header, rows and the frame at top and bottom. At least one row is counted, so with no channel
// shown the table keeps one row's height instead of shrinking to its header.
void StatisticsPanel::FitRows(int rows) {
  table_->setFixedHeight(table_->horizontalHeader()->sizeHint().height() + std::max(rows, 1) * rowHeight_ +
                         2 * table_->frameWidth());
}

// The table is built before Update can touch it, and Update runs at once so that the figures do
// not wait for the first tick.
void StatisticsPanel::ShowAsUnitsSay() {
  const bool shown = workspace_.units().statisticsShown;
  if (shown) BuildTable();
  setVisible(shown);
  if (shown) {
    timer_->start();
    Update();
  } else {
    timer_->stop();
  }
}

// Runs on each tick and on demand. It goes by the units' flag, not the widget's visibility, so
// ShowAsUnitsSay must have built the table once that flag is set.
void StatisticsPanel::Update() {
  const UnitSettings& units = workspace_.units();
  if (!units.statisticsShown) return;
  const ChartDataCursor& cursor = chart_.GetDataCursor(0);
  double x0 = chart_.GetXAxis(0).Min(), x1 = x0 + chart_.GetXAxis(0).Span();
  const bool between = cursor.Visible() && cursor.MeasuresX();
  if (between) {
    // The pointers may stand in either order: A at 500 and B at 200 give the range 200 to 500.
    x0 = std::min(cursor.PointerX(0), cursor.PointerX(1));
    x1 = std::max(cursor.PointerX(0), cursor.PointerX(1));
  }
  std::array<bool, 4> shown{};
  for (int c = 0; c < 4; ++c) shown[c] = chart_.GetChannel(c).Visible();
  // The computed traces, in their slots: a channel's place or one past the channels.
  std::array<int, plot::kSlots> sources{};
  // A hidden slot counts as having no computed trace, so it is neither computed nor listed below.
  for (int s = 0; s < plot::kSlots; ++s) sources[s] = chart_.GetChannel(s).Visible() ? chart_.SlotSource(s) : -1;
  for (int c = 0; c < plot::kSlots; ++c) {
    // A computed trace can take one of the first four places; its title then comes from the chart,
    // while a plain channel's comes from the workspace.
    const QString title = c < 4 && sources[c] < 0 ? workspace_.channels().Title(c) : chart_.GetChannel(c).Title();
    // Titles are not part of Inputs, so they are brought up to date before the comparison below;
    // after it, a renamed channel would keep its old heading until the figures changed.
    if (!table_->verticalHeaderItem(c) || table_->verticalHeaderItem(c)->text() != title)
      table_->setVerticalHeaderItem(c, new QTableWidgetItem(title));
  }
  const plot::ShownData& data = files_.Shown();
  // The header writes the array's size as a plain number; this stops the build if the chart's slot
  // count moves away from it.
  static_assert(std::tuple_size_v<decltype(Inputs::sources)> == plot::kSlots);
  // The units go in whole, so a new gain, unit or sampling period recomputes the figures even when
  // neither data nor range has changed.
  const Inputs inputs{data.Version(), x0, x1, between, shown, sources, units};
  if (inputs_ == inputs) return;
  inputs_ = inputs;
  const double sps = units.SecondsPerSample();
  // Without a sampling period positions are sample numbers: 1500 reads as a time at 0.001 s a
  // sample, and as "1500" at 0.
  auto xText = [sps](double x) {
    return sps > 0 ? QString::fromStdString(plot::FormatSeconds(x * sps)) : QString::number(x, 'f', 0);
  };
  // Rounded inwards to the whole positions inside the range: 10.3 to 20.7 is shown as 11 to 20.
  range_->setText((between ? QStringLiteral("Between pointers A and B: %1 to %2")
                           : QStringLiteral("Visible range: %1 to %2"))
                      .arg(xText(std::ceil(x0)), xText(std::floor(x1))));
  std::array<bool, 4> flip{};
  for (int c = 0; c < 4; ++c) flip[c] = units.scaling[c].isUnsigned;
  // The values of each computed trace shown, left out where there are none.
  std::array<std::optional<plot::ValueStats>, plot::kSlots> computed{};
  {
    const auto hold = data.Hold();
    for (int s = 0; s < plot::kSlots; ++s) {
      // The chart may name a trace the shown data does not have; its slot then gets no figures
      // here.
      if (sources[s] < 0 || sources[s] >= data.ComputedCount()) continue;
      const plot::ShownTrace* trace = data.Computed(sources[s]);
      if (const auto* t = dynamic_cast<const plot::ComputedTrace*>(trace))
        computed[s] = plot::ComputedStats(*t, x0, x1);
      // A recording's: a long range is not read value by value at each update.
      else if (const auto* r = dynamic_cast<const RecordingComputedTrace*>(trace))
        computed[s] = r->Stats(x0, x1, kRingCapacity);
    }
  }
  int rowsShown = 0;
  for (int s = 0; s < plot::kSlots; ++s) {
    // The first four rows follow their channel's visibility; the rows past them appear only with a
    // computed trace.
    const bool on = s < 4 ? shown[s] : sources[s] >= 0;
    rowsShown += on ? 1 : 0;
    table_->setRowHidden(s, !on);
    if (!computed[s]) continue;
    const plot::ValueStats& st = *computed[s];
    // With rangeOnly set there are extremes but no sums, so mean, RMS and deviation stay blank.
    const bool any = st.count > 0, sums = any && !st.rangeOnly;
    auto text = [this, s](double v) { return chart_.SlotValueText(s, v); };
    // Unknown figures are blank rather than zero. With 980 values and 20 left out, the count reads
    // "980 (20 no value)".
    const QString cells[7] = {any ? text(st.min) : QString(),
                              any ? text(st.max) : QString(),
                              any ? QString::number(st.peakPeak, 'g', 7) : QString(),
                              sums ? QString::number(st.mean, 'g', 7) : QString(),
                              sums ? QString::number(st.rms, 'g', 7) : QString(),
                              sums ? QString::number(st.stdDev, 'g', 7) : QString(),
                              st.excluded > 0 ? QStringLiteral("%1 (%2 no value)").arg(st.count).arg(st.excluded)
                                              : QString::number(st.count)};
    for (int k = 0; k < 7; ++k)
      if (table_->item(s, k)->text() != cells[k]) table_->item(s, k)->setText(cells[k]);
  }
  FitRows(rowsShown);
  // A range too long to sum at each update (in a long recording) gives min and max alone.
  const plot::ShownSums summed = [&] {
    // The hold ends with the lambda, before the table is touched.
    const auto hold = data.Hold();
    return plot::SumShownRange(data, x0, x1, shown, flip, kRingCapacity);
  }();
  const std::array<plot::RawSums, 4>& sums = summed.sums;
  const std::array<bool, 4>& rangeOnly = summed.rangeOnly;
  for (int c = 0; c < 4; ++c) {
    // A row already filled by a computed trace must not be overwritten with the raw channel's
    // figures.
    if (!shown[c] || computed[c]) continue;
    const plot::ChannelScaling& sc = units.scaling[c];
    const plot::ChannelStats st = plot::ScaledStats(sums[c], sc);
    const bool any = st.count > 0;
    // Mean, RMS and deviation resolve finer than one word: two more digits than the scale.
    auto fine = [&sc](double v) {
      QString t = QString::number(v, 'f', plot::DecimalsFor(sc.Gain()) + 2);
      return sc.unit.isEmpty() ? t : t + ' ' + sc.unit;
    };
    // When only the range is known, a signed channel still shows min, max and peak-peak, but an
    // unsigned one shows its count alone.
    const bool range = any && !(rangeOnly[c] && sc.isUnsigned), sums2 = any && !rangeOnly[c];
    // DistanceText is given the peak-peak divided by the gain's size: 100 units at a gain of -0.5
    // is passed as 200, positive whichever way the gain points.
    const QString cells[7] = {range ? sc.Text(st.min) : QString(),
                              range ? sc.Text(st.max) : QString(),
                              range ? sc.DistanceText(st.peakPeak / std::fabs(sc.Gain())) : QString(),
                              sums2 ? fine(st.mean) : QString(),
                              sums2 ? fine(st.rms) : QString(),
                              sums2 ? fine(st.stdDev) : QString(),
                              QString::number(st.count)};
    for (int k = 0; k < 7; ++k)
      if (table_->item(c, k)->text() != cells[k]) table_->item(c, k)->setText(cells[k]);
  }
}
