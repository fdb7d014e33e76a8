// Log lines: one line per event on standard error, opening with a bracketed
// module tag. Start-up sends standard error to the null device, so these
// lines only show when a developer redirects it back.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum os_read_result : int;  // os/os_file.h

void kt_log_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kt_log_vwrite(const char* format, va_list args);
[[nodiscard]] int kt_log_open();
const char* kt_log_path();
void kt_log_close();
void kt_log_drain();
void kt_log_bulk_begin();
void kt_log_bulk_end();
void kt_log_bulk_flush();
void kt_log_stats(uint64_t* bytes, uint64_t* lines, uint64_t* drops);

// Summary lines of the diagnostics; there is no summary file.
void kt_sum_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] int kt_sum_save();

// The console the program was started from. Start-up keeps a descriptor of
// standard error before sending it to the null device, so that what a user
// must read (a missing ROM set, a file that could not be saved) still
// reaches them. kt_console_puts and kt_console_write print to the log and to
// that console; formatted text is cut at 2,047 characters.
void kt_console_set(int fd);
void kt_console_puts(const char* text);
void kt_console_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kt_console_vwrite(const char* format, va_list args);
// The text on the console alone, by write(2) only: safe in a signal
// handler (the crash report's line), where the log's stream is not.
void kt_console_signal_write(const char* text);

// ---- lines a hot path can repeat --------------------------------------------

// A line that can come once per call (a guest call that ended in the wrong
// place, say) can flood the log with millions of copies. The first
// k_log_repeat_shown occurrences are written in full; the next one
// says that the rest are only counted, and a count line follows each time
// the total reaches a power of two. That needs no report at exit, writes a
// few dozen lines at most, and keeps the total known within a factor of two.
constexpr uint64_t k_log_repeat_shown = 16;
struct kt_log_repeat {
  uint64_t seen;
};
// Counts one occurrence of the line that what names (module tag included):
// 1 when this one is to be written in full. Otherwise 0, after writing
// "<what>: more than 16, the rest only counted" for the first one held back
// and "<what>: <total> so far, <total - 16> not logged" at each power of two.
int kt_log_repeat_take(kt_log_repeat* repeat, const char* what);

// ---- files read at start-up -------------------------------------------------

// Why os_file_read refused a file, as the end of a log line: "not a regular
// file", "larger than <limit> bytes", "it changed while being read" or
// "cannot be read (<the errno's text>)"; "" for a file read whole or absent.
// Written into text (size bytes), which is answered.
const char* kt_read_refusal(char* text, size_t size, os_read_result result, uint64_t limit,
                            int error);
