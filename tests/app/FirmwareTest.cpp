// The example firmware in the protocol window is what firmware authors copy: compile it with the
// system's C compiler and run it against the frames the scope speaks.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ProtocolHelp.h"

namespace {

// UART_DATA becomes a plain variable; the four sampled variables live at fixed 32-bit addresses.
constexpr char kPrelude[] = R"C(
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
unsigned char uart_reg;
#define UART_DATA uart_reg
)C";

// Appended after the firmware, so it calls the routines and reads their variables directly. A
// request is 18 bytes: four 32-bit addresses and the CRC, each low byte first. The request with
// one CRC bit flipped must leave the addresses as they were. The answer's first byte comes from
// voMonitor, the other nine from voTxIsr, and one call more must not touch the register. Samples
// go out low byte first: 1000 is 0x03E8, sent as E8 03; -1000 is 0xFC18, sent as 18 FC. Exit code
// 1 means a failed check, 2 that the fixed address could not be mapped.
constexpr char kHarness[] = R"C(
static int failures;
#define CHECK(c) do { if (!(c)) { printf("failed: %s (line %d)\n", #c, __LINE__); failures++; } } while (0)

static void feed(const unsigned char* b, int n) {
  for (int i = 0; i < n; i++) { uart_reg = b[i]; voRxIsr(); }
}
static void make_request(unsigned char* r, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4) {
  unsigned long a[4] = {a1, a2, a3, a4};
  for (int c = 0; c < 4; c++)
    for (int k = 0; k < 4; k++) r[4 * c + k] = (unsigned char)(a[c] >> (8 * k));
  unsigned short crc = CRC_CHECK(r, 16);
  r[16] = (unsigned char)crc;
  r[17] = (unsigned char)(crc >> 8);
}

int main(void) {
  unsigned char known[6] = {0x01, 0x03, 0x21, 0x00, 0x00, 0x01};
  CHECK(CRC_CHECK(known, 6) == 0x368E);

  unsigned short* mem = mmap((void*)0x10000000, 4096, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mem == MAP_FAILED) { printf("no memory at 0x10000000\n"); return 2; }
  mem[0] = 1000; mem[1] = (unsigned short)-1000; mem[2] = 0; mem[3] = 32767;

  unsigned char r[18];
  make_request(r, 0x10000000, 0x10000002, 0x10000004, 0x10000006);
  feed(r, 18);
  CHECK(Ch1_Addr == 0x10000000UL && Ch2_Addr == 0x10000002UL && Ch3_Addr == 0x10000004UL && Ch4_Addr == 0x10000006UL);

  unsigned char bad[18];
  make_request(bad, 0x10000006, 0x10000006, 0x10000006, 0x10000006);
  bad[16] ^= 0x01;
  feed(bad, 18);
  CHECK(Ch1_Addr == 0x10000000UL);

  /* Five stray bytes, then 500 silent periods: the next request is read from its first byte. */
  feed(r, 5);
  for (int i = 0; i < 500; i++) voMonitor();
  unsigned char swapped[18];
  make_request(swapped, 0x10000006, 0x10000004, 0x10000002, 0x10000000);
  feed(swapped, 18);
  CHECK(Ch1_Addr == 0x10000006UL && Ch4_Addr == 0x10000000UL);

  feed(r, 18);
  unsigned char frame[10];
  voMonitor();
  frame[0] = uart_reg;
  for (int i = 1; i < 10; i++) { voTxIsr(); frame[i] = uart_reg; }
  uart_reg = 0x5A;
  voTxIsr();
  CHECK(uart_reg == 0x5A);
  const unsigned char expected[10] = {0xE8, 0x03, 0x18, 0xFC, 0x00, 0x00, 0xFF, 0x7F, 0x2F, 0x39};
  CHECK(memcmp(frame, expected, 10) == 0);

  if (!failures) printf("firmware ok\n");
  return failures != 0;
}
)C";

// Waits up to 60 seconds and returns stdout and stderr together, so that a failed step can show
// the compiler's or the harness's own words. A crash gives exit code -1.
QString RunProgram(const QString& program, const QStringList& args, int* exitCode) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(60000);
  *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromLocal8Bit(p.readAll());
}

}  // namespace

TEST(ProtocolFirmware, CompilesAndSpeaksTheProtocol) {
  const QString cc = QStandardPaths::findExecutable(QStringLiteral("cc"));
  ASSERT_FALSE(cc.isEmpty()) << "a C compiler (build-essential) is needed";

  const QStringList lines = ProtocolText().split(QLatin1Char('\n'));
  // indexOf compares whole lines and gives -1 without a match, so a reworded signature stops the
  // test at the assertions below.
  const qsizetype crcStart = lines.indexOf("unsigned short CRC_CHECK(unsigned char *Buf, unsigned char CRC_CNT)");
  const qsizetype firstSep = lines.indexOf(QRegularExpression(QStringLiteral("^//-+$")));
  // The + 1 steps past the heading; a missing heading gives -1 + 1 = 0, which is why the check
  // below asks for more than 0.
  const qsizetype codeStart = lines.indexOf("the following is MPU code,please refer.") + 1;
  ASSERT_GE(crcStart, 0);
  ASSERT_GT(firstSep, crcStart);
  ASSERT_GT(codeStart, 0);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile source(dir.filePath(QStringLiteral("firmware.c")));
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  // The order matters to the compiler: UART_DATA must be defined before the routines that use it,
  // and the harness comes after the routines it calls.
  source.write(kPrelude);
  source.write(lines.mid(crcStart, firstSep - crcStart).join(QLatin1Char('\n')).toUtf8());
  source.write("\n");
  source.write(lines.mid(codeStart).join(QLatin1Char('\n')).toUtf8());
  source.write(kHarness);
  // Closing flushes the buffered text, so the compiler reads the whole file.
  source.close();

  int rc = 0;
  const QString binary = dir.filePath(QStringLiteral("firmware"));
  // gnu99 rather than c99 keeps the mmap flags of the system headers visible; -Werror turns any
  // warning into a failure.
  const QString compiled = RunProgram(cc, {"-std=gnu99", "-Wall", "-Wextra", "-Werror", "-o", binary, source.fileName()}, &rc);
  ASSERT_EQ(rc, 0) << compiled.toStdString();
  const QString output = RunProgram(binary, {}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(output, "firmware ok\n");
}
