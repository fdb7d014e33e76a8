// What the self-test's files share: the seam of the run, the arena's
// settings as the self-test found them, and the few steps every check
// takes. Only the self-test's files include it.
#pragma once
#include <cstdint>

#include "render/d3d9/selftest.h"

// The arena's settings the checks change (the index size follows the
// index mode: 2 bytes in mode 2, else 4).
struct st_saved_t {
  int idx_mode;
  uint32_t vb_max;
  int nogrow;
  int experiment;
  uint32_t draw_limit;
};
[[nodiscard]] const d3d9_st_seam_t* st_seam();
// The settings when the self-test began.
[[nodiscard]] const st_saved_t& st_saved();
// The settings now.
[[nodiscard]] st_saved_t st_note();
void st_set(int idx_mode, uint32_t vb_max, int nogrow, int st_on);
// Index mode, vertex limit and growth as noted.
void st_restore_arena(const st_saved_t& saved);
// Every setting as the self-test found it, and the self-test flag off.
void st_restore_final();
// The arena buffers bound as the stream and the indices.
void st_bind();
// The 3D pass of a test picture over a target of that size: the sheet
// made when missing, the 3D state, an all-zero colour table, the test
// viewport, no blending, depth writes on.
void st_pass(uint32_t width, uint32_t height);
// The test viewport over a target of that size.
void st_viewport(uint32_t width, uint32_t height);

constexpr uint32_t k_st_vb_max = 524000;
