#include "serial/SerialPort.h"

#include <chrono>

// The reader on Windows: an overlapped WaitCommEvent for received characters (EV_RXCHAR, set at
// open) and an event of our own for stop and purge requests, waited for together. This keeps
// the POSIX reader's shape (sleep in the kernel until data or a request) without a polling
// timer. A short bound on the wait covers drivers that lose an event: then the reader looks at
// the queue anyway.
#include <windows.h>

namespace {

// The longest the reader sleeps without news (a safety net; events normally wake it).
constexpr DWORD kIdleWaitMs = 50;

}  // namespace

void RaiseThreadPriority() {
  // Ordinary users may raise their own threads this far; the reader blocks in the kernel, so it
  // never holds a core for long.
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

SerialPort::SerialPort() : buffer_(kComMaxRead) {
  wakeEvent_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

SerialPort::~SerialPort() {
  Close();
  if (wakeEvent_) ::CloseHandle(static_cast<HANDLE>(wakeEvent_));
}

void SerialPort::Wake() { ::SetEvent(static_cast<HANDLE>(wakeEvent_)); }

void SerialPort::ReaderLoop() {
  RaiseThreadPriority();
  HANDLE port = static_cast<HANDLE>(handle_.NativeHandle());
  HANDLE wake = static_cast<HANDLE>(wakeEvent_);
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool waiting = false;  // a WaitCommEvent is pending on `ov`
  DWORD mask = 0;
  bool lost = false;
  bool pending = false;
  std::uint64_t purgesSeen = PurgesDone();
  auto lastDrained = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    bool ready = false;  // characters may be queued: read without waiting
    if (!lost && !waiting && ov.hEvent) {
      ::ResetEvent(ov.hEvent);
      if (::WaitCommEvent(port, &mask, &ov)) {
        ready = true;
      } else if (::GetLastError() == ERROR_IO_PENDING) {
        waiting = true;
        // Characters that came between the last read and the wait started raise no event.
        DWORD errors = 0;
        COMSTAT stat{};
        if (::ClearCommError(port, &errors, &stat) && stat.cbInQue > 0) ready = true;
      }
    }
    HANDLE objects[2] = {wake, ov.hEvent};
    const DWORD timeout = ready ? 0 : pending ? DWORD(kBatchMs) : kIdleWaitMs;
    const DWORD r = ::WaitForMultipleObjects(waiting ? 2 : 1, objects, FALSE, timeout);
    if (r == WAIT_FAILED) break;
    if (waiting && r == WAIT_OBJECT_0 + 1) {
      DWORD unused = 0;
      ::GetOverlappedResult(port, &ov, &unused, FALSE);
      waiting = false;
    }
    if (stop_.load()) break;

    const std::size_t round = ServiceRound(lost, purgesSeen);
    // The round's bytes came in since the previous round found the driver empty.
    const auto drained = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double, std::milli>(drained - lastDrained).count();
    lastDrained = drained;
    pending = IdleRound();
    if (!lost && round > 0 && round < kBatchBytes) {
      // Let a slow stream gather; a stop or purge still wakes the reader at once.
      if (::WaitForSingleObject(wake, DWORD(BatchWaitMs(round, elapsed))) == WAIT_OBJECT_0)
        ::SetEvent(wake);  // for the next wait
    }
  }
  if (waiting) {
    // A pending wait ends when the mask changes; the record must outlive it.
    ::SetCommMask(port, EV_RXCHAR);
    ::CancelIoEx(port, &ov);
    DWORD unused = 0;
    ::GetOverlappedResult(port, &ov, &unused, TRUE);
  }
  if (ov.hEvent) ::CloseHandle(ov.hEvent);
}
