#include "window/gui/MainForm.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QSvgGenerator>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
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
#include <QStatusBar>
#include <QStyleOptionToolBar>
#include <QHeaderView>
#include <QTableWidget>
#include <QLocale>
#include <QTimer>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <algorithm>

#include "files/BackgroundSync.h"
#include "files/CaptureFile.h"
#include "files/CsvFile.h"
#include "files/Recording.h"
#include "files/RecordingWriter.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Icons.h"
#include "plot/AxisMath.h"
#include "plot/ShownData.h"
#include "plot/Statistics.h"
#include "plot/gui/ScopeChart.h"
#include "scope/ScopeLink.h"
#include "serial/SerialPort.h"
#include "settings/SerialSettings.h"
#include "symbols/gui/SymbolPicker.h"
#include "window/ChannelConfig.h"
#include "window/SettingsFile.h"
#include "window/gui/ChartNavigator.h"
#include "window/gui/ChannelUnitsForm.h"

TForm1* Form1 = nullptr;

namespace {

const QString kCaptionIdle = QStringLiteral("Trelvik");
const QString kCaptionRunning = QStringLiteral("Trelvik  ---  Running...");
const QString kCaptionFilePrefix = QStringLiteral("Trelvik--");
const QString kPleaseStop = QStringLiteral("Please Stop First!!!");
const QString kFileError = QStringLiteral("File Error");
const QString kPortLost = QStringLiteral("Port stopped answering");
const QString kNoFrames = QStringLiteral("No frames from the device");
const QString kRateMismatch = QStringLiteral("Frame rate %1/s does not match the sampling period (%2/s expected)");
// Frames a second may differ this much from the period's before the status bar says so.
constexpr double kRateTolerance = 0.02;
// The rate is measured from the run's first second on, over at least this long.
constexpr qint64 kRateWindowMs = 2000;
constexpr int kStatisticsIntervalMs = 250;  // a few updates a second while the panel is shown
const QString kPortReleased = QStringLiteral("Port released: Reconnect takes it back and the run goes on");
const QString kDeviceBack = QStringLiteral("Device back: the run goes on after a gap");
// How often a run whose device went away looks for it.
constexpr int kReplugPollMs = 200;
const QString kExportHint =
    QStringLiteral("Format: n+Ch1D1+...Ch1Dn+Ch2D1+...Ch2Dn+Ch3D1+...Ch3Dn+Ch4D1+...Ch4Dn,");

// Address edits force letters to upper case as they are typed; every character is let
// through so that the exit handler can name the channel of an invalid one.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

// Title edits take at most 10 typed characters, yet show a longer title that a file brings
// (up to 19) in full, as a length limit on typing alone would.
class TypedLengthValidator : public QValidator {
 public:
  TypedLengthValidator(QLineEdit* edit, int maxTyped) : QValidator(edit), maxTyped_(maxTyped) {
    // The edit's text is already the new one while it is validated: remember the last one.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { lastLength_ = t.size(); });
  }
  State validate(QString& input, int&) const override {
    return input.size() <= maxTyped_ || input.size() <= lastLength_ ? Acceptable : Invalid;
  }

 private:
  int maxTyped_;
  qsizetype lastLength_ = 0;
};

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
      session_(std::make_unique<AcquisitionSession>(port, storeSink_)),
      fileSync_(std::make_unique<BackgroundSync>([this](const QString& path, const QString& reason) {
        // Called on the flushing thread; the box belongs to the window thread.
        const QString detail = path + QStringLiteral("\nThe file is in place but could not be written to the disk: ") + reason;
        QMetaObject::invokeMethod(
            this, [detail] { ShowMessageOkCancel(QStringLiteral("Can't save file"), kFileError, detail); },
            Qt::QueuedConnection);
      })),
      files_(std::make_unique<FileCommands>(store_, fileSync_.get(), kRingCapacity)) {
  if (!Form1) Form1 = this;
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kCaptionIdle);
  setWindowIcon(TrelvikIcon(QStringLiteral("trelvik")));
  // The panels are laid out for an 8-point sans-serif: the desktop's own face at that size.
  QFont face = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  face.setPointSizeF(8);
  setFont(face);
  setMinimumSize(1024, 623);
  resize(1024, 623);
  if (QScreen* screen = this->screen()) {
    QRect frame(QPoint(0, 0), size());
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
  centralLayout->addWidget(BuildStatisticsPanel());
  setCentralWidget(central);

  navigator_ = new ChartNavigator(iPlot_, [this] { return screenWidth_; }, this);

  BuildToolBar();
  BuildMenus();
  centralLayout->addWidget(BuildPanel2());
  BuildStatusBar();

  navigator_->BuildPopupMenu(iPlot_);
  navigator_->SetReadoutBoxes(dataEdits_, timeIntervalEdit_);
  navigator_->SetIntervalTimeLabel(intervalTime_);
  connect(iPlot_, &ScopeChart::chartMouseMove, navigator_, &ChartNavigator::iPlotMouseMove);
  connect(iPlot_, &ScopeChart::chartDblClick, navigator_, &ChartNavigator::iPlotDblClick);
  connect(iPlot_, &ScopeChart::chartClick, navigator_, &ChartNavigator::iPlotClick);
  connect(iPlot_, &ScopeChart::xAxisSpanChange, navigator_, &ChartNavigator::iPlotXAxisSpanChange);
  connect(iPlot_, &ScopeChart::yAxisSpanChange, navigator_, [this](int) { navigator_->iPlotYAxisSpanChange(); });
  connect(iPlot_, &ScopeChart::beforeZoomBox, navigator_, &ChartNavigator::iPlotBeforeZoomBox);

  // The reader thread tells of a lost device; the window thread shows it.
  session_->SetPortLostHandler([this] {
    QMetaObject::invokeMethod(this, [this] { PortLostDuringRun(); }, Qt::QueuedConnection);
  });
  FormCreate();
  navigator_->Start();
}

TForm1::~TForm1() {
  // The run appends to this window's store; it must end before the members go.
  StopAcquisition();
  session_.reset();
  files_.reset();
  fileSync_.reset();  // saved files reach the disk before the window goes
  if (Form1 == this) Form1 = nullptr;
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
  addEntry(file, QStringLiteral("Open1"), QStringLiteral("&Open"), "open", &TForm1::ToolButton_OpenClick);
  addEntry(file, QStringLiteral("OpenRecording"), QStringLiteral("Open Recording..."), "open",
           &TForm1::OpenRecordingClick, QStringLiteral("A recording of any length, shown whole"));
  addEntry(file, QStringLiteral("Save1"), QStringLiteral("&Save"), "save", &TForm1::ToolButton_SaveClick);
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

  QMenu* tools = addMenu(QStringLiteral("Tools1"), QStringLiteral("Tools"));
  addEntry(tools, QStringLiteral("ComDebugAssistant1"), QStringLiteral("DEda &Assistant"), "assistant",
           &TForm1::ComDebugAssistant1Click);
  addEntry(tools, QStringLiteral("Calc1"), QStringLiteral("&Calc"), "calc", &TForm1::Calc1Click);
  addEntry(tools, QStringLiteral("Notepad1"), QStringLiteral("&Notepad"), "notepad", &TForm1::Notepad1Click);

  QMenu* help = addMenu(QStringLiteral("Help1"), QStringLiteral("&Help"));
  addEntry(help, QStringLiteral("About1"), QStringLiteral("&About..."), "about", &TForm1::About1Click);
  addEntry(help, QStringLiteral("CommunicationProcole1"), QStringLiteral("Communication Protocol"), "protocol",
           &TForm1::CommunicationProcole1Click);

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

  auto makeEdit = [](QWidget* parent, const QString& name, const QString& text, const QString& hint) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    if (!hint.isEmpty()) {
      edit->setStatusTip(hint);
      edit->setToolTip(hint);
    }
    return edit;
  };
  auto tightGrid = [](QGroupBox* box) {
    auto* grid = new QGridLayout(box);
    // Three rows of edits under a group title fill the 93 pixels at 8 points.
    grid->setContentsMargins(4, 1, 4, 1);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    return grid;
  };

  for (int i = 0; i < 4; ++i) {
    const QString n = QString::number(i + 1);
    auto* box = new QGroupBox(QStringLiteral("CH") + n, panel2);
    box->setObjectName(QStringLiteral("GroupBox") + n);
    QGridLayout* grid = tightGrid(box);

    titleEdits_[i] = makeEdit(box, QStringLiteral("Ch%1Title").arg(n), QStringLiteral("CH") + n,
                              QStringLiteral("Channel %1 Title").arg(n));
    titleEdits_[i]->setValidator(new TypedLengthValidator(titleEdits_[i], 10));

    enableBoxes_[i] = new QCheckBox(QStringLiteral("Addr (HEX)"), box);
    enableBoxes_[i]->setObjectName(QStringLiteral("CheckBox") + n);
    enableBoxes_[i]->setStatusTip(QStringLiteral("switch channel %1 on or  off").arg(n));
    enableBoxes_[i]->setToolTip(enableBoxes_[i]->statusTip());
    // toggled, not clicked: a box ticked by the program runs the handler too.
    connect(enableBoxes_[i], &QCheckBox::toggled, this, [this, i] { EnableClick(i); });

    addressEdits_[i] = makeEdit(box, QStringLiteral("Edit") + n, QStringLiteral("00000000"),
                                QStringLiteral("Ch%1 address(HEX)").arg(n));
    addressEdits_[i]->setMaxLength(8);
    addressEdits_[i]->setValidator(new UpperCaseValidator(addressEdits_[i]));
    addressEdits_[i]->installEventFilter(this);

    dataEdits_[i] = makeEdit(box, QStringLiteral("Ch%1DataEdit").arg(n), QStringLiteral("0"),
                             QStringLiteral("Ch%1 data").arg(n));

    grid->addWidget(new QLabel(QStringLiteral("TITLE"), box), 0, 0);
    grid->addWidget(titleEdits_[i], 0, 1, 1, 2);
    grid->addWidget(enableBoxes_[i], 1, 0);
    if (!symbols::CanReadElf()) {
      grid->addWidget(addressEdits_[i], 1, 1, 1, 2);
    } else {
      grid->addWidget(addressEdits_[i], 1, 1);
      pickButtons_[i] = new QToolButton(box);
      pickButtons_[i]->setObjectName(QStringLiteral("Pick") + n);
      pickButtons_[i]->setText(QStringLiteral("\u2026"));
      pickButtons_[i]->setToolTip(QStringLiteral("Choose channel %1's variable by name from the firmware ELF").arg(n));
      pickButtons_[i]->setStatusTip(pickButtons_[i]->toolTip());
      // As tall as the address box beside it and no wider than its ellipsis: the box keeps the
      // width that eight hex digits need at the smallest window size.
      pickButtons_[i]->setFixedWidth(pickButtons_[i]->fontMetrics().horizontalAdvance(QChar(0x2026)) + 4);
      pickButtons_[i]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      connect(pickButtons_[i], &QToolButton::clicked, this, [this, i] { PickVariable(i); });
      grid->addWidget(pickButtons_[i], 1, 2);
    }
    grid->addWidget(new QLabel(QStringLiteral("DATA"), box), 2, 0);
    grid->addWidget(dataEdits_[i], 2, 1, 1, 2);
    layout->addWidget(box, 1);
  }

  auto* others = new QGroupBox(QStringLiteral("Others"), panel2);
  others->setObjectName(QStringLiteral("GroupBox5"));
  QGridLayout* grid = tightGrid(others);
  auto* label12 = new QLabel(QStringLiteral("Time Intervals"), others);
  label12->setObjectName(QStringLiteral("Label12"));
  timeIntervalEdit_ = makeEdit(others, QStringLiteral("TimeIntervalEdit"), QStringLiteral("0"),
                               QStringLiteral("double click twice to acquire time interval when curson on"));
  timeIntervalEdit_->setReadOnly(true);
  screenWidthEdit_ = makeEdit(others, QStringLiteral("Edit5"), QString::number(kDefaultScreenWidth), {});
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
  statusLink_ = new QLabel(bar);
  statusLink_->setObjectName(QStringLiteral("StatusLink"));
  bar->addPermanentWidget(statusLink_);
  statusComm_ = new QLabel(bar);
  statusComm_->setObjectName(QStringLiteral("StatusPanel1"));
  bar->addPermanentWidget(statusComm_, 1);
  for (QObject* o : {static_cast<QObject*>(bar), static_cast<QObject*>(statusHint_),
                     static_cast<QObject*>(statusComm_)})
    o->installEventFilter(this);
}

QString TForm1::StatusHintText() const { return statusHint_->text(); }

void TForm1::ShowCommStatus() { statusComm_->setText(serial_.statusText); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // Leaving the edit for another control of this window, as the original exit event does;
    // switching windows or opening a menu is not leaving it.
    auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      for (int i = 0; i < 4; ++i)
        if (watched == addressEdits_[i]) AddressExit(i);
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
  channelConfig_ = DefaultChannelConfig();
  serial_.settings = SerialSettings{};
  ResetAcquisitionState();
  PrepareChannels();
  LoadSettings();
  units_ = LoadUnitSettings(SymbolChoicesPath());
  ShowUnitSettings();
  symbolChoices_ = LoadSymbolChoices(SymbolChoicesPath());
  recording_ = LoadRecordingSettings(SymbolChoicesPath());
  {
    QSignalBlocker block(recordAction_);  // as stored; nothing to save
    recordAction_->setChecked(recording_.record);
  }
  if (!symbolChoices_.elfPath.isEmpty() && symbols::CanReadElf()) LoadFirmwareElf(symbolChoices_.elfPath, false);
}

void TForm1::LoadSettings() {
  ChannelConfigData config = channelConfig_;
  SerialSettings serial = serial_.settings;
  if (LoadSettingsFile(SettingsFilePath(), config, serial) == SettingsLoad::kBadLength) {
    ShowMessage(QStringLiteral("File Open Error"));
    return;
  }
  channelConfig_ = config;
  serial_.settings = serial;
  for (int i = 0; i < 4; ++i) {
    titleEdits_[i]->setText(TitleFromSlot(channelConfig_.ch[i].title));
    addressEdits_[i]->setText(AddressText(channelConfig_.ch[i].address));
    if (channelConfig_.ch[i].enabled != 0) {
      QSignalBlocker block(enableBoxes_[i]);  // keep the stored flag as read
      enableBoxes_[i]->setChecked(true);
      iPlot_->GetChannel(i).SetVisible(true);
    }
  }
}

void TForm1::TitlesToConfig() {
  for (int i = 0; i < 4; ++i) SetTitleSlot(channelConfig_.ch[i].title, titleEdits_[i]->text());
}

void TForm1::closeEvent(QCloseEvent* event) {
  StopAcquisition();
  port_.Close();
  TitlesToConfig();
  SaveSettingsFile(SettingsFilePath(), channelConfig_, serial_.settings);
  event->accept();
}

// ---- acquisition run ----

void TForm1::ResetAcquisitionState() {
  session_->Reset();
  navigator_->ClearViewHistory();
}

void TForm1::PrepareChannels() {
  for (int i = 0; i < 4; ++i) iPlot_->GetChannel(i).SetVisible(false);
  // The lead-in keeps the first frame at a fixed X so that runs line up. The store keeps the
  // newest of its points, so the first frame continues them whatever the width; a width that
  // reads as negative gives none.
  const std::uint32_t leadIn = LeadInLength(screenWidth_);
  store_.FillZeros(leadIn);
  session_->SetSampleCounter(leadIn);
  for (int i = 0; i < 4; ++i)
    if (enableBoxes_[i]->isChecked()) iPlot_->GetChannel(i).SetVisible(true);
}

bool TForm1::RunActive() const { return session_->Running(); }

void TForm1::RunClick() {
  LeaveRecording();
  ResetAcquisitionState();
  PrepareChannels();
  const OpenOutcome outcome = port_.Open(serial_.settings);
  if (!outcome.ok()) {
    const OpenFailureTexts texts = DescribeOpenFailure(outcome, serial_.settings.port, OpenCaller::kScope);
    ShowMessage(QString::fromStdString(texts.text), QString::fromStdString(texts.detail));
    return;
  }
  Edit1Exit();
  Edit2Exit();
  Edit3Exit();
  Edit4Exit();
  std::array<std::uint32_t, kChannels> addresses{};
  std::array<bool, kChannels> enabled{};
  for (int i = 0; i < 4; ++i) {
    addresses[i] = channelConfig_.ch[i].address;
    enabled[i] = enableBoxes_[i]->isChecked();
  }
  statusHint_->clear();
  // Where the device may come back if it goes away during the run.
  replug_ = ReplugTargetFor(port_.DevicePath());
  released_ = false;
  reconnects_ = 0;
  if (recording_.record) StartRecording();
  // The request, then frames from the port's reader until STOP.
  session_->Start(addresses, enabled);
  linkLast_ = session_->Stats();
  silentSeconds_ = 0;
  rateStartMs_ = -1;
  runClock_.start();
  statusLink_->clear();
  if (!linkTimer_) {
    linkTimer_ = new QTimer(this);
    linkTimer_->setInterval(1000);
    connect(linkTimer_, &QTimer::timeout, this, &TForm1::ShowLinkHealth);
  }
  linkTimer_->start();
  stopButton_->setEnabled(true);
  runButton_->setEnabled(false);
  setWindowTitle(kCaptionRunning);
  UpdatePortActions();
}

void TForm1::StopAcquisition() {
  if (linkTimer_) linkTimer_->stop();
  if (replugTimer_) replugTimer_->stop();
  if (session_) session_->Stop();
  // Every frame the run took is in the recording before it closes.
  StopRecording();
}

void TForm1::ShowLinkHealth() {
  const AcquisitionSession::LinkStats now = session_->Stats();
  const std::uint64_t frames = now.frames - linkLast_.frames;
  linkLast_ = now;
  QString text = QStringLiteral("%1 frames/s | CRC rejected %2 | skipped %3 bytes")
                     .arg(frames)
                     .arg(now.rejected)
                     .arg(now.skipped);
  if (now.counterChannel >= 0)
    text += QStringLiteral(" | missing %1 (CH%2 counts frames)").arg(now.missing).arg(now.counterChannel + 1);
  if (reconnects_ > 0) text += QStringLiteral(" | reconnected %1x").arg(reconnects_);
  if (writer_) {
    text += QStringLiteral(" | recording %1 frames").arg(writer_->FramesQueued());
    if (writer_->FramesDropped() > 0) text += QStringLiteral(", %1 dropped (disk too slow)").arg(writer_->FramesDropped());
  }
  if (session_->Waiting()) text += released_ ? QStringLiteral(" | port released") : QStringLiteral(" | waiting for the device");
  statusLink_->setText(text);
  // A flat line without a word would look like a quiet signal: wrong baud rate, wrong port, or
  // a device that is not running.
  silentSeconds_ = frames == 0 ? silentSeconds_ + 1 : 0;
  CheckFrameRate(now.frames);
  if (session_->PortLost() || session_->Waiting()) return;  // its own message stands
  if (silentSeconds_ == 1) statusHint_->setText(kNoFrames);
  else if (silentSeconds_ == 0 && statusHint_->text() == kNoFrames) statusHint_->clear();
}

// A wrong sampling period is the usual cause of wrong time readings: the rate the frames come at
// is measured from the run's first second on (the request and the first frames' latency left
// out), shown as a period, and compared with the period the user gave.
void TForm1::CheckFrameRate(std::uint64_t frames) {
  const qint64 ms = runClock_.elapsed();
  if (rateStartMs_ < 0) {
    rateStartMs_ = ms;
    rateFrames0_ = frames;
    return;
  }
  const qint64 window = ms - rateStartMs_;
  if (window < kRateWindowMs || frames <= rateFrames0_) return;
  const double rate = double(frames - rateFrames0_) * 1000.0 / double(window);
  statusLink_->setText(statusLink_->text() + QStringLiteral(" | measured period %1")
                                                 .arg(QString::fromStdString(plot::FormatSeconds(1.0 / rate))));
  const double sps = units_.SecondsPerSample();
  const QString current = statusHint_->text();
  const bool shown = current.startsWith(kRateMismatch.left(kRateMismatch.indexOf('%')));
  if (sps > 0 && std::fabs(rate * sps - 1) > kRateTolerance) {
    if (current.isEmpty() || shown)
      statusHint_->setText(kRateMismatch.arg(rate, 0, 'f', 1).arg(1.0 / sps, 0, 'f', 1));
  } else if (shown) {
    statusHint_->clear();
  }
}

void TForm1::StopClick() {
  setWindowTitle(kCaptionIdle);
  StopAcquisition();
  port_.Close();
  released_ = false;
  runButton_->setEnabled(true);
  stopButton_->setEnabled(false);
  UpdatePortActions();
  if (elfReloadPending_) ElfChangedOnDisk();
}

// ---- recording ----

void TForm1::RecordClick(bool on) {
  if (recordAction_->isChecked() != on) {
    QSignalBlocker block(recordAction_);
    recordAction_->setChecked(on);
  }
  recording_.record = on;
  SaveRecordingSettings(SymbolChoicesPath(), recording_);
  // Switched during a run: the recording starts (or ends) now.
  if (!RunActive()) return;
  if (on) StartRecording();
  else StopRecording();
}

void TForm1::RecordingFolder1Click() {
  const QString start = recording_.folder.isEmpty() ? DefaultRecordingFolder() : recording_.folder;
  const QString chosen = Dialogs().GetExistingDirectory(this, QStringLiteral("Recording Folder"), start);
  if (chosen.isEmpty()) return;
  recording_.folder = chosen;
  SaveRecordingSettings(SymbolChoicesPath(), recording_);
}

void TForm1::StartRecording() {
  if (writer_) return;
  const QString folder = recording_.folder.isEmpty() ? DefaultRecordingFolder() : recording_.folder;
  QDir().mkpath(folder);
  RecordingHeader header;
  header.startMicros = QDateTime::currentMSecsSinceEpoch() * 1000;
  header.periodSeconds = units_.SecondsPerSample();
  TitlesToConfig();
  for (int i = 0; i < 4; ++i) {
    header.channels[i] = channelConfig_.ch[i];
    header.channels[i].enabled = enableBoxes_[i]->isChecked() ? 1 : 0;
    // The channel's scaling as units per count and an offset (raw counts: not known).
    const plot::ChannelScaling& sc = units_.scaling[i];
    if (sc.form == plot::ChannelScaling::Form::kFixedPoint) header.scales[i] = {std::ldexp(1.0, -sc.fractionBits), 0};
    else if (sc.form == plot::ChannelScaling::Form::kGainOffset) header.scales[i] = {sc.gain, sc.offset};
    if (sc.isUnsigned) header.unsignedChannels |= 1u << i;
    // The unit cut to whole characters within its 8 bytes.
    QByteArray unit;
    for (const QChar ch : sc.unit) {
      const QByteArray more = QString(ch).toUtf8();
      if (ch.isSurrogate() || unit.size() + more.size() > 8) break;
      unit += more;
    }
    std::memcpy(header.units[i].data(), unit.constData(), std::size_t(unit.size()));
  }
  // Named by the start time; a second run within the same second gets a number.
  QString path = RecordingFileName(folder, header.startMicros);
  for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n)
    path = RecordingFileName(folder, header.startMicros).replace(QLatin1String(".tvr"), QStringLiteral("-%1.tvr").arg(n));
  auto writer = std::make_unique<RecordingWriter>();
  writer->SetFailureHandler([this](const QString& file, const QString& reason) {
    QMetaObject::invokeMethod(this, [this, file, reason] { RecordingFailed(file, reason); }, Qt::QueuedConnection);
  });
  QString reason;
  if (!writer->Open(path, header, &reason)) {
    ShowMessage(QStringLiteral("Can't record: the run goes on without a recording"), path + QStringLiteral("\n") + reason);
    return;
  }
  writer_ = std::move(writer);
  recordingPath_ = path;
  session_->SetTap(writer_.get());
}

void TForm1::StopRecording() {
  if (!writer_) return;
  session_->SetTap(nullptr);
  writer_->Close();
  writer_.reset();
}

void TForm1::RecordingFailed(const QString& path, const QString& reason) {
  if (!writer_ || writer_->path() != path) return;  // an old recording's news
  StopRecording();
  ShowMessage(QStringLiteral("Recording stopped: %1 The run and the chart go on.").arg(reason),
              path + QStringLiteral("\nThe recording keeps every frame up to the failed write."));
}

// ---- replug ----

void TForm1::UpdatePortActions() {
  const bool running = RunActive();
  releaseAction_->setEnabled(running && !session_->Waiting());
  reconnectAction_->setEnabled(running && session_->Waiting());
}

void TForm1::PortLostDuringRun() {
  if (!session_->Waiting()) return;
  statusHint_->setText(kPortLost);
  // The dead port is closed, so that its device node can go and a new one come.
  port_.Close();
  if (!replugTimer_) {
    replugTimer_ = new QTimer(this);
    replugTimer_->setInterval(kReplugPollMs);
    connect(replugTimer_, &QTimer::timeout, this, &TForm1::ReplugTick);
  }
  if (!released_) replugTimer_->start();
  UpdatePortActions();
}

void TForm1::ReplugTick() {
  if (!session_->Waiting() || released_) {
    replugTimer_->stop();
    return;
  }
  const std::string device = ReturnedDevice(replug_);
  if (!device.empty()) Reconnect(device, false);
}

bool TForm1::Reconnect(const std::string& device, bool reportFailure) {
  const OpenOutcome outcome = port_.Open(serial_.settings, device);
  if (!outcome.ok()) {
    // A device that is back but not ready yet (still enumerating, busy) is tried again.
    if (reportFailure) {
      const OpenFailureTexts texts = DescribeOpenFailure(outcome, serial_.settings.port, OpenCaller::kScope);
      ShowMessage(QString::fromStdString(texts.text), QString::fromStdString(texts.detail));
    }
    return false;
  }
  if (replugTimer_) replugTimer_->stop();
  released_ = false;
  ++reconnects_;
  session_->Resume();
  linkLast_ = session_->Stats();
  silentSeconds_ = 0;
  statusHint_->setText(kDeviceBack);
  UpdatePortActions();
  return true;
}

void TForm1::ReleasePort1Click() {
  if (!RunActive()) return;
  released_ = true;
  session_->Release();
  if (replugTimer_) replugTimer_->stop();
  port_.Close();
  statusHint_->setText(kPortReleased);
  UpdatePortActions();
}

void TForm1::Reconnect1Click() {
  if (!RunActive() || !session_->Waiting()) return;
  // After a release the settings name the port; a device that went away by itself is looked
  // for where it was.
  const std::string device = released_ ? std::string() : ReturnedDevice(replug_);
  Reconnect(device, true);
}

// ---- channel configuration ----

void TForm1::AddressExit(int channel) {
  const std::optional<std::uint32_t> address = ParseAddressText(addressEdits_[channel]->text());
  if (!address) {
    ShowMessage(QStringLiteral("CH%1 invalid address!").arg(channel + 1));
    return;
  }
  channelConfig_.ch[channel].address = *address;
  // An address typed by hand ends the channel's following of a name.
  if (!symbolChoices_.names[channel].isEmpty() && *address != chosenAddresses_[channel]) {
    symbolChoices_.names[channel].clear();
    SaveSymbolChoices(SymbolChoicesPath(), symbolChoices_);
  }
}

void TForm1::EnableClick(int channel) {
  const bool on = enableBoxes_[channel]->isChecked();
  iPlot_->GetChannel(channel).SetVisible(on);
  channelConfig_.ch[channel].enabled = on ? 1 : 0;
}

void TForm1::Edit5Exit() {
  bool ok = false;
  const int width = screenWidthEdit_->text().toInt(&ok, 10);
  if (!ok) {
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
  if (!files_->ShowStore()) return;
  iPlot_->Show(nullptr);
  statisticsInputs_.reset();
  navigator_->ClearViewHistory();
}

void TForm1::OpenRecordingClick() {
  if (RunActive()) {
    ShowMessage(kPleaseStop);
    return;
  }
  FileDialogOptions options;
  options.filter = QStringLiteral("Recording(*.tvr)");
  options.defaultSuffix = QStringLiteral("tvr");
  options.confirmOverwrite = false;
  bool waiting = false;
  const FileOutcome opened = files_->OpenRecording([&] {
    const QString path = Dialogs().GetOpenFileName(this, options);
    waiting = !path.isEmpty();
    if (waiting) QGuiApplication::setOverrideCursor(Qt::WaitCursor);  // a first opening reads it all once
    return path;
  });
  if (waiting) QGuiApplication::restoreOverrideCursor();
  if (!ShowFileOutcome(opened)) return;
  const std::array<ChannelHeader, 4>& h = opened.headers;
  channelConfig_.ch = h;
  for (int i = 0; i < 4; ++i) {
    titleEdits_[i]->setText(TitleFromSlot(h[i].title));
    addressEdits_[i]->setText(AddressText(h[i].address));
    const bool on = h[i].enabled != 0;
    enableBoxes_[i]->setChecked(on);
    iPlot_->GetChannel(i).SetVisible(on);
  }
  statisticsInputs_.reset();
  navigator_->ToolButton_PauseClick();
  iPlot_->Show(files_->ShownInStoresPlace());
  iPlot_->GetXAxis(0).ZoomToFit();
  for (int i = 0; i < 4; ++i) iPlot_->GetYAxis(i).ZoomToFit();
  navigator_->ClearViewHistory();
  statusHint_->setText(opened.damage);
  setWindowTitle(kCaptionFilePrefix + QFileInfo(opened.path).absoluteFilePath());
}

void TForm1::ToolButton_SaveClick() {
  if (RunActive()) {
    ShowMessage(kPleaseStop);
    return;
  }
  TitlesToConfig();
  FileDialogOptions options;
  options.filter = QStringLiteral("Data(*.dat)");
  options.defaultSuffix = QStringLiteral("dat");
  options.confirmOverwrite = true;
  const FileOutcome saved =
      files_->SaveCapture(channelConfig_.ch, ChartView(), [&] { return Dialogs().GetSaveFileName(this, options); });
  // The caption names only a file that really holds the capture.
  if (ShowFileOutcome(saved)) setWindowTitle(kCaptionFilePrefix + QFileInfo(saved.path).absoluteFilePath());
}

void TForm1::SaveforMatlabAna1Click() {
  if (RunActive()) {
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
  if (RunActive()) {
    ShowMessage(kPleaseStop);
    return;
  }
  TitlesToConfig();
  FileDialogOptions options;
  options.filter = QStringLiteral("CSV(*.csv)");
  options.defaultSuffix = QStringLiteral("csv");
  options.confirmOverwrite = true;
  CsvOptions csv;
  csv.headers = channelConfig_.ch;
  csv.periodSeconds = units_.SecondsPerSample();
  for (int c = 0; c < 4; ++c) {
    const plot::ChannelScaling& sc = units_.scaling[c];
    csv.columns[c] = channelConfig_.ch[c].enabled != 0;
    if (sc.IsIdentity()) continue;
    csv.scale[c] = {true, sc.isUnsigned, sc.Gain(), sc.Offset(), plot::DecimalsFor(sc.Gain()), sc.unit};
  }
  const auto show = [this](std::size_t rows, ExportProgress& state) {
    QProgressDialog progress(QStringLiteral("Exporting %1 samples...").arg(rows), QStringLiteral("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("CsvProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    while (!state.done.load()) {
      progress.setValue(state.permille.load());
      if (progress.wasCanceled()) state.cancelled.store(true);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    progress.reset();
  };
  ShowFileOutcome(files_->ExportCsv(csv, ChartView(), visibleOnly,
                                    [&] { return Dialogs().GetSaveFileName(this, options); }, show));
}

void TForm1::ExportPictureClick() {
  FileDialogOptions options;
  options.filter = QStringLiteral("PNG image(*.png);;SVG drawing(*.svg)");
  options.defaultSuffix = QStringLiteral("png");
  options.confirmOverwrite = true;
  const QString path = Dialogs().GetSaveFileName(this, options);
  if (path.isEmpty()) return;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  bool made = false;
  if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(iPlot_->size());
    svg.setViewBox(QRect(QPoint(0, 0), iPlot_->size()));
    svg.setTitle(windowTitle());
    QPainter painter;
    made = painter.begin(&svg);
    if (made) {
      iPlot_->RenderVector(painter);
      made = painter.end();
    }
  } else {
    // The screen's size by default, as shown; another size is drawn anew for it, at the same
    // pixel ratio, so that lines and text keep their weight.
    const qreal ratio = iPlot_->devicePixelRatioF();
    const QSize shown = iPlot_->size() * ratio;
    QSize size = shown;
    if (!Dialogs().GetPictureSize(this, size)) return;
    if (size == shown) {
      made = iPlot_->grab().toImage().save(&buffer, "PNG");
    } else {
      QImage image(size, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::black);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing, false);
      iPlot_->RenderVector(painter, (QSizeF(size) / ratio).toSize());
      painter.end();
      made = image.save(&buffer, "PNG");
    }
  }
  // Written like the other files: all or nothing under the chosen name.
  const FileWriteResult result =
      made ? SaveAtomically(path, nullptr, [&bytes](PendingFile& file) { return file.Write(bytes.constData(), std::size_t(bytes.size())); })
           : FileWriteResult{false, QStringLiteral("The picture could not be made")};
  if (!result.ok) ShowMessageOkCancel(QStringLiteral("Can't save file"), kFileError, result.reason);
}

void TForm1::CopyPictureClick() { QGuiApplication::clipboard()->setImage(iPlot_->grab().toImage()); }

void TForm1::ToolButton_OpenClick() {
  if (RunActive()) {
    ShowMessage(kPleaseStop);
    return;
  }
  FileDialogOptions options;
  options.filter = QStringLiteral("Data(*.dat)");
  options.defaultSuffix = QStringLiteral("scd");
  options.confirmOverwrite = false;
  // Everything is read before the chart and the window are touched: a failed open leaves them as
  // they were.
  const FileOutcome opened = files_->OpenCapture([&] { return Dialogs().GetOpenFileName(this, options); });
  if (!ShowFileOutcome(opened)) return;
  session_->SetSampleCounter(opened.count);
  LeaveRecording();

  const std::array<ChannelHeader, 4>& headers = opened.headers;
  channelConfig_.ch = headers;
  for (int i = 0; i < 4; ++i) {
    titleEdits_[i]->setText(TitleFromSlot(headers[i].title));
    addressEdits_[i]->setText(AddressText(headers[i].address));
  }
  for (int i = 0; i < 4; ++i) {
    if (headers[i].enabled != 0) {
      enableBoxes_[i]->setChecked(true);
      iPlot_->GetChannel(i).SetVisible(true);
    } else {
      // An unticked box keeps the next RUN from requesting a channel the file has off.
      enableBoxes_[i]->setChecked(false);
      iPlot_->GetChannel(i).SetVisible(false);
      channelConfig_.ch[i].enabled = 0;
    }
  }
  setWindowTitle(kCaptionFilePrefix + QFileInfo(opened.path).absoluteFilePath());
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
  const QString absolute = QFileInfo(path).absoluteFilePath();
  symbols::SymbolTable table = symbols::LoadSymbolFile(absolute.toStdString());
  if (!table.ok()) {
    const QString text = QStringLiteral("Can't use %1: %2").arg(QFileInfo(path).fileName(), QString::fromStdString(table.error));
    if (reportErrorsInABox)
      ShowMessage(text);
    else
      statusHint_->setText(text);
    return false;
  }
  const bool sameFile = symbols_ && symbols_->path == absolute;
  symbols_ = MakeCatalogue(absolute, std::move(table));
  if (!sameFile) {
    // Names chosen in another firmware mean nothing in this one.
    if (!symbolChoices_.elfPath.isEmpty() && QFileInfo(symbolChoices_.elfPath).absoluteFilePath() != absolute)
      symbolChoices_.names = {};
    symbolChoices_.elfPath = absolute;
    SaveSymbolChoices(SymbolChoicesPath(), symbolChoices_);
  }
  WatchElf();
  if (RunActive()) {
    elfReloadPending_ = true;  // the run keeps its addresses; STOP brings the new ones
    return true;
  }
  const QStringList notes = FollowChosenNames();
  if (!notes.isEmpty())
    statusHint_->setText(notes.join(QStringLiteral("; ")));
  else if (reportErrorsInABox)
    statusHint_->setText(QStringLiteral("%1 variables from %2").arg(symbols_->table.variables.size()).arg(QFileInfo(absolute).fileName()));
  return true;
}

QStringList TForm1::FollowChosenNames() {
  QStringList notes;
  for (int i = 0; i < 4; ++i) {
    const QString& name = symbolChoices_.names[i];
    if (name.isEmpty()) continue;
    const symbols::Variable* v = symbols::FindVariable(symbols_->table, name.toStdString());
    if (!v || !Choosable(*v)) {
      notes << QStringLiteral("CH%1: %2 is gone from the firmware").arg(i + 1).arg(name);
      continue;
    }
    const auto address = static_cast<std::uint32_t>(PlotAddress(*v));
    chosenAddresses_[i] = address;
    if (address != channelConfig_.ch[i].address) {
      addressEdits_[i]->setText(AddressText(address));
      AddressExit(i);
      notes << QStringLiteral("CH%1: %2 moved to %3").arg(i + 1).arg(name, AddressText(address));
    }
  }
  return notes;
}

void TForm1::WatchElf() {
  if (!elfWatcher_) {
    elfWatcher_ = new QFileSystemWatcher(this);
    elfSettle_ = new QTimer(this);
    // A linker writes the file in pieces: read it once it has been still for a moment.
    elfSettle_->setSingleShot(true);
    elfSettle_->setInterval(300);
    connect(elfSettle_, &QTimer::timeout, this, &TForm1::ElfChangedOnDisk);
    connect(elfWatcher_, &QFileSystemWatcher::fileChanged, elfSettle_, qOverload<>(&QTimer::start));
    // A file replaced by rename or deleted and written anew is seen through its folder.
    connect(elfWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
      if (symbols_ && !elfWatcher_->files().contains(symbols_->path) && QFileInfo::exists(symbols_->path)) {
        elfWatcher_->addPath(symbols_->path);
        elfSettle_->start();
      }
    });
  }
  if (!elfWatcher_->files().isEmpty()) elfWatcher_->removePaths(elfWatcher_->files());
  if (!elfWatcher_->directories().isEmpty()) elfWatcher_->removePaths(elfWatcher_->directories());
  elfWatcher_->addPath(symbols_->path);
  elfWatcher_->addPath(QFileInfo(symbols_->path).absolutePath());
}

void TForm1::ElfChangedOnDisk() {
  if (!symbols_) return;
  if (RunActive()) {
    elfReloadPending_ = true;
    return;
  }
  elfReloadPending_ = false;
  if (!QFileInfo::exists(symbols_->path)) return;  // mid-rebuild; the folder tells when it is back
  const QString path = symbols_->path;
  symbols::SymbolTable table = symbols::LoadSymbolFile(path.toStdString());
  if (!table.ok()) {
    statusHint_->setText(QStringLiteral("Can't use the rebuilt %1: %2; channels unchanged")
                             .arg(QFileInfo(path).fileName(), QString::fromStdString(table.error)));
    return;
  }
  symbols_ = MakeCatalogue(path, std::move(table));
  const QStringList notes = FollowChosenNames();
  statusHint_->setText(notes.isEmpty() ? QStringLiteral("Firmware rebuilt: the chosen variables have not moved")
                                       : notes.join(QStringLiteral("; ")));
}

void TForm1::PickVariable(int channel) {
  if (!symbols_) LoadFirmwareElf1Click();
  if (!symbols_) return;
  auto* picker = new SymbolPicker(symbols_, QStringLiteral("CH%1: choose a variable").arg(channel + 1), this);
  connect(picker, &SymbolPicker::chosen, this, [this, channel](const symbols::Variable& v) { ChooseVariable(channel, v); });
  picker->open();
}

void TForm1::ChooseVariable(int channel, const symbols::Variable& variable) {
  const QString name = QString::fromStdString(variable.name);
  const auto address = static_cast<std::uint32_t>(PlotAddress(variable));
  chosenAddresses_[channel] = address;
  symbolChoices_.names[channel] = name;
  addressEdits_[channel]->setText(AddressText(address));
  AddressExit(channel);
  titleEdits_[channel]->setText(ShortTitle(name));
  SaveSymbolChoices(SymbolChoicesPath(), symbolChoices_);
  if (variable.reason == symbols::Reason::kTooLarge)
    statusHint_->setText(QStringLiteral("CH%1 plots the low half of %2 (32 bits); its high half is at %3")
                             .arg(channel + 1)
                             .arg(name, AddressText(static_cast<std::uint32_t>(variable.highHalf))));
}

// ---- real units ----

QWidget* TForm1::BuildStatisticsPanel() {
  statisticsPanel_ = new QWidget(this);
  statisticsPanel_->setObjectName(QStringLiteral("StatisticsPanel"));
  auto* layout = new QVBoxLayout(statisticsPanel_);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(1);
  statisticsPanel_->setVisible(false);
  statisticsTimer_ = new QTimer(this);
  statisticsTimer_->setInterval(kStatisticsIntervalMs);
  connect(statisticsTimer_, &QTimer::timeout, this, &TForm1::UpdateStatistics);
  return statisticsPanel_;
}

// The panel's contents are made when it is first shown: a table is costly to set up, and the
// panel starts hidden.
void TForm1::BuildStatisticsTable() {
  if (statistics_) return;
  auto* layout = static_cast<QVBoxLayout*>(statisticsPanel_->layout());
  statisticsRange_ = new QLabel(statisticsPanel_);
  statisticsRange_->setObjectName(QStringLiteral("StatisticsRange"));
  layout->addWidget(statisticsRange_);
  statistics_ = new QTableWidget(4, 7, statisticsPanel_);
  statistics_->setObjectName(QStringLiteral("StatisticsTable"));
  statistics_->setHorizontalHeaderLabels({QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Peak-Peak"),
                                          QStringLiteral("Mean"), QStringLiteral("RMS"), QStringLiteral("Std Dev"),
                                          QStringLiteral("Count")});
  statistics_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  statistics_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  statistics_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 7; ++c) statistics_->setItem(r, c, new QTableWidgetItem);
  const int rows = 4 * statistics_->fontMetrics().height() + 4 * 6;
  statistics_->setFixedHeight(statistics_->horizontalHeader()->sizeHint().height() + rows);
  layout->addWidget(statistics_);
}

void TForm1::ShowUnitSettings() {
  iPlot_->SetSecondsPerSample(units_.SecondsPerSample());
  // A known period lets a run keep time across a gap (X moves on by the time lost).
  session_->SetSamplePeriod(units_.SecondsPerSample());
  iPlot_->SetTimeAxis(units_.timeAxis);
  for (int i = 0; i < 4; ++i) iPlot_->SetChannelScaling(i, units_.scaling[i]);
  timeAxisAction_->setChecked(units_.timeAxis);
  statisticsAction_->setChecked(units_.statisticsShown);
  if (units_.statisticsShown) BuildStatisticsTable();
  statisticsPanel_->setVisible(units_.statisticsShown);
  if (units_.statisticsShown) {
    statisticsTimer_->start();
    UpdateStatistics();
  } else {
    statisticsTimer_->stop();
  }
}

void TForm1::ApplyUnitSettings(const UnitSettings& s) {
  units_ = s;
  ShowUnitSettings();
  SaveUnitSettings(SymbolChoicesPath(), units_);
}

void TForm1::ChannelUnits1Click() {
  auto* form = findChild<TChannelUnitsForm*>();
  if (!form) form = new TChannelUnitsForm(this);
  form->SetSettings(units_);
  if (form->exec() == QDialog::Accepted) ApplyUnitSettings(form->Settings());
}

void TForm1::TimeAxis1Click() {
  UnitSettings s = units_;
  s.timeAxis = timeAxisAction_->isChecked();
  ApplyUnitSettings(s);
}

void TForm1::Statistics1Click() {
  UnitSettings s = units_;
  s.statisticsShown = statisticsAction_->isChecked();
  ApplyUnitSettings(s);
}

void TForm1::UpdateStatistics() {
  if (!units_.statisticsShown) return;
  const ChartDataCursor& cursor = iPlot_->GetDataCursor(0);
  double x0 = iPlot_->GetXAxis(0).Min(), x1 = x0 + iPlot_->GetXAxis(0).Span();
  const bool between = cursor.Visible() && cursor.MeasuresX();
  if (between) {
    x0 = std::min(cursor.PointerX(0), cursor.PointerX(1));
    x1 = std::max(cursor.PointerX(0), cursor.PointerX(1));
  }
  std::array<bool, 4> shown{};
  for (int c = 0; c < 4; ++c) shown[c] = iPlot_->GetChannel(c).Visible();
  for (int c = 0; c < 4; ++c) {
    if (!statistics_->verticalHeaderItem(c) || statistics_->verticalHeaderItem(c)->text() != titleEdits_[c]->text())
      statistics_->setVerticalHeaderItem(c, new QTableWidgetItem(titleEdits_[c]->text()));
  }
  const plot::ShownData& data = files_->Shown();
  const StatisticsInputs inputs{data.Version(), x0, x1, between, shown, units_};
  if (statisticsInputs_ == inputs) return;
  statisticsInputs_ = inputs;
  const double sps = units_.SecondsPerSample();
  auto xText = [sps](double x) {
    return sps > 0 ? QString::fromStdString(plot::FormatSeconds(x * sps)) : QString::number(x, 'f', 0);
  };
  statisticsRange_->setText((between ? QStringLiteral("Between pointers A and B: %1 to %2")
                                     : QStringLiteral("Visible range: %1 to %2"))
                                .arg(xText(std::ceil(x0)), xText(std::floor(x1))));
  std::array<bool, 4> flip{};
  for (int c = 0; c < 4; ++c) flip[c] = units_.scaling[c].isUnsigned;
  // A range too long to sum at each update (in a long recording) gives min and max alone.
  const plot::ShownSums summed = [&] {
    const auto hold = data.Hold();
    return plot::SumShownRange(data, x0, x1, shown, flip, kRingCapacity);
  }();
  const std::array<plot::RawSums, 4>& sums = summed.sums;
  const std::array<bool, 4>& rangeOnly = summed.rangeOnly;
  for (int c = 0; c < 4; ++c) {
    statistics_->setRowHidden(c, !shown[c]);
    if (!shown[c]) continue;
    const plot::ChannelScaling& sc = units_.scaling[c];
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
      if (statistics_->item(c, k)->text() != cells[k]) statistics_->item(c, k)->setText(cells[k]);
  }
}
