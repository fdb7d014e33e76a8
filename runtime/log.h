// Log lines: one line per event on standard error, opening with a bracketed
// module tag. Start-up sends standard error to the null device, so these
// lines only show when a developer redirects it back.
#pragma once
#include <cstdarg>
#include <cstdint>

void kt_log_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kt_log_vwrite(const char* format, va_list args);
int kt_log_open();
const char* kt_log_path();
void kt_log_close();
void kt_log_drain();
void kt_log_bulk_begin();
void kt_log_bulk_end();
void kt_log_bulk_flush();
void kt_log_stats(uint64_t* bytes, uint64_t* lines, uint64_t* drops);

// Summary lines of the diagnostics; there is no summary file.
void kt_sum_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kt_sum_save();

// The console the program was started from. Start-up keeps a descriptor of
// standard error before sending it to the null device, so that what a user
// must read (a missing ROM set, a file that could not be saved) still
// reaches them. kt_console_puts and kt_console_write print to the log and to
// that console; formatted text is cut at 2,047 characters.
void kt_console_set(int fd);
void kt_console_puts(const char* text);
void kt_console_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
