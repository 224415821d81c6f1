#pragma once
// The program's one serial port and the four operations on it.
//
// ComPortHandle is a process-wide object guarded by a mutex: open, close and replace hold it,
// and so does every read and write, so a descriptor is never closed under a read or write on
// another thread. Reads never wait for data; writes wait a bounded time.
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "settings/SerialSettings.h"

inline constexpr std::size_t kComQueueSize = 8192;   // driver queues asked for at open
inline constexpr std::size_t kComMaxRead = 8192;     // largest ReadComPort

class PortHandle {
 public:
  PortHandle() = default;
  PortHandle(const PortHandle&) = delete;
  PortHandle& operator=(const PortHandle&) = delete;

  bool IsOpen() const;        // false: "0" in the old terms
  QString DevicePath() const; // path of the open device, empty when closed
  // True once a read or write on the open port found the device gone (hang-up, EIO,
  // ENXIO, ENODEV). Cleared by the next open and by close.
  bool DeviceLost() const;

 private:
  friend struct PortAccess;
  mutable std::mutex mu_;
  int fd_ = -1;
  QString device_;
  bool lost_ = false;
  int baud_ = 0;          // line parameters of the open port, for the write bound
  int bitsPerChar_ = 10;
  // Opens and closes waiting for mu_; a write that is waiting for room gives up when this is
  // nonzero, so closing never waits for a stuck device.
  std::atomic<int> closers_{0};
};

extern PortHandle ComPortHandle;

// COMn resolution: a link or device named COMn in the folder ports/ beside the executable;
// otherwise COM1-4 /dev/ttyUSB0-3, COM5-8 /dev/ttyACM0-3, COM9-12 /dev/ttyS0-3.
// Returns an empty string for a number that resolves to nothing.
QString ResolveComDevice(int port);
// The ports/ folder used by ResolveComDevice (applicationDirPath()/ports unless overridden).
QString PortsDirectory();
void SetPortsDirectory(const QString& dir);  // another ports/ folder; empty: back to the default

// The steps of the open sequence, in order; kOk when all passed.
enum class OpenStep { kOk, kOpen, kPurge, kGetState, kSetState, kOther };

struct OpenOutcome {
  OpenStep failed = OpenStep::kOk;
  QString device;  // the path tried
  QString reason;  // the system's reason, for the detailed text
  bool ok() const { return failed == OpenStep::kOk; }
};

// The one open sequence (used by RUN, the settings dialog's OK and the assistant's Open):
// closes whatever ComPortHandle holds, resolves COM`port`, opens it exclusively (TIOCEXCL and
// an advisory lock), raw 8-bit mode, applies baud/data bits/parity/stop bits, purges both
// directions, pauses 60 ms. On failure ComPortHandle is closed. Reports nothing.
OpenOutcome OpenComPortSequence(const SerialSettings& settings);
// The user's message for a failed step: "Open COM%d Err!", "Purge COM%d Err!",
// "Get Initial COM%d State Err!", "Reset COM%d State Err!" (kOther gives an empty string).
QString OpenFailureText(OpenStep step, int port);

// Opens with gSerialSettings; on failure shows the step's message (detail: device and reason)
// and returns false.
bool OpenComPort();
// Writes the whole block; true only when all `count` bytes were written. False at once when
// no port is open. The wait is bounded by the block's length at the configured baud rate.
bool WriteComPort(PortHandle& handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* written);
// Returns what is queued, at most 8192 bytes, without waiting; 0 when nothing is queued, no
// port is open or the read failed. `buffer` holds at least kComMaxRead bytes.
std::uint32_t ReadComPort(PortHandle& handle, std::uint8_t* buffer);
// Drops everything pending in both directions; false when no port is open or it failed.
bool PurgeComPort(PortHandle& handle);
// Drops only what was received and not yet read; what we wrote still goes out.
bool PurgeComPortInput(PortHandle& handle);
// Closes ComPortHandle (nothing reported; closing a closed port does nothing).
void CloseComPort();
