#include "window/gui/StatisticsPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "plot/AxisMath.h"
#include "plot/ShownData.h"
#include "plot/Statistics.h"
#include "plot/gui/ScopeChart.h"
#include "window/ChannelConfig.h"
#include "window/FileCommands.h"
#include "window/ScopeWorkspace.h"

namespace {

constexpr int kIntervalMs = 250;  // a few updates a second while the panel is shown

}  // namespace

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
  if (table_) return;
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  range_ = new QLabel(this);
  range_->setObjectName(QStringLiteral("StatisticsRange"));
  layout->addWidget(range_);
  table_ = new QTableWidget(4, 7, this);
  table_->setObjectName(QStringLiteral("StatisticsTable"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Peak-Peak"),
                                     QStringLiteral("Mean"), QStringLiteral("RMS"), QStringLiteral("Std Dev"),
                                     QStringLiteral("Count")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 7; ++c) table_->setItem(r, c, new QTableWidgetItem);
  // Rows of the height the style draws them at, and room for all four: a guess from the font
  // alone left two of them below the table's edge.
  QHeaderView* rows = table_->verticalHeader();
  const int row = std::max({rows->minimumSectionSize(), rows->sectionSizeHint(0),
                            table_->fontMetrics().height() + 6});
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(row);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setFixedHeight(table_->horizontalHeader()->sizeHint().height() + 4 * row + 2 * table_->frameWidth());
  layout->addWidget(table_);
}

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

void StatisticsPanel::Update() {
  const UnitSettings& units = workspace_.units();
  if (!units.statisticsShown) return;
  const ChartDataCursor& cursor = chart_.GetDataCursor(0);
  double x0 = chart_.GetXAxis(0).Min(), x1 = x0 + chart_.GetXAxis(0).Span();
  const bool between = cursor.Visible() && cursor.MeasuresX();
  if (between) {
    x0 = std::min(cursor.PointerX(0), cursor.PointerX(1));
    x1 = std::max(cursor.PointerX(0), cursor.PointerX(1));
  }
  std::array<bool, 4> shown{};
  for (int c = 0; c < 4; ++c) shown[c] = chart_.GetChannel(c).Visible();
  for (int c = 0; c < 4; ++c) {
    const QString& title = workspace_.channels().Title(c);
    if (!table_->verticalHeaderItem(c) || table_->verticalHeaderItem(c)->text() != title)
      table_->setVerticalHeaderItem(c, new QTableWidgetItem(title));
  }
  const plot::ShownData& data = files_.Shown();
  const Inputs inputs{data.Version(), x0, x1, between, shown, units};
  if (inputs_ == inputs) return;
  inputs_ = inputs;
  const double sps = units.SecondsPerSample();
  auto xText = [sps](double x) {
    return sps > 0 ? QString::fromStdString(plot::FormatSeconds(x * sps)) : QString::number(x, 'f', 0);
  };
  range_->setText((between ? QStringLiteral("Between pointers A and B: %1 to %2")
                           : QStringLiteral("Visible range: %1 to %2"))
                      .arg(xText(std::ceil(x0)), xText(std::floor(x1))));
  std::array<bool, 4> flip{};
  for (int c = 0; c < 4; ++c) flip[c] = units.scaling[c].isUnsigned;
  // A range too long to sum at each update (in a long recording) gives min and max alone.
  const plot::ShownSums summed = [&] {
    const auto hold = data.Hold();
    return plot::SumShownRange(data, x0, x1, shown, flip, kRingCapacity);
  }();
  const std::array<plot::RawSums, 4>& sums = summed.sums;
  const std::array<bool, 4>& rangeOnly = summed.rangeOnly;
  for (int c = 0; c < 4; ++c) {
    table_->setRowHidden(c, !shown[c]);
    if (!shown[c]) continue;
    const plot::ChannelScaling& sc = units.scaling[c];
    const plot::ChannelStats st = plot::ScaledStats(sums[c], sc);
    const bool any = st.count > 0;
    // Mean, RMS and deviation resolve finer than one word: two more digits than the scale.
    auto fine = [&sc](double v) {
      QString t = QString::number(v, 'f', plot::DecimalsFor(sc.Gain()) + 2);
      return sc.unit.isEmpty() ? t : t + ' ' + sc.unit;
    };
    const bool range = any && !(rangeOnly[c] && sc.isUnsigned), sums2 = any && !rangeOnly[c];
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
