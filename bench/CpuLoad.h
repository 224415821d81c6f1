#pragma once
// A load generator for "on a busy machine" figures: one plain CPU-bound process per online core,
// each spinning in a loop, for as long as the object lives.
//
// Each spinner runs in a session of its own, as another program (a build started from another
// terminal) would. With autogroup scheduling, the default of desktop kernels, CPU time is first
// shared between sessions: spinners left in the benchmark's session would take their time from
// the program under test alone, stalling even its raised-priority reader for hundreds of
// milliseconds, which is no machine a user has.
//
// Each spinner is a fresh program (this benchmark's own file, started with kSpinnerFlag), not a
// fork of the benchmark: a forked child shares the program's memory copy-on-write, so that for a
// while after every start of the load each first write of the program under test to a page
// faulted, copied it and shot down the other core's TLB — hundreds of milliseconds of window
// thread time no compiler next to a user's program causes. posix_spawn neither copies nor
// write-protects the parent's pages.
//
// The children must never outlive the benchmark, however it ends: the destructor kills and
// reaps them; if the benchmark dies (a crash, SIGINT, SIGKILL) the kernel kills them through
// PR_SET_PDEATHSIG; and each ends itself after kMaxSeconds in case both were somehow missed.
// Create it on the main thread: the death signal follows the thread that forked.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

class CpuLoad {
 public:
  static constexpr unsigned kMaxSeconds = 600;

  static constexpr const char* kSpinnerFlag = "--cpu-load-spinner";

  // Call first thing in main(): in a spinner it never returns.
  static void RunIfSpinner(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kSpinnerFlag) == 0) Spin(pid_t(std::atol(argv[2])));
  }

  CpuLoad() {
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::string parent = std::to_string(::getpid());
    char exe[] = "/proc/self/exe";
    char flag[64];
    std::strncpy(flag, kSpinnerFlag, sizeof flag - 1);
    flag[sizeof flag - 1] = 0;
    char* argv[] = {exe, flag, parent.data(), nullptr};
    // A session of its own, as a program started from another terminal.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    start_ = std::chrono::steady_clock::now();
    for (long i = 0; i < (cores > 0 ? cores : 1); ++i) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, exe, nullptr, &attr, argv, environ) == 0) children_.push_back(pid);
    }
    ::posix_spawnattr_destroy(&attr);
  }
  ~CpuLoad() { Stop(); }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

  int Processes() const { return int(children_.size()); }

  // Kills and reaps the children; returns how many cores they kept busy on average (their CPU
  // time over the wall time they lived), 0 when they were already stopped.
  double Stop() {
    if (children_.empty()) return 0;
    double cpu = 0;
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) {
      int status = 0;
      rusage u{};
      if (::wait4(pid, &status, 0, &u) == pid)
        cpu += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    }
    children_.clear();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return wall > 0 ? cpu / wall : 0;
  }

 private:
  [[noreturn]] static void Spin(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);  // the parent went before the death signal was set
    ::alarm(kMaxSeconds);                   // SIGALRM's default action ends the process
    volatile std::uint64_t n = 0;
    for (;;) n = n + 1;
  }

  std::vector<pid_t> children_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace bench
