// The small objects: the half-speed films, the waits for the race, the
// boats' waves and rocking, the crowd's members, the ring's copies and the
// row's group.
#include <gtest/gtest.h>

#include <vector>

#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_list = 0x244004;  // the count in the word before
constexpr uint32_t k_camera = 0x243000;

// Tests run the object's routine one field at a time. Where the expected drawing is more than a
// list of ids, the same steps are made by hand inside a second rig_draw and the two recordings are
// compared.
class SmallObjects : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    plant32(k_camera_director_word, k_camera);
  }
  using ids = std::vector<uint32_t>;
  static void routine(uint32_t fn) { plant32(k_object + k_cobj_routine, fn); }
  // The routine is read from the record at each call, so when a start or wait puts another routine
  // there, the next call runs that one.
  std::vector<kt_test::drawn_event> draw(uint32_t counter) {
    plant32(k_frame_counter, counter);
    return rig_draw([] { run(peek32(k_object + k_cobj_routine), k_object); });
  }
  // Keeps the third value of each event, which the tests compare with object ids; events of two
  // values or fewer are passed over.
  ids field(uint32_t counter) {
    ids out;
    for (const auto& e : draw(counter)) {
      if (e.size() > 2) out.push_back(e[2]);
    }
    return out;
  }
};

TEST_F(SmallObjects, HalfSpeedFilmsStepOnEvenFieldsOnly) {
  plant32(k_list - 4, 3);
  for (uint32_t i = 0; i < 3; i++) plant32(k_list + 4 * i, 0x500 + i);
  for (uint32_t start : {k_fn_cobj3_next_batch_object_start, k_fn_circler_start}) {
    // Planted afresh for each start, so the second film does not carry on from the first one's
    // frame or yaw.
    plant_object(0, k_list, 0, 0, 0, 0);
    run(start, k_object);
    std::vector<ids> seen;
    for (uint32_t f = 0; f < 6; f++) seen.push_back(field(f));
    // The step comes before the drawing: field 0 already shows entry 1, field 2 entry 2, and field
    // 4 wraps past the count of 3 to entry 0.
    EXPECT_EQ(seen, (std::vector<ids>{{0x501}, {0x501}, {0x502}, {0x502}, {0x500}, {0x500}}));
  }
  // Read after the loop, so this is the circler's yaw alone: 4 a field, on odd fields too, 24
  // after six.
  EXPECT_EQ(kt_test::peek16(k_object + k_cobj_yaw), 6u * 4u);
}

TEST_F(SmallObjects, SeenObjectsWaitForTheRaceThenDrawInSight) {
  plant_object(0, 0x321, 0, 0, 0, 0);
  run(k_fn_cobj4_seen_object_a_start, k_object);
  plant32(k_race_fields, 0xFFFFFFFF);
  EXPECT_EQ(field(0), ids{});
  EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj4_seen_object_a_wait);
  plant32(k_race_fields, 0);
  // The field that ends the wait only changes the routine; the first drawing comes one field
  // later.
  EXPECT_EQ(field(1), ids{});
  EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj4_seen_object_a_draw);
  EXPECT_EQ(field(2), ids{0x321});
  plant32(k_object + k_object_sight_row, k_unseen_row);
  EXPECT_EQ(field(3), ids{});
}

// The wave heights: i at index i, -8 at 0x20.
class Boats : public SmallObjects {
 protected:
  void SetUp() override {
    SmallObjects::SetUp();
    kt_test::program_window window;
    // Each word holds two 16-bit heights, the even index in the high half, so index i lies at byte
    // 2 * i. 0xFFF8 is -8 as a signed half.
    for (uint32_t i = 0; i < 0x40; i += 2) {
      const uint32_t hi = i == 0x20 ? 0xFFF8 : i, lo = i + 1;
      window.bank_word(k_objects_crom_bank, k_noise_window - k_crom_window_base + 2 * i,
                       hi << 16 | lo);
    }
    install(window);
    plant32(k_camera_director_word, k_camera);
  }
  int32_t wave(uint8_t kind, uint32_t counter, uint32_t mask) {
    plant_object(kind, 0x321, 0, 0, 0, 0);
    run(k_fn_cobj4_ripple_boat_start, k_object);
    plant32(k_frame_counter, counter);
    return boat_draw(k_object, mask, k_ripple_heave);
  }
};

TEST_F(Boats, KindsShiftTheWaveBy16FieldsAndTheMaskRepeatsIt) {
  EXPECT_EQ(wave(0, 17, 0xFFFF), 17);
  EXPECT_EQ(wave(1, 1, 0xFFFF), 17);
  // Kind 16 shifts by 16 * 16 = 256 fields, a whole round of mask 0xFF, so it matches kind 0.
  EXPECT_EQ(wave(16, 5, 0xFF), wave(0, 5, 0xFF));
  EXPECT_EQ(wave(0, 0x105, 0xFF), 5);
}

TEST_F(Boats, AWaveOfMinus8HeavesAndRocksByMinus1) {
  plant_float(k_ripple_heave, 0.5f);
  plant_object(0, 0x321, 1, 2, 3, 0x100);
  run(k_fn_cobj4_ripple_boat_start, k_object);
  EXPECT_EQ(draw(0x20), rig_draw([] {
              object_place(k_object);
              // The height -8 times the heave 0.5 gives -4 along axis 1. The rocking of -1 is the
              // 16-bit angle 0xFFFF, applied about axes 0 and 2 after the yaw.
              object_move_along(1, -4.0);
              mtx_turn(1, 0x100);
              mtx_turn(0, 0xFFFF);
              mtx_turn(2, 0xFFFF);
              static_cast<void>(node_add_object(0x321));
            }));
  plant32(k_object + k_object_sight_row, k_unseen_row);
  // The counter was last set to 0x20, where the height is -8, so the 0 comes from the unseen row
  // and not from the table.
  EXPECT_EQ(boat_draw(k_object, k_ripple_mask, k_ripple_heave), 0);
}

TEST_F(SmallObjects, RingDrawsThirtyCopiesAndRowOneGroup) {
  plant_object(0, 0x321, 1, 2, 3, 0);
  routine(k_fn_cobj4_ring_draw);
  EXPECT_EQ(draw(0), rig_draw([] {
              object_place(k_object);
              for (uint32_t i = 0; i < 30; i++) {
                // The rotation is reset for each copy, so i * k_ring_step is an angle from the
                // start and does not add up.
                mtx_identity_rot();
                mtx_turn(1, i * k_ring_step);
                static_cast<void>(node_add_object(0x321));
              }
            }));
  // The step is 0x888, so 30 of them fall 0x10 short of a full turn and the gap from the last copy
  // to the first is 0x898.
  EXPECT_EQ(0x10000 - 29 * k_ring_step, 0x898u);

  // Kind 2 picks entry 2 of the row table: a count of 3, then a spacing of 10, which puts the
  // objects at x = 0, 10 and 20.
  plant32(k_row_table + k_row_entry_bytes * 2, 3);
  plant_float(k_row_table + k_row_entry_bytes * 2 + 4, 10.0f);
  plant_object(2, 0x321, 1, 2, 3, 0x400);
  run(k_fn_row_start, k_object);
  EXPECT_EQ(draw(0), rig_draw([] {
              object_place(k_object);
              mtx_turn(1, 0x400);
              node_group_begin();
              mtx_identity_rot();
              for (float x : {0.0f, 10.0f, 20.0f}) {
                kt_ctx.f[k_mtx_first_reg + k_mtx_rot_values] = x;
                kt_ctx.f[k_mtx_first_reg + k_mtx_rot_values + 1] = 0;
                kt_ctx.f[k_mtx_first_reg + k_mtx_rot_values + 2] = 0;
                static_cast<void>(node_add_object_at(0x321));
              }
              static_cast<void>(node_group_end());
            }));
  // The start is not run again, so the draw itself must read the count from the table. With 0 it
  // still opens and closes an empty group.
  plant32(k_row_table + k_row_entry_bytes * 2, 0);
  EXPECT_EQ(draw(0), rig_draw([] {
              object_place(k_object);
              mtx_turn(1, 0x400);
              node_group_begin();
              static_cast<void>(node_group_end());
            }));
}

// Members 0 and 2 are seen (sight kinds 0 and 2 of the seen rows); member
// 1's kind names a row of the unseen ones.
TEST_F(SmallObjects, CrowdMembersInSightFaceTheCameraAndStepEveryFourFields) {
  for (uint32_t i = 0; i < k_crowd_table_members; i++) {
    const uint32_t m = k_crowd_table + k_crowd_entry_bytes * i;
    plant8(m + k_crowd_entry_kind, i == 1 ? 0x80 : i < 3 ? i : 200);
    plant32(m + k_crowd_entry_frames, k_list);
    plant8(m + k_crowd_entry_phase, i == 2 ? 1 : 0);
    plant_float(m + k_crowd_entry_scale, 1.0f);
  }
  for (uint32_t i = 0; i < 256; i++) plant32(k_seen_row + 4 * i, i < 3 || i == 0x80 ? ~0u : 0);
  // After this, entries 0 to 2 are the only ones set among the 256, so members of kind 0x80 or 200
  // are not drawn.
  plant32(k_seen_row + 4 * 0x80, 0);
  plant32(k_list - 4, 2);
  // The crowd's ids are 16-bit halves, unlike the films' words, though the count before them is
  // still a full word.
  plant16(k_list, 0x700);
  plant16(k_list + 2, 0x701);
  plant_object(0, 0, 0, 0, 0, 0);
  run(k_fn_cobj4_crowd_start, k_object);
  EXPECT_EQ(field(0), (ids{0x700, 0x701}));
  for (uint32_t f = 1; f < 4; f++) static_cast<void>(field(f));
  // Member 2's phase of 1 puts it one frame ahead: frame 2 of a list of 2 wraps to 0, giving
  // 0x700.
  EXPECT_EQ(field(4), (ids{0x701, 0x700}));  // the counter reached 5: frame 1 for phase 0
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_seen_row);
}

}  // namespace
