#include "serial/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void Signal(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

void RaiseThreadPriority() {
  // A real-time reader is never kept waiting by ordinary threads, however many there are: a
  // pseudo-terminal holds a few tens of milliseconds of a fast line, less than a busy machine's
  // time slices can take. The reader blocks in poll(), so it never holds a core for long.
  sched_param rt{};
  rt.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &rt) == 0) return;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  for (int nice = -10; nice < 0; nice += 5)
    if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return;
}

SerialPort::SerialPort() : buffer_(kComMaxRead) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPort::~SerialPort() {
  Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

OpenOutcome SerialPort::Open(const SerialSettings& settings, const QString& device) {
  StopReader();
  OpenOutcome outcome = OpenComPortSequence(handle_, settings, device);
  if (outcome.ok()) StartReader();
  return outcome;
}

void SerialPort::Close() {
  StopReader();
  CloseComPort(handle_);
}

void SerialPort::Subscribe(PortSubscriber* s) {
  std::lock_guard lock(subscribersMu_);
  if (std::find(subscribers_.begin(), subscribers_.end(), s) == subscribers_.end()) subscribers_.push_back(s);
}

void SerialPort::Unsubscribe(PortSubscriber* s) {
  std::lock_guard lock(subscribersMu_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), s), subscribers_.end());
}

bool SerialPort::PurgeInput() {
  if (!reader_.joinable()) return PurgeComPortInput(handle_);
  std::unique_lock lock(purgeMu_);
  const std::uint64_t ticket = ++purgeRequested_;
  Signal(wakeFd_);
  purgeCv_.wait(lock, [&] { return purgeDone_ >= ticket || !reader_.joinable(); });
  return purgeDone_ >= ticket && purgeResult_;
}

void SerialPort::StartReader() {
  if (reader_.joinable() || wakeFd_ < 0) return;
  stop_.store(false);
  reader_ = std::thread([this] { ReaderLoop(); });
}

void SerialPort::StopReader() {
  if (!reader_.joinable()) return;
  stop_.store(true);
  Signal(wakeFd_);
  reader_.join();
  std::lock_guard lock(purgeMu_);
  purgeCv_.notify_all();  // a purge asked for meanwhile is answered by the next reader
}

void SerialPort::Deliver(const std::uint8_t* bytes, std::size_t n) {
  bytesRead_.fetch_add(n, std::memory_order_relaxed);
  std::lock_guard lock(subscribersMu_);
  for (PortSubscriber* s : subscribers_) s->OnPortBytes(bytes, n);
}

bool SerialPort::IdleRound() {
  bool more = false;
  std::lock_guard lock(subscribersMu_);
  for (PortSubscriber* s : subscribers_) more = s->OnReaderIdle() || more;
  return more;
}

void SerialPort::ReaderLoop() {
  RaiseThreadPriority();
  const int fd = handle_.NativeHandle();
  bool lost = false;
  bool pending = false;
  std::uint64_t purgesSeen = 0;
  {
    std::lock_guard lock(purgeMu_);
    purgesSeen = purgeDone_;
  }
  while (!stop_.load()) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int r = ::poll(fds, lost ? 1 : 2, pending ? kBatchMs : -1);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t drained;
      while (::read(wakeFd_, &drained, sizeof drained) > 0) {
      }
    }
    if (stop_.load()) break;

    // A purge: what is in the driver now was received before it. Everything read earlier has
    // been delivered; tell the subscribers where the line restarts.
    std::uint64_t requested;
    {
      std::lock_guard lock(purgeMu_);
      requested = purgeRequested_;
    }
    if (requested != purgesSeen) {
      const bool ok = PurgeComPortInput(handle_);
      {
        std::lock_guard lock(subscribersMu_);
        for (PortSubscriber* s : subscribers_) s->OnInputPurged();
      }
      std::lock_guard lock(purgeMu_);
      purgesSeen = requested;
      purgeDone_ = requested;
      purgeResult_ = ok;
      purgeCv_.notify_all();
    }

    std::size_t round = 0;
    if (!lost) {
      // Read until the driver has nothing more: a fast device must not wait for the next round.
      for (;;) {
        const std::uint32_t n = ReadComPort(handle_, buffer_.data());
        if (n == 0) break;
        round += n;
        Deliver(buffer_.data(), n);
      }
      if (handle_.DeviceLost()) {
        lost = true;
        std::lock_guard lock(subscribersMu_);
        for (PortSubscriber* s : subscribers_) s->OnPortLost();
      }
    }
    pending = IdleRound();
    const bool spurious = round == 0 && (fds[1].revents & POLLIN);  // readable, yet nothing to read
    if (!lost && (spurious || (round > 0 && round < kBatchBytes))) {
      // Let a slow stream gather; a stop or purge still wakes the reader at once.
      pollfd wake{wakeFd_, POLLIN, 0};
      ::poll(&wake, 1, kBatchMs);
    }
  }
}
