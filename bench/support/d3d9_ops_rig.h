// The Direct3D 9 back end's operations on the tests' memory-backed device,
// for the benchmarks and the instruction counts: a picture's preparation
// of 6,144 instances in 256 runs over an arena whose indices it merges, and
// 200 changed ranges uploaded into the arena buffers.
#pragma once
#include <cstdint>

constexpr uint32_t k_bench_d3d9_instances = 6144;
constexpr uint32_t k_bench_d3d9_ranges = 200;

// The back end set up over the device with its arena uploaded whole and
// the picture's rows, slots, runs and draws made.
void bench_d3d9_up();
// One preparation of the picture: the instance table and the ring's
// merged indices.
void bench_d3d9_prep();
// The 200 ranges uploaded once.
void bench_d3d9_ranges();
// The vertices the ranges carry.
[[nodiscard]] uint32_t bench_d3d9_range_vertices();
