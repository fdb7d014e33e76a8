/*
 * Compares two drawing sequences by turning the scene recorder's events into plain rows of words.
 * The rig first plants a player car, a sight table and two sets of sight rows, then starts a
 * frame; a test plants an object record, runs a routine on it and reads the rows. The fixed guest
 * addresses are shared state, so planting again overwrites what the last test step left there.
 */
#include "tests/support/game/object_rig.h"

#include "game/course/course_map.h"
#include "game/world/frame_cycle.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

void ObjectRig::SetUp() {
  WorldTest::SetUp();
  plant_rig();
}

void ObjectRig::install(const program_window& window) {
  window.install();
  // The rig is planted after the window, so its words win where both write the same address.
  plant_rig();
}

void ObjectRig::plant_rig() {
  plant32(k_player_car, k_player);
  plant32(k_course_length, 1000);  // the half-way node lies beyond the car
  plant32(k_sight_table_word, k_sight);
  plant32(k_sight, 0);  // one word a row; zone 0 asks bit 0
  plant16(k_sight + 4, 0);
  // 256 words fill 0x400 bytes, so the seen rows end where the unseen rows start (0x241400), and
  // those end at the first base word (0x241800).
  for (uint32_t i = 0; i < 256; i++) {
    plant32(k_seen_row + 4 * i, 0xFFFFFFFF);
    plant32(k_unseen_row + 4 * i, 0);
  }
  plant32(k_seen_base, k_seen_row);
  plant32(k_unseen_base, k_unseen_row);
  r3d_lists_init();
  r3d_frame_begin();
}

std::vector<drawn_event> ObjectRig::rig_draw(const std::function<void()>& steps) {
  // Events from earlier steps are dropped, so the rows hold just what these steps drew.
  rec->clear();
  steps();
  std::vector<drawn_event> out;
  for (const scene_event& e : rec->events()) {
    if (e.call == scene_call::id_subkey || e.call == scene_call::static_ref) {
      out.push_back({uint32_t(e.call), e.a});
    } else if (e.call == scene_call::node) {
      drawn_event d = {uint32_t(e.call), e.node.kind, e.node.object, e.node.words1_3[1],
                       e.or_word};
      // A kind 1 node is compared by its translation, another by its matrix. The kind is in the
      // row too, so the two never compare equal.
      if (e.node.kind == 1) {
        d.insert(d.end(), std::begin(e.node.translation), std::end(e.node.translation));
      } else {
        d.insert(d.end(), std::begin(e.node.matrix), std::end(e.node.matrix));
      }
      out.push_back(d);
    }
  }
  rec->clear();
  return out;
}

void ObjectRig::run(uint32_t routine, uint32_t record) {
  kt_ctx.r[12] = record;
  kt_call(routine);
}

void ObjectRig::plant_object(uint8_t kind, uint32_t object, float x, float y, float z,
                             uint16_t yaw, bool seen) {
  // Clearing first keeps fields of an earlier object from leaking into this one.
  for (uint32_t b = 0; b < 0x80; b += 4) plant32(k_object + b, 0);
  plant8(k_object + k_cobj_kind, kind);
  plant32(k_object + k_cobj_object, object);
  plant_float(k_object + k_cobj_position, x);
  plant_float(k_object + k_cobj_position + 4, y);
  plant_float(k_object + k_cobj_position + 8, z);
  plant16(k_object + k_cobj_yaw, yaw);
  // The record names the word that holds the rows' base, with the bias added, and not the rows
  // themselves.
  plant32(k_object + k_object_sight_row, (seen ? k_seen_base : k_unseen_base) + k_sight_word_bias);
}

void ObjectRig::plant_laps(uint8_t completed, uint8_t laps) {
  plant8(k_player + k_car_lap_shown, completed);
  plant8(k_race_laps, laps);
}

void ObjectRig::plant_float(uint32_t address, float value) {
  plant32(address, kt_float_bits(value));
}

}  // namespace kt_test
