// The D9 checker's vertex work, shared by its benchmark and the instruction
// counts: 4,096 drawn vertices of varied kinds (lit and unlit, fixed and
// computed shading, both speculars, textured, colour tables), each with
// its instance and viewport, and the packed vertex and constants the D9
// core hands a back end for it.
#pragma once
#include <cstdint>

constexpr uint32_t k_bench_d9_emul_vertices = 4096;

void bench_d9_emul_up();
// Vertex i (modulo the count) through the D9 vertex program on the CPU,
// and through the scene model's own; each answers what it drew.
int bench_d9_emul(uint32_t i, float out[16]);
int bench_d9_ref(uint32_t i, float out[16]);
