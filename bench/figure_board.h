// Eight skeletal figures as the figure benches and the instruction counts
// set them up: a board with the trigonometric window, a program ROM whose
// motion directory names motion 0 (255 frames, 63 cubic channels of 16
// keys each), objects for the parts, and eight crew figures started. Each
// bench is its own program: the functions are inline here.
#pragma once
#include <cstdint>
#include <vector>

#include "bench/support/workloads.h"
#include "game/course/figures.h"
#include "game/system/matrix.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/figure_rig.h"
#include "trig_window.h"

inline constexpr uint32_t k_bench_figures = 8;
inline constexpr uint32_t k_bench_first_figure = kt_test::FigureRig::k_fig;
inline constexpr uint32_t k_bench_motion_frames = 255;
inline constexpr uint32_t k_bench_motion_keys = 16;
inline constexpr uint32_t k_bench_limbs = 0x270000;

inline uint32_t bench_figure(uint32_t k) { return k_bench_first_figure + k_fig_record_bytes * k; }

// Motion 0: 255 frames, every channel cubic over 16 keys 15 frames apart.
inline void bench_figure_motion_up() {
  std::vector<kt_test::fig_channel> channels;
  for (uint32_t i = 0; i < k_fig_channel_count; i++) {
    std::vector<uint16_t> keys;
    std::vector<float> values;
    for (uint32_t k = 0; k < k_bench_motion_keys; k++) keys.push_back(uint16_t(15 * (k + 1)));
    for (uint32_t s = 0; s <= k_bench_motion_keys; s++) {
      const float v = i < 21 ? 0.1f * float((i + s) % 7) : float((i * 811 + s * 1303) % 6000) - 3000;
      values.insert(values.end(), {v, 0.01f, -0.01f});
    }
    values.push_back(0.0f);
    channels.push_back(kt_test::cubic(keys, values));
  }
  kt_test::FigureRig::plant_motion(0, k_bench_motion_frames, channels);
}

// A board with the trigonometric window, a program ROM whose directory
// names motion 0, objects for the parts, and eight crew figures started.
inline void bench_figures_up() {
  std::vector<uint8_t> program(0x200000, 0);
  const uint32_t start = 0xFFE00000;
  const uint32_t row = k_motion_directory - start;
  const uint32_t m = kt_test::FigureRig::motion_at(0);
  const uint32_t words[3] = {m, m + 0x400, m + 0x800};
  for (uint32_t w = 0; w < 3; w++) {
    for (uint32_t b = 0; b < 4; b++) program[row + 4 * w + b] = uint8_t(words[w] >> (24 - 8 * b));
  }
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_crom] = {bench_trig_crom().data(), bench_trig_crom().size()};
  roms[k_rom_program] = {program.data(), program.size()};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
  kt_w32(k_image_zero, kt_float_bits(0.0f));
  kt_w32(k_image_one, kt_float_bits(1.0f));
  kt_w32(k_image_half, kt_float_bits(0.5f));
  for (uint32_t i = 0; i < 32; i++) kt_w32(k_object_models + 4 * i, 0x10000 + 0x100 * i);
  kt_w32(k_node_template + 32, 0x01000000);
  kt_w32(k_node_template + 36, 0x7FFF7FFF);
  r3d_api_prealloc();
  r3d_lists_init();
  r3d_frame_begin();
  bench_figure_motion_up();
  kt_w32(k_player_car, kt_test::FigureRig::k_car);
  kt_w32(k_crew_group_slot, k_bench_first_figure);
  std::vector<uint32_t> ids;
  for (uint32_t j = 0; j < k_fig_part_count; j++) ids.push_back(1 + j);
  for (uint32_t k = 0; k < k_bench_figures; k++) {
    kt_test::FigureRig::plant_figure({.task_index = uint8_t(k), .part_ids = ids}, bench_figure(k));
    kt_w32(bench_figure(k) + k_fig_x, kt_float_bits(float(k)));
  }
  const float limbs[19] = {0.1f, 0.2f, 0.05f, 0.02f, 0.3f, 0.28f, -0.2f, 0.05f, 0.02f, 0.3f,
                           0.28f, 0.1f, 0.02f, 0.45f, 0.42f, -0.1f, 0.02f, 0.45f, 0.42f};
  kt_w32(k_limb_tables, k_bench_limbs);
  for (uint32_t i = 0; i < 19; i++) kt_w32(k_bench_limbs + 4 * i, kt_float_bits(limbs[i]));
  kt_w32(k_tangent_scale_k, kt_float_bits(0.5f));
  mtx_identity();
  for (uint32_t k = 0; k < k_bench_figures; k++) {
    kt_ctx.r[12] = bench_figure(k);
    kt_call(kt_r32(bench_figure(k) + k_fig_routine));
  }
  world_scene().frame_end();
  r3d_frame_begin();
}
