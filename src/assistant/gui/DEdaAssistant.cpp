#include "assistant/gui/DEdaAssistant.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "assistant/ReceiveText.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"
#include "scope/Protocol.h"
#include "serial/SerialPort.h"
#include "settings/PortOpening.h"
#include "settings/SerialSetup.h"
#include "settings/gui/CommSet.h"

TSComAssistantForm* DEdaAssistantForm = nullptr;

namespace {

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

QLabel* ClickableLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = Named(new QLabel(text, parent), name);
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

}  // namespace

TSComAssistantForm::TSComAssistantForm(SerialPort& port, SerialSetup& serial, TCommForm* commForm, QWidget* parent)
    : QMainWindow(parent), port_(port), serial_(serial), commForm_(commForm) {
  inbox_.SetWakeup([this] { QMetaObject::invokeMethod(this, [this] { WakeReceivePoll(); }, Qt::QueuedConnection); });
  port_.Subscribe(&inbox_);
  setObjectName(QStringLiteral("SComAssistantForm"));
  setWindowTitle(QStringLiteral("DEda Assistant"));
  BuildControls();
  resize(758, 765);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  StartReceivePoll(std::chrono::milliseconds(kReceivePeriodMs));
  StatusPanel0->setText(serial_.statusText);
}

void TSComAssistantForm::CompleteSetup() {
  if (setupComplete_) return;
  setupComplete_ = true;
  // Loading the font and decoding the pictures are left out of start-up: the window is hidden.
  Memo2->setFont(fontDialogFont_);
  Button_OpenClose->setIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  // The poll fills the receive area shown or not, and trimming counts its displayed lines: lay
  // the window out so the area wraps at its real width. Until a first show it would otherwise
  // hold one endless line that is never trimmed and costs more each poll.
  layout()->activate();
  for (QLayout* l : findChildren<QLayout*>()) l->activate();
  QResizeEvent placed(Memo2->size(), QSize());
  QCoreApplication::sendEvent(Memo2, &placed);     // places the area's viewport in its size
  Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);  // re-applying the mode takes the new width
  Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TSComAssistantForm::setVisible(bool visible) {
  if (visible) CompleteSetup();
  QMainWindow::setVisible(visible);
  if (visible) ShowHiddenPolls();
}

void TSComAssistantForm::ShowHiddenPolls() {
  std::deque<ReceivedPoll> polls;
  polls.swap(hiddenPolls_);
  hiddenBytes_ = 0;
  if (polls.empty()) return;
  // The counters keep showing the newest poll, as they did while hidden.
  const QString lastPoll = Label7->text();
  for (const ReceivedPoll& poll : polls) ShowReceived(poll.bytes, poll.count, poll.hex);
  Label7->setText(lastPoll);
}

TSComAssistantForm::~TSComAssistantForm() {
  // The ticks use the controls and the buffers: stop them (joining their threads) first.
  StopReceivePoll();
  KillPeriodicTimer(sendTimer_);
  port_.Unsubscribe(&inbox_);
}

void TSComAssistantForm::BuildControls() {
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  Memo2 = Named(new QPlainTextEdit(central), "Memo2");
  Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo2->setUndoRedoEnabled(false);  // the area is rewritten on every poll; no history to keep
  // The area takes it in CompleteSetup.
  fontDialogFont_ = QFont(QStringLiteral("Times New Roman"));
  fontDialogFont_.setPixelSize(13);
  fontDialogFont_.setFixedPitch(true);
  outer->addWidget(Memo2, 1);

  auto* panel = Named(new QWidget(central), "Panel1");
  panel->setFixedHeight(139);
  outer->addWidget(panel);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(4);

  Label5 = Named(new QLabel(QStringLiteral("Com Status:"), panel), "Label5");
  Label2 = Named(new QLabel(QStringLiteral("Closed"), panel), "Label2");
  Label2->setStyleSheet(QStringLiteral("color: red; font-weight: bold; text-decoration: underline;"));
  Label2->setMinimumWidth(70);
  Button_OpenClose = Named(new QPushButton(QStringLiteral("Open"), panel), "Button_OpenClose");
  Button_StopReceive = Named(new QPushButton(QStringLiteral("Stop Receivng"), panel), "Button_StopReceive");
  CheckBox3 = Named(new QCheckBox(QStringLiteral("HEX Format Received"), panel), "CheckBox3");
  CheckBox3->setChecked(true);
  Label4 = Named(new QLabel(QStringLiteral("Send data count:"), panel), "Label4");
  Label3 = ClickableLabel("Label3", QStringLiteral("0"), panel);
  Label6 = Named(new QLabel(QStringLiteral("Received data count:"), panel), "Label6");
  Label1 = ClickableLabel("Label1", QStringLiteral("0"), panel);
  Label7 = Named(new QLabel(panel), "Label7");
  Label7->hide();

  CheckBox2 = Named(new QCheckBox(QStringLiteral("HEX Format Send"), panel), "CheckBox2");
  CheckBox2->setChecked(true);
  CheckBox1 = Named(new QCheckBox(QStringLiteral("Auto Send Period(ms)"), panel), "CheckBox1");
  Edit1 = Named(new QLineEdit(QStringLiteral("30"), panel), "Edit1");
  Edit1->setMaxLength(4);
  Edit1->setFixedWidth(60);
  Button_Send = Named(new QPushButton(QStringLiteral("Send"), panel), "Button_Send");
  Button_Stop = Named(new QPushButton(QStringLiteral("Stop Sending"), panel), "Button_Stop");
  Button1 = Named(new QPushButton(QStringLiteral("Test"), panel), "Button1");
  Button2 = Named(new QPushButton(QStringLiteral("Font"), panel), "Button2");
  Button2->hide();
  Edit2 = Named(new QSpinBox(panel), "Edit2");
  Edit2->setRange(0, 255);
  Edit2->setValue(fontCharset_);
  Edit2->hide();
  Memo1 = Named(new QPlainTextEdit(QStringLiteral("01 03 21 00 00 01 8E 36"), panel), "Memo1");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  BitBtn1 = Named(new QPushButton(QStringLiteral("CRC16 Generate"), panel), "BitBtn1");
  BitBtn1->setMinimumHeight(48);

  auto* row0 = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{Label5, Label2, Button_OpenClose, Button_StopReceive, CheckBox3})
    row0->addWidget(w);
  row0->addStretch();
  for (QWidget* w : std::initializer_list<QWidget*>{Label4, Label3, Label6, Label1, Label7}) row0->addWidget(w);
  Label3->setMinimumWidth(60);
  Label1->setMinimumWidth(60);
  auto* row1 = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox2, CheckBox1, Edit1, Button_Send, Button_Stop, Button1,
                                                     Button2, Edit2})
    row1->addWidget(w);
  row1->addStretch();
  grid->addLayout(row0, 0, 0, 1, 2);
  grid->addLayout(row1, 1, 0, 1, 2);
  grid->addWidget(Memo1, 2, 0);
  grid->addWidget(BitBtn1, 2, 1);
  grid->setRowStretch(2, 1);
  setCentralWidget(central);

  QMenuBar* menu = menuBar();
  menu->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* setup = menu->addMenu(QStringLiteral("&Setup"));
  QAction* deda = setup->addAction(QStringLiteral("DEda Setup"));
  deda->setObjectName(QStringLiteral("DEdaSetup"));
  connect(deda, &QAction::triggered, this, &TSComAssistantForm::DEdaSetupClick);

  StatusBar1 = statusBar();
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusPanel0 = Named(new QLabel(StatusBar1), "StatusPanel0");
  StatusPanel0->setAttribute(Qt::WA_TransparentForMouseEvents);  // a click anywhere is the bar's
  StatusBar1->addWidget(StatusPanel0, 1);
  DroppedLabel = Named(new QLabel(StatusBar1), "DroppedLabel");
  DroppedLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  DroppedLabel->hide();
  StatusBar1->addPermanentWidget(DroppedLabel);

  StatusBar1->installEventFilter(this);
  Label1->installEventFilter(this);
  Label3->installEventFilter(this);
  connect(Button_OpenClose, &QPushButton::clicked, this, &TSComAssistantForm::Button_OpenCloseClick);
  connect(Button_StopReceive, &QPushButton::clicked, this, &TSComAssistantForm::Button_StopReceiveClick);
  connect(CheckBox3, &QCheckBox::toggled, this, [this](bool on) { hexReceive_.store(on); });
  connect(Button_Send, &QPushButton::clicked, this, &TSComAssistantForm::Button_SendClick);
  connect(Button_Stop, &QPushButton::clicked, this, &TSComAssistantForm::Button_StopClick);
  connect(Edit1, &QLineEdit::textChanged, this, &TSComAssistantForm::Edit1Change);
  connect(BitBtn1, &QPushButton::clicked, this, &TSComAssistantForm::BitBtn1Click);
  connect(Button1, &QPushButton::clicked, this, &TSComAssistantForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TSComAssistantForm::Button2Click);
  connect(Edit2, &QSpinBox::valueChanged, this, &TSComAssistantForm::Edit2Change);
  connect(Memo1, &QPlainTextEdit::textChanged, this, &TSComAssistantForm::LimitSendText);
}

bool TSComAssistantForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == Label1) Label1Click();
    if (watched == Label3) Label3Click();
    if (watched == StatusBar1) DEdaSetupClick();
  }
  return QMainWindow::eventFilter(watched, event);
}

void TSComAssistantForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();  // hides the window; it lives for the whole run
}

void TSComAssistantForm::FormClose() {
  try {
    StopReceivePoll();
    KillPeriodicTimer(sendTimer_);
    sendTimer_ = 0;
    Purge();
    port_.Close();
  } catch (const std::exception&) {
  }
}

void TSComAssistantForm::Purge() {
  // What was sent and not yet out is dropped, and so is what waits for this window; what the
  // port's reader hands the scope run is the run's and stays.
  port_.PurgeOutput();
  inbox_.Discard();
}

// ---- port ----

void TSComAssistantForm::Button_OpenCloseClick() {
  if (!portClosed_) {
    port_.Close();
    KillPeriodicTimer(sendTimer_);
    sendTimer_ = 0;
    Button_OpenClose->setText(QStringLiteral("Open"));
    Label2->setText(QStringLiteral(" Closed!"));
    portClosed_ = true;
    return;
  }

  if (!OpenPortOrTell(port_, serial_.settings, OpenCaller::kAssistant)) return;
  Button_OpenClose->setText(QStringLiteral("Close"));
  Label2->setText(QStringLiteral(" Openned!"));
  portClosed_ = false;
}

void TSComAssistantForm::DEdaSetupClick() {
  if (commForm_) commForm_->exec();
  StatusPanel0->setText(serial_.statusText);
}

// ---- receive ----

void TSComAssistantForm::Button_StopReceiveClick() {
  if (receiving_) {
    StopReceivePoll();
    inbox_.SetHolding(true);
    Button_StopReceive->setText(QStringLiteral("Receive Enable"));
    receiving_ = false;
  } else {
    StopReceivePoll();
    inbox_.SetHolding(false);
    StartReceivePoll(std::chrono::milliseconds(kReenabledReceivePeriodMs));
    Button_StopReceive->setText(QStringLiteral("Stop receiving"));
    receiving_ = true;
  }
}

void TSComAssistantForm::Label1Click() {
  receiveCount_.store(0);
  Label1->setText(QStringLiteral("0"));
}

void TSComAssistantForm::Label3Click() {
  sendCount_.store(0);
  Label3->setText(QStringLiteral("0"));
}

void TSComAssistantForm::StartReceivePoll(std::chrono::milliseconds period) {
  StopReceivePoll();
  receivePeriod_ = period;
  receivePollOn_ = true;
  receiveTimer_ = StartPeriodicTimer(period, [this] { AssistantReceiveTick(); });
}

void TSComAssistantForm::StopReceivePoll() {
  receivePollOn_ = false;
  KillPeriodicTimer(receiveTimer_);
  receiveTimer_ = 0;
}

void TSComAssistantForm::SleepReceivePoll() {
  if (!receivePollOn_ || receiveTimer_ == 0) return;
  KillPeriodicTimer(receiveTimer_);
  receiveTimer_ = 0;
  inbox_.ArmWakeup();
  if (inbox_.Pending()) WakeReceivePoll();  // bytes came before the wakeup was armed
}

void TSComAssistantForm::WakeReceivePoll() {
  // The first tick one period from now: bytes show within a receive period, as when polling.
  if (receivePollOn_ && receiveTimer_ == 0)
    receiveTimer_ = StartPeriodicTimer(receivePeriod_, [this] { AssistantReceiveTick(); });
}

void TSComAssistantForm::AssistantReceiveTick() {
  // Every byte the reader handed over is counted; the display takes at most what one poll of
  // the driver could bring, the newest, so a fast line never floods the window.
  ReceiveInbox::Taken taken = inbox_.Take(kComMaxRead);
  receiveCount_.fetch_add(std::int32_t(taken.count));
  bool post = false;
  {
    std::lock_guard lock(receivedMu_);
    received_.push_back({std::move(taken.bytes), taken.count, hexReceive_.load()});
    post = !receivedPosted_;
    receivedPosted_ = true;
  }
  if (post) QMetaObject::invokeMethod(this, [this] { ShowPendingReceived(); }, Qt::QueuedConnection);
}

void TSComAssistantForm::ShowPendingReceived() {
  std::vector<ReceivedPoll> polls;
  {
    std::lock_guard lock(receivedMu_);
    polls.swap(received_);
    receivedPosted_ = false;
  }
  if (const std::uint64_t dropped = inbox_.Dropped()) {
    DroppedLabel->setText(QStringLiteral("%1 bytes dropped while receiving was off").arg(dropped));
    DroppedLabel->show();
  }
  // Polls that piled up while the window thread was busy: every count is kept, and only what
  // the area can still show after them is laid out.
  std::size_t shown = 0;
  for (auto it = polls.rbegin(); it != polls.rend(); ++it) {
    if (shown >= kComMaxRead) it->bytes.clear();
    shown += it->bytes.size();
  }
  for (const ReceivedPoll& poll : polls) ShowReceived(poll.bytes, poll.count, poll.hex);
  // A poll that found nothing has shown its zero; the next would show the same.
  if (!polls.empty() && polls.back().count == 0) SleepReceivePoll();
}

void TSComAssistantForm::ShowReceived(const std::vector<std::uint8_t>& bytes, std::uint64_t count, bool hex) {
  Label7->setText(QString::number(count));
  // The counter as it is now, so that a reset since the poll is not undone.
  Label1->setText(QString::number(receiveCount_.load()));
  if (bytes.empty()) return;
  if (!isVisible()) {
    // Enough to fill the area again when it is shown (the trim keeps less than that).
    hiddenBytes_ += bytes.size();
    hiddenPolls_.push_back({bytes, count, hex});
    while (hiddenPolls_.size() > 1 && hiddenBytes_ - hiddenPolls_.front().bytes.size() >= kHiddenKeepBytes) {
      hiddenBytes_ -= hiddenPolls_.front().bytes.size();
      hiddenPolls_.pop_front();
    }
    return;
  }
  CompleteSetup();
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  if (hex) {
    const QString text = HexReceiveText(p, n);
    if (ReceiveLineCount() - 1 > kHexTrimLines) {
      Memo2->setUpdatesEnabled(false);
      Memo2->clear();
      Memo2->setUpdatesEnabled(true);
    }
    AppendToLastLine(text);
    return;
  }
  // Down to the limit on every poll, however many lines the last one brought.
  for (int lines = ReceiveLineCount(); lines - 1 > kTextTrimLines; --lines) {
    // The first displayed line: a wrapped piece alone, or a whole line with its break.
    QTextDocument* doc = Memo2->document();
    const QTextBlock first = doc->firstBlock();
    doc->documentLayout()->blockBoundingRect(first);
    const QTextLayout* layout = first.layout();
    QTextCursor cursor(doc);
    cursor.setPosition(first.position());
    if (layout && layout->lineCount() > 1) {
      cursor.setPosition(first.position() + layout->lineAt(0).textLength(), QTextCursor::KeepAnchor);
    } else if (first.next().isValid()) {
      cursor.setPosition(first.next().position(), QTextCursor::KeepAnchor);
    } else {
      cursor.setPosition(first.position() + first.length() - 1, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
  }
  AppendToLastLine(TextReceiveText(p, n));
}

int TSComAssistantForm::ReceiveLineCount() const {
  const_cast<TSComAssistantForm*>(this)->CompleteSetup();  // counts lines at the area's real width
  QTextDocument* doc = Memo2->document();
  QAbstractTextDocumentLayout* docLayout = doc->documentLayout();
  int count = 0;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    docLayout->blockBoundingRect(block);  // lays the block out at the area's width if it is not
    const QTextLayout* layout = block.layout();
    count += std::max(layout ? layout->lineCount() : 0, 1);
  }
  if (doc->lastBlock().length() <= 1) --count;  // the empty line after a final break, or of an empty area
  return count;
}

void TSComAssistantForm::AppendToLastLine(const QString& text) {
  if (text.isEmpty()) return;
  CompleteSetup();
  QTextDocument* doc = Memo2->document();
  QScrollBar* bar = Memo2->verticalScrollBar();
  const bool following = bar->value() == bar->maximum();
  // Always at the very end: inserting before a final line break (the last counted line) would
  // put a received line in front of the break that ended the line before it.
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  if (following) bar->setValue(bar->maximum());
}

// ---- send ----

SendBuffer TSComAssistantForm::sendBuffer() const {
  std::lock_guard lock(sendMu_);
  return send_;
}

bool TSComAssistantForm::ParseSendTextIntoBuffer(int room) {
  const ParsedSend parsed = ParseSendText(Memo1->toPlainText(), CheckBox2->isChecked());
  if (parsed.status == ParseStatus::kInvalid) {
    // The buffer stays as it was: a periodic send goes on sending the last good bytes.
    ShowMessage(kInvalidSendText);
    return false;
  }
  if (parsed.status == ParseStatus::kTooLong || parsed.buffer.length > room) {
    // More than the buffer holds: refuse and keep what was there.
    ShowMessage(room == kMaxSendBytes ? kTooMuchSendText : kTooMuchCrcText);
    return false;
  }
  std::lock_guard lock(sendMu_);
  send_ = parsed.buffer;
  return true;
}

void TSComAssistantForm::ShowSendCount() { Label3->setText(QString::number(sendCount_.load())); }

void TSComAssistantForm::Button_SendClick() {
  if (!ParseSendTextIntoBuffer(kMaxSendBytes)) return;
  if (CheckBox1->isChecked()) {
    Purge();
    KillPeriodicTimer(sendTimer_);
    sendTimer_ = StartPeriodicTimer(std::chrono::milliseconds(sendPeriod_), [this] { AssistantSendTick(); });
    Button_Send->setEnabled(false);
    return;
  }
  Purge();
  const SendBuffer buffer = sendBuffer();
  std::uint32_t written = 0;
  if (buffer.length > 0) port_.Write(buffer.bytes.data(), buffer.length, &written);
  sendCount_.fetch_add(buffer.length);
  ShowSendCount();
}

void TSComAssistantForm::AssistantSendTick() {
  const SendBuffer buffer = sendBuffer();  // bytes and length taken together
  std::uint32_t written = 0;
  if (buffer.length > 0) port_.Write(buffer.bytes.data(), buffer.length, &written);
  sendCount_.fetch_add(buffer.length);
  // One label update in flight is enough: it shows the count as it is when it runs.
  if (!sendLabelPosted_.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          sendLabelPosted_.store(false);
          ShowSendCount();
        },
        Qt::QueuedConnection);
  }
}

void TSComAssistantForm::Button_StopClick() {
  KillPeriodicTimer(sendTimer_);
  sendTimer_ = 0;
  Button_Send->setEnabled(true);
}

void TSComAssistantForm::Edit1Change() {
  bool ok = false;
  const int value = Edit1->text().toInt(&ok, 10);
  const bool valid = ok && value >= 1 && value <= 9000;
  if (valid) {
    sendPeriod_ = value;
    return;
  }
  if (restoringPeriod_) return;  // the stored period is always valid; never loop on it
  if (!ok) {
    ShowMessageOkCancel(QStringLiteral("Invalid data"), QStringLiteral("data err"));
  } else {
    ShowMessageOkCancel(QStringLiteral("Invalid data(1~9000)"), QStringLiteral("Rangle Err"));
  }
  restoringPeriod_ = true;
  Edit1->setText(QString::number(sendPeriod_));
  restoringPeriod_ = false;
}

void TSComAssistantForm::BitBtn1Click() {
  if (!ParseSendTextIntoBuffer(kMaxCrcDataBytes)) return;
  std::uint16_t crc = 0;
  {
    std::lock_guard lock(sendMu_);
    crc = Crc16(send_.bytes.data(), send_.length);
    send_.bytes[send_.length] = std::uint8_t(crc & 0xFF);
    send_.bytes[send_.length + 1] = std::uint8_t(crc >> 8);
    send_.length = std::uint8_t(send_.length + 2);
  }
  if (ReceiveLineCount() - 1 > kHexTrimLines) Memo2->clear();
  AppendToLastLine(CrcBytesText(crc));
}

void TSComAssistantForm::LimitSendText() {
  if (limitingSendText_) return;
  const int excess = int(Memo1->document()->characterCount() - 1) - kMaxSendTextLength;
  if (excess <= 0) return;
  // Drop what was just typed or pasted beyond the limit, as a length-limited edit refuses it.
  limitingSendText_ = true;
  QTextCursor cursor = Memo1->textCursor();
  const int from = std::max(0, cursor.position() - excess);
  cursor.setPosition(from);
  cursor.setPosition(from + excess, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  limitingSendText_ = false;
}

// ---- display tools ----

void TSComAssistantForm::Button1Click() {
  QString all;
  for (int code = 1; code <= 255; ++code) all += QChar(char16_t(code));
  Memo2->setPlainText(all);
}

void TSComAssistantForm::Button2Click() {
  CompleteSetup();
  QFont font = Memo2->font();
  if (!Dialogs().GetFont(this, font)) return;
  fontDialogFont_ = font;
  Memo2->setFont(font);
}

void TSComAssistantForm::Edit2Change() {
  // Qt fonts carry no character set; the value is kept and the font applied again.
  fontCharset_ = Edit2->value();
  CompleteSetup();
  Memo2->setFont(fontDialogFont_);
}
