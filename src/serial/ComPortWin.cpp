// The port on the Win32 communications API: an overlapped HANDLE on \\.\COMn.
#include "serial/ComPort.h"

#include <windows.h>
#include <timeapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "serial/PortAccess.h"

namespace {

// Errors that mean the device itself went away (a USB adapter pulled) rather than one call failing.
bool IsDeviceGone(DWORD err) {
  return err == ERROR_DEVICE_REMOVED || err == ERROR_BAD_COMMAND || err == ERROR_ACCESS_DENIED ||
         err == ERROR_INVALID_HANDLE || err == ERROR_GEN_FAILURE || err == ERROR_DEVICE_NOT_CONNECTED;
}

// The system's own text for an error, as the detailed text shows it.
std::string SystemReason(DWORD err) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n && text ? std::string(text, n) : "error " + std::to_string(err);
  if (text) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  // Share mode 0 makes a port that another program holds answer "access denied".
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) reason += " (the port is open in another program)";
  return reason + " (" + std::to_string(err) + ")";
}

HANDLE H(NativePort p) { return static_cast<HANDLE>(p); }

void CloseEvent(void*& event) {
  if (event) ::CloseHandle(H(event));
  event = nullptr;
}

// Caller holds the handle's mutex.
void CloseLocked(PortHandle& h) {
  NativePort& native = PortAccess::native(h);
  if (native != kNoPort) {
    ::CloseHandle(H(native));
    // The system timer went to 1 ms for this port (see the open).
    ::timeEndPeriod(1);
  }
  native = kNoPort;
  CloseEvent(PortAccess::readEvent(h));
  CloseEvent(PortAccess::writeEvent(h));
  PortAccess::device(h).clear();
  PortAccess::lost(h) = false;
}

}  // namespace

std::string ResolveComDevice(int port) {
  if (port < 1) return {};
  return "\\\\.\\COM" + std::to_string(port);
}

std::string Win32DeviceName(const std::string& device) {
  if (device.size() > 3 && (device[0] == 'C' || device[0] == 'c') && (device[1] == 'O' || device[1] == 'o') &&
      (device[2] == 'M' || device[2] == 'm') &&
      std::all_of(device.begin() + 3, device.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return "\\\\.\\COM" + device.substr(3);
  return device;
}

bool ComDeviceExists(const std::string& device) {
  // The DOS name behind \\.\: a COM port that the system knows has a device behind its name.
  const std::string prefix = "\\\\.\\";
  const std::string name = device.rfind(prefix, 0) == 0 ? device.substr(prefix.size()) : device;
  if (name.empty()) return false;
  char target[512];
  return ::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

OpenOutcome OpenComPortSequence(PortHandle& handle, const SerialSettings& s, const std::string& device) {
  OpenOutcome out;
  CloserLock lock(handle);
  CloseLocked(handle);

  out.device = device.empty() ? ResolveComDevice(s.port) : Win32DeviceName(device);
  if (out.device.empty()) {
    out.failed = OpenStep::kOpen;
    out.reason = "COM" + std::to_string(s.port) + " is not a port number";
    return out;
  }
  // Exclusive (share mode 0), as Windows opens serial ports anyway; overlapped, so that a read
  // or write can be waited for with a bound and abandoned.
  HANDLE port = ::CreateFileA(out.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    out.failed = OpenStep::kOpen;
    out.reason = SystemReason(::GetLastError());
    return out;
  }
  auto fail = [&](OpenStep step, const std::string& reason) {
    ::CloseHandle(port);
    out.failed = step;
    out.reason = reason;
    return out;
  };
  ::SetupComm(port, 8192, 8192);  // a request the driver may round or ignore
  if (!::PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
    return fail(OpenStep::kPurge, SystemReason(::GetLastError()));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return fail(OpenStep::kGetState, SystemReason(::GetLastError()));

  const std::string unsupported = UnsupportedSetting(s);
  if (!unsupported.empty()) return fail(OpenStep::kSetState, "Not supported by the port: " + unsupported);
  dcb.BaudRate = DWORD(s.baud);
  dcb.ByteSize = BYTE(s.dataBits);
  dcb.Parity = BYTE(s.parity);
  dcb.StopBits = BYTE(s.stopBits);
  // Raw 8-bit binary, as on POSIX: no software flow control, no NUL stripping, no error
  // character, and errors never block reads until cleared (each read clears them anyway).
  // Hardware flow control and the modem lines stay as the driver has them.
  dcb.fBinary = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(port, &dcb)) return fail(OpenStep::kSetState, SystemReason(::GetLastError()));
  // A read returns at once with what is queued; writes have no driver time-out (ours is bounded).
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!::SetCommTimeouts(port, &timeouts)) return fail(OpenStep::kSetState, SystemReason(::GetLastError()));
  // The reader waits for received characters (WaitCommEvent).
  if (!::SetCommMask(port, EV_RXCHAR)) return fail(OpenStep::kSetState, SystemReason(::GetLastError()));

  HANDLE readEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE writeEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!readEvent || !writeEvent) {
    const DWORD err = ::GetLastError();
    if (readEvent) ::CloseHandle(readEvent);
    if (writeEvent) ::CloseHandle(writeEvent);
    out.device.clear();
    return fail(OpenStep::kOther, SystemReason(err));
  }
  // While a port is open the system timer ticks every millisecond, as the multimedia timers
  // made it: the request's 2 ms pauses and the reader's batching are then what they say, not
  // the default 15.6 ms.
  ::timeBeginPeriod(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  PortAccess::native(handle) = port;
  PortAccess::readEvent(handle) = readEvent;
  PortAccess::writeEvent(handle) = writeEvent;
  MarkOpened(handle, out.device, s);
  return out;
}

void CloseComPort(PortHandle& handle) {
  CloserLock lock(handle);
  CloseLocked(handle);
}

namespace {

bool Purge(PortHandle& handle, DWORD flags) {
  std::lock_guard lock(PortAccess::mu(handle));
  const NativePort port = PortAccess::native(handle);
  return port != kNoPort && ::PurgeComm(H(port), flags) != 0;
}

}  // namespace

bool PurgeComPort(PortHandle& handle) {
  return Purge(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool PurgeComPortInput(PortHandle& handle) { return Purge(handle, PURGE_RXABORT | PURGE_RXCLEAR); }

bool PurgeComPortOutput(PortHandle& handle) { return Purge(handle, PURGE_TXABORT | PURGE_TXCLEAR); }

std::uint32_t ReadComPort(PortHandle& handle, std::uint8_t* buffer) {
  std::lock_guard lock(PortAccess::mu(handle));
  const NativePort native = PortAccess::native(handle);
  bool& lost = PortAccess::lost(handle);
  if (native == kNoPort || lost) return 0;
  HANDLE port = H(native);
  // How much the driver holds; the error flags it reports (overrun, framing, parity, break)
  // are cleared and the bytes that did arrive are read.
  DWORD errors = 0;
  COMSTAT stat{};
  if (!::ClearCommError(port, &errors, &stat)) {
    if (IsDeviceGone(::GetLastError())) lost = true;
    return 0;
  }
  const DWORD want = std::min<DWORD>(stat.cbInQue, DWORD(kComMaxRead));
  if (want == 0) return 0;
  OVERLAPPED ov{};
  ov.hEvent = H(PortAccess::readEvent(handle));
  ::ResetEvent(ov.hEvent);
  DWORD got = 0;
  if (!::ReadFile(port, buffer, want, &got, &ov)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_IO_PENDING) {
      if (IsDeviceGone(err)) lost = true;
      return 0;
    }
    // Only queued bytes were asked for and reads return at once: this completes without waiting
    // for the line.
    if (!::GetOverlappedResult(port, &ov, &got, TRUE)) {
      if (IsDeviceGone(::GetLastError())) lost = true;
      return 0;
    }
  }
  return std::uint32_t(got);
}

bool WriteComPort(PortHandle& handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* written) {
  if (written) *written = 0;
  // One block at a time: two writers' blocks never interleave on the line, and the write event
  // is theirs in turn.
  std::lock_guard writeLock(PortAccess::writeMu(handle));
  HANDLE port;
  HANDLE event;
  int baud;
  int bitsPerChar;
  {
    std::lock_guard lock(PortAccess::mu(handle));
    if (PortAccess::native(handle) == kNoPort || PortAccess::lost(handle)) return false;
    port = H(PortAccess::native(handle));
    event = H(PortAccess::writeEvent(handle));
    baud = PortAccess::baud(handle);
    bitsPerChar = PortAccess::bitsPerChar(handle);
    BeginUnlockedWrite(handle);  // a close now waits for this write to give up or finish
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + WriteAllowance(count, baud, bitsPerChar);
  std::atomic<int>& closers = PortAccess::closers(handle);
  OVERLAPPED ov{};
  ov.hEvent = event;
  ::ResetEvent(event);
  DWORD done = 0;
  bool gone = false;
  if (!::WriteFile(port, bytes, count, &done, &ov)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_IO_PENDING) {
      // Wait in short slices so that a close or replace can take over; past the bound, or when
      // one is waiting, the write is cancelled and what went out is counted.
      DWORD waited = WAIT_TIMEOUT;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || closers.load() > 0) break;
        waited = ::WaitForSingleObject(event, DWORD(std::min<std::int64_t>(left, 10)));
        if (waited != WAIT_TIMEOUT) break;
      }
      if (waited != WAIT_OBJECT_0) ::CancelIoEx(port, &ov);
      if (!::GetOverlappedResult(port, &ov, &done, TRUE)) {
        err = ::GetLastError();
        gone = IsDeviceGone(err);
      }
    } else {
      gone = IsDeviceGone(err);
    }
  }
  EndUnlockedWrite(handle, gone);
  if (written) *written = done;
  return done == count;
}
