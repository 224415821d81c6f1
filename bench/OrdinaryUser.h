#pragma once
// The scheduling a user gets who installed the package: no real-time allowance (`ulimit -r` 0)
// and no better nice value. Benchmarks run as root here, where every raise is granted; a figure
// measured so would not be one a user sees.
#include <dirent.h>
#include <errno.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace bench {

// Takes this thread's (and every thread it starts afterwards) allowance away: the limits, and
// for root the capability that overrides them. Only the effective set is dropped, so a program
// this process starts (the simulated board, which keeps its clock like a real one) has it back.
inline bool BecomeOrdinaryUser() {
  const rlimit none{0, 0};
  bool ok = ::setrlimit(RLIMIT_RTPRIO, &none) == 0 && ::setrlimit(RLIMIT_NICE, &none) == 0;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  ok = ::syscall(SYS_capset, &header, data) == 0 && ok;
  return ok;
}

// Threads of this process scheduled above what an ordinary user gets: real-time, or a nice
// value below 0. -1 when the threads cannot be listed.
inline int RaisedThreads() {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  int raised = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const pid_t tid = pid_t(std::atoi(e->d_name));
    const int policy = ::sched_getscheduler(tid);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
    if ((policy != SCHED_OTHER && policy != SCHED_BATCH && policy != SCHED_IDLE && policy >= 0) ||
        (errno == 0 && nice < 0))
      ++raised;
  }
  ::closedir(dir);
  return raised;
}

}  // namespace bench
