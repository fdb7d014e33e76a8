// The figures' rig: a world test with a program ROM image whose motion
// directory names motion ids 0 to 7 at fixed places in guest RAM, a
// figure record with its definition, motion list and flag list, the
// player car, and builders for skeletal motions (channel kinds, key times
// and values as the header and the two streams hold them).
//
//   plant_motion(0, 40, {constant(1.5f), linear({10}, {0, 5, 9})});
//   plant_figure({.motions = {0}, .flags = {k_fig_loop}});
//   run(k_fn_figure_init);
#pragma once
#include <cstdint>
#include <vector>

#include "game/course/figures.h"
#include "tests/support/game/world_test.h"

namespace kt_test {

// One channel of a skeletal motion: its kind (0 to 3), its key frames and
// its values as the value stream holds them.
struct fig_channel {
  uint8_t kind = 0;
  std::vector<uint16_t> keys;
  std::vector<float> values;
};
inline fig_channel zero_channel() { return {}; }
inline fig_channel constant(float v) { return {1, {}, {v}}; }
inline fig_channel linear(std::vector<uint16_t> keys, std::vector<float> values) {
  return {2, std::move(keys), std::move(values)};
}
inline fig_channel cubic(std::vector<uint16_t> keys, std::vector<float> values) {
  return {3, std::move(keys), std::move(values)};
}

// The record's set-up: kind, mode, task index, list index, the motion
// list (skeletal ids) and flag words by list index, the part ids (all
// ones for none) and the flags the starter wrote.
struct fig_setup {
  uint8_t kind = 0;
  uint8_t mode = 0;
  uint8_t task_index = 0;
  uint8_t list_index = 0;
  std::vector<uint16_t> motions = {0};
  std::vector<uint32_t> flags = {k_fig_loop};
  std::vector<uint32_t> part_ids = {};
  uint32_t record_flags = k_fig_active;
};

class FigureRig : public WorldTest {
 public:
  static constexpr uint32_t k_fig = 0x200000;      // the first figure record
  static constexpr uint32_t k_car = 0x210000;      // the player car
  static constexpr uint32_t k_defs = 0x220000;     // definitions and their lists
  static constexpr uint32_t k_motions = 0x230000;  // motion id n at + 0x1000 n
  static constexpr uint32_t k_motion_ids = 8;
  static constexpr uint32_t k_draw_task = 0x240000;
  static constexpr uint32_t k_camera = 0x241000;

  void SetUp() override;

  // The builders are public, for the free helpers of a test file.
  static uint32_t motion_at(uint32_t id) { return k_motions + 0x1000 * id; }
  // The header word (flags and frame count) and up to 63 channels; the
  // rest are of kind 0.
  static void plant_motion(uint32_t id, uint16_t header, const std::vector<fig_channel>& channels);
  // Definition kind at k_defs + 0x400 kind, the figure record at k_fig.
  static void plant_figure(const fig_setup& setup, uint32_t figure = k_fig);
  // Runs a routine by its guest address with r12 = the figure.
  static void run(uint32_t routine, uint32_t figure = k_fig);
  // A channel's word, as a float or as the integer it holds.
  static float channel_f(uint32_t i, uint32_t figure = k_fig);
  static int32_t channel_i(uint32_t i, uint32_t figure = k_fig);
};

}  // namespace kt_test
