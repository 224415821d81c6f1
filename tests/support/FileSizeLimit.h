#pragma once
// A limit on the size of files this process writes (RLIMIT_FSIZE), as a full disk or a quota
// meets a writer: a write beyond it fails with EFBIG instead of raising SIGXFSZ. The limit and
// the signal's handling are put back by Restore() or at the end of the scope.
#include <sys/resource.h>

#include <csignal>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    rlimit small = saved_;
    small.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() { Restore(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool ok() const { return set_; }
  void Restore() {
    if (restored_) return;
    restored_ = true;
    if (set_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  void (*previousHandler_)(int);
  rlimit saved_{};
  bool set_ = false;
  bool restored_ = false;
};
