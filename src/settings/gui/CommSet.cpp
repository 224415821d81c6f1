/*
 * Edits the shared serial settings in place: a changed box writes its value into serial_.settings
 * through its slot, so leaving by Exit keeps the edits just as OK does. In the other direction
 * FormShow fills the boxes from the settings with their signals blocked, so that showing a value
 * never stores one. OK also tries to open the port with the settings before the dialog closes.
 * Closing goes through done(), which rebuilds the status text from whatever the settings then
 * hold.
 */
#include "settings/gui/CommSet.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <array>

#include "platform/Messages.h"
#include "settings/PortOpening.h"
#include "settings/SerialSetup.h"

TCommForm* CommForm = nullptr;

namespace {

// The baud box lists these in this order, and its positions index this table. BitBtn5Click relies
// on 9600 staying at position 5.
constexpr std::array<int, 20> kBaudTable = {300,    600,    1200,   2400,   4800,   9600,   19200,
                                            38400,  56000,  57600,  115200, 128000, 153600, 230400,
                                            250000, 256000, 460800, 500000, 576000, 625000};

QLabel* UnderlinedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setUnderline(true);
  label->setFont(f);
  return label;
}

QComboBox* MakeCombo(const char* name, bool editable, const QStringList& entries, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setEditable(editable);
  if (editable) {
    // Typed text is taken as typed: no completion, and Enter does not add it to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
  }
  box->addItems(entries);
  return box;
}

// A negative position leaves no entry selected.
void SelectPosition(QComboBox* box, int position) {
  // Without the blocker the box's change slot would write the shown position back into the
  // settings.
  const QSignalBlocker block(box);
  box->setCurrentIndex(position < 0 ? -1 : position);
}

}  // namespace

// The text is a snapshot of the device lookup at the time of the call; RefreshPortEntries must run
// again to notice a device that came or went.
QString ComPortEntryText(int port) {
  const std::string native = ResolveComDevice(port);
  const QString device = QString::fromStdString(native);
  if (device.isEmpty()) return QStringLiteral("COM%1  (no device)").arg(port);
  if (!ComDeviceExists(native)) return QStringLiteral("COM%1  (%2, missing)").arg(port).arg(device);
  return QStringLiteral("COM%1  (%2)").arg(port).arg(device);
}

TCommForm::TCommForm(SerialPort& port, SerialSetup& serial, QWidget* parent, Controls controls)
    : DeferredDialog(parent), port_(port), serial_(serial) {
  setObjectName(QStringLiteral("CommForm"));
  setWindowTitle(QStringLiteral("Comm Set"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  if (controls == Controls::kNow) BuildControls();
  // Needs only the settings, so it is done even when the controls are left for later.
  serial_.statusText = BuildCommStatusText(serial_.settings);
}

void TCommForm::CreateControls() {
  auto* group = new QGroupBox(QStringLiteral("  Comm Setup  "), this);
  group->setObjectName(QStringLiteral("GroupBox1"));

  QStringList ports;
  // RefreshPortEntries rewrites these entries in place, so there must be kPortEntries of them,
  // with COMn at position n - 1.
  for (int n = 1; n <= kPortEntries; ++n) ports << QStringLiteral("COM%1").arg(n);
  QStringList bauds;
  for (int b : kBaudTable) bauds << QString::number(b);

  ComboBox1 = MakeCombo("ComboBox1", true, ports, group);
  ComboBox2 = MakeCombo("ComboBox2", true, bauds, group);
  // In this box and the stop-bits box the position is the stored code: Odd at position 1 is parity
  // 1, and "1.5" at position 1 is stopBits 1.
  ComboBox3 = MakeCombo("ComboBox3", false, {QStringLiteral("No "), QStringLiteral("Odd"), QStringLiteral("Even")}, group);
  ComboBox4 = MakeCombo("ComboBox4", false, {QStringLiteral("7"), QStringLiteral("8")}, group);
  ComboBox5 = MakeCombo("ComboBox5", false, {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, group);
  RefreshPortEntries();
  // The texts shown before the first showing; FormShow replaces them from the settings.
  ComboBox1->setCurrentIndex(0);
  ComboBox2->setCurrentIndex(-1);
  ComboBox2->setEditText(QStringLiteral("625000"));
  ComboBox3->setCurrentIndex(0);
  ComboBox4->setCurrentIndex(1);
  ComboBox5->setCurrentIndex(0);

  auto* grid = new QGridLayout(group);
  const std::array<std::pair<const char*, QComboBox*>, 5> rows = {{{"Comm No.", ComboBox1},
                                                                   {"Baud rate", ComboBox2},
                                                                   {"Verify bits", ComboBox3},
                                                                   {"Data bits", ComboBox4},
                                                                   {"Stop Bits", ComboBox5}}};
  for (int r = 0; r < int(rows.size()); ++r) {
    grid->addWidget(UnderlinedLabel(QLatin1String(rows[size_t(r)].first), group), r, 0);
    grid->addWidget(rows[size_t(r)].second, r, 1);
  }
  ComboBox1->setMinimumContentsLength(24);

  BitBtn5 = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Default"), this);
  BitBtn5->setObjectName(QStringLiteral("BitBtn5"));
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Exit = new QPushButton(QStringLiteral("Exit"), this);
  Exit->setObjectName(QStringLiteral("Exit"));
  // No button may become the dialog's default, or Enter typed in an editable box would click it.
  for (QPushButton* b : {BitBtn5, Button1, Exit}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BitBtn5);
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Exit);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(group);
  outer->addLayout(buttons);
  outer->setSizeConstraint(QLayout::SetFixedSize);

  // Connected only after the starting texts are set: with the slots live, the 625000 above would
  // match the table's last entry and be stored as the baud. The editable boxes need both signals,
  // since typing changes the text but not the index. Picking an entry may run a slot twice, which
  // stores the same value again.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TCommForm::ComboBox1Change);
  connect(ComboBox1, &QComboBox::editTextChanged, this, &TCommForm::ComboBox1Change);
  connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TCommForm::ComboBox2Change);
  connect(ComboBox2, &QComboBox::editTextChanged, this, &TCommForm::ComboBox2Change);
  connect(ComboBox3, &QComboBox::currentIndexChanged, this, &TCommForm::ComboBox3Change);
  connect(ComboBox4, &QComboBox::currentIndexChanged, this, &TCommForm::ComboBox4Change);
  connect(ComboBox5, &QComboBox::currentIndexChanged, this, &TCommForm::ComboBox5Change);
  connect(BitBtn5, &QPushButton::clicked, this, &TCommForm::BitBtn5Click);
  connect(Button1, &QPushButton::clicked, this, &TCommForm::Button1Click);
  connect(Exit, &QPushButton::clicked, this, &TCommForm::ExitClick);
  ComboBox2->installEventFilter(this);
}

void TCommForm::RefreshPortEntries() {
  // Rewriting the current entry also changes the edit text. Unblocked, that would run
  // ComboBox1Change and overwrite settings.port before FormShow has read it.
  const QSignalBlocker block(ComboBox1);
  for (int n = 1; n <= kPortEntries; ++n) ComboBox1->setItemText(n - 1, ComPortEntryText(n));
}

void TCommForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

bool TCommForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ComboBox2 && event->type() == QEvent::FocusOut) {
    // Leaving the box, not the window losing activation or the box's own list popping up.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // A typed rate is checked only when the user really moves on, so switching windows with a
    // half-typed number brings up no message.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) ComboBox2Exit();
  }
  return QDialog::eventFilter(watched, event);
}

// Runs at every show event, so the boxes follow settings changed elsewhere and the port list is
// looked up afresh. BuildControls comes first because the boxes may not exist yet.
void TCommForm::FormShow() {
  BuildControls();
  const SerialSettings& s = serial_.settings;
  RefreshPortEntries();
  SelectPosition(ComboBox4, s.dataBits == 8 ? 1 : 0);
  // A code above 2 leaves the box as it was, and a negative one clears the selection; the stored
  // value stays untouched in both cases.
  if (s.parity <= 2) SelectPosition(ComboBox3, s.parity);
  if (s.stopBits <= 2) SelectPosition(ComboBox5, s.stopBits);
  {
    const QSignalBlocker block(ComboBox2);
    // Clearing the index also clears the text, so the text is set second. This way a rate outside
    // the table, such as 12000, can be shown too.
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setEditText(QString::number(s.baud));
  }
  // Port 3 selects position 2, and port 0 (no entry matched) selects nothing. A port beyond the
  // list keeps the box's earlier selection.
  if (s.port <= kPortEntries) SelectPosition(ComboBox1, s.port - 1);
}

void TCommForm::done(int result) {
  // Before the base call, so that the status text is current when the dialog reports its result.
  FormClose();
  QDialog::done(result);
}

void TCommForm::FormClose() { serial_.statusText = BuildCommStatusText(serial_.settings); }

void TCommForm::ComboBox1Change() {
  // Typed text selects the entry it names ("COM3", or the whole entry); anything else none.
  const QString typed = ComboBox1->currentText().trimmed();
  int position = -1;
  for (int i = 0; i < ComboBox1->count(); ++i) {
    const QString entry = ComboBox1->itemText(i);
    // Case does not matter for the short form: "com3" matches at i = 2 and gives port 3.
    if (typed == entry || typed.compare(QStringLiteral("COM%1").arg(i + 1), Qt::CaseInsensitive) == 0) {
      position = i;
      break;
    }
  }
  // Text that names no entry stores port 0.
  serial_.settings.port = position + 1;
}

void TCommForm::ComboBox2Change() {
  // Looks up the text rather than the index, so typing works as well as picking. Typing 12000
  // passes through 1200, which is stored at once; the full number is in no entry and is stored by
  // ComboBox2Exit.
  const int position = ComboBox2->findText(ComboBox2->currentText(), Qt::MatchExactly);
  if (position >= 0 && position < int(kBaudTable.size())) serial_.settings.baud = kBaudTable[size_t(position)];
}

void TCommForm::ComboBox2Exit() {
  bool ok = false;
  // The whole text must be a decimal number that fits an int. Empty or other text brings the
  // message and leaves the last stored baud in place.
  const int baud = ComboBox2->currentText().toInt(&ok, 10);
  if (!ok) {
    ShowMessage(QStringLiteral("Invalid data"));
    return;
  }
  serial_.settings.baud = baud;
}

void TCommForm::ComboBox3Change() {
  const int position = ComboBox3->currentIndex();
  // Position -1, nothing selected, keeps the stored parity.
  if (position >= 0 && position <= 2) serial_.settings.parity = position;
}

void TCommForm::ComboBox4Change() {
  const int position = ComboBox4->currentIndex();
  if (position == 0) serial_.settings.dataBits = 7;
  if (position == 1) serial_.settings.dataBits = 8;
}

void TCommForm::ComboBox5Change() {
  const int position = ComboBox5->currentIndex();
  if (position >= 0 && position <= 2) serial_.settings.stopBits = position;
}

void TCommForm::BitBtn5Click() {
  BuildControls();
  // The positions set here must agree with the defaults in SerialSettings, since the boxes and the
  // settings are reset separately.
  SelectPosition(ComboBox1, 0);
  {
    const QSignalBlocker block(ComboBox2);
    ComboBox2->setCurrentIndex(5);  // 9600
  }
  SelectPosition(ComboBox4, 1);
  SelectPosition(ComboBox3, 0);
  SelectPosition(ComboBox5, 0);
  // The blocked signals stored nothing, so the settings are reset here in one step.
  serial_.settings = SerialSettings{};
}

void TCommForm::Button1Click() {
  // A failed open is told to the user but does not keep the dialog open: the result is kResultOk
  // either way.
  TestOpenPort();
  done(kResultOk);
}

void TCommForm::ExitClick() { done(kResultExit); }

// Whatever port_ had open is closed first. On success the port is left open with its reader
// running; on failure it is left closed.
void TCommForm::TestOpenPort() { OpenPortOrTell(port_, serial_.settings, OpenCaller::kSettingsDialog); }
