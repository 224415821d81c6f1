// The settings dialog on real widgets: what each handler does to the settings, the status
// text built when it closes, and OK's test open against a missing port and a pseudo-terminal.
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "settings/SerialSetup.h"
#include "settings/gui/CommSet.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"

namespace {

// Both objects live as long as the program, so whatever one test leaves in them reaches the next
// unless SetUp resets it.
SerialPort port;  // the program's one port and its settings, as the dialog is given them
SerialSetup serial;

// The parity piece is padded to 10 characters and the stop-bit piece to 12, so the trailing blanks
// count in every comparison.
const QString kDefaultStatus = QStringLiteral("|COM1|Baud = 9600|Data Length = 8|NOPARITY  |ONESTOPBIT  ");

class CommFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.settings = SerialSettings{};
    serial.statusText.clear();
    port.Close();
  }
  // Runs after a failed assertion too, so the shared port does not stay open past its test.
  void TearDown() override { port.Close(); }

  // The user tabs from the baud box to the next box.
  static void LeaveBaudBox(TCommForm& form) {
    // The baud box must really hold the focus before it can lose it, and the typed text is taken
    // on that loss. The ASSERT below returns from this helper only, not from the calling test.
    QApplication::setActiveWindow(&form);
    form.ComboBox2->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(form.ComboBox2->hasFocus());
    form.ComboBox3->setFocus(Qt::TabFocusReason);
  }

  MessageRecorder messages;
  // A fresh folder for each test, so links made by one test never reach another.
  PortsFolder ports;
};

TEST(CommStatusText, PiecesForEveryCode) {
  // The settings are listed as port, baud, data bits, parity code, stop code. Stop code 1 means
  // 1.5 bits and 2 means two, so {12, 115200, 7, 1, 1} ends in ODDPARITY and ONE5STOPBITS.
  struct Case {
    SerialSettings s;
    QString text;
  } cases[] = {
      {{1, 9600, 8, 0, 0}, kDefaultStatus},
      {{12, 115200, 7, 1, 1}, "|COM12|Baud = 115200|Data Length = 7|ODDPARITY |ONE5STOPBITS"},
      {{3, -5, 8, 2, 2}, "|COM3|Baud = -5|Data Length = 8|EVENPARITY|TWOSTOPBITS "},
      {{13, 9600, 8, 3, 7}, "|COM13|Baud = 9600|Data Length = 8"},  // damaged codes leave their piece out
  };
  for (const Case& c : cases) EXPECT_EQ(BuildCommStatusText(c.s), c.text) << c.text.toStdString();
}

TEST_F(CommFormTest, CreationBuildsStatusTextAndShowsInitialTexts) {
  TCommForm form(port, serial);
  EXPECT_EQ(serial.statusText, kDefaultStatus);
  EXPECT_EQ(form.windowTitle(), "Comm Set");
  // The settings hold 9600 here, yet the box shows 625000: the boxes take their values from the
  // settings when the form is shown, not when it is created.
  EXPECT_EQ(form.ComboBox2->currentText(), "625000");
  EXPECT_EQ(form.ComboBox3->itemText(0), "No ");
  EXPECT_EQ(form.ComboBox1->count(), 12);
  EXPECT_EQ(form.ComboBox2->count(), 20);
  EXPECT_TRUE(form.ComboBox1->currentText().startsWith("COM1  ("));
  EXPECT_EQ(serial.settings, SerialSettings{});  // creating the form changes no setting
  // The lookup goes by object name, so renaming a widget's object fails here even if the member
  // keeps its name.
  for (const char* name : {"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4", "ComboBox5", "BitBtn5", "Button1", "Exit"})
    EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
}

TEST_F(CommFormTest, PortEntriesShowTheResolvedDevice) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(ports.Link(2, pty.slavePath()));
  // A dangling link must keep its entry in the list and only be marked, because index n-1 stands
  // for COMn.
  ASSERT_TRUE(ports.Link(4, ports.path() + "/nothing-here"));
  TCommForm form(port, serial);
  form.FormShow();
  EXPECT_EQ(form.ComboBox1->itemText(1), QStringLiteral("COM2  (%1)").arg(ports.path() + "/COM2"));
  EXPECT_TRUE(form.ComboBox1->itemText(3).endsWith(", missing)")) << form.ComboBox1->itemText(3).toStdString();
}

// Each case: what the user does in an open dialog, then Exit; the settings and the status text after.
TEST_F(CommFormTest, HandlersChangeSettingsAtOnceAndCloseRebuildsStatus) {
  struct Case {
    const char* name;
    std::function<void(TCommForm&)> act;
    SerialSettings expected;
    QStringList messages;
  } cases[] = {
      {"odd parity and two stop bits",
       [](TCommForm& f) {
         // For parity and stop bits the list index is the stored code: 1 gives odd parity, 2 gives
         // two stop bits.
         f.ComboBox3->setCurrentIndex(1);
         f.ComboBox5->setCurrentIndex(2);
       },
       {1, 9600, 8, 1, 2}, {}},
      {"seven data bits, port 12 from the list",
       [](TCommForm& f) {
         // Here index and value differ: data bits index 0 means 7, and port index 11 means COM12.
         f.ComboBox4->setCurrentIndex(0);
         f.ComboBox1->setCurrentIndex(11);
       },
       {12, 9600, 7, 0, 0}, {}},
      {"baud from the list", [](TCommForm& f) { f.ComboBox2->setCurrentIndex(19); }, {1, 625000, 8, 0, 0}, {}},
      {"typed baud taken when leaving the box",
       [](TCommForm& f) {
         f.ComboBox2->setEditText("14400");
         LeaveBaudBox(f);
       },
       {1, 14400, 8, 0, 0}, {}},
      {"typed zero and negative bauds are taken",
       [](TCommForm& f) {
         f.ComboBox2->setEditText("-300");
         LeaveBaudBox(f);
       },
       {1, -300, 8, 0, 0}, {}},
      {"letters in the baud box",
       [](TCommForm& f) {
         // Text that is no number leaves the baud at 9600 and raises one message.
         f.ComboBox2->setEditText("fast");
         LeaveBaudBox(f);
       },
       {1, 9600, 8, 0, 0}, {"Invalid data"}},
      {"typed port text that names no entry gives port 0",
       [](TCommForm& f) { f.ComboBox1->setEditText("USB"); }, {0, 9600, 8, 0, 0}, {}},
      {"typed port name selects its entry", [](TCommForm& f) { f.ComboBox1->setEditText("com5"); },
       {5, 9600, 8, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case restores the settings, the messages and,
    // with a new form, the boxes.
    serial.settings = SerialSettings{};
    messages.clear();
    TCommForm form(port, serial);
    form.show();
    c.act(form);
    EXPECT_EQ(serial.settings, c.expected);  // before closing: no commit step
    form.Exit->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), TCommForm::kResultExit);
    EXPECT_EQ(messages.texts(), c.messages);
    // Checked again because closing must neither undo nor reapply what the handlers stored.
    EXPECT_EQ(serial.settings, c.expected);
    EXPECT_EQ(serial.statusText, BuildCommStatusText(c.expected));
  }
}

TEST_F(CommFormTest, OddAndTwoStopBitsShowInStatusAfterExit) {
  TCommForm form(port, serial);
  form.show();
  form.ComboBox3->setCurrentIndex(1);
  form.ComboBox5->setCurrentIndex(2);
  EXPECT_EQ(serial.statusText, kDefaultStatus);  // unchanged until the dialog closes
  form.close();                               // the window's close button closes it too
  EXPECT_TRUE(serial.statusText.endsWith("|ODDPARITY |TWOSTOPBITS "));
}

TEST_F(CommFormTest, ShowFillsBoxesFromSettingsWithoutChangingThem) {
  TCommForm form(port, serial);
  form.show();
  // Leaves a recognisable old choice in the port box, to be kept when the next showing meets a
  // port number that has no entry.
  form.ComboBox1->setCurrentIndex(4);  // COM5 before the next showing
  form.Exit->click();

  // This also stores parity 2 in the settings, but the next line replaces them, so only the box
  // still shows index 2.
  form.ComboBox3->setCurrentIndex(2);
  serial.settings = SerialSettings{13, 14400, 6, 9, 1};  // as a damaged config.dat might give
  form.show();
  EXPECT_EQ(form.ComboBox2->currentText(), "14400");
  EXPECT_TRUE(form.ComboBox1->currentText().startsWith("COM5  "));  // port 13: kept as it was
  EXPECT_EQ(form.ComboBox3->currentIndex(), 2);                       // parity 9: kept as it was
  EXPECT_EQ(form.ComboBox4->currentText(), "7");                      // data bits other than 8
  EXPECT_EQ(form.ComboBox5->currentText(), "1.5");
  // Setting a box from code can raise the same change signals as a user's choice. Filling the
  // boxes must not store what they show, or 6 data bits would become 7 and port 13 would become 5.
  EXPECT_EQ(serial.settings, (SerialSettings{13, 14400, 6, 9, 1}));
  form.Exit->click();
  // Parity code 9 has no piece, so the stop bits follow the data length directly.
  EXPECT_TRUE(serial.statusText.startsWith("|COM13|Baud = 14400|Data Length = 6|ONE5STOPBITS"));
}

TEST_F(CommFormTest, DefaultSetsBoxesAndRecordEvenWhenLeftWithExit) {
  // Every field differs from its default, so a field the button missed would show up below.
  serial.settings = SerialSettings{7, 115200, 7, 2, 2};
  TCommForm form(port, serial);
  form.show();
  form.BitBtn5->click();
  EXPECT_TRUE(form.ComboBox1->currentText().startsWith("COM1  "));
  EXPECT_EQ(form.ComboBox2->currentText(), "9600");
  EXPECT_EQ(form.ComboBox3->currentText(), "No ");
  EXPECT_EQ(form.ComboBox4->currentText(), "8");
  EXPECT_EQ(form.ComboBox5->currentText(), "1");
  form.Exit->click();
  EXPECT_EQ(serial.settings, SerialSettings{});
  EXPECT_EQ(serial.statusText, kDefaultStatus);
}

TEST_F(CommFormTest, OkOnMissingPortReportsAndClosesWhatWasOpen) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(ports.Link(3, pty.slavePath()));
  serial.settings.port = 3;
  // Opened through the same port object the dialog uses: OK gives up this COM3 connection for its
  // test open, and the failure does not bring it back.
  ASSERT_TRUE(port.Open(serial.settings).ok());  // someone else's open port

  ASSERT_TRUE(ports.Link(7, ports.path() + "/no-such-device"));
  TCommForm form(port, serial);
  form.show();
  form.ComboBox1->setCurrentIndex(6);
  form.Button1->click();
  ASSERT_EQ(messages.texts(), QStringList{"Open COM7 Err!"});
  // The detail names the COM7 link itself, not the missing target behind it.
  EXPECT_TRUE(messages.messages()[0].detail.contains(ports.path() + "/COM7")) << messages.messages()[0].detail.toStdString();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(form.isVisible());
  // The result is kResultOk although the open failed, so a caller learns whether the port is open
  // from IsOpen(), not from the result.
  EXPECT_EQ(form.result(), TCommForm::kResultOk);
  EXPECT_TRUE(serial.statusText.startsWith("|COM7|"));
}

TEST_F(CommFormTest, OkOnWorkingPortLeavesItOpenWithTheNewSettings) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(ports.Link(4, pty.slavePath()));
  TCommForm form(port, serial);
  form.show();
  form.ComboBox1->setCurrentIndex(3);
  // Index 10 is 115200, as the status text below confirms.
  form.ComboBox2->setCurrentIndex(10);
  form.Button1->click();
  EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(", ").toStdString();
  ASSERT_TRUE(port.IsOpen());
  // The zero byte would end a C string, so the comparison below gives its length of 3 explicitly.
  const std::uint8_t bytes[] = {0x55, 0x00, 0xFF};
  std::uint32_t written = 0;
  EXPECT_TRUE(port.Write(bytes, 3, &written));
  EXPECT_EQ(pty.Read(3), QByteArray("\x55\x00\xFF", 3));
  EXPECT_EQ(serial.statusText, "|COM4|Baud = 115200|Data Length = 8|NOPARITY  |ONESTOPBIT  ");
}

TEST_F(CommFormTest, TypedPortZeroFailsWithItsNumber) {
  TCommForm form(port, serial);
  form.show();
  // The text names no entry, so the port number becomes 0. OK still tries to open it, and the
  // message carries that number.
  form.ComboBox1->setEditText("serial");
  form.Button1->click();
  EXPECT_EQ(messages.texts(), QStringList{"Open COM0 Err!"});
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
