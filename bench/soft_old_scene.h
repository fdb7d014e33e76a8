// The older software renderer's bench scene, as its bench and the
// instruction counts set it up: the board up on emulated memories, a host
// whose canvas is a 496 x 384 picture of our own, a 64 x 64 texture in the
// renderer's texture memory, and one viewport whose list places a grid of
// textured quads and a row of translucent ones over them (1,056 triangles).
// Each bench is its own program: the functions are inline here.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/workloads.h"
#include "render/soft_old/r3dref.h"
#include "runtime/core/host_services.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

inline constexpr int k_soft_old_width = 496;
inline constexpr int k_soft_old_height = 384;

inline std::vector<uint32_t>& soft_old_canvas() {
  static std::vector<uint32_t> canvas(size_t(k_soft_old_width) * k_soft_old_height);
  return canvas;
}

inline uint32_t* soft_old_framebuffer(int* width, int* height) {
  if (width) *width = k_soft_old_width;
  if (height) *height = k_soft_old_height;
  return soft_old_canvas().data();
}

inline void soft_old_word(uint8_t* memory, uint32_t word_address, uint32_t word) {
  std::memcpy(memory + size_t(word_address) * 4, &word, 4);
}

inline uint32_t soft_old_float(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

inline uint32_t soft_old_fixed(float v) { return uint32_t(int32_t(std::lrint(double(v) * 2048.0))) << 8; }

// One quad facing the eye at (x, y, z), side 2 x half, textured in format 0
// from the texture at (0, 0) when textured, else translucent.
inline uint32_t soft_old_quad(uint8_t* poly, uint32_t at, float x, float y, float z, float half, bool textured,
                              bool last) {
  const uint32_t n_minus1 = uint32_t(-(1 << 22)) << 8;
  const uint32_t header[7] = {0x40, (last ? 4u : 0u) | 0x02 | 0x40, 0, n_minus1 | 0x09, 0xC08040u << 8, 0,
                              textured ? 0x800000u | 0x400 : (20u << 18) | (8u << 11)};
  for (uint32_t i = 0; i < 7; i++) soft_old_word(poly, at + i, header[i]);
  const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  const uint32_t uv[4] = {0, 64u << 16, 64u << 16 | 64, 64};
  for (uint32_t v = 0; v < 4; v++) {
    const uint32_t base = at + 7 + 4 * v;
    soft_old_word(poly, base, soft_old_fixed(x + corners[v][0]));
    soft_old_word(poly, base + 1, soft_old_fixed(y + corners[v][1]));
    soft_old_word(poly, base + 2, soft_old_fixed(z) | 0x81);  // normal z -127
    soft_old_word(poly, base + 3, uv[v]);
  }
  return at + 23;
}

// The scene planted, the texture uploaded and the renderer started afresh
// with the raster threads given.
inline void soft_old_scene_up(int threads) {
  static bool once = false;
  if (!once) {
    setenv("KT_R3D_EMU", "1", 1);
    kt_switches_reset();
    bench_board_up();
    static kt_host_services host = *kt_host();
    host.framebuffer = soft_old_framebuffer;
    kt_host_install(&host);
    once = true;
  }
  char count[8];
  std::snprintf(count, sizeof count, "%d", threads);
  setenv("KT_RENDER_THREADS", count, 1);
  kt_switches_reset();
  r3dref_reset();
  uint8_t* hi = bus_cull_hi(nullptr);
  uint8_t* lo = bus_cull_lo(nullptr);
  uint8_t* poly = bus_poly(nullptr);
  std::memset(hi, 0, 1 << 20);
  // The viewport: default projection, light and fog.
  uint32_t vp[38] = {};
  vp[2] = 0x04000000 | 0x1000;  // a list in culling RAM low
  vp[4] = soft_old_float(0.2f), vp[5] = soft_old_float(0.4f), vp[6] = soft_old_float(-0.9f);
  vp[7] = soft_old_float(1.2f);
  vp[12] = soft_old_float(0.35f), vp[14] = soft_old_float(0.27f);
  vp[34] = 0x406080, vp[35] = soft_old_float(0.02f), vp[37] = 0xFFu << 16;
  for (uint32_t i = 0; i < 38; i++) soft_old_word(hi, i, vp[i]);
  // The grid, one model of 24 x 20 textured quads, and a row of 48
  // translucent ones nearer, each a node of the list.
  uint32_t at = 0x10000;
  for (int row = 0; row < 20; row++)
    for (int col = 0; col < 24; col++)
      at = soft_old_quad(poly, at, float(col - 12) * 1.5f, float(row - 10) * 1.2f, 40.0f + float(col % 5), 0.9f,
                         true, row == 19 && col == 23);
  const uint32_t glass = at;
  for (int i = 0; i < 48; i++) at = soft_old_quad(poly, at, float(i - 24) * 0.8f, 0, 25.0f, 1.6f, false, i == 47);
  const uint32_t nodes = 0x2000;
  const uint32_t models[2] = {0x01000000 | 0x10000, 0x01000000 | glass};
  for (uint32_t k = 0; k < 2; k++) {
    const uint32_t node = nodes + 16 * k;
    soft_old_word(lo, node, 6);
    soft_old_word(lo, node + 7, models[k]);
    soft_old_word(lo, 0x1000 + k, node | (k == 1 ? 0x02000000u : 0));
  }
  // A 64 x 64 texture of 16-bit texels, level 0 and its mips.
  r3dref_texmem_ensure();
  std::vector<uint8_t> data(2 * (4096 + 1024 + 256 + 64));
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 37 + (i >> 7));
  upload_texture(1u << 14 | 1u << 17 | 1u << 23, data.data(), data.size());
}
