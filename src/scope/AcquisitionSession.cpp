#include "scope/AcquisitionSession.h"

#include "scope/ScopeLink.h"

namespace {
// One read yields at most this many frames (8192 bytes, a frame recognised every ten).
constexpr std::size_t kFramesPerRead = kComMaxRead / kFrameSize + 1;
}  // namespace

AcquisitionSession::AcquisitionSession(SerialPort& port, FrameConsumer& store)
    : port_(port), pending_(new SampleFrame[kPendingFrames]) {
  consumers_[0].to = &store;
  port_.Subscribe(this);
}

AcquisitionSession::~AcquisitionSession() { port_.Unsubscribe(this); }

void AcquisitionSession::Reset() {
  std::lock_guard lock(tickMu_);
  assembler_.Reset();
  pendingCount_ = 0;
  for (Consumer& c : consumers_) c.taken = 0;
  counter_.store(0);
}

void AcquisitionSession::SetTap(FrameConsumer* tap) {
  std::lock_guard lock(tickMu_);
  // The frames already waiting were decoded before it came.
  consumers_[1] = {tap, pendingCount_};
}

void AcquisitionSession::ResetCounterWatch() {
  haveLast_ = false;
  counting_ = false;
  streak_.fill(0);
}

void AcquisitionSession::SetSampleCounter(std::uint32_t x) { counter_.store(x); }

void AcquisitionSession::Start(const std::array<std::uint32_t, kChannels>& addresses,
                               const std::array<bool, kChannels>& enabled) {
  lost_.store(false);
  {
    std::lock_guard lock(tickMu_);
    addresses_ = addresses;
    enabled_ = enabled;
    ResetCounterWatch();
    counterChannel_.store(-1);
    missing_.store(0);
    // Each run's figures start at zero: a clean run must not show the last one's noise.
    framesDecoded_.store(0);
    rejectedBase_ = assembler_.framesRejected();
    skippedBase_ = assembler_.bytesSkipped();
    rejected_.store(0);
    skipped_.store(0);
    lastFrameAt_ = std::chrono::steady_clock::now();
    firstPurge_ = true;
  }
  // Armed: the bytes before the purge that follows the request belong to the old addresses.
  state_.store(State::kArmed);
  SendRequest(addresses, enabled);
}

void AcquisitionSession::SendRequest(const std::array<std::uint32_t, kChannels>& addresses,
                                     const std::array<bool, kChannels>& enabled) {
  RequestPacing pacing;
  pacing.periodSeconds = periodSeconds_.load();
  pacing.beforeByte = pacingStall_;
  // A broken attempt is sent again: what comes after its purge is still the old stream, so
  // the run takes nothing more until the next attempt's purge (what was taken stays: every
  // consumer has the same frames at the same X).
  pacing.rearm = [this] {
    State running = State::kRunning;
    if (state_.compare_exchange_strong(running, State::kArmed)) {
      std::lock_guard lock(tickMu_);
      FlushLocked(true);
    }
  };
  const RequestOutcome outcome = SendScopeRequest(port_, addresses, enabled, pacing);
  {
    std::lock_guard lock(requestMu_);
    lastRequest_ = outcome;
  }
  // Without a reader (no port) nothing will arrive; the run still shows as running.
  State armed = State::kArmed;
  state_.compare_exchange_strong(armed, State::kRunning);
}

RequestOutcome AcquisitionSession::LastRequest() const {
  std::lock_guard lock(requestMu_);
  return lastRequest_;
}

void AcquisitionSession::Stop() {
  std::lock_guard lock(tickMu_);
  state_.store(State::kIdle);
  FlushLocked(true);
}

void AcquisitionSession::OnInputPurged() {
  std::lock_guard lock(tickMu_);
  // A request sent again purges a stream that had begun (the last attempt took): what follows
  // may begin inside a frame, which is no fault of the line. Before a run's first request the
  // device sent nothing of it, and what it sends before its first frame is counted as ever.
  if (!firstPurge_) assembler_.Resynchronise();
  firstPurge_ = false;
  State armed = State::kArmed;
  state_.compare_exchange_strong(armed, State::kRunning);
}

void AcquisitionSession::OnPortLost() {
  State s = state_.load();
  if (s == State::kIdle) return;
  // The run waits for the device to come back (Resume), taking nothing meanwhile.
  while ((s == State::kRunning || s == State::kArmed) && !state_.compare_exchange_weak(s, State::kWaiting)) {
  }
  if (!lost_.exchange(true) && portLost_) portLost_();
}

void AcquisitionSession::Release() {
  State s = state_.load();
  while ((s == State::kRunning || s == State::kArmed) && !state_.compare_exchange_weak(s, State::kWaiting)) {
  }
}

void AcquisitionSession::Resume() {
  std::array<std::uint32_t, kChannels> addresses;
  std::array<bool, kChannels> enabled;
  {
    std::lock_guard lock(tickMu_);
    if (state_.load() != State::kWaiting) return;
    FlushLocked(true);
    const auto away = std::chrono::steady_clock::now() - lastFrameAt_;
    const double seconds = std::chrono::duration<double>(away).count();
    const double period = periodSeconds_.load();
    // With a known period X keeps time across the gap; without one the gap is only marked.
    if (period > 0 && seconds > period)
      counter_.store(counter_.load() + std::uint32_t(std::min(seconds / period, 4.0e9)));
    const std::uint32_t next = counter_.load();
    for (Consumer& c : consumers_)
      if (c.to) c.to->OnGap(next, std::uint32_t(std::min(seconds * 1000.0, 4.0e9)));
    // The device starts afresh: nothing of the old stream is left to complete, and its counter
    // restarts.
    assembler_.Reset();
    ResetCounterWatch();
    addresses = addresses_;
    enabled = enabled_;
    lost_.store(false);
    firstPurge_ = true;
    state_.store(State::kArmed);
  }
  SendRequest(addresses, enabled);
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
    if (kPendingFrames - pendingCount_ < kFramesPerRead) FlushLocked(true);
    SampleFrame* decoded = pending_.get() + pendingCount_;
    const std::size_t frames = assembler_.PushBytes(bytes, take, decoded);
    if (frames > 0) {
      WatchCounter(decoded, frames);
      lastFrameAt_ = std::chrono::steady_clock::now();
    }
    pendingCount_ += frames;
    framesDecoded_.fetch_add(frames, std::memory_order_relaxed);
    bytes += take;
    n -= take;
  }
  rejected_.store(assembler_.framesRejected() - rejectedBase_, std::memory_order_relaxed);
  skipped_.store(assembler_.bytesSkipped() - skippedBase_, std::memory_order_relaxed);
  // The store may be busy with a repaint: its frames wait for the next delivery (or the
  // reader's next idle round) rather than the reader waiting for the store.
  FlushLocked(false);
}

void AcquisitionSession::WatchCounter(const SampleFrame* frames, std::size_t n) {
  std::size_t i = 0;
  if (!haveLast_) {
    last_ = frames[0];
    haveLast_ = true;
    i = 1;
  }
  for (; i < n; ++i) {
    if (counting_) {
      const int c = counterChannel_.load(std::memory_order_relaxed);
      const auto step = std::uint16_t(std::uint16_t(frames[i][c]) - std::uint16_t(last_[c]));
      // A step back, or none, is a restart rather than 65,000 lost frames.
      if (step >= 2 && step <= 0x8000) missing_.fetch_add(step - 1u, std::memory_order_relaxed);
    } else {
      // Until a channel has proved itself (again, after a replug: frames for the old addresses
      // may come first), nothing is counted.
      for (int c = 0; c < kChannels; ++c) {
        const auto step = std::uint16_t(std::uint16_t(frames[i][c]) - std::uint16_t(last_[c]));
        streak_[c] = step == 1 && enabled_[c] ? streak_[c] + 1 : 0;
        if (streak_[c] >= kCounterProof && !counting_) {
          counterChannel_.store(c, std::memory_order_relaxed);
          counting_ = true;
        }
      }
    }
    last_ = frames[i];
  }
}

bool AcquisitionSession::FlushLocked(bool wait) {
  if (pendingCount_ == 0) return true;
  const std::uint32_t first = counter_.load();
  bool allTaken = true;
  for (Consumer& c : consumers_) {
    if (!c.to || c.taken == pendingCount_) continue;
    const std::uint64_t x = std::uint64_t(first) + c.taken;
    const SampleFrame* frames = pending_.get() + c.taken;
    const std::size_t n = pendingCount_ - c.taken;
    if (wait) {
      c.to->TakeFrames(x, frames, n);
    } else if (!c.to->TryTakeFrames(x, frames, n)) {
      allTaken = false;  // a busy consumer holds back neither the reader nor the others
      continue;
    }
    c.taken = pendingCount_;
  }
  if (!allTaken) return false;
  counter_.store(first + static_cast<std::uint32_t>(pendingCount_));
  pendingCount_ = 0;
  for (Consumer& c : consumers_) c.taken = 0;
  return true;
}
