#pragma once
// The program's serial port with its one reader.
//
// While the port is open a reader thread alone reads it: it waits in the kernel for data (no
// timer that a busy machine can delay; poll() on POSIX, WaitCommEvent on Windows), reads until the driver is drained, at most 8192 bytes a
// read, and hands every block, in order, to each subscriber (the scope run, the assistant's
// receive). No subscriber can take bytes from another; each must take a block without waiting
// (copy it, decode it, count it) so that none can stall the reader or the others.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComPort.h"

// Asks for the highest scheduling the system grants the calling thread without asking the user:
// the lowest real-time priority where that is allowed (root, or a real-time limit), else a
// better nice value where that is allowed, else nothing, silently. For threads that must not
// be delayed by a busy machine: the port's reader, the request's pacing.
void RaiseThreadPriority();

class SerialPort;

// What opening the port for one window came to: the open sequence's outcome and, when it
// failed, what the user is told (DescribeOpenFailure's wording for `caller`).
struct PortOpenResult {
  OpenOutcome outcome;
  OpenFailureTexts failure;  // empty when the port is open
  bool ok() const { return outcome.ok(); }
};
// The one open of the port for the windows (the scope's run and reconnect, the settings
// dialog's test, the assistant's Open) and the recorder. `device`, when given, is opened instead
// of what the settings' COM number resolves to. A failure leaves the port closed; an exception
// from the open (no thread for the reader) is a failure of no step, with its text as the reason.
PortOpenResult OpenPortFor(SerialPort& port, const SerialSettings& settings, OpenCaller caller,
                           const std::string& device = {});

class PortSubscriber {
 public:
  virtual ~PortSubscriber() = default;
  // Every block read, in order, on the reader thread. Must not block.
  virtual void OnPortBytes(const std::uint8_t* bytes, std::size_t n) = 0;
  // The input was dropped by PurgeInput: every block delivered before this call was received
  // before the purge, every block after it arrived after the purge.
  virtual void OnInputPurged() {}
  // The device went away (hang-up, I/O error); no more blocks come until the next open.
  virtual void OnPortLost() {}
  // After each round of reading: true when the subscriber holds work that needs another call
  // soon even if no byte arrives (the reader then wakes within a few milliseconds).
  virtual bool OnReaderIdle() { return false; }
};

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The open sequence on this port (whatever was open is closed first); the reader starts
  // when it succeeds.
  // `device`, when given, is opened instead of what the settings' COM number resolves to.
  OpenOutcome Open(const SerialSettings& settings, const std::string& device = {});
  // Stops the reader (joining it), then closes. Closing a closed port does nothing.
  void Close();
  bool IsOpen() const { return handle_.IsOpen(); }
  bool DeviceLost() const { return handle_.DeviceLost(); }
  std::string DevicePath() const { return handle_.DevicePath(); }
  // The line's speed as last opened (bits a second); 0 before the first open.
  std::int32_t Baud() const { return baud_.load(std::memory_order_relaxed); }

  bool Write(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* written = nullptr) {
    return WriteComPort(handle_, bytes, count, written);
  }
  // Drops what was received and not yet read, in the reader's order (see OnInputPurged).
  bool PurgeInput() { return WaitInputPurged(RequestInputPurge()); }
  // The same in two steps, for a caller that must not wait for the reader: asks for the drop
  // (the reader does it at its next round) and returns a ticket; WaitInputPurged(ticket)
  // returns once it is done. Without a reader the drop is done at once (ticket 0).
  std::uint64_t RequestInputPurge();
  bool WaitInputPurged(std::uint64_t ticket);
  // Drops what was written and not yet sent.
  bool PurgeOutput() { return PurgeComPortOutput(handle_); }

  // Subscribers stay across opens and closes. Unsubscribe returns once the reader is no
  // longer inside one of the subscriber's calls.
  void Subscribe(PortSubscriber* s);
  void Unsubscribe(PortSubscriber* s);

  // Bytes the reader has read since the program started.
  std::uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

  // Batching: after a round that read less than this, the reader lets the line fill before it
  // waits again, so that a slow stream costs a wake-up per batch rather than per frame: for as
  // long as the stream's rate takes to bring kBatchBytes (well inside the terminal's own
  // buffer), between kBatchMs and kMaxBatchMs (a delay the eye does not see). A fast stream is
  // read without pause.
  static constexpr std::size_t kBatchBytes = 2048;
  static constexpr int kBatchMs = 4;
  static constexpr int kMaxBatchMs = 16;
  // The pause after a round of `bytes` that came in over `elapsedMs`: since the previous round
  // found the driver empty, not since it began. A round that took long to deliver is followed
  // by one that reads a sliver: measured from its start, that sliver looks like a slow stream,
  // and the pause let a fast one overflow the terminal.
  static int BatchWaitMs(std::size_t bytes, double elapsedMs) {
    if (bytes == 0 || !(elapsedMs > 0)) return kBatchMs;
    const double ms = elapsedMs * double(kBatchBytes) / double(bytes);
    return ms >= kMaxBatchMs ? kMaxBatchMs : ms <= kBatchMs ? kBatchMs : int(ms);
  }

 private:
  void StartReader();
  void StopReader();
  void ReaderLoop();
  void Wake();  // a stop or purge request: the waiting reader looks at once
  void Deliver(const std::uint8_t* bytes, std::size_t n);
  std::uint64_t PurgesDone();
  // One round of the reader after a wake-up: a purge asked for since `purgesSeen`, then reading
  // until the driver is drained, then the port-lost news (once: `lost` is the reader's own).
  // Returns the bytes read.
  std::size_t ServiceRound(bool& lost, std::uint64_t& purgesSeen);
  bool IdleRound();

  PortHandle handle_;
  std::atomic<std::int32_t> baud_{0};
  std::thread reader_;
#ifdef _WIN32
  void* wakeEvent_ = nullptr;  // auto-reset event: stop and purge requests reach the reader by it
#else
  int wakeFd_ = -1;  // eventfd: stop and purge requests reach the waiting reader through it
#endif
  std::atomic<bool> stop_{false};

  std::mutex subscribersMu_;  // held by the reader while it delivers, by (un)subscribing
  std::vector<PortSubscriber*> subscribers_;

  std::mutex purgeMu_;
  std::condition_variable purgeCv_;
  std::uint64_t purgeRequested_ = 0;  // guarded by purgeMu_
  std::uint64_t purgeDone_ = 0;       // guarded by purgeMu_
  bool purgeResult_ = false;          // guarded by purgeMu_
  bool directPurgeResult_ = true;     // of the last drop done without a reader

  std::vector<std::uint8_t> buffer_;  // the reader's, allocated once
  std::atomic<std::uint64_t> bytesRead_{0};
};
