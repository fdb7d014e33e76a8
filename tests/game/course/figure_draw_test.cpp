// The figure drawing: the mirror of the eighteen matrices, the keyframed
// walk's parts and the matrix it leaves, the head variant, the driver's
// lift in the imported car's seat, and the props' slots by the car draw
// task's flags and their timers under the hold bit.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/course/figures.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/figure_rig.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

constexpr uint32_t k_frames = 0x260000;  // keyframed frames, prop slots and prop frames

class FigureDraw : public kt_test::FigureRig {
 protected:
  static std::array<float, 12> current() {
    std::array<float, 12> m{};
    for (int i = 0; i < 12; i++) m[i] = float(kt_ctx.f[k_mtx_first_reg + i]);
    return m;
  }
  static void matrix_set(const std::array<float, 12>& m) {
    for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m[i];
  }
  static void identity_plant(uint32_t at, float x, float y, float z) {
    const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z};
    for (int i = 0; i < 12; i++) plant_f32(at + 4 * i, m[i]);
  }
};

TEST_F(FigureDraw, TheMirrorNegatesFiveEntriesOfEachMatrixAndUndoesItself) {
  for (uint32_t i = 0; i < 18 * 12; i++) plant_f32(k_fig + k_fig_root + 4 * i, float(i + 1));
  driver_mirror(k_fig);
  for (uint32_t k = 0; k < 18; k++) {
    for (uint32_t e = 0; e < 12; e++) {
      const bool flipped = e == 2 || e == 5 || e == 6 || e == 7 || e == 11;
      const float v = float(12 * k + e + 1);
      EXPECT_EQ(kt_test::peek_f32(k_fig + k_fig_root + 48 * k + 4 * e), flipped ? -v : v) << k << " " << e;
    }
  }
  driver_mirror(k_fig);
  for (uint32_t i = 0; i < 18 * 12; i++) EXPECT_EQ(kt_test::peek_f32(k_fig + k_fig_root + 4 * i), float(i + 1));
}

// Frame 2 of a keyframed motion: the walk draws every part whose id is
// not negative, leaves the matrix it found and notes the root travel.
TEST_F(FigureDraw, TheKeyframedWalkDrawsItsPartsAndLeavesTheMatrix) {
  std::vector<uint32_t> ids;
  for (uint32_t j = 0; j < 17; j++) ids.push_back(j == 4 ? 0x80000001 : 0x100 + j);
  plant_figure({.flags = {k_fig_keyframed | k_fig_loop}, .part_ids = ids});
  plant32(k_fig + k_fig_flags, k_fig_keyframed);
  plant32(k_defs + 0x300, k_frames);  // the list entry: frame table, count
  plant32(k_defs + 0x304, 0x7003);
  plant16(k_fig + k_fig_frame, 2);
  plant_f32(k_fig + k_fig_x, 1.0f);
  plant_f32(k_fig + k_fig_z, 2.0f);
  plant_f32(k_frames + 92, 0.5f);   // frame 2's root offset x and z
  plant_f32(k_frames + 100, 0.25f);
  for (uint32_t b = 12; b < 92; b += 2) plant16(k_frames + 92 + b, 0x1000 + 16 * b);
  for (uint32_t i = 0; i < 51; i++) plant_f32(k_fig + k_fig_offsets + 4 * i, 0.125f * float(i % 5));
  identity_plant(k_slot_car_tilted, 3, 4, 5);
  const std::array<float, 12> found = {0, 1, 0, -1, 0, 0, 0, 0, 1, 7, 8, 9};
  matrix_set(found);
  rec->clear();
  figure_draw_keyframed(k_fig);
  EXPECT_EQ(current(), found);
  EXPECT_EQ(figure_keyframes_length(k_fig), 3u);
  EXPECT_EQ(kt_test::peek_f32(k_fig + k_fig_travel_x), 1.5f);
  EXPECT_EQ(kt_test::peek_f32(k_fig + k_fig_travel_z), 2.25f);
  // The walk draws parts 0, 1, then 3 to 16 but 4 (the skeleton's ids at
  // +108 + 4j, in walk order).
  std::vector<uint32_t> expected;
  for (uint32_t c : {108, 112, 120, 124, 128, 136, 140, 144, 148, 152, 156, 160, 164, 168, 172}) {
    const uint32_t j = (c - 108) / 4;
    if (j != 4) expected.push_back(0x100 + j);
  }
  EXPECT_EQ(kt_test::node_log(*rec).objects(), expected);
}

TEST_F(FigureDraw, TheHeadVariantFollowsTheDriversFrame) {
  const struct {
    uint32_t e, offset;
  } cases[] = {{10, 10}, {31, 31}, {40, 31}, {47, 31}, {60, 19}, {80, 0}};
  for (const auto& c : cases) EXPECT_EQ(figure_head_offset(c.e), c.offset) << c.e;
  // Drawn: the driver of kind 3 at list index 0, part 5 only.
  std::vector<uint32_t> ids(17, 0xFFFFFFFF);
  ids[4] = 0x200;
  ids[5] = 0x300;
  plant_figure({.kind = 3, .mode = 2, .part_ids = ids});
  plant16(k_fig + k_fig_frame, 60);
  rec->clear();
  figure_draw(k_fig);
  EXPECT_EQ(kt_test::node_log(*rec).objects(), (std::vector<uint32_t>{0x200, 0x300 + 19}));
}

// The kind-3 driver in the imported car rises by 0.2182 h, h = (1.5 - g) /
// 1.5 within [0, 1], g the camera's distance; other kinds move to the
// seat's offset.
TEST_F(FigureDraw, TheImportedCarsSeatLiftsTheDriver) {
  rec->set_halvex_latched(1);
  rec->set_halvex_resident(1);
  plant8(k_chosen_car, 7);
  const struct {
    uint8_t kind;
    float g;
    std::array<float, 3> at;
  } cases[] = {
      {3, 1.5f, {10, 20, 30}},
      {3, 0.0f, {10, 20.2182f, 30}},
      {3, -1.5f, {10, 20.2182f, 30}},
      {0, 0.0f, {10 - 0.362f, 20.2182f, 30.6607f}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> ids(17, 0xFFFFFFFF);
    ids[0] = 0x200;
    plant_figure({.kind = c.kind, .mode = 1, .part_ids = ids});
    identity_plant(k_fig + k_fig_parts, 0, 0, 0);
    identity_plant(k_slot_seat_view, 10, 20, 30);
    plant_f32(k_camera + 64, c.g);
    rec->clear();
    figure_draw(k_fig);
    const kt_test::node_log log(*rec);
    const auto& rows = log.rows();
    ASSERT_EQ(rows.size(), 1u);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(rows[0].matrix[i], c.at[i]) << int(c.kind) << " " << c.g;
  }
}

// Slot 0 of mode 0 and slot 1 of mode 5, both the figure's prop object,
// their frames at x 1 and 2; slots 2 and 3 hold no object.
void plant_props() {
  const uint32_t slots = k_frames, frames0 = k_frames + 0x100, frames1 = k_frames + 0x200;
  kt_test::plant32(kt_test::FigureRig::k_defs + 0x380, slots);
  const uint32_t rows[4][3] = {{0x111, frames0, 0}, {0x222, frames1, 5}, {0xFFFFFFFF, 0, 0xFFFFFFFF},
                               {0xFFFFFFFF, 0, 0xFFFFFFFF}};
  for (uint32_t s = 0; s < 4; s++) {
    for (uint32_t w = 0; w < 3; w++) plant32(slots + 16 * s + 4 * w, rows[s][w]);
  }
  const uint16_t durations[3] = {5, 3, 4};
  for (uint32_t f = 0; f < 3; f++) {
    plant16(frames0 + 20 * f, durations[f]);
    plant16(frames1 + 20 * f, durations[f]);
    plant_f32(frames0 + 20 * f + 8, 1.0f);
    plant_f32(frames1 + 20 * f + 8, 2.0f);
  }
}

TEST_F(FigureDraw, PropSlotsShowByTheCarDrawTasksFlags) {
  const struct {
    uint32_t task_flags;
    std::vector<float> xs;  // slot 1 is drawn before slot 0
  } cases[] = {
      {0, {1}},
      {0x00008000, {2}},
      {0x00088000, {2, 1}},
      {0x00080000, {2, 1}},
  };
  for (const auto& c : cases) {
    plant_figure({});
    plant_props();
    plant32(k_fig + k_fig_prop_object, 0x400);
    plant32(k_draw_task, c.task_flags);
    rec->clear();
    figure_props_draw(k_fig);
    std::vector<float> xs;
    const kt_test::node_log log(*rec);
    for (const auto& row : log.rows()) {
      EXPECT_EQ(row.object, 0x400u);
      xs.push_back(row.matrix[0]);
    }
    EXPECT_EQ(xs, c.xs) << c.task_flags;
  }
}

// The timers stand still under the editor's hold bit and past the
// motion's end; the props are drawn all the same.
TEST_F(FigureDraw, PropTimersStandStillWhileHeld) {
  plant_figure({});
  plant_props();
  plant32(k_fig + k_fig_prop_object, 0x400);
  const auto slot0 = [] {
    return std::array<uint32_t, 2>{peek16(k_fig + k_fig_prop_frames), peek16(k_fig + k_fig_prop_timers)};
  };
  const struct {
    uint32_t editor, flags;
    std::array<uint32_t, 2> after;  // slot 0's frame index and timer
  } steps[] = {
      {0, 0, {1, 3}},
      {0, 0, {1, 2}},
      {2, 0, {1, 2}},
      {0, k_fig_past_end, {1, 2}},
      {0, 0, {1, 1}},
      {0, 0, {2, 4}},
  };
  for (const auto& s : steps) {
    plant32(k_view_editor_flags, s.editor);
    plant32(k_fig + k_fig_flags, s.flags);
    rec->clear();
    figure_props_draw(k_fig);
    EXPECT_EQ(slot0(), s.after);
    EXPECT_EQ(kt_test::node_log(*rec).rows().size(), 1u);
  }
}

// The saved entries draw, then end as the guest's epilogue does: r16 to
// r31 from the frame at r1, which is popped.
TEST_F(FigureDraw, TheSavedEntriesReloadTheirRegistersAndPopTheFrame) {
  for (uint32_t routine : {k_fn_figure_draw_saved, k_fn_figure_props_draw_saved,
                           k_fn_figure_draw_keyframed_saved}) {
    plant_figure({});
    constexpr uint32_t k_frame = 0x280000;
    for (uint32_t i = 0; i < 16; i++) plant32(k_frame + 4 * i, 0x5000 + i);
    kt_ctx.r[1] = k_frame;
    run(routine);
    EXPECT_EQ(kt_ctx.r[1], k_frame + 64) << routine;
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(kt_ctx.r[16 + i], 0x5000 + i) << routine;
  }
}

}  // namespace
