#pragma once
// A serial port and the four operations on it.
//
// A PortHandle is owned by whoever needs a port (the program has one, in SerialPort). Opens,
// closes, reads and purges hold its mutex briefly; a write holds it only to take the native
// handle and waits for the line without it, so a slow or stuck line never holds up a reader. A
// close waits for a write in progress, which gives up within a few milliseconds once a close is
// waiting. Reads never wait for data.
//
// Two backends sit behind this header: POSIX termios (ComPortPosix.cpp) and the Win32
// communications API (ComPortWin.cpp). Texts are UTF-8 std::string so that the layer builds
// without Qt; the windows convert where they show them.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "serial/SerialSettings.h"

inline constexpr std::size_t kComMaxRead = 8192;     // largest ReadComPort

#ifdef _WIN32
using NativePort = void*;  // a HANDLE opened for overlapped I/O
inline constexpr NativePort kNoPort = nullptr;
#else
using NativePort = int;    // a descriptor
inline constexpr NativePort kNoPort = -1;
#endif

class PortHandle {
 public:
  PortHandle() = default;
  ~PortHandle();
  PortHandle(const PortHandle&) = delete;
  PortHandle& operator=(const PortHandle&) = delete;

  bool IsOpen() const;            // false: "0" in the old terms
  std::string DevicePath() const; // the device of the open port, empty when closed
  // True once a read or write on the open port found the device gone (hang-up, EIO, ENXIO,
  // ENODEV; on Windows a removed device). Cleared by the next open and by close.
  bool DeviceLost() const;
  // The descriptor or HANDLE, for waiting on it; kNoPort when closed. Only a caller that knows
  // the port stays open meanwhile (the port's own reader) may use it.
  NativePort NativeHandle() const;

 private:
  friend struct PortAccess;
  mutable std::mutex mu_;
  std::condition_variable writersDone_;
  NativePort native_ = kNoPort;
  std::string device_;
  bool lost_ = false;
  int baud_ = 0;          // line parameters of the open port, for the write bound
  int bitsPerChar_ = 10;
  int writers_ = 0;       // writes in progress on native_ without mu_ held (guarded by mu_)
  std::mutex writeMu_;    // one block at a time on the line
  // Opens and closes waiting for the port; a write that is waiting for the line gives up when
  // this is nonzero, so closing never waits for a stuck device.
  std::atomic<int> closers_{0};
#ifdef _WIN32
  void* readEvent_ = nullptr;   // completion events, made once per open: reads are serialised
  void* writeEvent_ = nullptr;  // by mu_, writes by writeMu_
#endif
};

// The device COM`port` names. POSIX: a link or device named COMn in the folder ports/ beside
// the executable; otherwise COM1-4 /dev/ttyUSB0-3, COM5-8 /dev/ttyACM0-3, COM9-12 /dev/ttyS0-3;
// an empty string for a number that resolves to nothing. Windows: \\.\COMn for any n >= 1 (the
// prefix is what lets COM10 and above open at all).
std::string ResolveComDevice(int port);
// Whether the device ResolveComDevice gave is there now (for the settings dialog's list).
bool ComDeviceExists(const std::string& device);
#ifdef _WIN32
// A device named on a command line: a bare "COMn" (any case) gets the \\.\ prefix; any other
// name is used as given.
std::string Win32DeviceName(const std::string& device);
#else
// The ports/ folder used by ResolveComDevice (the executable's folder + /ports unless overridden).
std::string PortsDirectory();
void SetPortsDirectory(const std::string& dir);  // another ports/ folder; empty: back to the default
#endif

// The steps of the open sequence, in order; kOk when all passed.
enum class OpenStep { kOk, kOpen, kPurge, kGetState, kSetState, kOther };

struct OpenOutcome {
  OpenStep failed = OpenStep::kOk;
  std::string device;  // the device tried
  std::string reason;  // the system's reason, for the detailed text
  bool ok() const { return failed == OpenStep::kOk; }
};

// The one open sequence (used by RUN, the settings dialog's OK and the assistant's Open):
// closes whatever `handle` holds, opens COM`port` exclusively (POSIX: TIOCEXCL and an advisory
// lock; Windows: share mode 0), purges both directions, applies raw 8-bit binary mode with
// baud/data bits/parity/stop bits, reads return at once, pauses 60 ms. On failure the handle is
// closed. Reports nothing.
// `device`, when given, is opened instead of what COM`port` resolves to (a path named on a
// command line).
OpenOutcome OpenComPortSequence(PortHandle& handle, const SerialSettings& settings, const std::string& device = {});

// What no port can do, refused before the driver is asked (a pseudo-terminal accepts anything
// and some drivers silently substitute): a description such as "baud rate 0", or empty.
std::string UnsupportedSetting(const SerialSettings& settings);

// Who opened: the three windows word a failure that fits no step differently.
enum class OpenCaller { kScope, kSettingsDialog, kAssistant };
struct OpenFailureTexts {
  std::string text;    // "Open COM%d Err!", "Purge COM%d Err!", "Get Initial COM%d State Err!",
                       // "Reset COM%d State Err!", or the assistant's "Cann't open port!"
  std::string detail;  // the device tried and the system's reason
};
// The one place that turns a failed open into what the user is told. An outcome that is ok
// gives empty texts.
OpenFailureTexts DescribeOpenFailure(const OpenOutcome& outcome, int port, OpenCaller caller);
// The step's own text alone (kOk and kOther give an empty string).
std::string OpenFailureText(OpenStep step, int port);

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
