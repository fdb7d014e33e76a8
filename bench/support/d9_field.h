// The D9 core's steady field, shared by its benchmark and the instruction
// counts: an in-line queue and a field whose GPU frame changes 200 ranges
// (12 vertices and 18 indices each) and 64 rows of the native sheet, each
// packet taken and applied as it comes; and 4,096 live mesh slots.
#pragma once
#include <cstdint>

#include "render/d9/slots.h"

constexpr uint32_t k_bench_d9_ranges = 200;
constexpr uint32_t k_bench_d9_sheet_rows = 64;
constexpr uint32_t k_bench_d9_meshes = 4096;
constexpr uint32_t k_bench_d9_mesh_vertices = 24;

// A fresh queue and producer with the field's build; its first packet
// (the whole arena) made and consumed.
void bench_d9_up();
// One field: submitted, taken, applied and released.
void bench_d9_field();
// 4,096 meshes of 24 vertices, each with a slot, looked up once.
void bench_d9_slots_up();
// The arena's vertices, for the packing.
const gm_vertex_t* bench_d9_vertices(uint32_t* count);
