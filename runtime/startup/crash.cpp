// The crash and hang report, and the environment lock.
//
// Owns the report path, the crash guard, the watched thread and the hang
// watch's stall count. The crash line is built in the signal handler, so it
// is formatted here by hand into a stack buffer: no stdio, no allocation.
#include "runtime/startup/crash.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/os_crash.h"
#include "os/os_process.h"
#include "os/os_thread.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/startup/kaltorrecomp.h"

extern char** environ;

namespace {

constexpr char k_report_name[] = "vornrace_crash.txt";
constexpr size_t k_report_path_max = 4096;

constexpr int k_watch_period_ms = 1000;
constexpr size_t k_watch_stack_bytes = 64 * 1024;
constexpr int k_sample_timeout_ms = 250;
constexpr int k_hang_frames = 16;
constexpr size_t k_hang_line_max = 1952;

// The report schedule: the first report after k_first_early seconds while
// the game is still starting (below k_early_fields fields), k_first_late
// seconds later on; then every k_report_step seconds for k_close_span
// seconds, and after that only at multiples of k_sparse_step.
constexpr uint64_t k_early_fields = 60;
constexpr uint32_t k_first_early = 15;
constexpr uint32_t k_first_late = 4;
constexpr uint32_t k_report_step = 4;
constexpr uint32_t k_close_span = 20;
constexpr uint32_t k_sparse_step = 30;

char g_report_path[k_report_path_max];
std::atomic<int32_t> g_crash_guard;
int g_log_started;

// The watched thread and the stall the watch is counting.
struct watch_state {
  os_thread watched;
  int watched_known;
  uint64_t previous_field;
  uint32_t stall_seconds;
  int stall_reported;
};
watch_state g_watch;

// The watch thread and its stop: the program's shut-down wakes it from its
// one-second wait and joins it.
struct watch_thread {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  bool running = false;
  os_thread handle{};
};
watch_thread g_watch_thread;

// ---- async-signal-safe line building ----

struct line_buf {
  char text[512];
  size_t len;
};

void put_str(line_buf* line, const char* s) {
  while (*s && line->len + 1 < sizeof line->text) line->text[line->len++] = *s++;
  line->text[line->len] = '\0';
}

void put_hex(line_buf* line, uint64_t value, int min_digits, int upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[16];
  int n = 0;
  do {
    reversed[n++] = digits[value & 15];
    value >>= 4;
  } while (value);
  while (n < min_digits && n < 16) reversed[n++] = '0';
  char forward[17];
  for (int i = 0; i < n; i++) forward[i] = reversed[n - 1 - i];
  forward[n] = '\0';
  put_str(line, forward);
}

// As printf's %p: "0x" and lower-case hex, "(nil)" for null.
void put_pointer(line_buf* line, const void* p) {
  if (!p) {
    put_str(line, "(nil)");
    return;
  }
  put_str(line, "0x");
  put_hex(line, uint64_t(reinterpret_cast<uintptr_t>(p)), 1, 0);
}

const char* access_name(int32_t access) {
  switch (access) {
    case k_os_access_write: return "writing";
    case k_os_access_execute: return "executing";
    default: return "reading";
  }
}

// ---- environment ----

int is_locked_variable(const char* entry) {
  // An entry without '=' has no value any module could read.
  if (!std::strchr(entry, '=')) return 0;
  return std::strncmp(entry, "KT_", 3) == 0 || std::strncmp(entry, "R3D_", 4) == 0;
}

void watch_entry(void*) { hang_watch(); }

}  // namespace

// ---- environment lock ----

void vorn_public_env_lock() {
  // Removing a variable moves the entries after it, so every removal starts
  // the walk again from the beginning.
  for (;;) {
    const char* found = nullptr;
    for (char** entry = environ; entry && *entry; entry++) {
      if (is_locked_variable(*entry)) {
        found = *entry;
        break;
      }
    }
    if (!found) {
      kt_switches_reset();  // anything read before the removal is forgotten
      return;
    }
    char* name = strndup(found, size_t(std::strchr(found, '=') - found));
    if (!name) {
      kt_log_write("[env] no memory to remove a diagnostic switch\n");
      return;
    }
    int removed = unsetenv(name) == 0 && !std::getenv(name);
    if (!removed) kt_log_write("[env] cannot remove %s\n", name);
    std::free(name);
    if (!removed) return;
  }
}

// ---- the report file ----

int crash_write(const char* text) {
  if (!g_report_path[0] || !text) return 0;
  int fd = open(g_report_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  int saved_errno = errno;
  size_t left = std::strlen(text);
  int ok = 1;
  while (left > 0) {
    ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = 0;
      break;
    }
    text += n;
    left -= size_t(n);
  }
  close(fd);
  errno = saved_errno;
  return ok;
}

const char* crash_report_path() { return g_report_path; }

void crash_set_report_path(const char* path) {
  g_report_path[0] = '\0';
  if (path && std::strlen(path) < sizeof g_report_path) std::strcpy(g_report_path, path);
}

// ---- crash line ----

// The code is the signal number (SIGSEGV is 0x0000000B); the address is the
// faulting instruction.
void crash_filter(const os_fault* fault) {
  if (g_crash_guard.exchange(1) != 0) return;
  const void* base = os_exe_base();
  const void* pc = fault ? fault->pc : nullptr;
  line_buf line = {};
  put_str(&line, "[crash] exception 0x");
  put_hex(&line, fault ? uint32_t(fault->signal) : 0u, 8, 1);
  put_str(&line, " at ");
  const char* module = nullptr;
  uint64_t offset = 0;
  if (pc && os_module_at(pc, &module, &offset)) {
    put_str(&line, module);
  } else {
    put_str(&line, "?");
    offset = pc ? uint64_t(reinterpret_cast<uintptr_t>(pc) - reinterpret_cast<uintptr_t>(base)) : 0;
  }
  put_str(&line, "+0x");
  put_hex(&line, offset, 1, 1);
  put_str(&line, " (address ");
  put_pointer(&line, pc);
  put_str(&line, ", vornrace base ");
  put_pointer(&line, base);
  put_str(&line, ")");
  if (fault && fault->has_access) {
    put_str(&line, ", ");
    put_str(&line, access_name(fault->access));
    put_str(&line, " address ");
    put_pointer(&line, fault->address);
  }
  put_str(&line, "\n");
  (void)crash_write(line.text);
  // The user sees why the program ended, and where the report is.
  kt_console_signal_write(line.text);
  if (g_report_path[0]) {
    kt_console_signal_write("[crash] the report is in ");
    kt_console_signal_write(g_report_path);
    kt_console_signal_write("\n");
  }
}

// ---- hang watch ----

int hang_should_report(uint32_t seconds, uint64_t field) {
  if (field == 0) return 0;
  uint32_t first = field < k_early_fields ? k_first_early : k_first_late;
  if (seconds < first || (seconds - first) % k_report_step != 0) return 0;
  return seconds <= first + k_close_span || seconds % k_sparse_step == 0;
}

int hang_report(uint32_t seconds, uint64_t field) {
  if (!g_watch.watched_known) return 0;
  void* frames[k_hang_frames];
  int count = os_thread_sample(g_watch.watched, frames, k_hang_frames, k_sample_timeout_ms);
  if (count < 0) return 0;

  char line[k_hang_line_max + 2];
  int len = std::snprintf(line, k_hang_line_max + 1,
                          "[hang] the game has not moved for %u s (field %llu): the main thread is at",
                          seconds, static_cast<unsigned long long>(field));
  if (len < 0) return 0;
  size_t used = size_t(len) > k_hang_line_max ? k_hang_line_max : size_t(len);
  for (int i = 0; i < count; i++) {
    const char* separator = i == 0 ? "" : " <";
    const char* module = nullptr;
    uint64_t offset = 0;
    char piece[512];
    int n;
    if (os_module_at(frames[i], &module, &offset)) {
      n = std::snprintf(piece, sizeof piece, "%s %s+0x%llX", separator, module,
                        static_cast<unsigned long long>(offset));
    } else {
      n = std::snprintf(piece, sizeof piece, "%s ?+0x%llX", separator,
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i])));
    }
    if (n < 0 || size_t(n) >= sizeof piece || used + size_t(n) > k_hang_line_max) break;
    std::memcpy(line + used, piece, size_t(n));
    used += size_t(n);
  }
  line[used++] = '\n';
  line[used] = '\0';
  return crash_write(line);
}

void hang_watch_tick(uint64_t field) {
  if (field != 0 && field == g_watch.previous_field) {
    g_watch.stall_seconds++;
    if (hang_should_report(g_watch.stall_seconds, field) && hang_report(g_watch.stall_seconds, field)) {
      g_watch.stall_reported = 1;
    }
    return;
  }
  if (field != g_watch.previous_field && g_watch.stall_reported) {
    char line[128];
    std::snprintf(line, sizeof line, "[hang] the game moves again after %u s (field %llu)\n",
                  g_watch.stall_seconds, static_cast<unsigned long long>(field));
    (void)crash_write(line);  // the report file is kept as far as it can be
  }
  g_watch.stall_seconds = 0;
  g_watch.stall_reported = 0;
  g_watch.previous_field = field;
}

void hang_watch() {
  std::unique_lock<std::mutex> lock(g_watch_thread.lock);
  for (;;) {
    if (g_watch_thread.wake.wait_for(lock, std::chrono::milliseconds(k_watch_period_ms),
                                     [] { return g_watch_thread.stop; })) {
      return;
    }
    lock.unlock();
    hang_watch_tick(kaltorrecomp_frame_count());
    lock.lock();
  }
}

int hang_watch_start() {
  if (g_watch_thread.running) return 0;
  {
    std::lock_guard<std::mutex> lock(g_watch_thread.lock);
    g_watch_thread.stop = false;
  }
  if (os_thread_create(watch_entry, nullptr, k_watch_stack_bytes, &g_watch_thread.handle) != 0) return -1;
  g_watch_thread.running = true;
  return 0;
}

void hang_watch_stop() {
  if (!g_watch_thread.running) return;
  {
    std::lock_guard<std::mutex> lock(g_watch_thread.lock);
    g_watch_thread.stop = true;
  }
  g_watch_thread.wake.notify_all();
  (void)os_thread_join(g_watch_thread.handle);  // only the thread itself could fail to, and it never stops itself
  g_watch_thread.running = false;
}

int hang_watch_running() { return g_watch_thread.running ? 1 : 0; }

void hang_watch_reset() {
  g_watch = watch_state{};
  g_watch.watched = os_thread_self();
  g_watch.watched_known = 1;
}

// ---- start-up ----

void vorn_win_log_init() {
  if (g_log_started) return;
  g_log_started = 1;

  g_report_path[0] = '\0';
  char exe[k_report_path_max];
  if (os_exe_path(exe, sizeof exe) > 0) {
    char* slash = std::strrchr(exe, '/');
    size_t dir_len = slash ? size_t(slash - exe) + 1 : 0;
    if (dir_len + sizeof k_report_name <= sizeof g_report_path) {
      std::memcpy(g_report_path, exe, dir_len);
      std::memcpy(g_report_path + dir_len, k_report_name, sizeof k_report_name);
    }
  }

  if (os_crash_install(crash_filter) != 0) kt_log_write("[crash] the crash handler is not complete\n");
  hang_watch_reset();
  if (hang_watch_start() != 0) {
    kt_log_write("[hang] the hang watch could not be started\n");
  }
  if (os_stdio_to_null() != 0) kt_log_write("[crash] standard output stays where it was\n");
}
