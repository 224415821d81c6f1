// The assistant window on real widgets and a real pseudo-terminal: opening and closing the
// shared port, the receive poll and its display, sending once and periodically, the CRC tool.
#include <QTest>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QThread>
#include <QTextDocument>
#include <QTimer>
#include <QComboBox>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "assistant/gui/DEdaAssistant.h"
#include "platform/gui/Dialogs.h"
#include "serial/ComPort.h"
#include "settings/SerialSetup.h"
#include "settings/gui/CommSet.h"
#include "support/Wait.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"

namespace {

// Runs the window thread's events until `done` holds; false after a generous timeout.

void Click(QWidget* w) {
  const QPointF at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, {}, {});
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

QString Lines(int n, const QString& prefix = "line") {
  QStringList l;
  for (int i = 0; i < n; ++i) l << prefix + QString::number(i);
  return l.join('\n');
}

class AssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(ports.Link(3, pty.slavePath()));
    serial.settings = SerialSettings{};
    serial.settings.port = 3;
    port.Close();
    commForm = std::make_unique<TCommForm>(port, serial);
    form = std::make_unique<TSComAssistantForm>(port, serial, commForm.get());
    form->show();
  }
  void TearDown() override {
    form.reset();
    port.Close();
  }

  void Open() {
    form->Button_OpenClose->click();
    std::string why;
    for (const auto& m : messages.messages()) why += (m.text + ": " + m.detail + " | ").toStdString();
    if (!port.IsOpen()) {
      // Who else holds the terminal (a busy port names no culprit).
      const QString slave = QFileInfo(pty.slavePath()).canonicalFilePath();
      for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir fds("/proc/" + pid + "/fd");
        for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
          if (fd.symLinkTarget() == slave) {
            QFile cmd("/proc/" + pid + "/cmdline");
            cmd.open(QIODevice::ReadOnly);
            why += (" held by " + pid + ": " + QString::fromLocal8Bit(cmd.readAll().replace('\0', ' '))).toStdString();
          }
      }
    }
    ASSERT_TRUE(port.IsOpen()) << why;
  }
  // Waits until the receive counter shows `count`.
  bool Received(int count) {
    return WaitUntil([&] { return form->Label1->text() == QString::number(count); });
  }
  QString Shown() const { return form->Memo2->toPlainText(); }

  MessageRecorder messages;
  PortsFolder ports;
  PseudoTerminal pty;
  SerialPort port;
  SerialSetup serial;
  std::unique_ptr<TCommForm> commForm;
  std::unique_ptr<TSComAssistantForm> form;
};

TEST_F(AssistantTest, StartState) {
  TSComAssistantForm& f = *form;
  EXPECT_EQ(f.windowTitle(), "DEda Assistant");
  EXPECT_TRUE(f.receivePollRunning());  // polling from creation, port or not
  EXPECT_EQ(f.StatusPanel0->text(), serial.statusText);
  EXPECT_EQ(f.Label2->text(), "Closed");
  EXPECT_EQ(f.Button_OpenClose->text(), "Open");
  EXPECT_EQ(f.Button_StopReceive->text(), "Stop Receivng");
  EXPECT_TRUE(f.CheckBox3->isChecked());
  EXPECT_TRUE(f.CheckBox2->isChecked());
  EXPECT_FALSE(f.CheckBox1->isChecked());
  EXPECT_EQ(f.Memo1->toPlainText(), "01 03 21 00 00 01 8E 36");
  EXPECT_EQ(f.Edit1->text(), "30");
  EXPECT_EQ(f.Edit1->maxLength(), 4);
  EXPECT_TRUE(f.Label7->isHidden());
  EXPECT_TRUE(f.Button2->isHidden());
  EXPECT_TRUE(f.Edit2->isHidden());
  EXPECT_EQ(f.Edit2->value(), 134);
  for (const char* name : {"Memo1", "Memo2", "Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7",
                           "Button_OpenClose", "Button_StopReceive", "CheckBox1", "CheckBox2", "CheckBox3", "Edit1",
                           "Edit2", "Button_Send", "Button_Stop", "BitBtn1", "Button1", "Button2", "StatusBar1", "MainMenu1"})
    EXPECT_NE(f.findChild<QWidget*>(name), nullptr) << name;

  // The send text holds at most 750 characters.
  f.Memo1->setPlainText(QString(800, 'a'));
  EXPECT_EQ(f.Memo1->toPlainText().size(), TSComAssistantForm::kMaxSendTextLength);

  // With no port open a poll reads nothing and the counter stays 0.
  EXPECT_TRUE(WaitUntil([&] { return f.Label7->text() == "0"; }));
  EXPECT_EQ(f.Label1->text(), "0");
}

TEST_F(AssistantTest, OpenAndCloseTheSharedPort) {
  ASSERT_TRUE(ports.Link(7, ports.path() + "/absent"));
  serial.settings.port = 7;
  form->Button_OpenClose->click();
  EXPECT_EQ(messages.texts(), QStringList{"Open COM7 Err!"});
  EXPECT_EQ(form->Button_OpenClose->text(), "Open");
  EXPECT_EQ(form->Label2->text(), "Closed");
  EXPECT_FALSE(port.IsOpen());

  serial.settings.port = 3;
  messages.clear();
  Open();
  EXPECT_TRUE(messages.texts().isEmpty());
  EXPECT_EQ(form->Button_OpenClose->text(), "Close");
  EXPECT_EQ(form->Label2->text(), " Openned!");
  form->Button_OpenClose->click();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(form->Button_OpenClose->text(), "Open");
  EXPECT_EQ(form->Label2->text(), " Closed!");
  EXPECT_TRUE(form->receivePollRunning());
}

// With nothing arriving the poll sleeps after showing its last, empty poll; bytes wake it and
// are shown and counted as before, each quiet spell over and over.
TEST_F(AssistantTest, BytesAfterQuietSpellsAreShown) {
  Open();
  for (int spell = 0; spell < 3; ++spell) {
    SCOPED_TRACE(spell);
    QTest::qWait(3 * TSComAssistantForm::kReceivePeriodMs);
    if (spell > 0) {
      EXPECT_EQ(form->Label7->text(), "0");  // the last poll, empty, was shown
    }
    ASSERT_TRUE(pty.Write(QByteArray::fromHex("c0de")));
    ASSERT_TRUE(Received(2 * (spell + 1)));
  }
  EXPECT_EQ(Shown(), "C0 DE C0 DE C0 DE ");
  EXPECT_TRUE(form->receivePollRunning());
}

TEST_F(AssistantTest, HexDisplayContinuesTheLastLine) {
  Open();
  pty.Write(QByteArray::fromHex("010aff"));
  ASSERT_TRUE(Received(3));
  EXPECT_EQ(Shown(), "01 0A FF ");
  pty.Write(QByteArray::fromHex("12"));
  ASSERT_TRUE(Received(4));
  EXPECT_EQ(Shown(), "01 0A FF 12 ");

  // A reset counts on from 0 at the next poll; the counter label follows at once.
  Click(form->Label1);
  EXPECT_EQ(form->Label1->text(), "0");
  pty.Write(QByteArray::fromHex("3456"));
  ASSERT_TRUE(Received(2));
  EXPECT_EQ(form->receiveCount(), 2);
}

TEST_F(AssistantTest, AHiddenWindowCountsEverythingAndShowsTheNewestWhenShown) {
  Open();
  pty.Write(QByteArray::fromHex("0102"));
  ASSERT_TRUE(Received(2));
  form->hide();
  // More than the window keeps aside while hidden, in several polls; then a distinct tail.
  const int chunk = 6000;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pty.Write(QByteArray(chunk, char(0x40 + i))));
    ASSERT_TRUE(Received(2 + chunk * (i + 1)));
  }
  ASSERT_TRUE(pty.Write(QByteArray::fromHex("a1b2c3")));
  ASSERT_TRUE(Received(2 + 5 * chunk + 3));
  EXPECT_EQ(Shown(), "01 02 ");  // nothing laid out while hidden
  QTest::qWait(3 * TSComAssistantForm::kReceivePeriodMs);
  EXPECT_EQ(form->Label7->text(), "0");  // the newest poll found nothing

  form->show();
  // The newest bytes, after the trim that a visible window would have made too.
  EXPECT_TRUE(Shown().endsWith("A1 B2 C3 ")) << Shown().right(40).toStdString();
  EXPECT_FALSE(Shown().startsWith("01 02 "));
  EXPECT_EQ(form->Label7->text(), "0");
  EXPECT_EQ(form->Label1->text(), QString::number(2 + 5 * chunk + 3));
}

TEST_F(AssistantTest, TextDisplayStopsAtZeroByteAndCountsAll) {
  form->CheckBox3->setChecked(false);
  Open();
  pty.Write(QByteArray("AB\0C", 4));
  ASSERT_TRUE(Received(4));
  EXPECT_EQ(Shown(), "AB");

  form->Memo2->clear();
  pty.Write("OK\r\n");
  ASSERT_TRUE(Received(8));
  EXPECT_EQ(Shown(), "OK\n");
  EXPECT_EQ(form->ReceiveLineCount(), 1);
  // Received lines stay in order: the next text starts the line after the break.
  pty.Write(QByteArray("\xB5", 1));
  ASSERT_TRUE(Received(9));
  EXPECT_EQ(Shown(), QStringLiteral("OK\n\u00b5"));
}

TEST_F(AssistantTest, TrimmingByDisplayedLines) {
  Open();
  struct Case {
    const char* name;
    bool hex;
    QString before;
    QString after;  // once "41 42" (hex) or "AB" (text) has been received
  } cases[] = {
      {"hex: 101 lines are kept", true, Lines(101), Lines(101) + "41 42 "},
      {"hex: 102 lines are emptied", true, Lines(102), "41 42 "},
      {"hex: one wrapped line of 102 displayed lines is emptied", true, QString(20000, 'W'), "41 42 "},
      {"text: 51 lines are kept", false, Lines(51), Lines(51) + "AB"},
      {"text: 52 lines lose the first", false, Lines(52), Lines(52).mid(QString("line0\n").size()) + "AB"},
  };
  int total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->CheckBox3->setChecked(c.hex);
    form->Memo2->setPlainText(c.before);
    pty.Write("AB");
    total += 2;
    ASSERT_TRUE(Received(total));
    EXPECT_EQ(Shown(), c.after);
  }
  // The wrapped case is only meaningful if the area really wraps its width into many lines.
  form->Memo2->setPlainText(QString(20000, 'W'));
  EXPECT_GT(form->ReceiveLineCount(), 102);
}

// A device printing faster than one line a poll: the area still stays near its limit.
TEST_F(AssistantTest, TextDisplayTrimsToTheLimitOnEveryPoll) {
  Open();
  form->CheckBox3->setChecked(false);
  for (int poll = 0; poll < 4; ++poll) {
    const QByteArray lines = Lines(20, QStringLiteral("p%1-").arg(poll)).toLatin1().replace("\n", "\r\n") + "\r\n";
    const int before = form->receiveCount();
    ASSERT_TRUE(pty.Write(lines));
    ASSERT_TRUE(Received(before + int(lines.size())));
    EXPECT_LE(form->ReceiveLineCount() - 1, TSComAssistantForm::kTextTrimLines + 20) << "after poll " << poll;
  }
}

TEST_F(AssistantTest, StopReceivingKeepsBytesForTheRestartedPoll) {
  Open();
  form->Button_StopReceive->click();
  EXPECT_EQ(form->Button_StopReceive->text(), "Receive Enable");
  EXPECT_FALSE(form->receivePollRunning());
  pty.Write(QByteArray::fromHex("a1b2"));
  form->Button_StopReceive->click();
  EXPECT_EQ(form->Button_StopReceive->text(), "Stop receiving");
  EXPECT_TRUE(form->receivePollRunning());
  ASSERT_TRUE(Received(2));
  EXPECT_EQ(Shown(), "A1 B2 ");
  EXPECT_FALSE(form->DroppedLabel->isVisible());

  // Beyond what is held while off, the excess is counted as dropped and said so; the reader
  // never waits for the window.
  form->Button_StopReceive->click();
  const QByteArray lots(int(ReceiveInbox::kHoldBytes) + 1000, 'x');
  ASSERT_TRUE(pty.Write(lots));
  ASSERT_TRUE(WaitUntil([&] { return form->droppedCount() == 1000; }));
  form->Button_StopReceive->click();
  ASSERT_TRUE(Received(2 + int(ReceiveInbox::kHoldBytes)));
  EXPECT_TRUE(form->DroppedLabel->isVisible());
  EXPECT_EQ(form->DroppedLabel->text(), "1000 bytes dropped while receiving was off");
}

TEST_F(AssistantTest, ClosingTheWindowStopsTimersAndClosesThePort) {
  Open();
  form->CheckBox1->setChecked(true);
  form->Button_Send->click();
  ASSERT_TRUE(form->periodicSendRunning());
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->receivePollRunning());
  EXPECT_FALSE(form->periodicSendRunning());
  EXPECT_FALSE(port.IsOpen());
  // Captions and flags stay as they were.
  EXPECT_EQ(form->Button_OpenClose->text(), "Close");
  EXPECT_EQ(form->Button_StopReceive->text(), "Stop Receivng");
  EXPECT_FALSE(form->Button_Send->isEnabled());

  // Shown again, two clicks restart the poll.
  form->show();
  form->Button_StopReceive->click();
  EXPECT_FALSE(form->receivePollRunning());
  form->Button_StopReceive->click();
  EXPECT_TRUE(form->receivePollRunning());
}

TEST_F(AssistantTest, SingleSendsWriteTheParsedBytes) {
  Open();
  struct Case {
    const char* name;
    QString text;
    bool hex;
    QByteArray written;
    QStringList messages;
  } cases[] = {
      {"default hex frame", "01 03 21 00 00 01 8E 36", true, QByteArray::fromHex("0103210000018e36"), {}},
      {"text with a line break", "AT\nX", false, QByteArray::fromHex("41540d0a58"), {}},
      {"invalid hex", "01,02", true, {}, {"invalid data!"}},
      {"blank hex", "   ", true, {}, {}},
      {"too much text", QString(300, 'z'), false, {}, {"Too much data: at most 255 bytes per send"}},
  };
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    form->CheckBox2->setChecked(c.hex);
    form->Memo1->setPlainText(c.text);
    form->Button_Send->click();
    count += int(c.written.size());
    EXPECT_EQ(messages.texts(), c.messages);
    EXPECT_EQ(form->Label3->text(), QString::number(count));
    EXPECT_EQ(pty.Read(int(c.written.size()) + 1, c.written.isEmpty() ? 100 : 300), c.written);
  }
}

TEST_F(AssistantTest, SendPurgesUnshownBytesAndCountsWithoutPort) {
  Open();
  form->Button_StopReceive->click();
  pty.Write("stale");
  QThread::msleep(50);
  form->Button_Send->click();
  EXPECT_EQ(pty.Read(8), QByteArray::fromHex("0103210000018e36"));
  form->Label7->setText("-");  // so that the next poll is seen
  form->Button_StopReceive->click();
  EXPECT_TRUE(WaitUntil([&] { return form->Label7->text() == "0"; }));
  EXPECT_EQ(form->receiveCount(), 0);

  form->Button_OpenClose->click();  // closed: the send fails silently and still counts
  Click(form->Label3);
  EXPECT_EQ(form->Label3->text(), "0");
  form->Button_Send->click();
  EXPECT_EQ(form->Label3->text(), "8");
  EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(AssistantTest, CrcToolAppendsCheckBytes) {
  struct Case {
    QString text;
    QString shown;
    QByteArray buffer;
  } cases[] = {
      {"01 03 21 00 00 01", "8E 36 ", QByteArray::fromHex("0103210000018e36")},
      {"01 03 21 00 00 01 8E 36", "00 00 ", QByteArray::fromHex("0103210000018e360000")},
      {"", "FF FF ", QByteArray::fromHex("ffff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    form->Memo2->setPlainText("rx\n");
    form->Memo1->setPlainText(c.text);
    form->BitBtn1->click();
    EXPECT_EQ(Shown(), "rx\n" + c.shown);  // after the last line, never before its break
    EXPECT_EQ(form->Memo1->toPlainText(), c.text);
    const SendBuffer b = form->sendBuffer();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.bytes.data()), b.length), c.buffer);
  }
  EXPECT_TRUE(messages.texts().isEmpty());

  // Room for the check bytes: 253 data bytes at most; a refusal changes nothing.
  QStringList groups;
  for (int i = 0; i < 253; ++i) groups << "7";
  form->Memo1->setPlainText(groups.join(' '));
  form->BitBtn1->click();
  EXPECT_EQ(form->sendBuffer().length, 255);
  form->Memo1->setPlainText(groups.join(' ') + " 7");
  const SendBuffer before = form->sendBuffer();
  form->BitBtn1->click();
  EXPECT_EQ(messages.texts(), QStringList{"Too much data: at most 253 bytes before the check bytes"});
  EXPECT_EQ(form->sendBuffer().bytes, before.bytes);
  EXPECT_EQ(form->sendBuffer().length, before.length);
}

TEST_F(AssistantTest, PeriodField) {
  struct Case {
    QString typed;
    QString shownAfter;
    int period;
    QString message;
    QString caption;
  } cases[] = {
      {"0", "30", 30, "Invalid data(1~9000)", "Rangle Err"},
      {"", "30", 30, "Invalid data", "data err"},
      {"x", "30", 30, "Invalid data", "data err"},
      {"-5", "30", 30, "Invalid data(1~9000)", "Rangle Err"},
      {"9000", "9000", 9000, {}, {}},
      {"9001", "9000", 9000, "Invalid data(1~9000)", "Rangle Err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    messages.clear();
    form->Edit1->setText(c.typed);
    EXPECT_EQ(form->Edit1->text(), c.shownAfter);
    EXPECT_EQ(form->sendPeriod(), c.period);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(messages.messages().empty());
    } else {
      ASSERT_EQ(messages.messages().size(), 1u);
      EXPECT_EQ(messages.messages()[0].text, c.message);
      EXPECT_EQ(messages.messages()[0].caption, c.caption);
      EXPECT_TRUE(messages.messages()[0].okCancel);
    }
  }
  // Typing 100 digit by digit stores every valid step: 1, then 10, then 100.
  form->Edit1->clear();
  messages.clear();
  std::vector<int> seen;
  for (const char* step : {"1", "10", "100"}) {
    form->Edit1->setText(step);
    seen.push_back(form->sendPeriod());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 10, 100}));
}

TEST_F(AssistantTest, PeriodicSendFollowsTheCrcToolAndStopsOnClose) {
  Open();
  form->Memo1->setPlainText("01 03 21 00 00 01");
  form->CheckBox1->setChecked(true);
  form->Button_Send->click();
  EXPECT_FALSE(form->Button_Send->isEnabled());
  const QByteArray frame = QByteArray::fromHex("010321000001");
  QByteArray seen = pty.Read(3 * 6);
  EXPECT_TRUE(seen.startsWith(frame + frame + frame));

  form->BitBtn1->click();  // from the next tick on, the frame goes with its check bytes
  const QByteArray checked = QByteArray::fromHex("0103210000018e36");
  ASSERT_TRUE(WaitUntil([&] {
    seen += pty.Read(1, 20);
    return seen.contains(checked + checked);
  }));
  // No tick ever sends a mixture: the stream is whole old frames, then whole new ones.
  const qsizetype switchAt = seen.indexOf(checked);
  EXPECT_EQ(seen.left(switchAt), frame.repeated(switchAt / 6));
  EXPECT_TRUE(WaitUntil([&] { return form->sendCount() >= 40 && form->Label3->text().toInt() >= 40; }));

  form->Button_OpenClose->click();  // Close stops the sending, Send stays disabled
  EXPECT_FALSE(form->periodicSendRunning());
  EXPECT_FALSE(form->Button_Send->isEnabled());
  form->Button_Stop->click();
  EXPECT_TRUE(form->Button_Send->isEnabled());
}

// A typo while a periodic send runs leaves the bytes being sent as they were.
TEST_F(AssistantTest, InvalidTextDuringAPeriodicSendKeepsTheBuffer) {
  Open();
  form->Memo1->setPlainText("01 02");
  form->CheckBox1->setChecked(true);
  form->Button_Send->click();
  ASSERT_TRUE(form->periodicSendRunning());
  form->Memo1->setPlainText("01 0G");
  form->BitBtn1->click();
  EXPECT_EQ(messages.texts(), QStringList{kInvalidSendText});
  EXPECT_EQ(form->sendBuffer().length, 2);
  EXPECT_EQ(form->sendBuffer().bytes[0], 0x01);
  EXPECT_EQ(form->sendBuffer().bytes[1], 0x02);
  pty.Read(1000, 100);  // what went out before
  const QByteArray later = pty.Read(20);
  ASSERT_GE(later.size(), 4);
  EXPECT_FALSE(later.contains(QByteArray(2, '\0'))) << later.toHex().toStdString();
  form->Button_Stop->click();
  EXPECT_EQ(messages.texts().size(), 1);  // said once, not once a tick
}

TEST_F(AssistantTest, DisplayTools) {
  form->Button1->click();
  QString expected;
  for (int code = 1; code <= 255; ++code) expected += QChar(char16_t(code == '\r' ? '\n' : code));
  // The area keeps line breaks as breaks, so CR reads back as one.
  // Raw text: the plain-text view would turn the no-break space A0 into a blank.
  EXPECT_EQ(form->Memo2->document()->toRawText().replace(QChar::ParagraphSeparator, '\n'), expected);

  struct PickFont : FileDialogs {
    QString GetOpenFileName(QWidget*, const FileDialogOptions&) override { return {}; }
    QString GetSaveFileName(QWidget*, const FileDialogOptions&) override { return {}; }
    bool GetFont(QWidget*, QFont& font) override {
      font.setPixelSize(21);
      return true;
    }
  } pick;
  SetDialogs(&pick);
  form->Button2->click();
  SetDialogs(nullptr);
  EXPECT_EQ(form->Memo2->font().pixelSize(), 21);
  form->Edit2->setValue(200);
  EXPECT_EQ(form->fontCharset(), 200);
  EXPECT_EQ(form->Memo2->font().pixelSize(), 21);
}

TEST_F(AssistantTest, SetupFromStatusBarShowsNewStatus) {
  QTimer::singleShot(0, [this] {
    commForm->ComboBox2->setCurrentIndex(6);  // 19200
    commForm->Exit->click();
  });
  Click(form->StatusBar1);
  EXPECT_EQ(serial.settings.baud, 19200);
  EXPECT_EQ(form->StatusPanel0->text(), serial.statusText);
  EXPECT_TRUE(form->StatusPanel0->text().contains("|Baud = 19200|"));
}

}  // namespace
