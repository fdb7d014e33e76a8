// Whole-file rewrites through a temporary file and a rename, and whole-file
// reads that refuse what is not a regular file.
#include "os/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// mkstemp's six random characters.
constexpr size_t k_random_chars = 6;

// A failed call always has a cause; an errno of 0 must not read as success.
int last_error() { return errno != 0 ? errno : EIO; }

// The process's umask, read without changing it (umask(2) can only be read
// by setting it, which would race with other threads creating files).
mode_t current_umask() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = mode_t(value & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

// The permission bits a replacement gets: the old file's, or those of a new
// file (0666 less the umask) when there is none or its owner could not both
// read and write it: a copy of such bits would leave the new file as
// unusable as the old one.
mode_t replacement_mode(const char* target) {
  struct stat st;
  constexpr mode_t k_owner_rw = S_IRUSR | S_IWUSR;
  if (target && ::stat(target, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & k_owner_rw) == k_owner_rw) {
    return st.st_mode & 07777;
  }
  return 0666 & ~current_umask();
}

int write_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return last_error();
    if (w == 0) return EIO;  // no progress and no reason: never loop on it
    p += w;
    n -= size_t(w);
  }
  return 0;
}

// Writes, flushes to the disk and closes; the descriptor is closed either way.
int write_sync_close(int fd, const void* bytes, size_t n) {
  int error = write_all(fd, bytes, n);
  if (error == 0 && ::fsync(fd) != 0) error = last_error();
  // Linux frees the descriptor even when close reports an error.
  if (::close(fd) != 0 && error == 0) error = last_error();
  return error;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the rename itself durable. A folder that cannot be synced (some
// file systems refuse) changes nothing: the file is already in place.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes "<name>.tmp-XXXXXX" entries of the folder: what a killed save of
// this target left behind. Folders of that name are left alone.
void remove_stale_temporaries(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::string prefix = name + k_os_temp_infix;
  while (dirent* e = ::readdir(d)) {
    size_t length = std::strlen(e->d_name);
    if (length != prefix.size() + k_random_chars) continue;
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// The kernel's own limit on the links one path may pass through.
constexpr int k_link_hops_max = 40;

// The name a link's text stands for: an absolute text as it is, a relative
// one from the link's own folder.
std::string link_destination(const std::string& link, const std::string& text) {
  if (text.empty() || text[0] == '/') return text;
  size_t slash = link.rfind('/');
  return slash == std::string::npos ? text : link.substr(0, slash + 1) + text;
}

// The text of the link at path; 0 or an errno.
int read_link(const std::string& path, std::string* text) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return last_error();
  if (size_t(n) >= sizeof buffer) return ENAMETOOLONG;
  text->assign(buffer, size_t(n));
  return 0;
}

// What a rewrite of path must do: replace os_file_target's target, or
// write in place (*in_place) a target that renaming over would destroy as
// a node (a device, a pipe).
int resolve_target(const char* path, std::string* target, bool* in_place) {
  *in_place = false;
  if (int error = os_file_target(path, target)) return error;
  struct stat st;
  if (::stat(target->c_str(), &st) != 0) return errno == ENOENT ? 0 : last_error();
  if (S_ISDIR(st.st_mode)) return EISDIR;
  *in_place = !S_ISREG(st.st_mode);
  // A file its owner made read-only is not to be changed, although the
  // rename could replace it (and root could write it).
  if (!*in_place && ((st.st_mode & 0222) == 0 || ::access(target->c_str(), W_OK) != 0)) {
    return EACCES;
  }
  return 0;
}

// The name the nth move aside of path takes: "<path><suffix>", then
// "<path><suffix>.2" and on.
std::string aside_name(const char* path, const char* suffix, int n) {
  std::string name = std::string(path) + suffix;
  if (n > 1) name += "." + std::to_string(n);
  return name;
}

int write_in_place(const std::string& target, const void* bytes, size_t n) {
  int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return last_error();
  int error = write_all(fd, bytes, n);
  if (::close(fd) != 0 && error == 0) error = last_error();
  return error;
}

}  // namespace

int os_file_target(const char* path, std::string* target) {
  if (path == nullptr || *path == '\0') return EINVAL;
  *target = path;
  for (int hops = 0;; hops++) {
    struct stat st;
    if (::lstat(target->c_str(), &st) != 0) {
      // A name not there yet is where the new file goes; its folder's
      // absence shows when the file is made.
      return errno == ENOENT ? 0 : last_error();
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    if (hops == k_link_hops_max) return ELOOP;
    std::string text;
    if (int error = read_link(*target, &text)) return error;
    *target = link_destination(*target, text);
  }
}

std::string os_file_why(const char* path, int error) {
  std::string why = std::strerror(error);
  struct stat st;
  std::string text;
  if (path && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && read_link(path, &text) == 0) {
    why += "; " + std::string(path) + " is a link to " + text;
  }
  return why;
}

int os_file_replace(const char* path, const void* bytes, size_t n) {
  if (path == nullptr || *path == '\0' || (bytes == nullptr && n > 0)) return EINVAL;
  std::string target;
  bool in_place = false;
  if (int error = resolve_target(path, &target, &in_place)) return error;
  if (in_place) return write_in_place(target, bytes, n);

  std::string folder = folder_of(target);
  std::string name = name_of(target);
  remove_stale_temporaries(folder, name);
  std::string temp = target + k_os_temp_infix + std::string(k_random_chars, 'X');
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  int error = ::fchmod(fd, replacement_mode(target.c_str())) == 0 ? 0 : last_error();
  if (error != 0) {
    ::close(fd);
  } else {
    error = write_sync_close(fd, bytes, n);
  }
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = last_error();
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  sync_folder(folder);
  return 0;
}

int os_file_write_new(const char* temp_path, const char* like_path, const void* bytes, size_t n) {
  if (temp_path == nullptr || *temp_path == '\0' || (bytes == nullptr && n > 0)) return EINVAL;
  struct stat st;
  if (::lstat(temp_path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (::unlink(temp_path) != 0) return last_error();
  }
  // O_EXCL refuses any entry that appeared since, a link included, so the
  // write can only land in a file made here.
  int fd = ::open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  ::fchmod(fd, replacement_mode(like_path));
  int error = write_sync_close(fd, bytes, n);
  if (error != 0) ::unlink(temp_path);
  return error;
}

int os_file_keep_aside(const char* path, const char* suffix, std::string* kept) {
  if (path == nullptr || *path == '\0' || suffix == nullptr) return EINVAL;
  for (int n = 1; n <= k_os_keep_aside_max; n++) {
    std::string name = aside_name(path, suffix, n);
    int error = os_rename_no_replace(path, name.c_str());
    if (error == EEXIST) continue;
    if (error != 0) return error;
    sync_folder(folder_of(name));
    if (kept) *kept = name;
    return 0;
  }
  return EEXIST;
}

std::string os_file_aside_name(const char* path, const char* suffix) {
  if (path == nullptr || *path == '\0' || suffix == nullptr) return std::string();
  for (int n = 1; n <= k_os_keep_aside_max; n++) {
    std::string name = aside_name(path, suffix, n);
    struct stat st;
    // Any entry takes the name, a dangling link too: the move never
    // replaces one.
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return std::string();
}

int os_rename_no_replace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // Where the file system cannot refuse a replacement itself, a hard link
  // (which refuses an existing name) and an unlink do it.
  if (::link(from, to) != 0) return last_error();
  ::unlink(from);
  return 0;
}

int os_file_rename(const char* from, const char* to) {
  if (::rename(from, to) != 0) return last_error();
  sync_folder(folder_of(to));
  return 0;
}

os_read_result os_file_read(const char* path, uint64_t limit, std::vector<uint8_t>* out,
                            uint64_t* size, int* errno_out) {
  out->clear();
  *size = 0;
  if (errno_out) *errno_out = 0;
  auto failed = [&](int error) {
    if (errno_out) *errno_out = error;
    out->clear();
    return k_os_read_failed;
  };
  // Non-blocking, so that opening a pipe never waits for a writer.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return k_os_read_absent;
    return failed(last_error());
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = last_error();
    ::close(fd);
    return failed(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return k_os_read_not_regular;
  }
  if (uint64_t(st.st_size) > limit) {
    ::close(fd);
    *size = uint64_t(st.st_size);
    return k_os_read_too_big;
  }
  // One byte more than the file claims, to see a file that grew meanwhile.
  out->resize(size_t(st.st_size) + 1);
  uint64_t got = 0;
  for (;;) {
    if (got == out->size()) {
      if (got > limit) break;
      out->resize(size_t(std::min<uint64_t>(limit + 1, got * 2 + 1)));
    }
    ssize_t r = ::read(fd, out->data() + got, out->size() - size_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int error = last_error();
      ::close(fd);
      *size = got;
      return failed(error);
    }
    if (r == 0) break;
    got += uint64_t(r);
  }
  ::close(fd);
  *size = got;
  if (got > limit) {
    out->clear();
    return k_os_read_too_big;
  }
  if (got < uint64_t(st.st_size)) {
    out->clear();
    return k_os_read_short;
  }
  out->resize(size_t(got));
  return k_os_read_ok;
}
