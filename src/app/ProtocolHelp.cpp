/*
 * Shows a fixed text in a read-only, word-wrapped box that fills a fixed-size window. The text is
 * a raw string literal, turned into a QString once by ProtocolText and put into the box by
 * CreateControls. The C code inside it is only displayed, never compiled here. It describes a
 * request of 16 address bytes plus 2 CRC bytes, and an answer of 8 data bytes plus 2 CRC bytes,
 * low byte first in both, so a change to the wire format has to be repeated in this text by hand.
 */
#include "app/ProtocolHelp.h"

#include <QFontDatabase>
#include <QPalette>
#include <QPlainTextEdit>
#include <QVBoxLayout>

// The constructor does not set this pointer; it stays null until the code that creates the window
// assigns it.
TProtocolForm* ProtocolForm = nullptr;

namespace {

// The document for the firmware author: the CRC routine, both frame layouts and example MPU
// code. The commas in the frame layouts are full-width (U+FF0C) on purpose.
constexpr char kText[] = R"TEXT(
Data send adapt CRC16 verification,The following is the function of CRC16,please refer

unsigned short CRC_CHECK(unsigned char *Buf, unsigned char CRC_CNT)
{
    unsigned short CRC_Temp;
    unsigned char i, j;

    CRC_Temp = 0xffff;
    for (i = 0; i < CRC_CNT; i++)
    {
        CRC_Temp ^= Buf[i];
        for (j = 0; j < 8; j++)
        {
            if (CRC_Temp & 0x01)
                CRC_Temp = (CRC_Temp >> 1) ^ 0xa001;
            else
                CRC_Temp = CRC_Temp >> 1;
        }
    }
    return CRC_Temp;
}
//-------------------------------------------------------------------------------------------
The data from computer to MPU is like this:
Ch1_Addr_LL，Ch1_Addr_LH，
Ch1_Addr_HL，Ch1_Addr_HH，
Ch2_Addr_LL，Ch2_Addr_LH，
Ch2_Addr_HL，Ch2_Addr_HH，
Ch3_Addr_LL，Ch3_Addr_LH，
Ch3_Addr_HL，Ch3_Addr_HH，
Ch4_Addr_LL，Ch4_Addr_LH，
Ch4_Addr_HL，Ch4_Addr_HH，
CRC16_L，CRC16_H
//-------------------------------------------------------------------------------------------
The data from MPU to computer should be like this:
Ch1Data_L，Ch1Data_H，
Ch2Data_L，Ch2Data_H，
Ch3Data_L，Ch3Data_H，
Ch4Data_L，Ch4Data_H，
CRC16_L，CRC16_H
//-------------------------------------------------------------------------------------------
the following is MPU code,please refer.

/* UART_DATA stands for the data register of the MPU's serial port.  */
/* voRxIsr and voTxIsr run from its receive and transmit interrupts,  */
/* voMonitor from a timer once per sampling period T.                 */
unsigned char  RxBuf[18];        /* the request from the computer      */
unsigned char  TxBuf[10];        /* the sample frame to the computer   */
unsigned char  RxCnt = 0;        /* bytes of the request received      */
unsigned char  TxCnt = 0;        /* bytes of the frame sent            */
unsigned short RxIdleCnt = 0;    /* periods without a received byte    */
unsigned long  Ch1_Addr = 0;     /* the four 32-bit variable addresses */
unsigned long  Ch2_Addr = 0;
unsigned long  Ch3_Addr = 0;
unsigned long  Ch4_Addr = 0;

/* Receive interrupt: one byte of the request */
void voRxIsr(void)
{
    RxBuf[RxCnt++] = UART_DATA;
    RxIdleCnt = 0;
    if (RxCnt >= 18)
    {
        if (CRC_CHECK(RxBuf, 16) == (RxBuf[16] | ((unsigned short)RxBuf[17] << 8)))
        {
            Ch1_Addr = RxBuf[0] | ((unsigned long)RxBuf[1] << 8)
                     | ((unsigned long)RxBuf[2] << 16) | ((unsigned long)RxBuf[3] << 24);
            Ch2_Addr = RxBuf[4] | ((unsigned long)RxBuf[5] << 8)
                     | ((unsigned long)RxBuf[6] << 16) | ((unsigned long)RxBuf[7] << 24);
            Ch3_Addr = RxBuf[8] | ((unsigned long)RxBuf[9] << 8)
                     | ((unsigned long)RxBuf[10] << 16) | ((unsigned long)RxBuf[11] << 24);
            Ch4_Addr = RxBuf[12] | ((unsigned long)RxBuf[13] << 8)
                     | ((unsigned long)RxBuf[14] << 16) | ((unsigned long)RxBuf[15] << 24);
        }
        RxCnt = 0;
    }
}

/* Transmit interrupt: the next byte of the frame, until all ten are out */
void voTxIsr(void)
{
    TxCnt++;
    if (TxCnt < 10)
    {
        UART_DATA = TxBuf[TxCnt];
    }
}

/* Execute every T Period time */
void voMonitor(void)
{
    unsigned short Data1, Data2, Data3, Data4, Crc;

    if (RxIdleCnt < 500)
    {
        RxIdleCnt++;
    }
    if (RxIdleCnt >= 500)
    {
        RxCnt = 0;               /* a broken request starts over */
    }

    Data1 = *(volatile unsigned short *)Ch1_Addr;
    Data2 = *(volatile unsigned short *)Ch2_Addr;
    Data3 = *(volatile unsigned short *)Ch3_Addr;
    Data4 = *(volatile unsigned short *)Ch4_Addr;

    TxBuf[0] = (unsigned char)Data1;  TxBuf[1] = (unsigned char)(Data1 >> 8);
    TxBuf[2] = (unsigned char)Data2;  TxBuf[3] = (unsigned char)(Data2 >> 8);
    TxBuf[4] = (unsigned char)Data3;  TxBuf[5] = (unsigned char)(Data3 >> 8);
    TxBuf[6] = (unsigned char)Data4;  TxBuf[7] = (unsigned char)(Data4 >> 8);
    Crc = CRC_CHECK(TxBuf, 8);
    TxBuf[8] = (unsigned char)Crc;
    TxBuf[9] = (unsigned char)(Crc >> 8);

    TxCnt = 0;
    UART_DATA = TxBuf[0];        /* voTxIsr sends the other nine */
})TEXT";

}  // namespace

// The text is converted on the first call and kept until the program ends, so callers may hold on
// to the reference. The literal must be decoded as UTF-8: each full-width comma is three bytes
// there and would turn into three wrong characters if read as Latin-1.
const QString& ProtocolText() {
  // The raw string opens with a line break so that the text reads as it shows; drop it.
  static const QString text = QString::fromUtf8(kText + 1);
  return text;
}

TProtocolForm::TProtocolForm(QWidget* parent, Controls controls) : DeferredDialog(parent) {
  setObjectName(QStringLiteral("ProtocolForm"));
  setWindowTitle(QStringLiteral("Communication Protocol"));
  // A fixed frame with the close button alone.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(847, 683);
  // With kLater the window exists without its text box, and Memo1 is null until the controls are
  // built.
  if (controls == Controls::kNow) BuildControls();
}

// Fills the empty window. It must run only once per window: a second run would create another text
// box, and Qt refuses a second layout on the same widget.
void TProtocolForm::CreateControls() {
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  // Always shown, so the width left for the text, and with it the line breaks, does not depend on
  // whether the bar is needed.
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Wrapping at the widget's width is what makes it possible to do without the horizontal bar;
  // unwrapped, the ends of long lines would have no bar to reach them by.
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QPalette face = Memo1->palette();
  // Paints the text background in the window's own colour, so the box looks like a page to read
  // and not like an input field. The palette is a copy, so the change shows only after setPalette.
  face.setColor(QPalette::Base, face.color(QPalette::Window));
  Memo1->setPalette(face);
  Memo1->setPlainText(ProtocolText());
  // A fixed-width font keeps the indentation and the comment columns of the example code lined up.
  Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  auto* layout = new QVBoxLayout(this);
  // Without margins the box covers the whole client area, and its size follows from setFixedSize
  // in the constructor.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);
}
