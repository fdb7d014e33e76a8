// The Windows test's checks. See checks.h.
#include "tests/render/d3d11/checks.h"

#include <cstdio>

namespace kt_test::wine {

namespace {

// The run's totals: check() and picture_compared() raise them and summary() turns them into the
// verdict. They are plain ints without a lock, so calls belong on one thread.
int g_checks = 0, g_failed = 0, g_pictures = 0;

}  // namespace

bool check(bool passed, const std::string& what, const std::string& seen) {
  ++g_checks;
  if (!passed) ++g_failed;
  std::printf("%s  %s%s%s\n", passed ? "PASS" : "FAIL", what.c_str(), seen.empty() ? "" : ": ", seen.c_str());
  // Flushed after each line, so that what was already reported still reaches the output if a later
  // check crashes the process.
  std::fflush(stdout);
  return passed;
}

void note(const std::string& text) {
  std::printf("      %s\n", text.c_str());
  std::fflush(stdout);
}

void picture_compared() { ++g_pictures; }

int summary() {
  const bool passed = g_failed == 0 && g_pictures > 0;
  std::printf("SUMMARY: %d checks, %d failed; %d pictures drawn and compared with their GL golden pictures\n",
              g_checks, g_failed, g_pictures);
  if (g_pictures == 0) std::printf("SUMMARY: no picture was drawn and compared, so the run fails\n");
  std::printf("RESULT: %s\n", passed ? "PASS" : "FAIL");
  std::fflush(stdout);
  return passed ? 0 : 1;
}

}  // namespace kt_test::wine
