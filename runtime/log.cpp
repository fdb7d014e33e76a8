// Log lines go to standard error unbuffered; there is no log file, no bulk
// mode and no summary file.
#include "runtime/log.h"

#include <cstdio>

void kt_log_vwrite(const char* format, va_list args) { std::vfprintf(stderr, format, args); }

void kt_log_write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kt_log_vwrite(format, args);
  va_end(args);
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
