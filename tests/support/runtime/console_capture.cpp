/*
 * Points the console at a temporary file by its descriptor and reads that file back on demand.
 */
#include "tests/support/runtime/console_capture.h"

#include <unistd.h>

#include "runtime/core/log.h"

namespace kt_test {

console_capture::console_capture() : file_(std::tmpfile()) { kt_console_set(file_ ? fileno(file_) : -1); }

console_capture::~console_capture() {
  // Detach first, so that the console does not hold a closed descriptor.
  kt_console_set(-1);
  if (file_) std::fclose(file_);
}

std::string console_capture::text() const {
  std::string out;
  if (!file_) return out;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread leaves the shared file offset alone, so reading during a capture does not move where
    // later writes land.
    const ssize_t n = ::pread(fileno(file_), buffer, sizeof buffer, at);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
    at += n;
  }
  return out;
}

int console_capture::count(const std::string& what) const {
  const std::string all = text();
  int n = 0;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + what.size())) n++;
  return n;
}

}  // namespace kt_test
