// Output-file slots of the diagnostics and the empty memory-accounting calls.
// Owns the 16-slot table; every line it logs goes through kt_log_write.
//
// Slots write straight to their descriptors with write(2): nothing is held
// in user space, so what a write accepted is in the kernel and survives a
// crash of this process, and a flush has nothing left to push.
#include "runtime/core/xout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "os/os_file.h"
#include "runtime/core/log.h"

struct kt_out_slot {
  int fd;
  int32_t open;
  char name[k_out_name_max + 1];  // the path's base name, for the log lines
  uint64_t bytes;                 // bytes actually written
  uint32_t writes;                // write calls, whatever their outcome
  int32_t errors;                 // only the first is logged
};

static kt_out_slot g_slots[k_out_slots];

// ---- helpers ---------------------------------------------------------------

// The part of the path after its last '/', '\' or ':', cut to the name size.
static void out_base_name(const char* path, char* name) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  std::snprintf(name, k_out_name_max + 1, "%s", base);
}

// Counts a failure; the slot's first one is logged with its counters.
static void out_failed(kt_out_slot* s, const char* what, unsigned long error, size_t done,
                       size_t wanted) {
  if (s->errors++ > 0) return;
  kt_log_write("[xout] %s: %s FAILED, error %lu (0x%08lX), %lu of %lu bytes; %lu writes / %llu bytes so far\n",
               s->name, what, error, error, (unsigned long)done, (unsigned long)wanted,
               (unsigned long)s->writes, (unsigned long long)s->bytes);
}

// A failed call always has a cause; an errno of 0 must not read as success.
static unsigned long out_errno() { return errno != 0 ? (unsigned long)errno : (unsigned long)EIO; }

static int out_create(kt_out_slot* s, const char* path) {
  int fd = -1;
  if (path != nullptr && *path != '\0')
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  else
    errno = EINVAL;
  if (fd < 0) {
    unsigned long error = out_errno();
    kt_log_write("[xout] %s: create FAILED, error %lu (0x%08lX)\n", path ? path : "(null)", error,
                 error);
    return -1;
  }
  *s = kt_out_slot{};
  s->fd = fd;
  s->open = 1;
  out_base_name(path, s->name);
  return 0;
}

// One logical write. A regular file may take fewer bytes than asked (a full
// disk, a signal), so the rest is retried until the system names an error.
static int out_write(kt_out_slot* s, const void* bytes, size_t n) {
  if (n == 0) return 0;
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  unsigned long error = 0;
  while (done < n) {
    ssize_t got = ::write(s->fd, p + done, n - done);
    if (got > 0) {
      done += size_t(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      error = got < 0 ? out_errno() : k_out_short_write;
      break;
    }
  }
  s->writes += 1;
  s->bytes += done;
  if (error == 0) return 0;
  out_failed(s, "write", error, done, n);
  return -1;
}

// Logs the slot's account, closes the descriptor and frees the slot. -1 when
// the file had any failure during its life.
static int out_finish(kt_out_slot* s) {
  struct stat st;
  long long size = ::fstat(s->fd, &st) == 0 ? (long long)st.st_size : -1;
  bool differs = size >= 0 && s->writes > 0 && uint64_t(size) != s->bytes;
  kt_log_write("[xout] %s: closing, %lu writes, %llu bytes written, size %lld%s%s\n", s->name,
               (unsigned long)s->writes, (unsigned long long)s->bytes, size,
               differs ? " (differs: replaced or short)" : "",
               s->errors > 0 ? " -- see the FAILED line above" : "");
  // Linux frees the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(s->fd) != 0) out_failed(s, "close", out_errno(), 0, 0);
  int result = s->errors > 0 ? -1 : 0;
  *s = kt_out_slot{};
  return result;
}

static bool out_usable(const kt_out_slot* s) { return s != nullptr && s->open; }

// ---- slots -----------------------------------------------------------------

kt_out_slot* kt_out_open(const char* path) {
  for (kt_out_slot& s : g_slots) {
    if (s.open) continue;
    return out_create(&s, path) == 0 ? &s : nullptr;
  }
  kt_log_write("[xout] %s: no free slot (%d files open)\n", path ? path : "(null)", k_out_slots);
  return nullptr;
}

int kt_out_write(kt_out_slot* slot, const void* bytes, size_t n) {
  if (!out_usable(slot)) return -1;
  if (n == 0) return 0;
  if (bytes == nullptr) {
    slot->writes += 1;
    out_failed(slot, "write", EFAULT, 0, n);
    return -1;
  }
  return out_write(slot, bytes, n);
}

int kt_out_printf(kt_out_slot* slot, const char* format, ...) {
  if (!out_usable(slot)) return -1;
  if (format == nullptr) {
    slot->writes += 1;
    out_failed(slot, "format", EINVAL, 0, 0);
    return -1;
  }
  char text[k_out_printf_max];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) {
    slot->writes += 1;
    out_failed(slot, "format", out_errno(), 0, 0);
    return -1;
  }
  size_t n = size_t(length) < sizeof text ? size_t(length) : sizeof text - 1;
  return out_write(slot, text, n);
}

// Nothing is buffered above the kernel (see the top of the file); a flush
// only checks that the slot is open.
int kt_out_flush(kt_out_slot* slot) { return out_usable(slot) ? 0 : -1; }

int kt_out_replace(kt_out_slot* slot, const void* bytes, size_t n) {
  if (!out_usable(slot)) return -1;
  if (::lseek(slot->fd, 0, SEEK_SET) < 0 || ::ftruncate(slot->fd, 0) != 0) {
    out_failed(slot, "truncate", out_errno(), 0, n);
    return -1;
  }
  return kt_out_write(slot, bytes, n);
}

int kt_out_close(kt_out_slot* slot) {
  if (!out_usable(slot)) return -1;
  return out_finish(slot);
}

void kt_out_close_all() {
  for (kt_out_slot& s : g_slots)
    if (s.open) out_finish(&s);
}

void kt_out_flush_all() {
  for (kt_out_slot& s : g_slots)
    if (s.open) kt_out_flush(&s);
}

void kt_out_reset() {
  for (kt_out_slot& s : g_slots) {
    if (s.open) ::close(s.fd);
    s = kt_out_slot{};
  }
}

// ---- whole files -----------------------------------------------------------

int kt_out_file(const char* path, const char* text) {
  return kt_out_file_bytes(path, text, text ? std::strlen(text) : 0);
}

// Through a temporary file beside the target and a rename, so a crash never
// leaves it half written.
int kt_out_file_bytes(const char* path, const void* bytes, size_t n) {
  int error = bytes == nullptr ? EINVAL : os_file_replace(path, bytes, n);
  if (error == 0) return 0;
  kt_log_write("[xout] %s: replace FAILED, error %lu (0x%08lX): %s\n",
               path && *path ? path : "(null)", (unsigned long)error, (unsigned long)error,
               std::strerror(error));
  return -1;
}

// ---- memory accounting -----------------------------------------------------

static void mem_empty(char* text, size_t size) {
  if (text != nullptr && size > 0) text[0] = '\0';
}

int kt_mem_account(char* text, size_t size, uint64_t* bytes) {
  mem_empty(text, size);
  if (bytes) *bytes = 0;
  return 0;
}

void kt_alloc_failed_note(char* text, size_t size) { mem_empty(text, size); }

void kt_mem_heap(kt_mem_heap_record* record, char* text, size_t size, char* text2, size_t size2) {
  if (record) *record = kt_mem_heap_record{};
  mem_empty(text, size);
  mem_empty(text2, size2);
}

void kt_mem_phys_(const char*, const char*, int64_t) {}

void kt_mem_phys_text(char* text, size_t size) { mem_empty(text, size); }

void kt_mem_play_begin() {}

void kt_mem_play_text(char* text, size_t size, const char*, uint32_t* count, uint32_t* count2,
                      uint64_t* bytes) {
  mem_empty(text, size);
  if (count) *count = 0;
  if (count2) *count2 = 0;
  if (bytes) *bytes = 0;
}
