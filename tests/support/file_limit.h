// Stands in for a full disk: while it lives, writes that would make a file
// larger than the limit fail with EFBIG (the signal they would also raise
// is ignored meanwhile).
#pragma once
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace kt_test {

class file_size_limit {
 public:
  // A limit of 0 changes nothing.
  explicit file_size_limit(uint64_t bytes);
  ~file_size_limit() { lift(); }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;
  // Restores the old limit and the signal's old handling now.
  void lift();

 private:
  bool active_ = false;
  struct rlimit old_limit_ {};
  struct sigaction old_action_ {};
};

}  // namespace kt_test
