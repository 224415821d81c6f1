#include "serial/ComPort.h"

// The port on POSIX termios.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "serial/LineConfig.h"
#include "serial/PortAccess.h"

namespace {

std::mutex gPortsDirMu;
std::string gPortsDir;

// Error numbers that mean the device itself went away (USB adapter pulled, pty master closed).
bool IsDeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

std::string SystemReason(int err) {
  std::string reason = std::strerror(err);
  if (err == EACCES || err == EPERM) reason += " (join the 'dialout' group to use serial ports, then log in again)";
  if (err == EBUSY || err == EWOULDBLOCK) reason = "Device or resource busy: the port is open in another program";
  return reason;
}

// Caller holds the handle's mutex.
void CloseLocked(PortHandle& h) {
  int& fd = PortAccess::native(h);
  if (fd >= 0) {
    ::ioctl(fd, TIOCNXCL);  // the exclusive flag outlives the descriptor on a pseudo-terminal
    ::close(fd);            // also releases the advisory lock
  }
  fd = -1;
  PortAccess::device(h).clear();
  PortAccess::lost(h) = false;
}

}  // namespace

std::string PortsDirectory() {
  std::lock_guard lock(gPortsDirMu);
  if (!gPortsDir.empty()) return gPortsDir;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  return exe.parent_path().string() + "/ports";
}

void SetPortsDirectory(const std::string& dir) {
  std::lock_guard lock(gPortsDirMu);
  gPortsDir = dir;
}

std::string ResolveComDevice(int port) {
  const std::string link = PortsDirectory() + "/COM" + std::to_string(port);
  std::error_code ec;
  // A dangling link still names the user's choice.
  if (std::filesystem::exists(std::filesystem::symlink_status(link, ec))) return link;
  if (port >= 1 && port <= 4) return "/dev/ttyUSB" + std::to_string(port - 1);
  if (port >= 5 && port <= 8) return "/dev/ttyACM" + std::to_string(port - 5);
  if (port >= 9 && port <= 12) return "/dev/ttyS" + std::to_string(port - 9);
  return {};
}

bool ComDeviceExists(const std::string& device) {
  std::error_code ec;
  return !device.empty() && std::filesystem::exists(device, ec);
}

OpenOutcome OpenComPortSequence(PortHandle& handle, const SerialSettings& s, const std::string& device) {
  OpenOutcome out;
  CloserLock lock(handle);
  CloseLocked(handle);

  out.device = device.empty() ? ResolveComDevice(s.port) : device;
  if (out.device.empty()) {
    out.failed = OpenStep::kOpen;
    out.reason = "COM" + std::to_string(s.port) + " is not linked in " + PortsDirectory() + " and has no fixed device";
    return out;
  }
  int fd;
  do fd = ::open(out.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.failed = OpenStep::kOpen;
    out.reason = SystemReason(errno);
    return out;
  }
  auto fail = [&](OpenStep step, const std::string& reason) {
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
  const std::string unsupported = UnsupportedSetting(s);
  if (!unsupported.empty()) {
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kSetState, "Not supported by the port: " + unsupported);
  }
  int actual = 0;
  if (int err = ApplyLineState(fd, s.baud, s.dataBits, s.parity, s.stopBits, &actual)) {
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kSetState, SystemReason(err));
  }
  // Drivers round to the rates their clock can make; beyond 3 % the link would not work.
  if (std::abs(double(actual) - double(s.baud)) > 0.03 * double(s.baud)) {
    ::ioctl(fd, TIOCNXCL);
    return fail(OpenStep::kSetState, "The driver cannot make " + std::to_string(s.baud) + " baud (it offers " +
                                         std::to_string(actual) + ")");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  PortAccess::native(handle) = fd;
  MarkOpened(handle, out.device, s);
  return out;
}

void CloseComPort(PortHandle& handle) {
  CloserLock lock(handle);
  CloseLocked(handle);
}

bool PurgeComPort(PortHandle& handle) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::native(handle);
  return fd >= 0 && ::tcflush(fd, TCIOFLUSH) == 0;
}

bool PurgeComPortInput(PortHandle& handle) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::native(handle);
  return fd >= 0 && ::tcflush(fd, TCIFLUSH) == 0;
}

bool PurgeComPortOutput(PortHandle& handle) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::native(handle);
  return fd >= 0 && ::tcflush(fd, TCOFLUSH) == 0;
}

std::uint32_t ReadComPort(PortHandle& handle, std::uint8_t* buffer) {
  std::lock_guard lock(PortAccess::mu(handle));
  const int fd = PortAccess::native(handle);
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
    fd = PortAccess::native(handle);
    if (fd < 0 || PortAccess::lost(handle)) return false;
    baud = std::max(PortAccess::baud(handle), 1);
    bitsPerChar = PortAccess::bitsPerChar(handle);
    BeginUnlockedWrite(handle);  // a close now waits for this write to give up or finish
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + WriteAllowance(count, baud, bitsPerChar);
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
  EndUnlockedWrite(handle, gone);
  if (written) *written = done;
  return done == count;
}
