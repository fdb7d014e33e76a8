// The D9 vertex program run on the CPU: for one 128-byte packed vertex,
// the five vertex constants of its viewport and the five instance
// constants of its draw, what the GPU's program gives, in single
// precision and step by step as the shader takes bit fields apart (floors
// and powers of two). Unlike the shader it stops at the cull test, takes
// its instance rows already blended and leaves the half-pixel offset out.
// Pure: safe on any thread.
#pragma once
#include <cstdint>

#include "render/d9/ops.h"
#include "render/d9/slots.h"

// The texture state of a drawn vertex.
struct r3d_d9_tex_state_t {
  uint32_t flags;  // bit 0 textured, 1 mirror u, 2 mirror v, 3 alpha test, 4 blended, 5 translucent, 6 texture alpha
  uint16_t x, y;   // y: within the page plus 1,024 x the page (2 for the private page)
  uint16_t width, height;
  uint8_t format;
  uint8_t rest[15];
};
static_assert(sizeof(r3d_d9_tex_state_t) == 28);

// The colour tables the program reads: rows is what the table texture
// answers (the core makes every instance's row coordinate from it), held
// how many tables the memory really has; a row at or past either is black.
struct r3d_d9_ctab_view_t {
  const uint32_t* tables;  // 4,096 entries a table, or null
  uint32_t rows;
  uint32_t held;
};

// 1 and the 16 outputs (clip x, y, z, w; u, v; red, green, blue, alpha;
// fog; specular; light colour red, green, blue, intensity) with the
// texture state; 0 when the vertex is culled, with only the texture state
// written (zeroed).
int r3d_d9_vs_emul(const r3d_d9_vertex_t* vertex, const r3d_d9_vp_consts_a_t* vc, const r3d_d9_inst_consts_t* ic,
                   const r3d_d9_ctab_view_t& ctab, float out[16], r3d_d9_tex_state_t* tex);
