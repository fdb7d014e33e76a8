// The process's executable path, standard streams, own arguments and the
// start of a new process.
#include "os/os_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

int os_host_name(char* out, size_t size) {
  if (!out || size < 2) return -1;
  // gethostname need not terminate a name it cuts: one that fills the
  // buffer counts as not fitting.
  out[size - 1] = '\0';
  if (gethostname(out, size) != 0 || out[size - 1] != '\0') return -1;
  return 0;
}

int os_exe_path(char* out, size_t size) {
  if (!out || size < 2) return -1;
  // readlink does not terminate and truncates silently: a result that fills
  // the buffer may be cut short, so it counts as not fitting.
  ssize_t n = readlink("/proc/self/exe", out, size);
  if (n <= 0 || size_t(n) >= size) {
    out[0] = '\0';
    return -1;
  }
  out[n] = '\0';
  return int(n);
}

int os_stdio_to_null() {
  int result = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  if (std::freopen("/dev/null", "w", stdout)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    result = -1;
  }
  if (std::freopen("/dev/null", "w", stderr)) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  } else {
    result = -1;
  }
  return result;
}

int os_stderr_append(const char* path) {
  if (!path || !path[0]) return ENOENT;
  // The file is opened first: a path that cannot be opened leaves standard
  // error as it was, where a reopen of the stream would have closed it.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::fflush(stderr);
  int result = ::dup2(fd, STDERR_FILENO) < 0 ? errno : 0;
  ::close(fd);
  if (result == 0) std::setvbuf(stderr, nullptr, _IONBF, 0);
  return result;
}

int os_self_args(char* buf, size_t size, char** argv, int argv_max) {
  if (!buf || size == 0 || !argv || argv_max < 1) return -1;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  for (;;) {
    char spare;
    // With the buffer full, one more byte tells whether the arguments end.
    ssize_t n = used < size ? ::read(fd, buf + used, size - used) : ::read(fd, &spare, 1);
    if (n > 0 && used == size) {
      ::close(fd);
      return -1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    used += size_t(n);
  }
  ::close(fd);
  // Every argument ends with a NUL; a last one without is cut short.
  if (used == 0 || buf[used - 1] != '\0') return -1;
  int argc = 0;
  for (size_t at = 0; at < used;) {
    if (argc == argv_max) return -1;
    argv[argc++] = buf + at;
    while (buf[at] != '\0') at++;
    at++;
  }
  argv[argc] = nullptr;
  return argc;
}

int os_spawn(const char* path, char* const argv[]) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  bool ready = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
               posix_spawnattr_setsigmask(&attr, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  int result = ready ? posix_spawn(&pid, path, &actions, &attr, argv, environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return result == 0 ? int(pid) : -1;
}

// ---- termination requests --------------------------------------------------------

namespace {

volatile sig_atomic_t g_quit_requested;

void on_quit_signal(int) { g_quit_requested = 1; }

}  // namespace

int os_quit_signals_install() {
  struct sigaction action = {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  int result = 0;
  const int signals[] = {SIGTERM, SIGINT};
  for (int signal : signals) {
    if (sigaction(signal, &action, nullptr) != 0) result = -1;
  }
  return result;
}

int os_quit_requested() { return g_quit_requested != 0; }

void os_quit_request_clear() { g_quit_requested = 0; }
