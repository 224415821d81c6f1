/*
 * Reads and sets a tty's line state through the termios2 ioctls; ApplyLineState edits the current
 * state, writes it, then reads it back for the rate in force.
 */
#include "serial/LineConfig.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

int ProbeLineState(int fd) {
  termios2 t{};
  return ::ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno;
}

int ApplyLineState(int fd, int baud, int dataBits, int parity, int stopBits, int* actualBaud) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | INPCK | IUCLC | IMAXBEL);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Cleared first because the next lines only OR bits in: CS7 over a leftover CS8 would stay CS8.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= tcflag_t((dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT));
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_ispeed = speed_t(baud);
  t.c_ospeed = speed_t(baud);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &t) != 0) return errno;
  // The driver may have rounded the rate; the open compares the value read here with the request.
  termios2 back{};
  if (::ioctl(fd, TCGETS2, &back) != 0) return errno;
  *actualBaud = int(back.c_ospeed);
  return 0;
}
