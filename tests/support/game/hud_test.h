// The fixture of the race HUD's tests: the race flow's, with the HUD record
// at k_record, the player car at k_car (its address in the player car's
// word and the HUD record's in the HUD slot), and the HUD's program image
// (hud_image.h).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/course/course_map.h"
#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/hud_image.h"
#include "tests/support/game/program_window.h"

namespace kt_test {

class HudTest : public FlowTest {
 protected:
  static constexpr uint32_t k_record = 0x180000;
  static constexpr uint32_t k_car = 0x190000;
  static constexpr uint32_t k_page = 0xF10F8000;
  using texts_t = std::vector<std::pair<uint32_t, std::string>>;
  using ops_t = std::vector<screen_op>;

  void SetUp() override {
    FlowTest::SetUp();
    hud_image().install();
    flow_ready();
    hud_ready();
  }

  // The record and the car in place, the car's record all zeros.
  static void hud_ready() {
    plant32(k_player_car, k_car);
    plant32(k_hud_record, k_record);
    car_record().plant(k_car);
  }

  static program_window hud_image() { return hud_program_image(); }

  // The scene slots at k_scenes, every draw word 0 (a scene drawn draws
  // nothing), and the scene build state (the node and matrix slot counters
  // and the list levels) as a new frame starts it (noted by scenes_ready,
  // put back by frame_start).
  static constexpr uint32_t k_scenes = 0x1C0000;
  static constexpr uint32_t k_scene_stride = 0x100;
  void scenes_ready() {
    plant32(k_scene_slot_table_word, k_scenes);
    plant32(k_scenes + 8, k_scene_stride);
    for (uint32_t i = 0; i < k_scene_state_words; i++) scene_state_[i] = peek32(k_frame_parity + 4 * i);
  }
  void frame_start() const {
    for (uint32_t i = 0; i < k_scene_state_words; i++) plant32(k_frame_parity + 4 * i, scene_state_[i]);
  }

  // The cell of a column and row of the first text page.
  static uint32_t at(uint32_t column, uint32_t row) { return k_page + 128 * row + 2 * column; }

  // The texts queued, as (cell, text).
  static texts_t texts() {
    texts_t out;
    for (const printed_text& t : printed()) out.push_back({t.cell, t.text});
    return out;
  }
  // The tileset draws and blanks queued, in order.
  static ops_t tiles() {
    ops_t out;
    for (const screen_op& op : screen_ops()) {
      if (op.kind == 'D' || op.kind == 'B') out.push_back(op);
    }
    return out;
  }

 private:
  static constexpr uint32_t k_scene_state_words = (k_float_scratch - k_frame_parity) / 4;
  uint32_t scene_state_[k_scene_state_words] = {};
};

}  // namespace kt_test
