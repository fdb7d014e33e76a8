// The D9 core's steady field, shared by its benchmark and the instruction
// counts: an in-line queue and a field whose GPU frame changes 200 ranges
// (12 vertices and 18 indices each) and 64 rows of the native sheet, each
// packet taken and applied as it comes; and 4,096 live mesh slots. Beside
// it the consumer's picture: its tables made at the boot, 6,144 meshes with
// slots each using one of 1,024 textures, and a packet drawing each once.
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

// ---- the consumer's picture ----

constexpr uint32_t k_bench_d9_draws = 6144;
constexpr uint32_t k_bench_d9_textures = 1024;
constexpr uint32_t k_bench_d9_apply_rows = 64;
constexpr uint32_t k_bench_d9_apply_tiles = 4;

// The consumer's tables made (r3d_d9_prealloc), the meshes given slots,
// and one merged picture drawn with the atlas, so that every texture is
// resident.
void bench_d9_picture_up();
// One apply of 64 sheet rows of which 4 tiles changed since the last.
void bench_d9_apply_rows();
// The picture's 6,144 draws, merged into runs or draw by draw (no atlas).
void bench_d9_draw(int merged);
// The picture's atlas step, every texture resident: each slot skipped by
// its epoch.
void bench_d9_atlas_step();
