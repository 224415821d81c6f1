#pragma once
// The four channel boxes of the main window's lower panel (CH1 .. CH4: title, switch and
// address with its pick button, the DATA readout). They show the workspace's channel setup and
// edit it; nothing reads them to learn the setup.
#include <QObject>
#include <array>
#include <functional>

class QBoxLayout;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;
class ScopeWorkspace;

class ChannelPanel : public QObject {
  Q_OBJECT
 public:
  // pick: the pick button of a channel (0..3) was pressed.
  ChannelPanel(ScopeWorkspace& workspace, std::function<void(int channel)> pick, QObject* parent = nullptr);

  // Adds GroupBox1 .. GroupBox4 to the panel's layout, each with its share of the width.
  void Build(QWidget* panel, QBoxLayout* layout);
  // The DATA readouts, which the navigator fills.
  const std::array<QLineEdit*, 4>& DataEdits() const { return dataEdits_; }
  // The derived channels' DATA readouts (D1DataEdit .. D4DataEdit, null until first shown), in a
  // box after CH4's that is built when a derived channel is first shown and hidden while none is.
  const std::array<QLineEdit*, 4>& DerivedDataEdits() const { return derivedEdits_; }
  // shown[i]: derived channel i is plotted (titled titles[i]).
  void ShowDerived(const std::array<bool, 4>& shown, const std::array<QString, 4>& titles);
  // Takes over what the channel's address edit holds (the edit's exit handler): an invalid
  // text is said so and changes nothing.
  void AddressExit(int channel);

  // The lower panel's group boxes share these: three rows of edits under a group title.
  static QGridLayout* TightGrid(QGroupBox* box);
  static QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QString& text, const QString& hint);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The workspace's setup of a channel onto its controls; all of it, or the switch alone.
  void Show(int channel, bool switchOnly);

  ScopeWorkspace& workspace_;
  std::function<void(int)> pick_;
  std::array<QLineEdit*, 4> titleEdits_{};
  std::array<QLineEdit*, 4> addressEdits_{};
  std::array<QCheckBox*, 4> enableBoxes_{};
  std::array<QLineEdit*, 4> dataEdits_{};
  std::array<QToolButton*, 4> pickButtons_{};
  QWidget* panel_ = nullptr;
  QBoxLayout* layout_ = nullptr;
  int derivedAt_ = 0;  // where in the layout the derived box goes: after CH4's
  QGroupBox* derivedBox_ = nullptr;
  std::array<QLabel*, 4> derivedLabels_{};
  std::array<QLineEdit*, 4> derivedEdits_{};
  bool showing_ = false;  // the controls are being set from the setup: nothing to take over
};
