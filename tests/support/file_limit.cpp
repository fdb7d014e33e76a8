/*
 * Lowers the process's soft file size limit with SIGXFSZ ignored, as its default action would end
 * the process, and keeps the old limit and handling for lift to put back.
 */
#include "tests/support/file_limit.h"

namespace kt_test {

file_size_limit::file_size_limit(uint64_t bytes) {
  if (bytes == 0 || getrlimit(RLIMIT_FSIZE, &old_limit_) != 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action_);
  struct rlimit small = old_limit_;
  small.rlim_cur = rlim_t(bytes);
  active_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  if (!active_) sigaction(SIGXFSZ, &old_action_, nullptr);
}

void file_size_limit::lift() {
  if (!active_) return;
  setrlimit(RLIMIT_FSIZE, &old_limit_);
  sigaction(SIGXFSZ, &old_action_, nullptr);
  active_ = false;
}

}  // namespace kt_test
