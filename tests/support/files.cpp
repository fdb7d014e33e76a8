/*
 * Gives a test its own directory, made under gtest's temporary directory and removed with its
 * contents at the end, and a cap on the size of the files the process writes.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace kt_test {

namespace fs = std::filesystem;

scratch_dir::scratch_dir(const char* prefix) {
  std::string pattern = testing::TempDir() + prefix + "_XXXXXX";
  // mkdtemp writes the chosen name over the Xs, so it needs a writable, terminated buffer; if it
  // fails, path_ stays empty and the destructor does nothing.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

scratch_dir::~scratch_dir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // A test may have taken the write permission away to make saves fail.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are passed over because setting permissions follows them and would change a target
    // outside the directory.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

file_size_limit::file_size_limit(uint64_t bytes) {
  if (bytes == 0 || getrlimit(RLIMIT_FSIZE, &old_limit_) != 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action_);
  // The hard limit stays as it was, so lift may raise the soft one again.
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
