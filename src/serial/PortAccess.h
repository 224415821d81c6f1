#pragma once
// The backends' access to a PortHandle's state, and the guard that closes and replaces take.
// Internal to src/serial/.
#include <chrono>

#include "serial/ComPort.h"

struct PortAccess {
  static std::mutex& mu(PortHandle& h) { return h.mu_; }
  static NativePort& native(PortHandle& h) { return h.native_; }
  static std::string& device(PortHandle& h) { return h.device_; }
  static bool& lost(PortHandle& h) { return h.lost_; }
  static std::atomic<int>& closers(PortHandle& h) { return h.closers_; }
  static int& baud(PortHandle& h) { return h.baud_; }
  static int& bitsPerChar(PortHandle& h) { return h.bitsPerChar_; }
  static int& writers(PortHandle& h) { return h.writers_; }
  static std::condition_variable& writersDone(PortHandle& h) { return h.writersDone_; }
  static std::mutex& writeMu(PortHandle& h) { return h.writeMu_; }
#ifdef _WIN32
  static void*& readEvent(PortHandle& h) { return h.readEvent_; }
  static void*& writeEvent(PortHandle& h) { return h.writeEvent_; }
#endif
};

// First tells a waiting write to give up, then waits until it has, so that close and replace
// never wait for a stuck device and never close a port under a write. Holds the handle's mutex.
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

// Start and end of a write that runs without the handle's mutex; a close waits for the end.
inline void BeginUnlockedWrite(PortHandle& h) { ++PortAccess::writers(h); }  // caller holds mu
inline void EndUnlockedWrite(PortHandle& h, bool gone) {
  std::lock_guard lock(PortAccess::mu(h));
  if (gone) PortAccess::lost(h) = true;
  if (--PortAccess::writers(h) == 0) PortAccess::writersDone(h).notify_all();
}

// Start bit, data bits, parity bit, stop bits: one character's time on the line.
inline int BitsPerCharacter(const SerialSettings& s) {
  return 1 + (s.dataBits == 7 ? 7 : 8) + (s.parity != 0 ? 1 : 0) + (s.stopBits == 2 ? 2 : 1);
}

// What every backend records once its port is open and configured (its native handles apart).
inline void MarkOpened(PortHandle& h, const std::string& device, const SerialSettings& s) {
  PortAccess::device(h) = device;
  PortAccess::lost(h) = false;
  PortAccess::baud(h) = s.baud;
  PortAccess::bitsPerChar(h) = BitsPerCharacter(s);
}

// How long a write of `count` bytes may wait for the line: twice its time at the configured
// rate, plus slack for a busy machine.
inline std::chrono::microseconds WriteAllowance(std::uint32_t count, int baud, int bitsPerChar) {
  const double lineUs = double(count) * bitsPerChar * 1e6 / double(baud < 1 ? 1 : baud);
  return std::chrono::milliseconds(200) + 2 * std::chrono::microseconds(std::int64_t(lineUs));
}
