#pragma once
// The statistics table under the chart (View > "Statistics"): min, max, peak-peak, mean, RMS,
// deviation and count of each shown channel, over the visible range or between pointers A and
// B, in the channels' units. It reads what is shown, the chart's view and the workspace's
// titles and units; it keeps nothing but what its figures were computed from.
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "window/UnitSettings.h"

class FileCommands;
class QLabel;
class QTableWidget;
class QTimer;
class ScopeChart;
class ScopeWorkspace;

class StatisticsPanel : public QWidget {
  Q_OBJECT
 public:
  StatisticsPanel(ScopeChart& chart, const ScopeWorkspace& workspace, const FileCommands& files,
                  QWidget* parent = nullptr);

  // Shown (and following the view a few times a second) as the units say, or hidden.
  void ShowAsUnitsSay();
  // Brought up to date now; nothing while hidden.
  void Update();
  // What is shown was replaced: the next update computes afresh even where the figures agree.
  void Forget() { inputs_.reset(); }

 private:
  void BuildTable();
  void FitRows(int rows);  // the table as high as its rows shown

  ScopeChart& chart_;
  const ScopeWorkspace& workspace_;
  const FileCommands& files_;
  QTableWidget* table_ = nullptr;
  QLabel* range_ = nullptr;
  int rowHeight_ = 0;
  QTimer* timer_ = nullptr;
  // What the figures shown were computed from: the tick skips the work while equal.
  struct Inputs {
    std::uint64_t version = 0;
    double x0 = 0, x1 = 0;
    bool between = false;
    std::array<bool, 4> shown{};
    std::array<int, 8> sources{};  // each of the chart's slots' computed trace, or -1
    UnitSettings units;
    bool operator==(const Inputs&) const = default;
  };
  std::optional<Inputs> inputs_;
};
