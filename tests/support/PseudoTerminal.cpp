/*
 * Plays the device at the far end of a serial line and points the program's COMn lookup at a
 * temporary folder of links. A failed setup leaves the master descriptor at -1, which ok()
 * reports. Once a test has linked the slave path and the program has opened it, Write and Read
 * carry the device's side of the traffic.
 */
#include "support/PseudoTerminal.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "serial/ComPort.h"

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    ::close(master_);
    master_ = -1;
    return;
  }
  slave_ = QString::fromLocal8Bit(ptsname(master_));
  termios t{};
  // Raw mode lets control bytes and line ends through unchanged and without echo.
  if (tcgetattr(master_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
}

PseudoTerminal::~PseudoTerminal() { CloseMaster(); }

void PseudoTerminal::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PseudoTerminal::Write(const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(master_, p, size_t(left));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

QByteArray PseudoTerminal::Read(int atLeast, int timeoutMs) {
  QByteArray out;
  QElapsedTimer clock;
  clock.start();
  while (out.size() < atLeast && clock.elapsed() < timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    // Waits in 10 ms slices, so the total timeout is checked even when nothing arrives.
    if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) out.append(buf, n);
  }
  return out;
}

PortsFolder::PortsFolder() { SetPortsDirectory(dir_.path().toStdString()); }
PortsFolder::~PortsFolder() { SetPortsDirectory({}); }

bool PortsFolder::Link(int n, const QString& target) {
  const QString link = dir_.path() + QStringLiteral("/COM%1").arg(n);
  // QFile::link fails on an existing name, so removing the old link lets a test repoint COMn.
  QFile::remove(link);
  return QFile::link(target, link);
}
