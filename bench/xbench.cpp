// The build benchmark as the build worker runs it when KT_BUILD_BENCH is
// "1": every measurement, each the best of three, and its two lines, which
// the label shows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "r3d/workers/r3d_xbench.h"

namespace {

std::vector<std::string> g_lines;
void keep_line(const char* line) { g_lines.emplace_back(line); }

void BM_BuildBench(benchmark::State& state) {
  for (auto _ : state) {
    g_lines.clear();
    kt_xbench_run(keep_line);
  }
  std::string label;
  for (const std::string& line : g_lines) label += (label.empty() ? "" : " | ") + line;
  state.counters["lines"] = double(g_lines.size());
  state.SetLabel(label);
}
BENCHMARK(BM_BuildBench)->Unit(benchmark::kMillisecond);

}  // namespace
