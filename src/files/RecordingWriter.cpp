/*
 * Moves frames from the run's thread to a chunked file through two lock-free queues: a ring of
 * frames, and a smaller one of gap events, each tagged with the queue index of the frame it comes
 * before. TakeFrames and OnGap fill them; Run, on the thread Open starts, drains them, gathers
 * frames into one open chunk and writes gap chunks between. A release store of a queue's head or
 * tail on one side pairs with an acquire load on the other. Close must follow the producer's last
 * call, because it uses the producer's state before joining the thread.
 */
#include "files/RecordingWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#ifdef _WIN32
#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kEvents = 1024;  // gaps queued at once; they come seconds apart

// Ring positions are taken with a mask, which needs a power of two: 1000 gives 1024, 1024 stays, 0
// gives 1.
std::size_t RoundUpPow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The few file calls the writer makes, on each system's own terms.
#ifdef _WIN32
int OpenNew(const QString& path) {
  return ::_wopen(QDir::toNativeSeparators(path).toStdWString().c_str(),
                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
// NTFS journals its directories: no descriptor of the folder to flush.
int OpenFolder(const QString&) { return -1; }
long WriteSome(int fd, const std::uint8_t* p, std::size_t n) {
  // _write takes an unsigned count and returns an int, so one call is capped at 1 GB; WriteAll
  // loops for the rest.
  return ::_write(fd, p, unsigned(std::min<std::size_t>(n, 1u << 30)));
}
void CloseFile(int fd) { ::_close(fd); }
void RemoveFile(const QString& path) { ::_wunlink(QDir::toNativeSeparators(path).toStdWString().c_str()); }
int SyncData(int fd) { return ::_commit(fd); }  // FlushFileBuffers
void SyncFolder(int) {}
int TruncateTo(int fd, std::uint64_t size) { return ::_chsize_s(fd, static_cast<long long>(size)) == 0 ? 0 : -1; }
// Windows does not let an open file be deleted from under its writer.
bool Unlinked(int) { return false; }
#else
int OpenNew(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int OpenFolder(const QString& path) {
  return ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
long WriteSome(int fd, const std::uint8_t* p, std::size_t n) { return long(::write(fd, p, n)); }
void CloseFile(int fd) { ::close(fd); }
void RemoveFile(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }
int SyncData(int fd) { return ::fdatasync(fd); }
void SyncFolder(int fd) { ::fsync(fd); }
int TruncateTo(int fd, std::uint64_t size) { return ::ftruncate(fd, off_t(size)); }
// The file was deleted (or its folder removed) while written: every byte still written would
// be lost when it is closed.
bool Unlinked(int fd) {
  struct stat st;
  // An open file outlives its name: fstat still succeeds, but the link count is then zero.
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}
#endif

// Loops because a write may take only part of the bytes. On false, some of them may already be in
// the file, which is why Fail truncates.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n, int& error) {
  while (n > 0) {
    const long put = WriteSome(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing sets no errno; calling it a full disk ends a loop that might
      // otherwise spin.
      error = put < 0 ? errno : ENOSPC;
      return false;
    }
    p += put;
    n -= std::size_t(put);
  }
  return true;
}

}  // namespace

// The mask is computed from ringSize_, so the two must stay declared in this order. The chunk
// buffer has room for the header and the largest payload, so a chunk goes out in one piece.
RecordingWriter::RecordingWriter(std::size_t queueFrames, int syncMillis)
    : ringSize_(RoundUpPow2(std::max<std::size_t>(queueFrames, kRecordingChunkFrames))),
      ringMask_(ringSize_ - 1),
      syncMillis_(syncMillis),
      ring_(new SampleFrame[ringSize_]),
      events_(kEvents),
      chunk_(kChunkHeaderSize + std::size_t(kRecordingChunkFrames) * kRecordedFrameSize) {}

RecordingWriter::~RecordingWriter() { Close(); }

bool RecordingWriter::Open(const QString& path, const RecordingHeader& header, QString* reason) {
  path_ = path;
  fd_ = OpenNew(path);
  // Read at once, before another call can change errno; WriteAll replaces it if the header is what
  // fails.
  int error = errno;
  if (fd_ >= 0) {
    const std::vector<std::uint8_t> bytes = EncodeRecordingHead(header);
    if (WriteAll(fd_, bytes.data(), bytes.size(), error)) {
      // At least 1, or AddFrames would take nothing and never finish; at most what chunk_ was
      // sized for.
      chunkFrames_ = std::clamp<std::uint32_t>(header.chunkFrames, 1, kRecordingChunkFrames);
      goodEnd_ = bytes.size();
      dirFd_ = OpenFolder(path);
      // Started last: Run uses the descriptors, chunkFrames_ and goodEnd_ without a lock, so they
      // must be set before it.
      thread_ = std::thread([this] { Run(); });
      return true;
    }
    CloseFile(fd_);
    fd_ = -1;
    // The file is new and ours, so a failed header leaves nothing behind and the name is free
    // again.
    RemoveFile(path);
  }
  if (reason) *reason = QString::fromLocal8Bit(std::strerror(error));
  return false;
}

// A second call, such as the destructor's, finds no thread and no descriptors and just returns the
// same result.
bool RecordingWriter::Close() {
  if (thread_.joinable()) {
    // Frames dropped at the very end have no later frame to carry their gap.
    if (droppedPending_ > 0 &&
        PushEvent({head_.load(std::memory_order_relaxed), nextX_ - firstX_, droppedPending_, 0, GapReason::kRecordingBehind}))
      droppedPending_ = 0;
    {
      // Set under the mutex so that the stop cannot fall between the writer's check of it and its
      // going to sleep.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  if (fd_ >= 0) CloseFile(fd_);
  if (dirFd_ >= 0) CloseFile(dirFd_);
  fd_ = dirFd_ = -1;
  return !Failed();
}

QString RecordingWriter::FailureReason() const {
  std::lock_guard lock(reasonMu_);
  return reason_;
}

bool RecordingWriter::PushEvent(const Event& e) {
  const std::uint64_t head = eventHead_.load(std::memory_order_relaxed);
  // The indices only grow, so their difference is the number of events waiting. When full, nothing
  // is stored and the caller must keep its count of missing frames.
  if (head - eventTail_.load(std::memory_order_acquire) >= events_.size()) return false;
  events_[head % events_.size()] = e;
  eventHead_.store(head + 1, std::memory_order_release);
  return true;
}

// A delivery is queued whole or dropped whole. X values are kept relative to the first one seen,
// so a run joined at 5,000 is recorded from 0.
void RecordingWriter::TakeFrames(std::uint64_t firstX, const SampleFrame* frames, std::size_t n) {
  if (n == 0 || failed_.load(std::memory_order_relaxed)) return;
  if (!started_) {
    started_ = true;
    firstX_ = nextX_ = firstX;
  }
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  const std::uint64_t used = head - tail_.load(std::memory_order_acquire);
  if (ringSize_ - used < n) {
    // The disk is behind by a whole queue: these frames are left out of the recording (the run
    // keeps them); the next frames that fit say how many are missing.
    dropped_.fetch_add(n, std::memory_order_relaxed);
    droppedPending_ += n;
    nextX_ = firstX + n;
    return;
  }
  if (droppedPending_ > 0 || firstX != nextX_) {
    // nextX_ already counts the dropped frames, so the two parts do not overlap: with 200 dropped,
    // 1,000 expected and 1,050 arriving, 250 are missing. An X that steps back adds nothing.
    Event e{head, firstX - firstX_, droppedPending_ + (firstX > nextX_ ? firstX - nextX_ : 0), 0,
            droppedPending_ > 0 ? GapReason::kRecordingBehind : GapReason::kUnknown};
    // The event must be published before its frames, or the writer could take them without the
    // gap. If it does not fit, the frames are dropped too, and a later event carries the count.
    if (!PushEvent(e)) {
      dropped_.fetch_add(n, std::memory_order_relaxed);
      droppedPending_ += n;
      nextX_ = firstX + n;
      return;
    }
    droppedPending_ = 0;
  }
  const std::size_t at = std::size_t(head & ringMask_);
  // The copy may wrap: in a ring of 1,048,576, 1,000 frames at 1,048,000 go as 576 at the end and
  // 424 at the start.
  const std::size_t first = std::min(n, ringSize_ - at);
  std::memcpy(&ring_[at], frames, first * sizeof(SampleFrame));
  if (first < n) std::memcpy(&ring_[0], frames + first, (n - first) * sizeof(SampleFrame));
  head_.store(head + n, std::memory_order_release);
  pushed_.fetch_add(n, std::memory_order_relaxed);
  nextX_ = firstX + n;
}

void RecordingWriter::OnGap(std::uint64_t nextX, std::uint32_t millis) {
  if (failed_.load(std::memory_order_relaxed)) return;
  if (!started_) {
    started_ = true;
    firstX_ = nextX_ = nextX;
  }
  const Event e{head_.load(std::memory_order_relaxed), nextX - firstX_,
                droppedPending_ + (nextX > nextX_ ? nextX - nextX_ : 0), millis, GapReason::kDeviceAway};
  if (PushEvent(e)) droppedPending_ = 0;
  // The frame after the gap is now the expected one, so TakeFrames does not report the same jump
  // again.
  nextX_ = nextX;
}

void RecordingWriter::Run() {
  using Clock = std::chrono::steady_clock;
  auto lastSync = Clock::now();
  bool dirSynced = false;
  for (;;) {
    bool stopping;
    {
      std::unique_lock lock(mu_);
      // A nap rather than a wake-up per delivery (the reader thread never signals): 100 ms is
      // 4,000 frames at 40,000 frames/s, a small part of the queue, and few wake-ups when slow.
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
      stopping = stop_;
    }
    // After a failure the thread only waits for the stop and touches the file no more. A failing
    // step below comes back here through its continue, so a stop already asked for still ends the
    // loop.
    if (Failed()) {
      if (stopping) return;
      continue;
    }
    Drain();
    const auto now = Clock::now();
    if (stopping || now - lastSync >= std::chrono::milliseconds(syncMillis_)) {
      // Flushed before the end chunk, so that frameIndex_ there counts the last, shorter chunk as
      // well.
      if (!FlushOpenChunk()) continue;
      if (stopping) {
        RecordingChunk end;
        end.kind = ChunkKind::kEnd;
        end.firstFrame = frameIndex_;
        end.firstX = xNext_;
        end.missing = dropped_.load(std::memory_order_relaxed);
        if (!WriteChunk(end, nullptr, 0)) continue;
      }
      if (!Sync()) continue;
      if (!dirSynced && dirFd_ >= 0) {
        SyncFolder(dirFd_);  // the file's entry survives a power cut too
        dirSynced = true;
      }
      lastSync = now;
      if (stopping) return;
    }
  }
}

bool RecordingWriter::Drain() {
  std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  // Frames first, then events: every event published before these frames is then visible.
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  std::uint64_t et = eventTail_.load(std::memory_order_relaxed);
  const std::uint64_t eh = eventHead_.load(std::memory_order_acquire);
  const bool any = tail != head || et != eh;
  while (tail < head || et < eh) {
    if (et < eh && events_[et % events_.size()].atFrame <= tail) {
      const Event e = events_[et % events_.size()];
      eventTail_.store(++et, std::memory_order_release);
      // A chunk stores only its first X, so its frames must be consecutive; the ones before the
      // gap are closed off first.
      if (!FlushOpenChunk()) return any;
      RecordingChunk gap;
      gap.kind = ChunkKind::kGap;
      gap.reason = e.reason;
      gap.firstFrame = frameIndex_;
      gap.firstX = e.nextX;
      gap.missing = e.missing;
      gap.gapMillis = e.millis;
      if (!WriteChunk(gap, nullptr, 0)) return any;
      xNext_ = e.nextX;
      continue;
    }
    std::uint64_t limit = head;
    // Stops at the next event's frame: with frames 0 to 999 queued and an event at 600, 600 go
    // out, then the gap, then the rest.
    if (et < eh) limit = std::min(limit, events_[et % events_.size()].atFrame);
    while (tail < limit) {
      const std::size_t at = std::size_t(tail & ringMask_);
      // A chunk at a time, so that the producer sees the room free up as the disk takes it.
      const std::size_t n = std::size_t(std::min<std::uint64_t>({limit - tail, ringSize_ - at, chunkFrames_}));
      AddFrames(&ring_[at], n);
      tail += n;
      // Only after AddFrames has copied the frames out, since the producer may overwrite these
      // slots as soon as it sees this.
      tail_.store(tail, std::memory_order_release);
      if (Failed()) return any;
    }
  }
  return any;
}

// With chunks of 1,000 frames and 900 open, 250 more fill the chunk with 100, write it, and leave
// 150 in the next.
void RecordingWriter::AddFrames(const SampleFrame* frames, std::size_t n) {
  while (n > 0) {
    if (openCount_ == 0) openFirstX_ = xNext_;
    const std::size_t take = std::min<std::size_t>(n, chunkFrames_ - openCount_);
    std::uint8_t* dst = chunk_.data() + kChunkHeaderSize + std::size_t(openCount_) * kRecordedFrameSize;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    std::memcpy(dst, frames, take * kRecordedFrameSize);
#else
    for (std::size_t i = 0; i < take; ++i)
      for (int c = 0; c < 4; ++c) qToLittleEndian(frames[i][c], dst + i * 8 + c * 2);
#endif
    openCount_ += std::uint32_t(take);
    xNext_ += take;
    frames += take;
    n -= take;
    // A failed flush leaves the chunk full, so the next turn would take 0 frames and never end.
    if (openCount_ == chunkFrames_ && !FlushOpenChunk()) return;
  }
}

bool RecordingWriter::FlushOpenChunk() {
  if (openCount_ == 0) return true;
  RecordingChunk c;
  c.kind = ChunkKind::kFrames;
  c.frameCount = openCount_;
  c.firstFrame = frameIndex_;
  c.firstX = openFirstX_;
  const std::size_t payload = std::size_t(openCount_) * kRecordedFrameSize;
  // The header is encoded into the room kept in front of the payload, so both go out in one
  // WriteAll.
  EncodeChunkHeader(chunk_.data(), c, sequence_, chunk_.data() + kChunkHeaderSize, payload);
  int error = 0;
  if (!WriteAll(fd_, chunk_.data(), kChunkHeaderSize + payload, error)) {
    Fail(error);
    return false;
  }
  // The counters move only once the whole chunk is written; goodEnd_ is therefore a chunk boundary
  // that Fail can cut back to.
  ++sequence_;
  goodEnd_ += kChunkHeaderSize + payload;
  frameIndex_ += openCount_;
  written_.fetch_add(openCount_, std::memory_order_relaxed);
  openCount_ = 0;
  return true;
}

// For chunks built outside the open one. It leaves frameIndex_ alone, so callers flush the open
// chunk first to keep the order.
bool RecordingWriter::WriteChunk(const RecordingChunk& c, const std::uint8_t* payload, std::size_t bytes) {
  std::uint8_t head[kChunkHeaderSize];
  EncodeChunkHeader(head, c, sequence_, payload, bytes);
  int error = 0;
  if (!WriteAll(fd_, head, sizeof head, error) || (bytes > 0 && !WriteAll(fd_, payload, bytes, error))) {
    Fail(error);
    return false;
  }
  ++sequence_;
  goodEnd_ += kChunkHeaderSize + bytes;
  return true;
}

bool RecordingWriter::Sync() {
  if (SyncData(fd_) != 0) {
    Fail(errno);
    return false;
  }
  if (Unlinked(fd_)) {
    Fail(0, QStringLiteral("The recording's file was deleted, or its folder removed, during the run."));
    return false;
  }
  return true;
}

// Runs on the writer's thread. The reason is stored before failed_ is released, so whoever sees
// Failed() can read it.
void RecordingWriter::Fail(int error, const QString& why) {
  // A chunk cut by the failure goes, so the file ends on a whole chunk.
  if (TruncateTo(fd_, goodEnd_) == 0) SyncData(fd_);
  {
    std::lock_guard lock(reasonMu_);
    reason_ = !why.isEmpty() ? why
              : error == EFBIG ? QStringLiteral("The file reached the largest size allowed (%1).")
                                   .arg(QString::fromLocal8Bit(std::strerror(error)))
              : error == ENOSPC ? QStringLiteral("The disk is full (%1).").arg(QString::fromLocal8Bit(std::strerror(error)))
                                : QString::fromLocal8Bit(std::strerror(error));
  }
  failed_.store(true, std::memory_order_release);
  // Outside the block above, because FailureReason takes the same mutex. The handler must not call
  // Close, which would have this thread join itself.
  if (onFailure_) onFailure_(path_, FailureReason());
}
