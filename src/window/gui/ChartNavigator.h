#pragma once
// Navigation of the main window's chart: the tool bar buttons, the View menu and the chart's
// right-click menu, the view history behind Un Zoom / Re Zoom, the marker rule, and the
// readouts of the lower panel (mouse position and cursor distance).
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "window/ViewHistory.h"

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QTimer;
class QWidget;
class ScopeChart;

class ChartNavigator : public QObject {
  Q_OBJECT
 public:
  // screenWidth: reads the main window's ScreenWidth (unsigned 32-bit) when Zoom Fit needs it.
  // Creates every action, so action() works at once. The owner connects the chart's signals to
  // the iPlot* handlers below.
  ChartNavigator(ScopeChart* chart, std::function<std::uint32_t()> screenWidth,
                 QObject* parent = nullptr);
  ~ChartNavigator() override;

  // Adds the tool buttons from ToolButton_Resume to ToolButton_Cursor (with the separators of the
  // table; the main window adds ToolButton_Open, ToolButton_Save and the first separator before
  // calling this).
  void BuildToolBar(QToolBar* toolBar);
  // Adds the View menu entries "Un Zoom" .. "Zoom All", a separator and the "&Data Format" submenu.
  void BuildViewMenu(QMenu* viewMenu);
  // The chart's right-click menu PopupMenu1 with the three "Show Y Axis For ChN" entries; the
  // data cursor's menu offers them too, below its styles.
  void BuildPopupMenu(QWidget* menuParent);
  // The readout boxes of the lower panel (created by the main window).
  void SetReadoutBoxes(const std::array<QLineEdit*, 4>& dataEdits, QLineEdit* timeIntervalEdit);
  // The derived channels' readouts, filled as the channels' are (the array is the panel's, its
  // boxes made when first shown).
  void SetDerivedReadoutBoxes(const std::array<QLineEdit*, 4>* edits) { derivedEdits_ = edits; }
  // Beside the interval box: the interval as a time while the sampling period is known.
  void SetIntervalTimeLabel(QLabel* label);
  // Starts Timer1 (500 ms, ApplyMarkerRule); it then runs only while an X span change (or a zoom
  // command that hid the markers) waits for the rule.
  void Start();

  // Handlers (also the slots of the buttons and menu entries):
  void ToolButton_PauseClick();
  void ToolButton_ResumeClick();
  void ToolButton_MoveClick();
  void ToolButton_ZoomAxisClick();
  void ToolButton_ZoomInClick();
  void ToolButton_ZoomOutClick();
  void ToolButton_ZoomInXClick();
  void ToolButton_ZoomOutXClick();
  void ToolButton_ZoomInYClick();
  void ToolButton_ZoomOutYClick();
  void ToolButton_ZoomFitClick();
  void ToolButton_ZoomAllClick();
  void ToolButton_UnZoomClick();
  void ToolButton_ReZoomClick();
  void ToolButton_SelClick();
  void ToolButton_ZoomSelClick();
  void ToolButton_CursorClick();
  void ShowYAxisforCh2Click();
  void ShowYAxisforCh3Click();
  void ShowYAxisforCh4Click();
  void Hex1Click();
  void Dec1Click();
  void Timer1Timer();
  void iPlotMouseMove(int x, int y);
  void iPlotDblClick();
  void iPlotClick();
  void iPlotXAxisSpanChange();
  void iPlotYAxisSpanChange();
  void iPlotBeforeZoomBox();
  void ClearViewHistory();  // also makes Un Zoom and Re Zoom unavailable
  void ApplyMarkerRule();
  bool HexDisplay() const;
  QAction* action(const QString& objectName) const;  // the tool button / menu actions by object name

 private:
  void MarkerRuleDue();  // the markers may no longer follow the X span: the rule's timer runs
  ViewEntry CurrentView() const;
  void SetView(const ViewEntry& v);
  void PushView();
  void ZoomY(double factor);  // Zoom In Y / Zoom Out Y
  void UpdateUnReZoom();
  void ShowYAxisFor(int channel);
  QAction* MakeAction(const QString& objectName, const QString& text, const QString& hint,
                      const char* icon, void (ChartNavigator::*handler)());

  ScopeChart* chart_;
  std::function<std::uint32_t()> screenWidth_;
  ViewHistory history_;
  std::map<QString, QAction*> actions_;
  std::array<QLineEdit*, 4> dataEdits_{};
  const std::array<QLineEdit*, 4>* derivedEdits_ = nullptr;  // the derived channels' (slots 4..7)
  QLineEdit* timeIntervalEdit_ = nullptr;
  QLabel* intervalTime_ = nullptr;
  QTimer* timer1_ = nullptr;
  bool started_ = false;
  QWidget* popupMenu_ = nullptr;
  bool hexDisplay_ = false;
  std::int32_t lastIntervalX_ = 0;  // X of the previous measuring double-click; never reset
};
