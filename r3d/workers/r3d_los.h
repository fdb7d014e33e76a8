// Line of sight as the board's status window asks for it: the hook through
// which a provider (a record or replay of the answers) stands in for the
// scene model's own answer, and that answer, the four result words of the
// last flushed scene. The game puts a query pixel into up to four viewport
// nodes (one per slot); a walk of the scene in line-of-sight mode tests the
// ray through each pixel against the triangles of its viewports and keeps
// the nearest hit per slot. The line-of-sight pool, which the model-bounds
// cache and the mesh cache draw from, is in r3d_pool.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/base/r3d_pool.h"
#include "r3d/base/r3d_types.h"
#include "r3d/walk/r3d_walk.h"

// The number of line-of-sight result words the board answers.
constexpr uint32_t k_los_result_words = 4;

// A provider's answer for result word reg, with the user value it was
// installed with.
using r3d_los_fn = uint32_t (*)(void* user, uint32_t reg);

// Installs the provider (null: none, the scene model answers).
void r3d_api_set_los(r3d_los_fn fn, void* user);
// Result word reg: the provider's answer when one is installed, else
// r3d_los_reg's.
[[nodiscard]] uint32_t r3d_api_los(uint32_t reg);

// Tests and start-up only: no provider installed.
void r3d_los_provider_reset();

// ---- the scene model's answer ----

// Result word index (0-3; 0 for any other index, and for every index under
// the switch KT_NO_LOS). The first read after a flush walks the scene; the
// words stand until the next flush. While the build worker runs, its words
// are answered instead (r3d_bt_los). Result word of a slot: 0 when no
// viewport claimed it; else the bits of the nearest hit's 1/w (0 for no
// hit) with bit 0 clear when that polygon carries the hit flag, set
// otherwise.
[[nodiscard]] uint32_t r3d_los_reg(uint32_t index);

// Walks the current memories on the calling thread in the line-of-sight
// work state (canvas override none, or canvas_width for the _cw form) with
// the cancel test installed, and copies the four words out. 1 when the
// walk ran to its end (no cancel test, or it answers 0 afterwards); 0 when
// cancelled, and the words are then not to be used.
int r3d_los_walk(r3d_los_cancel_fn cancel, uint32_t out[k_los_result_words]);
int r3d_los_walk_cw(int canvas_width, r3d_los_cancel_fn cancel, uint32_t out[k_los_result_words]);

// The pixel centre of a slot (0-3) when a viewport claimed it this walk.
int r3d_los_pixel(int slot, float* px, float* py);

// ---- ray tests, for the model decode ----

// 1 when nothing inside the model-space bounds (sphere and box) placed by
// the model-view matrix can meet the current viewport's ray.
int los_sphere_skip(const float centre[3], float radius, const float box_min[3], const float box_max[3],
                    const float model_view[16]);

// The texture words of an alpha-tested polygon, as its batch carries them.
struct r3d_los_tex_t {
  uint32_t flags;   // batch flags: mirror bits, texture translucency
  uint32_t origin;  // x in bits 0-15, y + page x 1024 in bits 16-31
  uint32_t size;    // width in bits 0-15, height in 16-31
  uint32_t format;  // texel format 0..11
};

// Tests one triangle of clip-space vertices (position x, y, w and texel
// coordinates) against the pixel of vp's slot, keeping the nearest hit
// with its hit flag. With texture words, a texel too transparent lets the
// ray through.
void los_tri(const r3d_vp_t& vp, const r3d_vertex_t& a, const r3d_vertex_t& b, const r3d_vertex_t& c, int hit,
             const r3d_los_tex_t* tex);

// ---- diagnostics and tests ----

struct r3d_los_counts_t {
  uint64_t walks;      // line-of-sight walks run
  uint64_t triangles;  // triangle tests
};
[[nodiscard]] r3d_los_counts_t r3d_los_counts();

// Tests only: the slot claimed with the pixel centre given and nothing hit
// yet, texels read from sheet (null: none), as a walk would leave it for
// the triangle tests; and the result word the slot's nearest hit gives now.
void r3d_los_test_claim(int slot, float px, float py, const uint16_t* sheet);
[[nodiscard]] uint32_t r3d_los_test_word(int slot);

// Tests and start-up only: slots, words and counts cleared, the model-bounds
// cache emptied, the pool and scratch freed (r3d_los_pool_init may run again).
void r3d_los_reset();
