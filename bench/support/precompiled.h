// The headers that nearly every benchmark source includes, compiled once into
// the precompiled header of the benchmarks' support library and of every
// benchmark program (bench/CMakeLists.txt). Only Google Benchmark's and the
// standard library's: a project header here would show its names to every
// benchmark source.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
