#include "scope/AcquisitionSession.h"

#include "scope/ScopeLink.h"

namespace {
// One read yields at most this many frames (8192 bytes, a frame recognised every ten).
constexpr std::size_t kFramesPerRead = kComMaxRead / kFrameSize + 1;
}  // namespace

AcquisitionSession::AcquisitionSession(SerialPort& port, FrameSink& sink)
    : port_(port), sink_(sink), pending_(kPendingFrames) {
  port_.Subscribe(this);
}

AcquisitionSession::~AcquisitionSession() { port_.Unsubscribe(this); }

void AcquisitionSession::Reset() {
  std::lock_guard lock(tickMu_);
  assembler_.Reset();
  pendingCount_ = 0;
  counter_.store(0);
}

void AcquisitionSession::SetSampleCounter(std::uint32_t x) { counter_.store(x); }

void AcquisitionSession::Start(const std::array<std::uint32_t, kChannels>& addresses,
                               const std::array<bool, kChannels>& enabled) {
  lost_.store(false);
  // Armed: the bytes before the purge that follows the request belong to the old addresses.
  state_.store(State::kArmed);
  SendScopeRequest(port_, addresses, enabled);
  // Without a reader (no port) nothing will arrive; the run still shows as running.
  State armed = State::kArmed;
  state_.compare_exchange_strong(armed, State::kRunning);
}

void AcquisitionSession::Stop() {
  std::lock_guard lock(tickMu_);
  state_.store(State::kIdle);
  FlushLocked(true);
}

void AcquisitionSession::OnInputPurged() {
  State armed = State::kArmed;
  state_.compare_exchange_strong(armed, State::kRunning);
}

void AcquisitionSession::OnPortLost() {
  if (state_.load() == State::kIdle) return;
  if (!lost_.exchange(true) && portLost_) portLost_();
}

void AcquisitionSession::OnPortBytes(const std::uint8_t* bytes, std::size_t n) {
  if (state_.load() != State::kRunning) return;
  AcquisitionTick(bytes, n);
}

bool AcquisitionSession::OnReaderIdle() {
  std::lock_guard lock(tickMu_);
  return !FlushLocked(false);
}

void AcquisitionSession::AcquisitionTick(const std::uint8_t* bytes, std::size_t n) {
  std::lock_guard lock(tickMu_);
  if (state_.load() != State::kRunning) return;
  while (n > 0) {
    const std::size_t take = n < kComMaxRead ? n : kComMaxRead;
    if (pending_.size() - pendingCount_ < kFramesPerRead) FlushLocked(true);
    const std::size_t frames = assembler_.PushBytes(bytes, take, pending_.data() + pendingCount_);
    pendingCount_ += frames;
    framesDecoded_.fetch_add(frames, std::memory_order_relaxed);
    bytes += take;
    n -= take;
  }
  rejected_.store(assembler_.framesRejected(), std::memory_order_relaxed);
  skipped_.store(assembler_.bytesSkipped(), std::memory_order_relaxed);
  // The store may be busy with a repaint: the frames wait for the next delivery (or the
  // reader's next idle round) rather than the reader waiting for the store.
  FlushLocked(false);
}

bool AcquisitionSession::FlushLocked(bool wait) {
  if (pendingCount_ == 0) return true;
  const std::uint32_t first = counter_.load();
  if (wait) {
    sink_.AppendFrames(static_cast<double>(first), pending_.data(), pendingCount_);
  } else if (!sink_.TryAppendFrames(static_cast<double>(first), pending_.data(), pendingCount_)) {
    return false;
  }
  counter_.store(first + static_cast<std::uint32_t>(pendingCount_));
  pendingCount_ = 0;
  return true;
}
