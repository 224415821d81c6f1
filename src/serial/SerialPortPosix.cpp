#include "serial/SerialPort.h"

// The reader on POSIX: poll() on the descriptor and an eventfd.

#include <algorithm>
#include <chrono>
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

void SerialPort::Wake() { Signal(wakeFd_); }

void SerialPort::ReaderLoop() {
  RaiseThreadPriority();
  const int fd = handle_.NativeHandle();
  bool lost = false;
  bool pending = false;
  std::uint64_t purgesSeen = PurgesDone();
  auto lastDrained = std::chrono::steady_clock::now();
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

    const std::size_t round = ServiceRound(lost, purgesSeen);
    // The round's bytes came in since the previous round found the driver empty.
    const auto drained = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double, std::milli>(drained - lastDrained).count();
    lastDrained = drained;
    pending = IdleRound();
    const bool spurious = round == 0 && (fds[1].revents & POLLIN);  // readable, yet nothing to read
    if (!lost && (spurious || (round > 0 && round < kBatchBytes))) {
      // Let a slow stream gather; a stop or purge still wakes the reader at once.
      pollfd wake{wakeFd_, POLLIN, 0};
      ::poll(&wake, 1, BatchWaitMs(round, elapsed));
    }
  }
}
