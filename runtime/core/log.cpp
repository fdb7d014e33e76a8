// Log lines go to standard error unbuffered; there is no log file, no bulk
// mode and no summary file.
#include "runtime/core/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/os_file.h"

// Adds no line end, so the format must carry its own. The call uses up args; a caller that needs
// them again must take a va_copy first.
void kt_log_vwrite(const char* format, va_list args) { std::vfprintf(stderr, format, args); }

void kt_log_write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kt_log_vwrite(format, args);
  va_end(args);
}

namespace {
// Negative means no console, and kt_console_signal_write then does nothing.
int g_console_fd = -1;
}  // namespace

void kt_console_set(int fd) { g_console_fd = fd; }

// The text must not be null here, since fputs needs a string even though the console write accepts
// null.
void kt_console_puts(const char* text) {
  std::fputs(text, stderr);
  kt_console_signal_write(text);
}

void kt_console_signal_write(const char* text) {
  if (g_console_fd < 0 || !text) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    // One write may take only part of the text: if 60 of 100 bytes go out, text moves on by 60 and
    // the loop tries the other 40.
    ssize_t w = ::write(g_console_fd, text, left);
    // An interrupted call wrote nothing, so it is repeated; this test must come before the next
    // one, which would drop the rest of the text.
    if (w < 0 && errno == EINTR) continue;
    // Any other failure ends the output silently, and stopping on 0 as well keeps the loop from
    // spinning without progress.
    if (w <= 0) break;
    text += w;
    left -= size_t(w);
  }
}

void kt_console_write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kt_console_vwrite(format, args);
  va_end(args);
}

// Formatted on the stack, so that a fatal error whose cause is that memory
// ran out can still say so.
void kt_console_vwrite(const char* format, va_list args) {
  char text[2048];
  // A negative result is a formatting error and prints nothing. A cut text still returns its full
  // length, so it passes the test and its first 2,047 characters are shown.
  if (std::vsnprintf(text, sizeof text, format, args) >= 0) kt_console_puts(text);
}

int kt_log_open() { return 0; }
const char* kt_log_path() { return "stderr"; }
void kt_log_close() { std::fflush(stderr); }
void kt_log_drain() { std::fflush(stderr); }
void kt_log_bulk_begin() {}
void kt_log_bulk_end() {}
void kt_log_bulk_flush() {}

void kt_log_stats(uint64_t* bytes, uint64_t* lines, uint64_t* drops) {
  if (bytes) *bytes = 0;
  if (lines) *lines = 0;
  if (drops) *drops = 0;
}

void kt_sum_write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kt_log_vwrite(format, args);
  va_end(args);
}

int kt_sum_save() { return -1; }

// ---- lines a hot path can repeat --------------------------------------------

int kt_log_repeat_take(kt_log_repeat* repeat, const char* what) {
  // The count includes this occurrence, so the record must start at zero for the first 16 to be
  // written in full.
  uint64_t n = ++repeat->seen;
  if (n <= k_log_repeat_shown) return 1;
  if (n == k_log_repeat_shown + 1) {
    kt_log_write("%s: more than %llu, the rest only counted\n", what,
                 static_cast<unsigned long long>(k_log_repeat_shown));
  } else if ((n & (n - 1)) == 0) {
    // A power of two shares no bit with the number below it: 32 & 31 is 0 and logs "32 so far, 16
    // not logged", while 33 & 32 is 32 and stays quiet.
    kt_log_write("%s: %llu so far, %llu not logged\n", what, static_cast<unsigned long long>(n),
                 static_cast<unsigned long long>(n - k_log_repeat_shown));
  }
  return 0;
}

// ---- files read at start-up -------------------------------------------------

const char* kt_read_refusal(char* text, size_t size, os_read_result result, uint64_t limit,
                            int error) {
  // There is no default case, so a result added to os_read_result needs its own case, or text is
  // answered unwritten.
  switch (result) {
    case k_os_read_ok:
    case k_os_read_absent:
      std::snprintf(text, size, "%s", "");
      break;
    case k_os_read_not_regular:
      std::snprintf(text, size, "%s", "not a regular file");
      break;
    case k_os_read_too_big:
      std::snprintf(text, size, "larger than %llu bytes", static_cast<unsigned long long>(limit));
      break;
    case k_os_read_short:
      std::snprintf(text, size, "%s", "it changed while being read");
      break;
    case k_os_read_failed:
      // The error number comes from the caller because errno may have changed since the read
      // failed; only this case uses it.
      std::snprintf(text, size, "cannot be read (%s)", std::strerror(error));
      break;
  }
  return text;
}
