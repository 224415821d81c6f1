#include "window/gui/MainForm.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QSvgGenerator>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QThread>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyleOptionToolBar>
#include <QLocale>
#include <QTimer>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <thread>
#include <algorithm>

#include "files/BackgroundSync.h"
#include "files/CaptureFile.h"
#include "files/CsvFile.h"
#include "files/RecordingView.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Icons.h"
#include "platform/gui/ScreenFit.h"
#include "plot/AxisMath.h"
#include "plot/ShownData.h"
#include "plot/Scaling.h"
#include "plot/gui/ChartRenderer.h"
#include "plot/gui/ScopeChart.h"
#include "scope/ScopeLink.h"
#include "serial/SerialPort.h"
#include "settings/PortOpening.h"
#include "settings/SerialSetup.h"
#include "symbols/gui/SymbolPicker.h"
#include "symbols/Composition.h"
#include "window/ChannelConfig.h"
#include "window/ComputedChannels.h"
#include "window/FirmwareNames.h"
#include "window/SettingsFile.h"
#include "window/gui/ChannelPanel.h"
#include "window/gui/ChartNavigator.h"
#include "window/gui/ElidedLabel.h"
#include "window/gui/ChannelUnitsForm.h"
#include "window/gui/DerivedChannelsForm.h"
#include "window/gui/StatisticsPanel.h"
#include "window/gui/LogWindow.h"
#include "window/gui/TriggerBar.h"
#include "window/RecentFiles.h"
#include "window/gui/WorkProgress.h"

TForm1* Form1 = nullptr;

namespace {

const QString kCaptionIdle = QStringLiteral("Trelvik");
const QString kCaptionRunning = QStringLiteral("Trelvik  ---  Running...");
const QString kCaptionFilePrefix = QStringLiteral("Trelvik--");
const QString kPleaseStop = QStringLiteral("Please Stop First!!!");
const QString kFileError = QStringLiteral("File Error");
const QString kExportHint =
    QStringLiteral("Format: n+Ch1D1+...Ch1Dn+Ch2D1+...Ch2Dn+Ch3D1+...Ch3Dn+Ch4D1+...Ch4Dn,");

// Status panel 0's own messages.
QString StatusText(const StatusMessage& s) {
  switch (s.kind) {
    case StatusMessage::Kind::kNone:
      return {};
    case StatusMessage::Kind::kNoFrames:
      return QStringLiteral("No frames from the device");
    case StatusMessage::Kind::kRateMismatch:
      return QStringLiteral("Frame rate %1/s does not match the sampling period (%2/s expected)")
          .arg(s.measured, 0, 'f', 1)
          .arg(s.expected, 0, 'f', 1);
    case StatusMessage::Kind::kPortLost:
      return QStringLiteral("Port stopped answering");
    case StatusMessage::Kind::kPortReleased:
      return QStringLiteral("Port released: Reconnect takes it back and the run goes on");
    case StatusMessage::Kind::kDeviceBack:
      return QStringLiteral("Device back: the run goes on after a gap");
    case StatusMessage::Kind::kRequestNotTaken:
      return QStringLiteral("The request may not have reached the device (this busy machine stretched its pauses): "
                            "the channels may still show the previous addresses. Press STOP and RUN again");
    case StatusMessage::Kind::kText:
      return s.text;
  }
  return {};
}

// Menu entries show their pictures at 24 x 24. A style of the menus' own does it without a style
// sheet on the window, which would restyle every control in it and slow its first paint.
class MenuIconStyle : public QProxyStyle {
 public:
  MenuIconStyle() : QProxyStyle(QApplication::style()->name()) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    return metric == PM_SmallIconSize ? 24 : QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// One for the run: a widget does not own its style, which must outlive every menu using it.
QStyle* MenuStyle() {
  static QPointer<QStyle> style;
  if (!style) {
    style = new MenuIconStyle;
    style->setParent(qApp);
  }
  return style;
}

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
}

// A flat bar in its background colour with the usual grip; the style's shaded main-window bar is
// a gradient, which the painter spreads over helper threads at the first paint.
class FlatToolBar : public QToolBar {
 public:
  using QToolBar::QToolBar;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (!isMovable()) return;
    QStyleOptionToolBar option;
    initStyleOption(&option);
    option.rect = style()->subElementRect(QStyle::SE_ToolBarHandle, &option, this);
    if (option.rect.isValid()) style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &painter, this);
  }
};

}  // namespace

TForm1::TForm1(SerialPort& port, SerialSetup& serial, QWidget* parent)
    : QMainWindow(parent),
      screenWidth_(kDefaultScreenWidth),
      port_(port),
      serial_(serial),
      store_(kRingCapacity),
      workspace_(std::make_unique<ScopeWorkspace>(port, serial, storeSink_)),
      fileSync_(std::make_unique<BackgroundSync>([this](const QString& path, const QString& reason) {
        // Called on the flushing thread; the box belongs to the window thread.
        const QString detail = path + QStringLiteral("\nThe file is in place but could not be written to the disk: ") + reason;
        QMetaObject::invokeMethod(
            this, [detail] { ShowMessageOkCancel(QStringLiteral("Can't save file"), kFileError, detail); },
            Qt::QueuedConnection);
      })),
      files_(std::make_unique<FileCommands>(store_, fileSync_.get(), kRingCapacity)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kCaptionIdle);
  setWindowIcon(TrelvikIcon(QStringLiteral("trelvik")));
  // The panels are laid out for an 8-point sans-serif: the desktop's own face at that size.
  QFont face = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  face.setPointSizeF(8);
  setFont(face);
  // No fixed minimum: at 200 % a 1920 x 1080 screen is 960 x 540, and the window fits it.
  resize(1024, 623);
  setAcceptDrops(true);  // a capture or recording dropped on the window opens
  if (QScreen* screen = this->screen()) {
    QRect frame(QPoint(0, 0), size().boundedTo(screen->availableGeometry().size()));
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  auto* panel1 = new QWidget(this);
  panel1->setObjectName(QStringLiteral("Panel1"));
  auto* panel1Layout = new QVBoxLayout(panel1);
  panel1Layout->setContentsMargins(0, 0, 0, 0);
  iPlot_ = new ScopeChart(store_, panel1);
  iPlot_->setObjectName(QStringLiteral("iPlot"));
  panel1Layout->addWidget(iPlot_);

  auto* central = new QWidget(this);
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  centralLayout->setSpacing(0);
  centralLayout->addWidget(panel1, 1);
  statisticsPanel_ = new StatisticsPanel(*iPlot_, *workspace_, *files_, central);
  centralLayout->addWidget(statisticsPanel_);
  setCentralWidget(central);

  navigator_ = new ChartNavigator(iPlot_, [this] { return screenWidth_; }, this);
  channelPanel_ = new ChannelPanel(*workspace_, [this](int c) { PickVariable(c); }, this);
  trigger_ = new TriggerBar({this, iPlot_, navigator_, files_.get(), workspace_.get(), [this] { return screenWidth_; },
                             [this] { statisticsPanel_->Forget(); },
                             [this]() -> const std::vector<ComputedChannel>& { return shownComputed_; }},
                            this);

  BuildToolBar();
  BuildMenus();
  centralLayout->addWidget(SideScrolling(BuildPanel2(), central));  // in a narrow window it scrolls
  BuildStatusBar();

  navigator_->BuildPopupMenu(iPlot_);
  navigator_->SetReadoutBoxes(channelPanel_->DataEdits(), timeIntervalEdit_);
  navigator_->SetDerivedReadoutBoxes(&channelPanel_->DerivedDataEdits());
  navigator_->SetIntervalTimeLabel(intervalTime_);
  connect(iPlot_, &ScopeChart::chartMouseMove, navigator_, &ChartNavigator::iPlotMouseMove);
  connect(iPlot_, &ScopeChart::chartDblClick, navigator_, &ChartNavigator::iPlotDblClick);
  connect(iPlot_, &ScopeChart::chartClick, navigator_, &ChartNavigator::iPlotClick);
  connect(iPlot_, &ScopeChart::xAxisSpanChange, navigator_, &ChartNavigator::iPlotXAxisSpanChange);
  connect(iPlot_, &ScopeChart::yAxisSpanChange, navigator_, [this](int) { navigator_->iPlotYAxisSpanChange(); });
  connect(iPlot_, &ScopeChart::beforeZoomBox, navigator_, &ChartNavigator::iPlotBeforeZoomBox);

  connect(workspace_.get(), &ScopeWorkspace::statusChanged, this, &TForm1::ShowStatus);
  connect(workspace_.get(), &ScopeWorkspace::linkFigures, this, &TForm1::ShowLinkFigures);
  connect(workspace_.get(), &ScopeWorkspace::linkCleared, statusLink_, [this] { statusLink_->setText({}); });
  connect(workspace_.get(), &ScopeWorkspace::portActionsChanged, this, &TForm1::ShowPortActions);
  connect(workspace_.get(), &ScopeWorkspace::recordingProblem, this, &TForm1::ShowRecordingProblem);
  connect(workspace_.get(), &ScopeWorkspace::channelsChanged, this, &TForm1::ShowChannel);
  connect(workspace_.get(), &ScopeWorkspace::switchChanged, this, &TForm1::ShowChannel);
  connect(workspace_.get(), &ScopeWorkspace::derivedChanged, this, &TForm1::SyncComputed);
  FormCreate();
  navigator_->Start();
}

TForm1::~TForm1() {
  // The run appends to this window's store; it must end before the members go.
  workspace_.reset();
  files_.reset();
  fileSync_.reset();  // saved files reach the disk before the window goes
}

void TForm1::BuildToolBar() {
  toolBar_ = new FlatToolBar(QStringLiteral("ToolBar1"), this);
  addToolBar(toolBar_);
  toolBar_->setObjectName(QStringLiteral("ToolBar1"));
  toolBar_->setIconSize(QSize(32, 32));
  SetBackground(toolBar_, QColor(0xc0, 0xc0, 0xc0));  // silver
  auto addButton = [this](const QString& name, const QString& hint, const char* icon, void (TForm1::*handler)()) {
    auto* action = new QAction(TrelvikIcon(QString::fromLatin1(icon)), hint, this);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    connect(action, &QAction::triggered, this, handler);
    auto* button = new QToolButton(toolBar_);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(39, 38);
    toolBar_->addWidget(button);
  };
  addButton(QStringLiteral("ToolButton_Open"), QStringLiteral("Open File"), "open", &TForm1::ToolButton_OpenClick);
  addButton(QStringLiteral("ToolButton_Save"), QStringLiteral("Save Data To File"), "save", &TForm1::ToolButton_SaveClick);
  // The recording switch: one action for the tool bar and the File menu.
  recordAction_ = new QAction(TrelvikIcon(QStringLiteral("record")), QStringLiteral("Record"), this);
  recordAction_->setObjectName(QStringLiteral("Record1"));
  recordAction_->setCheckable(true);
  recordAction_->setToolTip(QStringLiteral("Record every frame of each run to a file"));
  recordAction_->setStatusTip(recordAction_->toolTip());
  connect(recordAction_, &QAction::toggled, this, &TForm1::RecordClick);
  auto* recordButton = new QToolButton(toolBar_);
  recordButton->setObjectName(QStringLiteral("ToolButton_Record"));
  recordButton->setDefaultAction(recordAction_);
  recordButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
  recordButton->setCursor(Qt::PointingHandCursor);
  recordButton->setFixedSize(39, 38);
  toolBar_->addWidget(recordButton);
  toolBar_->addSeparator();
  navigator_->BuildToolBar(toolBar_);
}

void TForm1::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  auto addMenu = [bar](const QString& name, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(name);
    return menu;
  };
  auto addEntry = [this](QMenu* menu, const QString& name, const QString& text, const char* icon,
                         void (TForm1::*handler)(), const QString& hint = {}) {
    QAction* action = menu->addAction(TrelvikIcon(QString::fromLatin1(icon)), text);
    action->setObjectName(name);
    if (!hint.isEmpty()) action->setStatusTip(hint);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };

  QMenu* file = addMenu(QStringLiteral("File1"), QStringLiteral("&File"));
  addEntry(file, QStringLiteral("Open1"), QStringLiteral("&Open"), "open", &TForm1::ToolButton_OpenClick)
      ->setShortcut(QKeySequence::Open);
  addEntry(file, QStringLiteral("OpenRecording"), QStringLiteral("Open Recording..."), "open",
           &TForm1::OpenRecordingClick, QStringLiteral("A recording of any length, shown whole"));
  // Filled each time it opens: nothing is read for it at start, and a file that went away shows.
  recentMenu_ = file->addMenu(QStringLiteral("Recent"));
  recentMenu_->setObjectName(QStringLiteral("Recent1"));
  connect(recentMenu_, &QMenu::aboutToShow, this, &TForm1::FillRecentMenu);
  addEntry(file, QStringLiteral("Save1"), QStringLiteral("&Save"), "save", &TForm1::ToolButton_SaveClick)
      ->setShortcut(QKeySequence::Save);
  addEntry(file, QStringLiteral("SaveforMatlabAna1"), QStringLiteral("Save for Matlab Analysis"), "export",
           &TForm1::SaveforMatlabAna1Click, kExportHint);
  addEntry(file, QStringLiteral("ExportCsv1"), QStringLiteral("Export CSV..."), "export", &TForm1::ExportCsvClick,
           QStringLiteral("Every sample held, as comma-separated text"));
  addEntry(file, QStringLiteral("ExportVisibleCsv1"), QStringLiteral("Export Visible Range as CSV..."), "export",
           &TForm1::ExportVisibleCsvClick, QStringLiteral("The samples in view, as comma-separated text"));
  addEntry(file, QStringLiteral("ExportPicture1"), QStringLiteral("Export Picture..."), "export",
           &TForm1::ExportPictureClick, QStringLiteral("The chart as shown, as a PNG image or an SVG drawing"));
  addEntry(file, QStringLiteral("CopyPicture1"), QStringLiteral("Copy Picture"), "export", &TForm1::CopyPictureClick,
           QStringLiteral("The chart as shown, to the clipboard"));
  file->addSeparator();
  file->addAction(recordAction_);
  addEntry(file, QStringLiteral("RecordingFolder1"), QStringLiteral("Recording Folder..."), "open",
           &TForm1::RecordingFolder1Click, QStringLiteral("Where recordings are written"));
  releaseAction_ = addEntry(file, QStringLiteral("ReleasePort1"), QStringLiteral("Release Port"), "comm-setup",
                            &TForm1::ReleasePort1Click,
                            QStringLiteral("Free the port during a run (to flash the firmware); Reconnect goes on"));
  reconnectAction_ = addEntry(file, QStringLiteral("Reconnect1"), QStringLiteral("Reconnect"), "comm-setup",
                              &TForm1::Reconnect1Click,
                              QStringLiteral("Take the port back, ask for the same addresses again and go on with the run"));
  releaseAction_->setEnabled(false);
  reconnectAction_->setEnabled(false);
  // A build without the ELF reader offers no choosing by name at all.
  if (symbols::CanReadElf()) {
    file->addSeparator();
    addEntry(file, QStringLiteral("LoadFirmwareElf1"), QStringLiteral("Load Firmware &ELF..."), "open",
             &TForm1::LoadFirmwareElf1Click,
             QStringLiteral("Read the firmware's variables, to choose channels by name"));
  }
  file->addSeparator();
  addEntry(file, QStringLiteral("Exit1"), QStringLiteral("&Exit"), "exit", &TForm1::Exit1Click);

  QMenu* setup = addMenu(QStringLiteral("Setup1"), QStringLiteral("&Setup"));
  addEntry(setup, QStringLiteral("CommunicationNoSetup1"), QStringLiteral("Communication Setup"), "comm-setup",
           &TForm1::CommunicationNoSetup1Click);
  addEntry(setup, QStringLiteral("ChannelUnits1"), QStringLiteral("Channel Units..."), "comm-setup",
           &TForm1::ChannelUnits1Click,
           QStringLiteral("The MPU's sampling period, and each channel's word format, scaling and unit"));
  addEntry(setup, QStringLiteral("DerivedChannels1"), QStringLiteral("Derived Channels..."), "comm-setup",
           &TForm1::DerivedChannels1Click,
           QStringLiteral("Up to four expressions over the channels, plotted as traces of their own"));

  QMenu* view = addMenu(QStringLiteral("View1"), QStringLiteral("&View"));
  navigator_->BuildViewMenu(view);
  view->addSeparator();
  auto addCheck = [this, view](const QString& name, const QString& text, const QString& hint, void (TForm1::*handler)()) {
    QAction* a = view->addAction(text);
    a->setObjectName(name);
    a->setCheckable(true);
    a->setStatusTip(hint);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  timeAxisAction_ = addCheck(QStringLiteral("TimeAxis1"), QStringLiteral("&Time Axis"),
                             QStringLiteral("The X axis in seconds once the sampling period is known, else in samples"),
                             &TForm1::TimeAxis1Click);
  statisticsAction_ = addCheck(QStringLiteral("Statistics1"), QStringLiteral("S&tatistics"),
                               QStringLiteral("Min, max, mean, RMS of each channel over the view or between the pointers"),
                               &TForm1::Statistics1Click);
  trigger_->BuildViewMenu(view);

  QMenu* tools = addMenu(QStringLiteral("Tools1"), QStringLiteral("Tools"));
  addEntry(tools, QStringLiteral("ComDebugAssistant1"), QStringLiteral("DEda &Assistant"), "assistant",
           &TForm1::ComDebugAssistant1Click);
  addEntry(tools, QStringLiteral("Calc1"), QStringLiteral("&Calc"), "calc", &TForm1::Calc1Click);
  addEntry(tools, QStringLiteral("Notepad1"), QStringLiteral("&Notepad"), "notepad", &TForm1::Notepad1Click);

  QMenu* help = addMenu(QStringLiteral("Help1"), QStringLiteral("&Help"));
  addEntry(help, QStringLiteral("About1"), QStringLiteral("&About..."), "about", &TForm1::About1Click);
  addEntry(help, QStringLiteral("CommunicationProcole1"), QStringLiteral("Communication Protocol"), "protocol",
           &TForm1::CommunicationProcole1Click);
  addEntry(help, QStringLiteral("ShowLog1"), QStringLiteral("Show Log"), "protocol", &TForm1::ShowLog1Click,
           QStringLiteral("The program's recent log lines, to read or save for a bug report"));

  for (QMenu* menu : bar->findChildren<QMenu*>()) menu->setStyle(MenuStyle());
}

QWidget* TForm1::BuildPanel2() {
  auto* panel2 = new QWidget(this);
  panel2->setObjectName(QStringLiteral("Panel2"));
  panel2->setAutoFillBackground(true);
  SetBackground(panel2, QColor(0xc0, 0xc0, 0xc0));
  auto* layout = new QHBoxLayout(panel2);
  layout->setContentsMargins(4, 0, 4, 1);
  layout->setSpacing(6);

  channelPanel_->Build(panel2, layout);

  auto* others = new QGroupBox(QStringLiteral("Others"), panel2);
  others->setObjectName(QStringLiteral("GroupBox5"));
  QGridLayout* grid = ChannelPanel::TightGrid(others);
  auto* label12 = new QLabel(QStringLiteral("Time Intervals"), others);
  label12->setObjectName(QStringLiteral("Label12"));
  timeIntervalEdit_ = ChannelPanel::MakeEdit(others, QStringLiteral("TimeIntervalEdit"), QStringLiteral("0"),
                               QStringLiteral("double click twice to acquire time interval when curson on"));
  timeIntervalEdit_->setReadOnly(true);
  screenWidthEdit_ = ChannelPanel::MakeEdit(others, QStringLiteral("Edit5"), QString::number(kDefaultScreenWidth), {});
  screenWidthEdit_->installEventFilter(this);
  grid->addWidget(label12, 0, 0);
  grid->addWidget(timeIntervalEdit_, 0, 1);
  // Under the interval, the same as a time while the sampling period is known: a column beside
  // it would take the width the address boxes need at the smallest window size.
  intervalTime_ = new QLabel(others);
  intervalTime_->setObjectName(QStringLiteral("TimeIntervalTime"));
  intervalTime_->setStatusTip(QStringLiteral("The interval as a time (Setup > Channel Units... sets the period)"));
  grid->addWidget(intervalTime_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Screen Width"), others), 2, 0);
  grid->addWidget(screenWidthEdit_, 2, 1);
  // The readouts take what their longest texts need (an interval across the whole store); the
  // channels, whose address boxes share their row with a pick button, get the rest.
  constexpr int kEditMargins = 8;
  for (QLineEdit* e : {timeIntervalEdit_, screenWidthEdit_})
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("1500000")) + kEditMargins);
  others->setMaximumWidth(others->minimumSizeHint().width());
  layout->addWidget(others, 1);

  auto* buttons = new QVBoxLayout;
  runButton_ = new QPushButton(QStringLiteral("RUN"), panel2);
  runButton_->setObjectName(QStringLiteral("Run"));
  stopButton_ = new QPushButton(QStringLiteral("STOP"), panel2);
  stopButton_->setObjectName(QStringLiteral("Stop"));
  stopButton_->setEnabled(false);
  // As a debugger's run and stop; a disabled button ignores its key.
  runButton_->setShortcut(QKeySequence(Qt::Key_F5));
  stopButton_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
  connect(runButton_, &QPushButton::clicked, this, &TForm1::RunClick);
  connect(stopButton_, &QPushButton::clicked, this, &TForm1::StopClick);
  buttons->addWidget(runButton_);
  buttons->addWidget(stopButton_);
  layout->addLayout(buttons);
  // A taller desktop face gets the height it needs rather than cut rows.
  panel2->setFixedHeight(std::max(93, layout->minimumSize().height()));
  return panel2;
}

void TForm1::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar1"));
  // Panel 0: passing hints are shown over it as temporary messages; its own text (a lost
  // port) comes back when the hint goes.
  statusHint_ = new QLabel(bar);
  statusHint_->setObjectName(QStringLiteral("StatusPanel0"));
  statusHint_->setFixedWidth(500);
  bar->addWidget(statusHint_);
  statusLink_ = new ElidedLabel(bar);
  statusLink_->setObjectName(QStringLiteral("StatusLink"));
  bar->addPermanentWidget(statusLink_);
  statusComm_ = new QLabel(bar);
  statusComm_->setObjectName(QStringLiteral("StatusPanel1"));
  bar->addPermanentWidget(statusComm_, 1);
  for (QObject* o : {static_cast<QObject*>(bar), static_cast<QObject*>(statusHint_),
                     static_cast<QObject*>(statusComm_)})
    o->installEventFilter(this);
  // The window's smallest width keeps the hint panel whole (the window leaves the bar out).
  bar->setMinimumWidth(bar->minimumSizeHint().width());
}

QString TForm1::StatusHintText() const { return statusHint_->text(); }

void TForm1::ShowCommStatus() { statusComm_->setText(serial_.statusText); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // Leaving the edit for another control of this window, as the original exit event does;
    // switching windows or opening a menu is not leaving it.
    auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (watched == screenWidthEdit_) Edit5Exit();
    }
  } else if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == statusBar() || watched == statusHint_ || watched == statusComm_) {
      CommunicationNoSetup1Click();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- start-up and settings ----

void TForm1::FormCreate() {
  // The program starts from the start values; config.dat then overrides them.
  serial_.settings = SerialSettings{};
  ResetAcquisitionState();
  PrepareChannels();
  LoadSettings();
  workspace_->LoadIni();
  ShowUnitSettings();
  trigger_->Load();
  {
    QSignalBlocker block(recordAction_);  // as stored; nothing to save
    recordAction_->setChecked(recordingSettings().record);
  }
  // The firmware of the last session: read while the window comes up, not before it shows.
  const QString elf = symbolChoices().elfPath;
  if (!elf.isEmpty() && symbols::CanReadElf())
    workspace_->firmware().LoadInBackground(elf, [this, elf](const ElfLoad& load) { ShowElfLoad(elf, load, false); });
}

void TForm1::LoadSettings() {
  // A file that cannot be read leaves the channels switched off while their stored flags keep
  // the start values.
  ChannelConfigData config = channelConfig();
  SerialSettings serial = serial_.settings;
  if (LoadSettingsFile(SettingsFilePath(), config, serial) == SettingsLoad::kBadLength) {
    ShowMessage(QStringLiteral("File Open Error: %1").arg(QDir::toNativeSeparators(SettingsFilePath())));
    return;
  }
  serial_.settings = serial;
  workspace_->LoadChannels(config);
}

void TForm1::ShowChannel(int /*channel*/) {
  SyncComputed();
  ShowChannelsOfPairs();
}

void TForm1::ShowChannelsOfPairs() {
  // The second channel of a pair is half of a value: the value is shown in the first's place.
  // A pair made or ended on one channel changes its neighbour too, so all four are brought in line.
  std::array<bool, 4> second{};
  for (const ComputedChannel& c : shownComputed_)
    if (c.Words() == 2 && c.slot >= 0 && c.slot < 3) second[std::size_t(c.slot + 1)] = true;
  const ChannelSetup& setup = workspace_->channels();
  for (int c = 0; c < 4; ++c) iPlot_->GetChannel(c).SetVisible(setup.On(c) && !second[std::size_t(c)]);
}

void TForm1::SyncComputed() {
  const std::vector<ComputedChannel> wanted =
      ComputedChannels(workspace_->channels(), workspace_->units().scaling, workspace_->derived());
  std::vector<QString> keys;
  for (const ComputedChannel& c : wanted) keys.push_back(c.key);
  if (keys.size() != computedKeys_.size()) {
    while (store_.ComputedCount() > 0) store_.RemoveComputed(store_.ComputedCount() - 1);
    for (const ComputedChannel& c : wanted) store_.AddComputed(c.make());
  } else {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != computedKeys_[i]) store_.SetComputedFormula(int(i), wanted[i].make());
  }
  computedKeys_ = keys;
  // What the chart shows: an opened recording's own traces (they were computed from its header's
  // list, in its order), or the store's. Enumerator names of live ones come from the firmware's
  // file, once it is read; a recording keeps its own.
  const RecordingView* recording = files_ ? files_->OpenedRecording() : nullptr;
  if (recording) {
    shownComputed_ = ComputedChannels(recording->scan().header);
  } else {
    shownComputed_ = wanted;
    if (const auto catalogue = workspace_->firmware().Catalogue()) NameEnumerators(shownComputed_, catalogue->table);
  }
  std::array<int, plot::kSlots> source;
  source.fill(-1);
  for (std::size_t i = 0; i < shownComputed_.size(); ++i)
    if (shownComputed_[i].slot >= 0) source[std::size_t(shownComputed_[i].slot)] = int(i);
  for (int s = 0; s < plot::kSlots; ++s) {
    const int i = source[std::size_t(s)];
    if (i < 0) {
      iPlot_->SetSlotSource(s, -1);
      if (s >= 4) iPlot_->GetChannel(s).SetVisible(false);
      else iPlot_->GetChannel(s).SetTitle(QStringLiteral("CH%1").arg(s + 1));
      continue;
    }
    const ComputedChannel& c = shownComputed_[std::size_t(i)];
    std::shared_ptr<const RecordedComputed::Enumerators> names;
    if (!c.recorded.enumerators.empty()) names = std::make_shared<const RecordedComputed::Enumerators>(c.recorded.enumerators);
    iPlot_->SetSlotSource(s, i, [unit = c.unit, names](double y) { return ComputedValueText(y, unit, names.get()); });
    // Named in the cursor's hint and the statistics by its variable or its expression.
    iPlot_->GetChannel(s).SetTitle(c.title);
    if (s >= 4) iPlot_->GetChannel(s).SetVisible(true);
  }
  // The derived channels' DATA boxes, for those plotted.
  std::array<bool, 4> derivedShown{};
  std::array<QString, 4> derivedTitles;
  for (int i = 0; i < 4; ++i) {
    derivedShown[std::size_t(i)] = source[std::size_t(4 + i)] >= 0;
    if (derivedShown[std::size_t(i)]) derivedTitles[std::size_t(i)] = iPlot_->GetChannel(4 + i).Title();
  }
  if (channelPanel_) channelPanel_->ShowDerived(derivedShown, derivedTitles);
  if (trigger_) trigger_->ComputedChanged();
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  FitToScreen(*this);  // on the screen it opens on, with the frame the window system gives it
}

void TForm1::closeEvent(QCloseEvent* event) {
  workspace_->StopAcquisition();
  port_.Close();
  SaveSettingsFile(SettingsFilePath(), channelConfig(), serial_.settings);
  event->accept();
}

// ---- acquisition run ----

void TForm1::ResetAcquisitionState() {
  workspace_->session().Reset();
  navigator_->ClearViewHistory();
}

void TForm1::PrepareChannels() {
  for (int i = 0; i < 4; ++i) iPlot_->GetChannel(i).SetVisible(false);
  // The lead-in keeps the first frame at a fixed X so that runs line up. The store keeps the
  // newest of its points, so the first frame continues them whatever the width; a width that
  // reads as negative gives none.
  const std::uint32_t leadIn = LeadInLength(screenWidth_);
  store_.FillZeros(leadIn);
  workspace_->session().SetSampleCounter(leadIn);
  ShowChannel(-1);
}

bool TForm1::RunActive() const { return workspace_->Running(); }

bool TForm1::ShownChanging() const { return RunActive() && files_->Shown().Grows(); }

void TForm1::RunClick() {
  LeaveRecording();
  ResetAcquisitionState();
  PrepareChannels();
  if (!OpenPortOrTell(port_, serial_.settings, OpenCaller::kScope)) return;
  // What the address edits hold now is what the run asks for.
  Edit1Exit();
  Edit2Exit();
  Edit3Exit();
  Edit4Exit();
  workspace_->StartRun();
  trigger_->RunStarted();
  stopButton_->setEnabled(true);
  runButton_->setEnabled(false);
  setWindowTitle(kCaptionRunning);
}

void TForm1::ShowStatus(const StatusMessage& status) { statusHint_->setText(StatusText(status)); }

void TForm1::ShowLinkFigures(const LinkFigures& f) {
  const AcquisitionSession::LinkStats& now = f.stats;
  QString text = QStringLiteral("%1 frames/s | CRC rejected %2 | skipped %3 bytes")
                     .arg(f.framesPerSecond)
                     .arg(now.rejected)
                     .arg(now.skipped);
  if (now.counterChannel >= 0)
    text += QStringLiteral(" | missing %1 (CH%2 counts frames)").arg(now.missing).arg(now.counterChannel + 1);
  if (f.reconnects > 0) text += QStringLiteral(" | reconnected %1x").arg(f.reconnects);
  if (f.recording) {
    text += QStringLiteral(" | recording %1 frames").arg(f.recordedFrames);
    if (f.droppedFrames > 0) text += QStringLiteral(", %1 dropped (disk too slow)").arg(f.droppedFrames);
  }
  if (f.waiting == LinkFigures::Waiting::kReleased) text += QStringLiteral(" | port released");
  else if (f.waiting == LinkFigures::Waiting::kForDevice) text += QStringLiteral(" | waiting for the device");
  if (f.measuredPeriod > 0)
    text += QStringLiteral(" | measured period %1").arg(QString::fromStdString(plot::FormatSeconds(f.measuredPeriod)));
  if (f.lastRun) text.prepend(QStringLiteral("Last run: "));
  statusLink_->setText(text);
}

void TForm1::StopClick() {
  setWindowTitle(kCaptionIdle);
  workspace_->StopRun();
  trigger_->RunStopped();
  runButton_->setEnabled(true);
  stopButton_->setEnabled(false);
}

// ---- recording ----

void TForm1::RecordClick(bool on) {
  if (recordAction_->isChecked() != on) {
    QSignalBlocker block(recordAction_);
    recordAction_->setChecked(on);
  }
  workspace_->SetRecord(on);
}

void TForm1::RecordingFolder1Click() {
  const QString folder = recordingSettings().folder;
  const QString start = folder.isEmpty() ? DefaultRecordingFolder() : folder;
  const QString chosen = Dialogs().GetExistingDirectory(this, QStringLiteral("Recording Folder"), start);
  if (chosen.isEmpty()) return;
  workspace_->SetRecordingFolder(chosen);
}

void TForm1::ShowRecordingProblem(const RecordingProblem& p) {
  if (p.kind == RecordingProblem::Kind::kCannotStart)
    ShowMessage(QStringLiteral("Can't record: the run goes on without a recording\n%1: %2").arg(p.path, p.reason),
                p.path + QStringLiteral("\n") + p.reason);
  else
    ShowMessage(QStringLiteral("Recording stopped: %1 The run and the chart go on.").arg(p.reason),
                p.path + QStringLiteral("\nThe recording keeps every frame up to the failed write."));
}

// ---- replug ----

void TForm1::ShowPortActions(const PortActions& actions) {
  releaseAction_->setEnabled(actions.release);
  reconnectAction_->setEnabled(actions.reconnect);
}

void TForm1::ReleasePort1Click() { workspace_->ReleasePort(); }

void TForm1::Reconnect1Click() {
  const std::optional<OpenFailureTexts> failure = workspace_->Reconnect();
  if (failure) ShowMessage(QString::fromStdString(failure->text), QString::fromStdString(failure->detail));
}

// ---- channel configuration ----

void TForm1::AddressExit(int channel) { channelPanel_->AddressExit(channel); }

void TForm1::Edit5Exit() {
  bool ok = false;
  const int width = screenWidthEdit_->text().toInt(&ok, 10);
  // A width of 0 would show no sample at all.
  if (!ok || width == 0) {
    ShowMessage(QStringLiteral("Invalid Screen Width"));
    return;
  }
  screenWidth_ = static_cast<std::uint32_t>(width);
  iPlot_->GetXAxis(0).SetSpan(static_cast<double>(screenWidth_));
  navigator_->ToolButton_PauseClick();
}

// ---- capture files ----

ViewRange TForm1::ChartView() const {
  const double lo = iPlot_->GetXAxis(0).Min();
  return {lo, lo + iPlot_->GetXAxis(0).Span()};
}

bool TForm1::ShowFileOutcome(const FileOutcome& outcome) {
  if (outcome.kind == FileOutcome::Kind::kDone) qCInfo(lcFiles) << "done:" << outcome.path;
  else if (outcome.kind != FileOutcome::Kind::kCancelled) qCInfo(lcFiles) << "failed:" << outcome.path << outcome.why;
  switch (outcome.kind) {
    case FileOutcome::Kind::kDone:
      return true;
    case FileOutcome::Kind::kCancelled:
      break;
    case FileOutcome::Kind::kRefused:
      ShowMessage(outcome.why);
      break;
    case FileOutcome::Kind::kInvalid:
      ShowMessageOkCancel(QStringLiteral("Invalid file"), kFileError, outcome.why);
      break;
    case FileOutcome::Kind::kReadFailed:
      ShowMessageOkCancel(QStringLiteral("Can't perform file openning"), kFileError, outcome.why);
      break;
    case FileOutcome::Kind::kWriteFailed:
      ShowMessageOkCancel(QStringLiteral("Can't save file"), kFileError, outcome.why);
      break;
  }
  return false;
}

void TForm1::WaitForSavedFiles() { fileSync_->WaitIdle(); }

void TForm1::LeaveRecording() {
  trigger_->ShownReplaced(false);
  if (!files_->ShowStore()) return;
  workspace_->ShowTodaysUnits();
  ShowUnitSettings();
  iPlot_->Show(nullptr);
  ShowChannel(-1);  // the live setup's computed traces back in their slots
  statisticsPanel_->Forget();
  navigator_->ClearViewHistory();
}

void TForm1::OpenRecordingClick() {
  FileDialogOptions options;
  options.filter = QStringLiteral("Recording(*.tvr)");
  options.defaultSuffix = QStringLiteral("tvr");
  options.confirmOverwrite = false;
  OpenRecordingFrom([&] { return Dialogs().GetOpenFileName(this, options); });
}

bool TForm1::OpenRecordingFrom(const std::function<QString()>& path) {
  if (RunActive()) {
    ShowMessage(kPleaseStop);
    return false;
  }
  // A first opening reads it all once to build its summary: seconds for a long recording.
  const FileOutcome opened = files_->OpenRecording(
      path,
      [this](TaskProgress& state) {
        WaitWithProgress(this, QStringLiteral("Building the recording's summary..."),
                         QStringLiteral("RecordingProgress"), state);
      });
  if (!ShowFileOutcome(opened)) return false;
  trigger_->ShownReplaced(true);
  workspace_->TakeChannels(opened.headers);
  // Its own period and scaling, as its header keeps them; Channel Units come back on leaving it.
  QString note = opened.damage;
  if (workspace_->ShowRecordedUnits(files_->OpenedRecording()->scan()))
    note += (note.isEmpty() ? QString() : QStringLiteral(" ")) + kRecordedUnitsNote;
  ShowUnitSettings();
  statisticsPanel_->Forget();
  navigator_->ToolButton_PauseClick();
  iPlot_->Show(files_->ShownInStoresPlace());
  ShowChannel(-1);  // the recording's own computed traces in their slots
  iPlot_->GetXAxis(0).ZoomToFit();
  for (int i = 0; i < plot::kSlots; ++i) iPlot_->GetYAxis(i).ZoomToFit();
  navigator_->ClearViewHistory();
  workspace_->SetStatus(StatusMessage::Text(note));
  setWindowTitle(kCaptionFilePrefix + QFileInfo(opened.path).absoluteFilePath());
  RememberOpened(opened.path);
  return true;
}

void TForm1::ToolButton_SaveClick() {
  if (ShownChanging()) {
    ShowMessage(kPleaseStop);
    return;
  }
  FileDialogOptions options;
  options.filter = QStringLiteral("Data(*.dat)");
  options.defaultSuffix = QStringLiteral("dat");
  options.confirmOverwrite = true;
  const FileOutcome saved =
      files_->SaveCapture(channelConfig().ch, ChartView(), [&] { return Dialogs().GetSaveFileName(this, options); });
  // The caption names only a file that really holds the capture.
  if (ShowFileOutcome(saved)) setWindowTitle(kCaptionFilePrefix + QFileInfo(saved.path).absoluteFilePath());
}

void TForm1::SaveforMatlabAna1Click() {
  if (ShownChanging()) {
    ShowMessage(kPleaseStop);
    return;
  }
  FileDialogOptions options;
  options.filter = QStringLiteral("Data(*.mdt)");
  options.defaultSuffix = QStringLiteral("mdt");
  options.confirmOverwrite = true;
  ShowFileOutcome(files_->SaveAnalysis(ChartView(), [&] { return Dialogs().GetSaveFileName(this, options); }));
}

void TForm1::ExportCsv(bool visibleOnly) {
  if (ShownChanging()) {
    ShowMessage(kPleaseStop);
    return;
  }
  FileDialogOptions options;
  options.filter = QStringLiteral("CSV(*.csv)");
  options.defaultSuffix = QStringLiteral("csv");
  options.confirmOverwrite = true;
  CsvOptions csv;
  csv.headers = channelConfig().ch;
  csv.periodSeconds = unitSettings().SecondsPerSample();
  for (int c = 0; c < 4; ++c) {
    const plot::ChannelScaling& sc = unitSettings().scaling[c];
    csv.columns[c] = workspace_->channels().On(c);
    if (sc.IsIdentity()) continue;
    csv.scale[c] = {true, sc.isUnsigned, sc.Gain(), sc.Offset(), plot::DecimalsFor(sc.Gain()), sc.unit};
  }
  // The computed traces shown, after the channels, titled by variable or expression.
  for (const ComputedChannel& c : shownComputed_)
    if (c.slot >= 0 && iPlot_->GetChannel(c.slot).Visible()) csv.computed.push_back(CsvColumn(c));
  const auto show = [this](std::size_t rows, ExportProgress& state) {
    WaitWithProgress(this, QStringLiteral("Exporting %1 samples...").arg(rows), QStringLiteral("CsvProgress"), state);
  };
  ShowFileOutcome(files_->ExportCsv(csv, ChartView(), visibleOnly,
                                    [&] { return Dialogs().GetSaveFileName(this, options); }, show));
}

void TForm1::ExportPictureClick() {
  FileDialogOptions options;
  options.filter = QStringLiteral("PNG image(*.png);;SVG drawing(*.svg)");
  options.defaultSuffix = QStringLiteral("png");
  options.confirmOverwrite = true;
  QString chosenFilter;
  options.selectedFilter = &chosenFilter;
  QString path = Dialogs().GetSaveFileName(this, options);
  if (path.isEmpty()) return;
  // A name of ours (.png, .svg) says the type; otherwise the type chosen in the dialog does, and
  // a bare name is given its extension.
  QString type = QFileInfo(path).suffix().toLower();
  if (type != QLatin1String("png") && type != QLatin1String("svg")) {
    const QString chosen = FilterSuffix(chosenFilter);
    if (type.isEmpty() && !chosen.isEmpty()) path += QLatin1Char('.') + chosen;
    type = chosen;
  }
  // Written like the other files: all or nothing under the chosen name.
  auto write = [&path](const QByteArray& bytes) {
    return SaveAtomically(path, nullptr, [&bytes](PendingFile& file) {
      return file.Write(bytes.constData(), std::size_t(bytes.size()));
    });
  };
  const FileWriteResult unmade{false, QStringLiteral("The picture could not be made")};
  FileWriteResult result;
  if (type == QLatin1String("svg")) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(iPlot_->size());
    svg.setViewBox(QRect(QPoint(0, 0), iPlot_->size()));
    svg.setTitle(windowTitle());
    QPainter painter;
    bool made = painter.begin(&svg);
    if (made) {
      iPlot_->RenderVector(painter);
      made = painter.end();
    }
    result = made ? write(bytes) : unmade;
  } else {
    // The screen's size by default, as shown; another size is drawn anew for it, at the same
    // pixel ratio, so that lines and text keep their weight.
    const qreal ratio = iPlot_->devicePixelRatioF();
    const QSize shown = iPlot_->size() * ratio;
    QSize size = shown;
    if (!Dialogs().GetPictureSize(this, size)) return;
    const QString saving = QStringLiteral("Saving the picture...");
    const QString name = QStringLiteral("PictureProgress");
    QImage image;
    if (size == shown) {
      image = iPlot_->grab().toImage();
    } else {
      // A large picture's memory is slow to get the first time (tens of megabytes): it is made
      // on another thread, and only the drawing, which reads the chart, is done here.
      TaskProgress blank;
      std::thread maker([&] {
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        blank.done.store(true);
      });
      WaitWithProgress(this, saving, name, blank);
      maker.join();
      if (blank.cancelled.load() || image.isNull()) {
        if (image.isNull()) ShowMessageOkCancel(QStringLiteral("Can't save file"), kFileError, unmade.reason);
        return;
      }
      image.setDevicePixelRatio(ratio);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing, false);
      iPlot_->RenderVector(painter, (QSizeF(size) / ratio).toSize());
      painter.end();
    }
    // The drawing reads the chart here; compressing a large picture takes a while and reads
    // only the image, so it goes on another thread while the window keeps answering.
    TaskProgress state;
    bool written = false;  // a Cancel that comes while the file is written is too late: it is told
    std::thread encoder([&] {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      const bool made = image.save(&buffer, "PNG");
      if (state.Step(0.5)) {
        result = made ? write(bytes) : unmade;
        written = true;
      }
      state.done.store(true);
    });
    WaitWithProgress(this, saving, name, state);
    encoder.join();
    if (!written) return;  // cancelled: nothing was written
  }
  if (!result.ok) ShowMessageOkCancel(QStringLiteral("Can't save file"), kFileError, result.reason);
}

void TForm1::CopyPictureClick() { QGuiApplication::clipboard()->setImage(iPlot_->grab().toImage()); }

void TForm1::ToolButton_OpenClick() {
  FileDialogOptions options;
  options.filter = QStringLiteral("Data(*.dat)");
  options.defaultSuffix = QStringLiteral("scd");
  options.confirmOverwrite = false;
  OpenCaptureFrom([&] { return Dialogs().GetOpenFileName(this, options); });
}

bool TForm1::OpenCaptureFrom(const std::function<QString()>& path) {
  if (RunActive()) {
    ShowMessage(kPleaseStop);
    return false;
  }
  // Everything is read before the chart and the window are touched: a failed open leaves them as
  // they were.
  const FileOutcome opened = files_->OpenCapture(path);
  if (!ShowFileOutcome(opened)) return false;
  workspace_->session().SetSampleCounter(opened.count);
  LeaveRecording();

  // A channel the file has off is switched off: the next RUN does not request it.
  workspace_->TakeChannels(opened.headers);
  setWindowTitle(kCaptionFilePrefix + QFileInfo(opened.path).absoluteFilePath());
  RememberOpened(opened.path);
  return true;
}

namespace {

bool IsRecordingPath(const QString& path) { return path.endsWith(QStringLiteral(".tvr"), Qt::CaseInsensitive); }

// The one local file a drag carries, if it carries exactly one.
QString DraggedFile(const QMimeData* mime) {
  if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().front().isLocalFile()) return {};
  return mime->urls().front().toLocalFile();
}

}  // namespace

void TForm1::ShowLog1Click() {
  if (!logWindow_) logWindow_ = new LogWindow(this);  // built when first asked for
  logWindow_->show();
  logWindow_->raise();
  logWindow_->activateWindow();
}

void TForm1::FillRecentMenu() {
  recentMenu_->clear();
  const QStringList files = LoadRecentFiles(TrelvikIniPath());
  if (files.isEmpty()) recentMenu_->addAction(QStringLiteral("No Recent Files"))->setEnabled(false);
  for (int i = 0; i < files.size(); ++i) {
    const QString path = files[i];
    // &1 .. &9 and 1&0, as file menus number them.
    const QString key = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QStringLiteral("1&0");
    QAction* entry = recentMenu_->addAction(key + QStringLiteral(" ") + QDir::toNativeSeparators(path));
    entry->setObjectName(QStringLiteral("RecentFile%1").arg(i + 1));
    const bool there = QFileInfo::exists(path);
    entry->setEnabled(there);  // greyed: moved or deleted since
    entry->setStatusTip(there ? path : QStringLiteral("No longer there: ") + path);
    connect(entry, &QAction::triggered, this, [this, path] { OpenFile(path); });
  }
}

void TForm1::RememberOpened(const QString& path) {
  SaveRecentFiles(TrelvikIniPath(), WithRecentFile(LoadRecentFiles(TrelvikIniPath()), path));
}

bool TForm1::OpenFile(const QString& path) {
  const auto named = [&path] { return path; };
  return IsRecordingPath(path) ? OpenRecordingFrom(named) : OpenCaptureFrom(named);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QString path = DraggedFile(event->mimeData());
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QStringLiteral("dat") || suffix == QStringLiteral("tvr")) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString path = DraggedFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  // Opened once the drop is over: the dropping application is not kept waiting on a long open.
  QTimer::singleShot(0, this, [this, path] { OpenFile(path); });
}

// ---- shell ----

void TForm1::SetAuxiliaryWindows(QDialog* commForm, QDialog* aboutBox, QDialog* protocolForm, QWidget* assistant) {
  commForm_ = commForm;
  aboutBox_ = aboutBox;
  protocolForm_ = protocolForm;
  assistant_ = assistant;
}

void TForm1::SetDesktopToolLauncher(std::function<void(bool calculator)> launcher) {
  desktopToolLauncher_ = std::move(launcher);
}

void TForm1::Exit1Click() { close(); }

void TForm1::CommunicationNoSetup1Click() {
  if (commForm_) commForm_->exec();
  ShowCommStatus();
}

void TForm1::About1Click() {
  if (aboutBox_) aboutBox_->exec();
}

void TForm1::CommunicationProcole1Click() {
  if (protocolForm_) protocolForm_->exec();
}

void TForm1::ComDebugAssistant1Click() {
  if (!assistant_) return;
  assistant_->show();
  assistant_->raise();
  assistant_->activateWindow();
}

void TForm1::Calc1Click() {
  if (desktopToolLauncher_) desktopToolLauncher_(true);
}

void TForm1::Notepad1Click() {
  if (desktopToolLauncher_) desktopToolLauncher_(false);
}

// ---- variables by name ----

void TForm1::LoadFirmwareElf1Click() {
  FileDialogOptions options;
  options.filter = QStringLiteral("Firmware (*.elf *.axf *.out);;All files (*)");
  options.confirmOverwrite = false;
  const QString path = Dialogs().GetOpenFileName(this, options);
  if (path.isEmpty()) return;
  LoadFirmwareElf(path, true);
}

bool TForm1::LoadFirmwareElf(const QString& path, bool reportErrorsInABox) {
  return ShowElfLoad(path, workspace_->firmware().Load(path), reportErrorsInABox);
}

bool TForm1::ShowElfLoad(const QString& path, const ElfLoad& load, bool reportErrorsInABox) {
  const QString file = QFileInfo(path).fileName();
  if (load.kind == ElfLoad::Kind::kUnusable) qCInfo(lcSymbols) << "cannot use" << path << load.error;
  else qCInfo(lcSymbols) << load.variables << "variables from" << path;
  if (load.kind != ElfLoad::Kind::kUnusable) SyncComputed();  // enumerator names
  switch (load.kind) {
    case ElfLoad::Kind::kUnusable: {
      const QString text = QStringLiteral("Can't use %1: %2").arg(file, load.error);
      if (reportErrorsInABox)
        ShowMessage(text);
      else
        workspace_->SetStatus(StatusMessage::Text(text));
      return false;
    }
    case ElfLoad::Kind::kAtStop:
      break;
    case ElfLoad::Kind::kFollowed:
      if (!load.changes.empty())
        workspace_->SetStatus(StatusMessage::Text(NameChangesText(load.changes)));
      else if (reportErrorsInABox)
        workspace_->SetStatus(StatusMessage::Text(QStringLiteral("%1 variables from %2").arg(load.variables).arg(file)));
      break;
  }
  return true;
}

void TForm1::PickVariable(int channel) {
  workspace_->firmware().FinishLoading();
  if (!workspace_->firmware().Catalogue()) LoadFirmwareElf1Click();
  const std::shared_ptr<const SymbolCatalogue> catalogue = workspace_->firmware().Catalogue();
  if (!catalogue) return;
  auto* picker = new SymbolPicker(catalogue, QStringLiteral("CH%1: choose a variable").arg(channel + 1), this);
  connect(picker, &SymbolPicker::chosen, this, [this, channel](const symbols::Variable& v) { ChooseVariable(channel, v); });
  picker->open();
}

void TForm1::ChooseVariable(int channel, const symbols::Variable& variable) {
  const QString name = QString::fromStdString(variable.name);
  // Read as the recorder reads it: the pair's halves in the order the firmware keeps them.
  const symbols::ChannelPlan plan = symbols::PlaceVariables({&variable});
  if (!plan.ok()) {
    workspace_->SetStatus(StatusMessage::Text(QString::fromStdString(plan.error)));
    return;
  }
  const symbols::VariableRead& read = plan.placed.front().read;
  const int first = workspace_->ChooseVariable(channel, name, read);
  if (read.how.Words() == 2) {
    workspace_->SetStatus(StatusMessage::Text(QStringLiteral("CH%1+CH%2 read %3 (%4): one trace of its value")
                                                  .arg(first + 1)
                                                  .arg(first + 2)
                                                  .arg(name, QString::fromStdString(variable.type))));
    return;
  }
  if (read.how.kind != symbols::ComposeKind::kWord) return;  // its value is composed, not scaled
  // The variable's own type says how its words read; Channel Units can still change it after.
  UnitSettings units = unitSettings();
  plot::ChannelScaling& sc = units.scaling[channel];
  if (sc.isUnsigned == variable.isSigned) {
    sc.isUnsigned = !variable.isSigned;
    sc.fractionBits = std::min(sc.fractionBits, sc.isUnsigned ? 16 : 15);
    ApplyUnitSettings(units);
  }
}

// ---- real units ----

void TForm1::ShowUnitSettings() {
  iPlot_->SetSecondsPerSample(unitSettings().SecondsPerSample());
  iPlot_->SetTimeAxis(unitSettings().timeAxis);
  for (int i = 0; i < 4; ++i) iPlot_->SetChannelScaling(i, unitSettings().scaling[i]);
  timeAxisAction_->setChecked(unitSettings().timeAxis);
  statisticsAction_->setChecked(unitSettings().statisticsShown);
  statisticsPanel_->ShowAsUnitsSay();
  if (trigger_) trigger_->UnitsChanged();
}

void TForm1::ApplyUnitSettings(const UnitSettings& s) {
  workspace_->SetUnits(s);
  ShowUnitSettings();
  SyncComputed();  // derived channels read the channels in their units
}

void TForm1::ChannelUnits1Click() {
  auto* form = findChild<TChannelUnitsForm*>();
  if (!form) form = new TChannelUnitsForm(this);
  form->SetSettings(unitSettings());
  if (form->exec() == QDialog::Accepted) ApplyUnitSettings(form->Settings());
}

void TForm1::DerivedChannels1Click() {
  auto* form = findChild<DerivedChannelsForm*>();
  if (!form)
    form = new DerivedChannelsForm([this](const std::vector<DerivedChannel>& d) { workspace_->SetDerived(d); }, this);
  form->SetDerived(workspace_->derived());
  form->show();
  form->raise();
  form->activateWindow();
}

void TForm1::TimeAxis1Click() {
  UnitSettings s = unitSettings();
  s.timeAxis = timeAxisAction_->isChecked();
  ApplyUnitSettings(s);
}

void TForm1::Statistics1Click() {
  UnitSettings s = unitSettings();
  s.statisticsShown = statisticsAction_->isChecked();
  ApplyUnitSettings(s);
}

void TForm1::UpdateStatistics() { statisticsPanel_->Update(); }
