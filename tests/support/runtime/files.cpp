#include "tests/support/runtime/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kt_test {

namespace fs = std::filesystem;

namespace {

void remove_tree(const std::string& path) {
  std::error_code ignored;
  // A test may have taken the write permission away to make saves fail.
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

// The folders alive now, with the process that made each. A test whose code
// ends the process (the program's quit, in a death test's child) never
// reaches its tear-down: its folders go at exit instead. A forked child
// leaves its parent's folders alone.
struct live_folder {
  std::string path;
  pid_t owner;
};

std::vector<live_folder>& live() {
  static auto* folders = new std::vector<live_folder>;
  return *folders;
}

void remove_live_at_exit() {
  for (const live_folder& f : live())
    if (f.owner == getpid()) remove_tree(f.path);
  live().clear();
}

}  // namespace

std::string file_bytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(char(c));
    std::fclose(f);
  }
  return bytes;
}

scratch_dir::scratch_dir(const char* prefix) {
  std::string pattern = testing::TempDir() + prefix + "_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return;
  path_ = buf.data();
  owner_ = int(getpid());
  static const int registered = std::atexit(remove_live_at_exit);
  (void)registered;
  live().push_back({path_, getpid()});
}

scratch_dir::~scratch_dir() {
  // A death test's forked child destroys the statics it inherited when it
  // exits; the folders stay its parent's.
  if (path_.empty() || owner_ != int(getpid())) return;
  std::erase_if(live(), [&](const live_folder& f) { return f.path == path_; });
  remove_tree(path_);
}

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

bool make_refused_file(refused_file kind, const std::string& path, uint64_t bound) {
  switch (kind) {
    case refused_file::pipe:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case refused_file::folder:
      return ::mkdir(path.c_str(), 0700) == 0;
    case refused_file::past_bound: {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      bool made = fd >= 0 && ::ftruncate(fd, off_t(bound + 1)) == 0;
      if (fd >= 0) ::close(fd);
      return made;
    }
  }
  return false;
}

std::string refused_file_reason(refused_file kind, uint64_t bound) {
  if (kind == refused_file::past_bound) return "larger than " + std::to_string(bound) + " bytes";
  return "not a regular file";
}

const char* refused_file_name(refused_file kind) {
  switch (kind) {
    case refused_file::pipe:
      return "a pipe";
    case refused_file::folder:
      return "a folder";
    case refused_file::past_bound:
      return "one byte past the bound";
  }
  return "?";
}

}  // namespace kt_test
