/*
 * Pins down what the user sees in the about box and the protocol window: titles, fixed sizes,
 * button and memo settings, and the help text itself. Each dialog test builds its own dialog and
 * reads its widgets directly; only the about box is run modally. The last test needs no window: it
 * cuts ProtocolText() at its separator lines and compares the sections, so a changed line count or
 * frame layout shows up here.
 */
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/About.h"
#include "app/ProtocolHelp.h"

TEST(AboutBox, ShowsNameVersionAndClosesWithOk) {
  TAboutBox box;
  EXPECT_EQ(box.objectName(), "AboutBox");
  EXPECT_EQ(box.windowTitle(), "About");
  EXPECT_EQ(box.minimumSize(), QSize(298, 169));
  EXPECT_EQ(box.maximumSize(), QSize(298, 169));
  EXPECT_EQ(box.ProductName->text(), "Trelvik");
  EXPECT_EQ(box.Version->text(), "Version:V1.0");
  EXPECT_EQ(box.OKButton->text(), "OK");
  EXPECT_TRUE(box.OKButton->isDefault());
  auto* icon = box.findChild<QLabel*>(QStringLiteral("ProgramIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());

  // exec() blocks until the dialog closes, so the click is queued first; the zero timer fires once
  // exec() runs its event loop.
  QTimer::singleShot(0, box.OKButton, &QPushButton::click);
  EXPECT_EQ(box.exec(), QDialog::Accepted);
}

TEST(ProtocolForm, WindowIsFixedReadOnlyOnDialogFace) {
  TProtocolForm form;
  EXPECT_EQ(form.windowTitle(), "Communication Protocol");
  EXPECT_EQ(form.minimumSize(), QSize(847, 683));
  EXPECT_EQ(form.maximumSize(), QSize(847, 683));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(form.Memo1->isReadOnly());
  EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Base is the role a text field fills its background with; equal to the window's colour, it lets
  // the memo blend into the dialog.
  EXPECT_EQ(form.Memo1->palette().color(QPalette::Base), form.palette().color(QPalette::Window));
  EXPECT_EQ(form.Memo1->toPlainText(), ProtocolText());
}

TEST(ProtocolForm, TextHasItsFourSectionsIn117Lines) {
  const QStringList lines = ProtocolText().split(QLatin1Char('\n'));
  // Splitting gives one entry more than there are newlines: 117 lines are 116 newlines.
  ASSERT_EQ(lines.size(), 117);
  EXPECT_EQ(lines.first(), "Data send adapt CRC16 verification,The following is the function of CRC16,please refer");

  const QString separator = QStringLiteral("//") + QString(91, QLatin1Char('-'));
  std::vector<qsizetype> seps;
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i] == separator) seps.push_back(i);
  ASSERT_EQ(seps.size(), 3u);
  EXPECT_EQ(lines[seps[0] + 1], "The data from computer to MPU is like this:");
  EXPECT_EQ(lines[seps[1] + 1], "The data from MPU to computer should be like this:");
  EXPECT_EQ(lines[seps[2] + 1], "the following is MPU code,please refer.");

  // The frame layouts, full-width commas (U+FF0C) and all, line for line.
  QStringList request;
  for (int ch = 1; ch <= 4; ++ch) {
    request << QStringLiteral("Ch%1_Addr_LL\uFF0CCh%1_Addr_LH\uFF0C").arg(ch)
            << QStringLiteral("Ch%1_Addr_HL\uFF0CCh%1_Addr_HH\uFF0C").arg(ch);
  }
  request << QStringLiteral("CRC16_L\uFF0CCRC16_H");
  // Two lines a channel and the CRC line make nine. The slice starts past the separator and its
  // heading, hence the 2 taken off the distance between separators.
  EXPECT_EQ(lines.mid(seps[0] + 2, seps[1] - seps[0] - 2), request);
  QStringList frame;
  for (int ch = 1; ch <= 4; ++ch) frame << QStringLiteral("Ch%1Data_L\uFF0CCh%1Data_H\uFF0C").arg(ch);
  frame << QStringLiteral("CRC16_L\uFF0CCRC16_H");
  EXPECT_EQ(lines.mid(seps[1] + 2, seps[2] - seps[1] - 2), frame);

  const QStringList crcSection = lines.mid(0, seps[0]);
  EXPECT_TRUE(crcSection.contains("unsigned short CRC_CHECK(unsigned char *Buf, unsigned char CRC_CNT)"));
  const QStringList firmware = lines.mid(seps[2]);
  for (const char* routine : {"void voRxIsr(void)", "void voTxIsr(void)", "void voMonitor(void)"})
    EXPECT_TRUE(firmware.contains(QString::fromLatin1(routine))) << routine;
  EXPECT_TRUE(firmware.contains("/* Execute every T Period time */"));
}
