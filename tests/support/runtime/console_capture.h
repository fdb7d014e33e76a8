// The user's console as a test sees it: while a capture stands, what the
// program writes to the console (kt_console_write, kt_console_puts) also
// lands in a temporary file of the capture's own, apart from the log.
#pragma once
#include <cstdio>
#include <string>

namespace kt_test {

class console_capture {
 public:
  console_capture();
  ~console_capture();
  console_capture(const console_capture&) = delete;
  console_capture& operator=(const console_capture&) = delete;

  // Everything written to the console since the capture began.
  std::string text() const;
  // How many times what (a line with its newline, say) was written.
  int count(const std::string& what) const;

 private:
  std::FILE* file_;
};

}  // namespace kt_test
