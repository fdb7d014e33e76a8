// The build benchmark: its switch, and one whole run's two lines with a
// finite figure wherever a number is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "r3d/workers/r3d_xbench.h"
#include "tests/support/runtime/switch_env.h"

namespace {

std::vector<std::string> g_lines;
void keep_line(const char* line) { g_lines.emplace_back(line); }

// The words of a line that read whole as numbers, nan and inf included.
std::vector<double> numbers_in(const std::string& line) {
  std::vector<double> numbers;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find_first_of(" ,;()", at), line.size());
    const std::string word = line.substr(at, end - at);
    char* past = nullptr;
    const double value = std::strtod(word.c_str(), &past);
    if (!word.empty() && *past == '\0') numbers.push_back(value);
    at = end + 1;
  }
  return numbers;
}

TEST(BuildBench, WantedOnlyWhenTheSwitchIsExactlyOne) {
  struct row {
    const char* value;
    int wanted;
  };
  const row rows[] = {{"1", 1}, {nullptr, 0}, {"0", 0}, {"11", 0}, {"", 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    kt_test::scoped_switch bench("KT_BUILD_BENCH", r.value);
    EXPECT_EQ(kt_xbench_wanted(), r.wanted);
  }
}

TEST(BuildBench, ARunPrintsAMemoryAndAProcessorLineOfFiniteFigures) {
  g_lines.clear();
  kt_xbench_run(keep_line);
  ASSERT_EQ(g_lines.size(), 2u);
  for (const std::string& line : g_lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind("[build-bench] ", 0), 0u);
    const std::vector<double> numbers = numbers_in(line);
    EXPECT_FALSE(numbers.empty());
    for (double n : numbers) EXPECT_TRUE(std::isfinite(n)) << n;
  }
}

}  // namespace
