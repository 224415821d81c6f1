#include "serial/ComPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "serial/LineConfig.h"

struct PortAccess {
  static std::mutex& mu(PortHandle& h) { return h.mu_; }
  static int& fd(PortHandle& h) { return h.fd_; }
  static QString& device(PortHandle& h) { return h.device_; }
  static bool& lost(PortHandle& h) { return h.lost_; }
  static std::atomic<int>& closers(PortHandle& h) { return h.closers_; }
  static int& baud(PortHandle& h) { return h.baud_; }
  static int& bitsPerChar(PortHandle& h) { return h.bitsPerChar_; }
  static int& writers(PortHandle& h) { return h.writers_; }
  static std::condition_variable& writersDone(PortHandle& h) { return h.writersDone_; }
  static std::mutex& writeMu(PortHandle& h) { return h.writeMu_; }
};

PortHandle::~PortHandle() { CloseComPort(*this); }

int PortHandle::NativeHandle() const {
  std::lock_guard lock(mu_);
  return fd_;
}

bool PortHandle::IsOpen() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

QString PortHandle::DevicePath() const {
  std::lock_guard lock(mu_);
  return device_;
}

bool PortHandle::DeviceLost() const {
  std::lock_guard lock(mu_);
  return lost_;
}

namespace {

std::mutex gPortsDirMu;
QString gPortsDir;

// Error numbers that mean the device itself went away (USB adapter pulled, pty master closed).
bool IsDeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

QString SystemReason(int err) {
  QString reason = QString::fromLocal8Bit(std::strerror(err));
  if (err == EACCES || err == EPERM)
    reason += QStringLiteral(" (join the 'dialout' group to use serial ports, then log in again)");
  if (err == EBUSY || err == EWOULDBLOCK)
    reason = QStringLiteral("Device or resource busy: the port is open in another program");
  return reason;
}

// A guard that first tells a waiting write to give up, then waits until it has, so that close
// and replace never wait for a stuck device and never close a descriptor under a write.
class CloserLock {
 public:
  explicit CloserLock(PortHandle& h) : closers_(PortAccess::closers(h)) {
    closers_.fetch_add(1);
    lock_ = std::unique_lock(PortAccess::mu(h));
    PortAccess::writersDone(h).wait(lock_, [&h] { return PortAccess::writers(h) == 0; });
    closers_.fetch_sub(1);
  }

 private:
  std::atomic<int>& closers_;
  std::unique_lock<std::mutex> lock_;
};

// Caller holds the handle's mutex.
void CloseLocked(PortHandle& h) {
  int& fd = PortAccess::fd(h);
  if (fd >= 0) {
    ::ioctl(fd, TIOCNXCL);  // the exclusive flag outlives the descriptor on a pseudo-terminal
    ::close(fd);            // also releases the advisory lock
  }
  fd = -1;
  PortAccess::device(h).clear();
  PortAccess::lost(h) = false;
}

int BitsPerCharacter(const SerialSettings& s) {
  return 1 + (s.dataBits == 7 ? 7 : 8) + (s.parity != 0 ? 1 : 0) + (s.stopBits == 2 ? 2 : 1);
}

}  // namespace

QString PortsDirectory() {
  std::lock_guard lock(gPortsDirMu);
  if (!gPortsDir.isEmpty()) return gPortsDir;
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath() + QStringLiteral("/ports");
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2) +
         QStringLiteral("/ports");
}

void SetPortsDirectory(const QString& dir) {
  std::lock_guard lock(gPortsDirMu);
  gPortsDir = dir;
}

QString ResolveComDevice(int port) {
  const QString link = PortsDirectory() + QStringLiteral("/COM%1").arg(port);
  const QFileInfo info(link);
  if (info.isSymLink() || info.exists()) return link;  // a dangling link still names the user's choice
  if (port >= 1 && port <= 4) return QStringLiteral("/dev/ttyUSB%1").arg(port - 1);
  if (port >= 5 && port <= 8) return QStringLiteral("/dev/ttyACM%1").arg(port - 5);
  if (port >= 9 && port <= 12) return QStringLiteral("/dev/ttyS%1").arg(port - 9);
  return {};
}

OpenFailureTexts DescribeOpenFailure(const OpenOutcome& outcome, int port, OpenCaller caller) {
  if (outcome.ok()) return {};
  OpenFailureTexts t;
  OpenStep step = outcome.failed;
  if (step == OpenStep::kOther) {
    if (caller == OpenCaller::kAssistant) {
      t.text = QStringLiteral("Cann't open port!");
    } else {
      step = OpenStep::kOpen;  // the scope and the dialog have no text of their own for it
    }
  }
  if (t.text.isEmpty()) t.text = OpenFailureText(step, port);
  if (outcome.device.isEmpty() && outcome.failed != OpenStep::kOther) {
    t.detail = QStringLiteral("COM%1 resolves to no device: link one as ports/COM%1 beside the program.").arg(port);
  } else if (outcome.device.isEmpty()) {
    t.detail = outcome.reason;
  } else {
    t.detail = QStringLiteral("Device: %1").arg(outcome.device);
    if (!outcome.reason.isEmpty()) t.detail += QStringLiteral("\nReason: %1").arg(outcome.reason);
  }
  return t;
}

QString OpenFailureText(OpenStep step, int port) {
  switch (step) {
    case OpenStep::kOpen: return QStringLiteral("Open COM%1 Err!").arg(port);
    case OpenStep::kPurge: return QStringLiteral("Purge COM%1 Err!").arg(port);
    case OpenStep::kGetState: return QStringLiteral("Get Initial COM%1 State Err!").arg(port);
    case OpenStep::kSetState: return QStringLiteral("Reset COM%1 State Err!").arg(port);
    case OpenStep::kOk:
    case OpenStep::kOther: break;
  }
  return {};
}

OpenOutcome OpenComPortSequence(PortHandle& handle, const SerialSettings& s, const QString& device) {
  OpenOutcome out;
  CloserLock lock(handle);
  CloseLocked(handle);

  out.device = device.isEmpty() ? ResolveComDevice(s.port) : device;
  if (out.device.isEmpty()) {
    out.failed = OpenStep::kOpen;
    out.reason = QStringLiteral("COM%1 is not linked in %2 and has no fixed device").arg(s.port).arg(PortsDirectory());
    return out;
  }
  const QByteArray path = QFile::encodeName(out.device);
  int fd;
  do fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.failed = OpenStep::kOpen;
    out.reason = SystemReason(errno);
    return out;
  }
  auto fail = [&](OpenStep step, const QString& reason) {
    ::close(fd);
    out.failed = step;
    out.reason = reason;
    return out;
  };
  // The lock comes before TIOCEXCL so that a refused open never clears another holder's flag.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(OpenStep::kOpen, SystemReason(EBUSY));
  if (::isatty(fd) && ::ioctl(fd, TIOCEXCL) != 0) return fail(OpenStep::kOpen, SystemReason(errno));

  if (::tcflush(fd, TCIOFLUSH) != 0) {
    const int err = errno;
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kPurge, SystemReason(err));
  }
  if (int err = ProbeLineState(fd)) {
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kGetState, SystemReason(err));
  }
  // What the line cannot do is refused here, not left to the driver: a pseudo-terminal accepts
  // anything and some drivers silently substitute.
  QString unsupported;
  if (s.baud <= 0) unsupported = QStringLiteral("baud rate %1").arg(s.baud);
  else if (s.dataBits != 7 && s.dataBits != 8) unsupported = QStringLiteral("%1 data bits").arg(s.dataBits);
  else if (s.parity < 0 || s.parity > 2) unsupported = QStringLiteral("parity code %1").arg(s.parity);
  else if (s.stopBits == 1) unsupported = QStringLiteral("1.5 stop bits with %1 data bits").arg(s.dataBits);
  else if (s.stopBits != 0 && s.stopBits != 2) unsupported = QStringLiteral("stop-bit code %1").arg(s.stopBits);
  if (!unsupported.isEmpty()) {
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kSetState, QStringLiteral("Not supported by the port: ") + unsupported);
  }
  int actual = 0;
  if (int err = ApplyLineState(fd, s.baud, s.dataBits, s.parity, s.stopBits, &actual)) {
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kSetState, SystemReason(err));
  }
  // Drivers round to the rates their clock can make; beyond 3 % the link would not work.
  if (std::abs(double(actual) - double(s.baud)) > 0.03 * double(s.baud)) {
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kSetState,
                QStringLiteral("The driver cannot make %1 baud (it offers %2)").arg(s.baud).arg(actual));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  PortAccess::fd(handle) = fd;
  PortAccess::device(handle) = out.device;
  PortAccess::lost(handle) = false;
  PortAccess::baud(handle) = s.baud;
  PortAccess::bitsPerChar(handle) = BitsPerCharacter(s);
  return out;
}

void CloseComPort(PortHandle& handle) {
  CloserLock lock(handle);
  CloseLocked(handle);
}

bool PurgeComPort(PortHandle& handle) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::fd(handle);
  return fd >= 0 && ::tcflush(fd, TCIOFLUSH) == 0;
}

bool PurgeComPortInput(PortHandle& handle) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::fd(handle);
  return fd >= 0 && ::tcflush(fd, TCIFLUSH) == 0;
}

bool PurgeComPortOutput(PortHandle& handle) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::fd(handle);
  return fd >= 0 && ::tcflush(fd, TCOFLUSH) == 0;
}

std::uint32_t ReadComPort(PortHandle& handle, std::uint8_t* buffer) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::fd(handle);
  bool& lost = PortAccess::lost(handle);
  if (fd < 0 || lost) return 0;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    lost = true;
    return 0;
  }
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) return 0;
  // Read until the line discipline is empty (it may hold less than the driver has queued), but
  // never wait: the descriptor is non-blocking.
  std::size_t got = 0;
  while (got < kComMaxRead) {
    const ssize_t n = ::read(fd, buffer + got, kComMaxRead - got);
    if (n > 0) {
      got += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && IsDeviceGone(errno)) lost = true;
    break;
  }
  return std::uint32_t(got);
}

bool WriteComPort(PortHandle& handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* written) {
  std::uint32_t done = 0;
  if (written) *written = 0;
  // One block at a time: two writers' blocks never interleave on the line.
  std::lock_guard writeLock(PortAccess::writeMu(handle));
  int fd;
  int baud;
  int bitsPerChar;
  {
    std::lock_guard lock(PortAccess::mu(handle));
    fd = PortAccess::fd(handle);
    if (fd < 0 || PortAccess::lost(handle)) return false;
    baud = std::max(PortAccess::baud(handle), 1);
    bitsPerChar = PortAccess::bitsPerChar(handle);
    ++PortAccess::writers(handle);  // a close now waits for this write to give up or finish
  }
  using Clock = std::chrono::steady_clock;
  const auto lineTime =
      std::chrono::microseconds(std::int64_t(double(count) * bitsPerChar * 1e6 / double(baud)));
  const auto deadline = Clock::now() + std::chrono::milliseconds(200) + 2 * lineTime;
  std::atomic<int>& closers = PortAccess::closers(handle);
  bool gone = false;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += std::uint32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      gone = IsDeviceGone(errno);
      break;
    }
    // Wait for room in short slices so that a close or replace can take over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || closers.load() > 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, int(std::min<std::int64_t>(left, 10)));
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      gone = true;
      break;
    }
  }
  {
    std::lock_guard lock(PortAccess::mu(handle));
    if (gone) PortAccess::lost(handle) = true;
    if (--PortAccess::writers(handle) == 0) PortAccess::writersDone(handle).notify_all();
  }
  if (written) *written = done;
  return done == count;
}
