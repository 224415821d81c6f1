#pragma once
// The acquisition run without any window: the frame assembler, SampleCounter, the run's state
// and the port-lost condition. It takes the bytes of the port's one reader (each delivery is
// one AcquisitionTick), decodes frames and hands them at the running sample index to its
// consumers (the chart's store and, while one is written, a recording). The window starts and
// stops it and shows its state.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "scope/FrameConsumer.h"
#include "scope/Protocol.h"
#include "scope/ScopeLink.h"
#include "serial/SerialPort.h"

class AcquisitionSession : public PortSubscriber {
 public:
  // Subscribes to the port for the session's lifetime. `store` takes every frame of every run.
  AcquisitionSession(SerialPort& port, FrameConsumer& store);
  ~AcquisitionSession() override;
  AcquisitionSession(const AcquisitionSession&) = delete;
  AcquisitionSession& operator=(const AcquisitionSession&) = delete;

  // Called on the reader thread when the device goes away during a run (once per loss).
  void SetPortLostHandler(std::function<void()> handler) { portLost_ = std::move(handler); }
  // A second consumer (a recording), or null; may change during a run. It takes the frames
  // decoded from then on; one that is busy never holds back the other.
  void SetTap(FrameConsumer* tap);
  // The MPU's sampling period when known (0: not known): a gap then moves X on by the time lost.
  void SetSamplePeriod(double seconds) { periodSeconds_.store(seconds); }

  // The assembler's fill and SampleCounter to 0. Not while running.
  void Reset();
  // The X the next frame gets. Set by the window (the lead-in, an opened capture) while idle.
  std::uint32_t SampleCounter() const { return counter_.load(); }
  void SetSampleCounter(std::uint32_t x);

  // With the port open: sends the request for these channels (byte by byte with pauses) and
  // drops what was received before it; frames are taken from then on. A request whose pauses
  // a busy machine stretched is sent again; LastRequest() says how it went.
  void Start(const std::array<std::uint32_t, kChannels>& addresses, const std::array<bool, kChannels>& enabled);
  // No more frames are taken; every frame decoded so far is with the consumers when it returns. The
  // assembler keeps its state (the last frame, not yet recognised, stays unplotted).
  void Stop();
  bool Running() const { return state_.load() != State::kIdle; }
  // How the last request (RUN's, or a reconnect's) went: false `paced` means the MPU may still
  // be streaming the old addresses.
  RequestOutcome LastRequest() const;
  // A test's stand-in for a busy machine: called before each byte of each request attempt.
  void SetPacingStall(std::function<void(int attempt, std::size_t byte)> stall) { pacingStall_ = std::move(stall); }
  bool PortLost() const { return lost_.load(); }

  // Replug. A device that goes away during a run leaves the run waiting (still running, taking
  // nothing); so does Release, which the window calls before it closes the port on purpose.
  bool Waiting() const { return state_.load() == State::kWaiting; }
  void Release();
  // With the port open again: tells the consumers of the gap (X moves on by the time lost when
  // the period is known), sends the same request again and takes frames from then on.
  void Resume();

  // One delivery of the port's bytes: decode them and append the frames (reader thread, or a
  // test's thread standing in for it).
  void AcquisitionTick(const std::uint8_t* bytes, std::size_t n);

  // The link's health over the current run (or the last one, after STOP); a replug's run goes on.
  struct LinkStats {
    std::uint64_t frames = 0;    // decoded
    std::uint64_t rejected = 0;  // frames rejected by their CRC
    std::uint64_t skipped = 0;   // bytes passed over while resynchronising
    int counterChannel = -1;     // the channel found to hold a frame counter, or -1
    std::uint64_t missing = 0;   // frames the counter skipped over
  };
  LinkStats Stats() const {
    return {framesDecoded_.load(std::memory_order_relaxed), rejected_.load(std::memory_order_relaxed),
            skipped_.load(std::memory_order_relaxed), counterChannel_.load(std::memory_order_relaxed),
            missing_.load(std::memory_order_relaxed)};
  }
  // A channel counts as a frame counter once it has gone up by exactly one this many frames in
  // a row from the start of a run (the demo's counter; any firmware's sequence number).
  static constexpr int kCounterProof = 32;

  // Frames a delivery may leave waiting while a consumer is busy before one waits for it.
  static constexpr std::size_t kPendingFrames = 1u << 16;

 private:
  enum class State { kIdle, kArmed, kRunning, kWaiting };
  void OnPortBytes(const std::uint8_t* bytes, std::size_t n) override;
  void OnInputPurged() override;
  void OnPortLost() override;
  bool OnReaderIdle() override;
  bool FlushLocked(bool wait);
  void WatchCounter(const SampleFrame* frames, std::size_t n);
  void SendRequest(const std::array<std::uint32_t, kChannels>& addresses, const std::array<bool, kChannels>& enabled);
  void ResetCounterWatch();

  SerialPort& port_;
  std::function<void()> portLost_;
  std::atomic<State> state_{State::kIdle};
  std::atomic<bool> lost_{false};
  std::atomic<std::uint32_t> counter_{0};
  std::atomic<std::uint64_t> framesDecoded_{0};
  std::atomic<std::uint64_t> rejected_{0};
  std::atomic<std::uint64_t> skipped_{0};
  std::atomic<int> counterChannel_{-1};
  std::atomic<std::uint64_t> missing_{0};
  std::atomic<double> periodSeconds_{0};
  // What the run asked for, to ask again after a replug.
  std::array<std::uint32_t, kChannels> addresses_{};
  std::array<bool, kChannels> enabled_{};
  // Guards the assembler and the waiting frames between the reader and the window thread.
  std::mutex tickMu_;
  ScopeFrameAssembler assembler_;
  std::uint64_t rejectedBase_ = 0, skippedBase_ = 0;  // the assembler's counts when the run began
  bool firstPurge_ = true;  // the next purge is the one before the run's first request (tickMu_)
  // The decoded frames not yet taken by every consumer; the first is at X = counter_.
  // Allocated once and left unwritten (no zeroing): its pages cost nothing until frames arrive.
  std::unique_ptr<SampleFrame[]> pending_;
  std::size_t pendingCount_ = 0;
  // The one fan-out: the store, then the tap (null when none), each with how many of the
  // pending frames it has taken.
  struct Consumer {
    FrameConsumer* to = nullptr;
    std::size_t taken = 0;
  };
  std::array<Consumer, 2> consumers_;
  // The counter watch (under tickMu_): the last value of each channel and how long each has
  // counted up by one.
  bool haveLast_ = false;
  bool counting_ = false;
  SampleFrame last_{};
  std::array<int, kChannels> streak_{};
  mutable std::mutex requestMu_;
  RequestOutcome lastRequest_;  // guarded by requestMu_
  std::function<void(int, std::size_t)> pacingStall_;
  // When the last frame arrived, for the length of a gap.
  std::chrono::steady_clock::time_point lastFrameAt_{};
};
