/*
 * Reads the processor and mitigation names from Linux's own text files and registers them as
 * benchmark context while the program's globals are initialised.
 */
#include "bench/support/machine.h"

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

// Takes the text after the first colon, less leading blanks, so "model name : X" gives X. A
// matching line without a colon comes back whole; an unreadable file or absent prefix gives
// "unknown".
std::string first_line_with(const char* path, const std::string& prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    size_t from = line.find_first_not_of(" \t", colon + 1);
    return from == std::string::npos ? "" : line.substr(from);
  }
  return "unknown";
}

// In every benchmark program's context lines, before its first figure.
const bool g_context_added = [] {
  benchmark::AddCustomContext("cpu_model", bench_cpu_model());
  benchmark::AddCustomContext("spectre_v2", bench_spectre_v2());
  return true;
}();

}  // namespace

std::string bench_cpu_model() { return first_line_with("/proc/cpuinfo", "model name"); }

std::string bench_spectre_v2() {
  std::ifstream in("/sys/devices/system/cpu/vulnerabilities/spectre_v2");
  std::string line;
  return std::getline(in, line) ? line : "unknown";
}
