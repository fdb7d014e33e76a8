// Files for tests: a scratch folder of their own, a file's bytes, and a
// stand-in for a full disk.
#pragma once
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

namespace kt_test {

// A new empty folder under the test's temporary folder, removed with all it
// holds (whatever its permissions) when this goes.
class scratch_dir {
 public:
  explicit scratch_dir(const char* prefix);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  int owner_ = 0;  // the process that made it: a forked child leaves it alone
};

// The whole file's bytes; empty when it cannot be read.
std::string file_bytes(const std::string& path);

// While it lives, writes that would make a file larger than the limit fail
// with EFBIG (the signal they would also raise is ignored meanwhile).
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

// What a reader of whole files (bounded to a size) must refuse unread: a
// pipe, which a plain open would wait on for ever, a folder, and a sparse
// file one byte past the bound.
enum class refused_file { pipe, folder, past_bound };
inline constexpr refused_file k_refused_files[] = {refused_file::pipe, refused_file::folder,
                                                   refused_file::past_bound};
// Makes one at path; false when it could not be made.
bool make_refused_file(refused_file kind, const std::string& path, uint64_t bound);
// The reader's reason for refusing it: "not a regular file", or "larger than
// <bound> bytes".
std::string refused_file_reason(refused_file kind, uint64_t bound);
// Its name, for a test's trace.
const char* refused_file_name(refused_file kind);

}  // namespace kt_test
