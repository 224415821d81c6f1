#pragma once
// A serial port and the four operations on it.
//
// A PortHandle is owned by whoever needs a port (the program has one, in SerialPort). Opens,
// closes, reads and purges hold its mutex briefly; a write holds it only to take the descriptor
// and waits for room without it, so a slow or stuck line never holds up a reader. A close waits
// for a write in progress, which gives up within a few milliseconds once a close is waiting.
// Reads never wait for data.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "serial/SerialSettings.h"

inline constexpr std::size_t kComMaxRead = 8192;     // largest ReadComPort

class PortHandle {
 public:
  PortHandle() = default;
  ~PortHandle();
  PortHandle(const PortHandle&) = delete;
  PortHandle& operator=(const PortHandle&) = delete;

  bool IsOpen() const;        // false: "0" in the old terms
  QString DevicePath() const; // path of the open device, empty when closed
  // True once a read or write on the open port found the device gone (hang-up, EIO,
  // ENXIO, ENODEV). Cleared by the next open and by close.
  bool DeviceLost() const;
  // The descriptor, for waiting on it (poll); -1 when closed. Only a caller that knows the port
  // stays open meanwhile (the port's own reader) may use it.
  int NativeHandle() const;

 private:
  friend struct PortAccess;
  mutable std::mutex mu_;
  std::condition_variable writersDone_;
  int fd_ = -1;
  QString device_;
  bool lost_ = false;
  int baud_ = 0;          // line parameters of the open port, for the write bound
  int bitsPerChar_ = 10;
  int writers_ = 0;       // writes in progress on fd_ without mu_ held (guarded by mu_)
  std::mutex writeMu_;    // one block at a time on the line
  // Opens and closes waiting for the port; a write that is waiting for room gives up when this
  // is nonzero, so closing never waits for a stuck device.
  std::atomic<int> closers_{0};
};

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
// closes whatever `handle` holds, resolves COM`port`, opens it exclusively (TIOCEXCL and an
// advisory lock), raw 8-bit mode, applies baud/data bits/parity/stop bits, purges both
// directions, pauses 60 ms. On failure the handle is closed. Reports nothing.
// `device`, when given, is opened instead of what COM`port` resolves to (a path named on a
// command line).
OpenOutcome OpenComPortSequence(PortHandle& handle, const SerialSettings& settings, const QString& device = {});

// Who opened: the three windows word a failure that fits no step differently.
enum class OpenCaller { kScope, kSettingsDialog, kAssistant };
struct OpenFailureTexts {
  QString text;    // "Open COM%d Err!", "Purge COM%d Err!", "Get Initial COM%d State Err!",
                   // "Reset COM%d State Err!", or the assistant's "Cann't open port!"
  QString detail;  // the device tried and the system's reason
};
// The one place that turns a failed open into what the user is told. An outcome that is ok
// gives empty texts.
OpenFailureTexts DescribeOpenFailure(const OpenOutcome& outcome, int port, OpenCaller caller);
// The step's own text alone (kOk and kOther give an empty string).
QString OpenFailureText(OpenStep step, int port);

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
// Drops only what was written and not yet sent; what was received stays.
bool PurgeComPortOutput(PortHandle& handle);
// Closes the port (nothing reported; closing a closed port does nothing).
void CloseComPort(PortHandle& handle);
