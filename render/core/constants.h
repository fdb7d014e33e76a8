// The constant block of the R3D programs (slot 0 of both stages): twelve
// rows of four 32-bit values, laid out as the program text declares it, so
// that it converts unchanged to a std140 block and is read the same by
// every back end. The scene pass fills it per viewport (and, on the CPU
// path, per batch).
#pragma once
#include <cstddef>
#include <cstdint>

struct rc_cb_t {
  int32_t texinfo[4];  // texture x, y (sheet row with the page's 1024-row offset), width, height
  int32_t fmt;         // texel format
  int32_t flags;       // texture flags (k_rc_tex_*)
  int32_t pad[2];
  float fogc[4];   // fog colour scaled by its level; w 1
  float spe[4];    // spot ellipse: centre x, y, extent x, y in target pixels
  float spr[4];    // spot depth limit, attenuation, spot fog level, spot on (w > 0)
  float spc[4];    // spot colour; w > 0: the light is limited to 1
  float spf[4];    // spot fog colour
  float fgr[4];    // fog colour, unscaled
  float gproj[4];  // projection: x scale, x offset per depth, y scale, y offset per depth
  float gsun[4];   // sun direction in view space, sun level
  float gamb[4];   // ambient; non-negative sun (> 0); fog density; fog offset
  float gmisc[4];  // board step x 10; spot lighting per pixel (> 0); atlas in use (> 0.5); unused
};
static_assert(sizeof(rc_cb_t) == 192);
static_assert(offsetof(rc_cb_t, fmt) == 16);
static_assert(offsetof(rc_cb_t, fogc) == 32);
static_assert(offsetof(rc_cb_t, spe) == 48);
static_assert(offsetof(rc_cb_t, spr) == 64);
static_assert(offsetof(rc_cb_t, spc) == 80);
static_assert(offsetof(rc_cb_t, spf) == 96);
static_assert(offsetof(rc_cb_t, fgr) == 112);
static_assert(offsetof(rc_cb_t, gproj) == 128);
static_assert(offsetof(rc_cb_t, gsun) == 144);
static_assert(offsetof(rc_cb_t, gamb) == 160);
static_assert(offsetof(rc_cb_t, gmisc) == 176);

// Texture flags of the pixel programs (the block's flags on the CPU path,
// a per-vertex word on the GPU path).
constexpr int32_t k_rc_tex_textured = 1;
constexpr int32_t k_rc_tex_mirror_u = 2;
constexpr int32_t k_rc_tex_mirror_v = 4;
constexpr int32_t k_rc_tex_contour = 8;   // texels below alpha 32/255 are holes
constexpr int32_t k_rc_tex_keep_alpha = 16;  // translucent: the computed alpha is kept
constexpr int32_t k_rc_tex_alpha = 32;    // the texture's alpha is used

// The programs' resource slots.
constexpr uint32_t k_rc_slot_sheet = 0;   // t0: the texture sheet (16-bit texels)
constexpr uint32_t k_rc_slot_layer = 1;   // t1: a colour texture drawn by the 2D programs
constexpr uint32_t k_rc_slot_ctab = 2;    // t2: colour tables (vertex stage)
constexpr uint32_t k_rc_slot_tctl = 3;    // t3: texture-cache control table (vertex stage)
constexpr uint32_t k_rc_slot_atlas = 4;   // t4: texture-cache atlas
constexpr uint32_t k_rc_sampler_layer = 0;  // s0, with t1
constexpr uint32_t k_rc_sampler_atlas = 1;  // s1, with t4
