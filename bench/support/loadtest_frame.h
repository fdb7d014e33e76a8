// The polygon load test's heaviest frame, shared by its benchmark and the
// instruction counts: 4,096 copies of one object on the square spiral, each
// a node at its position through the 3D world's calls into the scene
// model, then the scene model's build of the field.
#pragma once
#include <cstdint>

constexpr int32_t k_bench_loadtest_copies = 4096;

// A board with the emulated memories, the object table, the image's
// constants and a node template; the scene model up.
void bench_loadtest_up();
// One frame; answers the copies placed.
uint32_t bench_loadtest_frame();
