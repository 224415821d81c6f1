#pragma once
// The serial assistant: a terminal on the program's one port. It opens and closes the shared
// port, takes what the port's reader hands it on its receive poll, shows it as hex or text,
// and sends hex or text once or periodically.
#include <QFont>
#include <QMainWindow>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "assistant/ReceiveInbox.h"
#include "assistant/SendText.h"
#include "platform/PeriodicTimer.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class SerialPort;
struct SerialSetup;
class TCommForm;

class TSComAssistantForm : public QMainWindow {
  Q_OBJECT
 public:
  // The form's creation: starts the 100 ms receive poll and shows CommStatusText. The port is
  // the program's one port; it outlives the window.
  TSComAssistantForm(SerialPort& port, SerialSetup& serial, TCommForm* commForm, QWidget* parent = nullptr);
  ~TSComAssistantForm() override;

  static constexpr int kReceivePeriodMs = 100;
  static constexpr int kReenabledReceivePeriodMs = 500;
  static constexpr int kMaxSendTextLength = 750;
  static constexpr int kHexTrimLines = 100;   // emptied when line count - 1 exceeds this
  static constexpr int kTextTrimLines = 50;   // first line dropped when line count - 1 exceeds this

  // Receive side
  QPlainTextEdit* Memo2 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label2 = nullptr;  // port status
  QLabel* Label4 = nullptr;
  QLabel* Label3 = nullptr;  // send counter
  QLabel* Label6 = nullptr;
  QLabel* Label1 = nullptr;  // receive counter
  QLabel* Label7 = nullptr;  // bytes of the last poll (hidden)
  QLabel* DroppedLabel = nullptr;  // bytes dropped while receiving was off (shown once any were)
  QPushButton* Button_OpenClose = nullptr;
  QPushButton* Button_StopReceive = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanel0 = nullptr;
  // Send side
  QPlainTextEdit* Memo1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button_Send = nullptr;
  QPushButton* Button_Stop = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QSpinBox* Edit2 = nullptr;  // with its arrows, the up-down control

  // Finishes what only a shown window or a received byte needs: the receive area's font, the
  // button pictures and the layout at the window's size. Start-up calls it just after the main
  // window's first paint; whatever needs it calls it first. Runs once.
  void CompleteSetup();

  // Displayed lines of the receive area, wrapped pieces included; a last empty line is not counted.
  int ReceiveLineCount() const;
  // Inserts text at the end of the last counted line, before its line break if it has one.
  void AppendToLastLine(const QString& text);

  std::int32_t receiveCount() const { return receiveCount_.load(); }
  std::uint64_t droppedCount() const { return inbox_.Dropped(); }
  std::int32_t sendCount() const { return sendCount_.load(); }
  std::int32_t sendPeriod() const { return sendPeriod_; }
  SendBuffer sendBuffer() const;
  bool portClosed() const { return portClosed_; }
  bool receiving() const { return receiving_; }
  // The receive poll is on: ticking while bytes come, asleep (no thread waking) while none do.
  bool receivePollRunning() const { return receivePollOn_; }
  bool periodicSendRunning() const { return PeriodicTimerRunning(sendTimer_); }
  int fontCharset() const { return fontCharset_; }

 public slots:
  void FormClose();
  void Button_OpenCloseClick();
  void Button_StopReceiveClick();
  void Label1Click();
  void Label3Click();
  void DEdaSetupClick();
  void Button_SendClick();
  void Button_StopClick();
  void Edit1Change();
  void BitBtn1Click();
  void Button1Click();
  void Button2Click();
  void Edit2Change();

 protected:
  void setVisible(bool visible) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void AssistantReceiveTick();
  void AssistantSendTick();
  void ShowPendingReceived();
  // One poll: `count` bytes received, `bytes` the newest of them to show.
  void ShowReceived(const std::vector<std::uint8_t>& bytes, std::uint64_t count, bool hex);
  // The assistant's purge: output not yet sent, and what waits for this window.
  void Purge();
  // Parses the send text into the send buffer; false (after a message) when nothing usable.
  bool ParseSendTextIntoBuffer(int room);
  void ShowSendCount();
  void LimitSendText();

  SerialPort& port_;
  SerialSetup& serial_;
  TCommForm* commForm_;
  ReceiveInbox inbox_;  // subscribed to the port for the window's lifetime
  TimerId receiveTimer_ = 0;
  bool receivePollOn_ = false;
  std::chrono::milliseconds receivePeriod_{kReceivePeriodMs};
  void StartReceivePoll(std::chrono::milliseconds period);
  void StopReceivePoll();
  void SleepReceivePoll();  // a poll found nothing: no tick until bytes come
  void WakeReceivePoll();
  TimerId sendTimer_ = 0;
  bool portClosed_ = true;
  bool receiving_ = true;
  std::atomic<std::int32_t> receiveCount_{0};
  std::atomic<std::int32_t> sendCount_{0};
  std::atomic<bool> hexReceive_{true};  // CheckBox3, for the receive tick
  std::int32_t sendPeriod_ = 30;
  bool restoringPeriod_ = false;
  bool limitingSendText_ = false;
  mutable std::mutex sendMu_;
  SendBuffer send_;  // guarded by sendMu_
  // Polls waiting to be shown on the window thread, in order; one posted call drains them all.
  struct ReceivedPoll {
    std::vector<std::uint8_t> bytes;
    std::uint64_t count = 0;
    bool hex = true;
  };
  // Received while the window was hidden: laid out when it is shown, the newest first kept.
  // Laying out hex text nobody sees was most of what a run cost the program.
  static constexpr std::size_t kHiddenKeepBytes = 2 * 8192;
  std::deque<ReceivedPoll> hiddenPolls_;
  std::size_t hiddenBytes_ = 0;
  void ShowHiddenPolls();
  std::mutex receivedMu_;
  std::vector<ReceivedPoll> received_;  // guarded by receivedMu_
  bool receivedPosted_ = false;         // guarded by receivedMu_
  std::atomic<bool> sendLabelPosted_{false};
  QFont fontDialogFont_;
  int fontCharset_ = 134;
  bool setupComplete_ = false;
};

// The one instance, created at start-up.
extern TSComAssistantForm* DEdaAssistantForm;
