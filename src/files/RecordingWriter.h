#pragma once
// Writes a recording while a run goes on. The run's reader thread hands frames over through a
// preallocated single-producer queue and never waits: when the disk falls behind by more than
// the queue holds, the frames that do not fit are dropped from the recording (counted, and a
// gap chunk says how many) while the run goes on. A thread of its own appends full chunks as
// they fill, and at least once a second writes what has arrived as a shorter chunk and flushes
// the file to the disk (fdatasync). A write that fails (a full disk, a file-size limit) stops
// the recording, cuts the file back to its last whole chunk and is reported once.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/Recording.h"
#include "scope/FrameConsumer.h"

class RecordingWriter : public FrameConsumer {
 public:
  // Called once, on the writer's thread, when the recording stopped on a failed write.
  using FailureHandler = std::function<void(const QString& path, const QString& reason)>;

  // queueFrames: how far the disk may fall behind the run (rounded up to a power of two).
  explicit RecordingWriter(std::size_t queueFrames = std::size_t{1} << 20, int syncMillis = 1000);
  ~RecordingWriter() override;
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  void SetFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }
  // Creates the file (never over an existing one), writes the header and starts the thread.
  bool Open(const QString& path, const RecordingHeader& header, QString* reason);
  // Writes what is queued and an end chunk, flushes and closes. False when the recording had
  // stopped on a failure (FailureReason says why).
  bool Close();

  // Producer side: one thread at a time; never blocks.
  void TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) override;
  void OnGap(std::uint64_t nextX, std::uint32_t millis) override;

  const QString& path() const { return path_; }
  std::uint64_t FramesQueued() const { return pushed_.load(std::memory_order_relaxed); }
  std::uint64_t FramesWritten() const { return written_.load(std::memory_order_relaxed); }
  std::uint64_t FramesDropped() const { return dropped_.load(std::memory_order_relaxed); }
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  QString FailureReason() const;

 private:
  struct Event {
    std::uint64_t atFrame;  // applies before the frame with this queue index
    std::uint64_t nextX;    // relative to the recording's first X
    std::uint64_t missing;
    std::uint32_t millis;
    GapReason reason;
  };
  bool PushEvent(const Event& e);
  void Run();
  // Takes what the producer has queued; true when anything was there.
  bool Drain();
  void AddFrames(const SampleFrame* frames, std::size_t n);
  bool WriteChunk(const RecordingChunk& c, const std::uint8_t* payload, std::size_t bytes);
  bool FlushOpenChunk();
  bool Sync();
  void Fail(int error, const QString& why = {});

  const std::size_t ringSize_;
  const std::size_t ringMask_;
  const int syncMillis_;
  // Not zeroed: a page of the queue costs nothing until the run's frames reach it.
  std::unique_ptr<SampleFrame[]> ring_;
  std::vector<Event> events_;
  // Producer-owned counters; the consumer reads them with acquire.
  std::atomic<std::uint64_t> head_{0};        // frames queued
  std::atomic<std::uint64_t> eventHead_{0};
  std::atomic<std::uint64_t> tail_{0};        // frames taken by the writer
  std::atomic<std::uint64_t> eventTail_{0};
  // Producer's own state.
  bool started_ = false;
  std::uint64_t firstX_ = 0;
  std::uint64_t nextX_ = 0;
  std::uint64_t droppedPending_ = 0;

  // Writer thread's state.
  int fd_ = -1;
  int dirFd_ = -1;
  QString path_;
  std::uint32_t chunkFrames_ = kRecordingChunkFrames;
  std::vector<std::uint8_t> chunk_;  // header room + payload of the open chunk
  std::uint32_t openCount_ = 0;
  std::uint64_t openFirstX_ = 0;
  std::uint64_t frameIndex_ = 0;     // frames in chunks written
  std::uint64_t xNext_ = 0;          // the X the next frame gets
  bool xKnown_ = false;
  std::uint32_t sequence_ = 0;
  std::uint64_t goodEnd_ = 0;        // file size after the last whole chunk

  std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> failed_{false};
  mutable std::mutex reasonMu_;
  QString reason_;
  FailureHandler onFailure_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};
