// The signs, heading boards and films: the models by lap and heading, the
// film cells' texture offsets and speeds, the film board's lean and the
// slideshow's turns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_camera = 0x243000;
constexpr uint32_t k_slides = 0x244004;  // the count in the word before

class Boards : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    plant32(k_camera_director_word, k_camera);
    // The camera frame: a rotation of its own (a turn about Y by a quarter).
    const float frame[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    for (uint32_t i = 0; i < 9; i++) plant_float(k_camera_facing_matrix + 4 * i, frame[i]);
  }
  static void heading(uint16_t h) { plant16(k_camera + k_director_heading, h); }
  static void add(uint32_t id) { static_cast<void>(node_add_object(id)); }
  std::vector<kt_test::drawn_event> draw() {
    return rig_draw([] { run(peek32(k_object + k_cobj_routine), k_object); });
  }
};

TEST_F(Boards, TheTextureCellTakesItsBitsAndKeepsTheHighHalf) {
  const struct {
    uint32_t before, a, b, c, after;
  } cases[] = {
      {0x12340000, 13 % 8, 13 / 8, 0, 0x12348281},  // cell 13: x 5, y 1
      {0xABCD7FFF, 0x7F, 0x7F, 1, 0xABCDFFFF},
      {0x0000FFFF, 0x80, 0x81, 2, 0x00008001},      // each part cut to its bits
  };
  for (const auto& c : cases) {
    plant32(k_node_word2, c.before);
    node_texture_at(c.a, c.b, c.c);
    EXPECT_EQ(peek32(k_node_word2), c.after) << std::hex << c.before;
  }
}

TEST_F(Boards, SignsTurnByTheCameraAndShowTheFinalLap) {
  const uint32_t r = k_object;
  heading(0x3456);
  plant_object(1, 0x300, 1, 2, 3, 0x1000);
  run(k_fn_cobj2_heading_object_start, r);
  EXPECT_EQ(peek32(r + k_cobj_routine), k_fn_cobj2_heading_object_draw);
  EXPECT_EQ(draw(), rig_draw([&] {
              object_place(r);
              mtx_rotate_y_neg(0x3456);
              add(0x300);
            }));
  const struct {
    uint8_t completed;
    uint32_t id;
  } laps[] = {{2, k_sign_final_lap}, {1, k_sign_other_lap}, {3, k_sign_other_lap}};
  for (const auto& c : laps) {
    plant_object(1, 0x300, 1, 2, 3, 0x1000);
    run(k_fn_cobj2_final_lap_sign_start, r);
    plant_laps(c.completed, 3);
    EXPECT_EQ(draw(), rig_draw([&] {
                object_place(r);
                mtx_rotate_y_neg(0x1000);
                add(c.id);
              })) << int(c.completed);
  }
  plant_object(1, 0x300, 1, 2, 3, 0x1000, false);
  run(k_fn_cobj2_final_lap_sign_start, r);
  EXPECT_TRUE(draw().empty());
  // The facer's start names an address without a routine.
  plant_object(1, 0x300, 1, 2, 3, 0);
  run(k_fn_cobj2_facer_start, r);
  EXPECT_EQ(peek32(r + k_cobj_routine), k_fn_cobj2_facer_draw);
  EXPECT_EQ(peek32(r + k_object_sight_row), k_seen_row + 4);
}

// A yaw of 0 runs the 32 cells in 64 fields (even fields only), any other
// in 32; the counter starts at the kind.
TEST_F(Boards, FilmsRunThroughTheirCells) {
  for (uint16_t yaw : {uint16_t(0), uint16_t(0x100)}) {
    SCOPED_TRACE(yaw);
    plant_object(0, 0x300, 1, 2, 3, yaw);
    run(k_fn_cobj2_film_start, k_object);
    EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_film_draw);
    const uint32_t fields = yaw ? 32 : 64;
    for (uint32_t f = 0; f < fields; f++) {
      plant32(k_frame_counter, f);
      const uint32_t cell = film_advance(k_object);
      EXPECT_EQ(cell, (yaw ? f + 1 : f / 2 + 1) % 32) << f;
    }
  }
  plant_object(9, 0x300, 1, 2, 3, 0x100);
  run(k_fn_cobj2_film_start, k_object);
  EXPECT_EQ(peek16(k_object + k_cobj_counter), 9u);
  plant16(k_object + k_cobj_counter, 12);
  EXPECT_EQ(draw(), rig_draw([&] {
              object_place(k_object);
              node_texture_at(5, 1, 0);
              static_cast<void>(node_add_object_at(0x300));
            }));
}

// The board faces the camera and leans by the heading less its yaw, at
// most 0x2000 either way; a yaw of 0 does not lean.
TEST_F(Boards, TheFilmBoardFacesTheCameraAndLeans) {
  const struct {
    uint16_t yaw, heading;
    uint32_t lean;  // 0x10000: none
  } cases[] = {
      {0x4000, 0x7000, 0x2000},
      {0x4000, 0x1000, 0xE000},
      {0x4000, 0x5000, 0x1000},
      {0xF000, 0x1000, 0x2000},  // the difference wraps: +0x2000
      {0, 0x7000, 0x10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.yaw) + " " + std::to_string(c.heading));
    heading(c.heading);
    plant_object(3, 0x300, 1, 2, 3, c.yaw);
    run(k_fn_cobj2_film_board_start, k_object);
    EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_film_board_draw);
    plant32(k_frame_counter, 2);
    EXPECT_EQ(draw(), rig_draw([&] {
                object_place(k_object);
                mtx_load_rot(k_camera_facing_matrix);
                if (c.lean != 0x10000) mtx_rotate_z_neg(c.lean);
                node_texture_at(4, 0, 0);
                add(0x300);
              }));
  }
}

// Four slides, the next every third field: the show repeats every 12.
TEST_F(Boards, TheSlideshowShowsTheNextSlideEveryThirdField) {
  plant32(k_slides - 4, 4);
  for (uint32_t i = 0; i < 4; i++) plant32(k_slides + 4 * i, 0x400 + i);
  plant_object(0, k_slides, 1, 2, 3, 0);
  run(k_fn_cobj2_slideshow_start, k_object);
  EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_slideshow_draw);
  std::vector<uint32_t> shown;
  for (uint32_t f = 3; f < 3 + 24; f++) {
    plant32(k_frame_counter, f);
    const auto events = draw();
    ASSERT_EQ(events.size(), 1u);
    shown.push_back(events[0][2]);
  }
  std::vector<uint32_t> expected;
  for (uint32_t f = 0; f < 24; f++) expected.push_back(0x400 + (f / 3 + 1) % 4);
  EXPECT_EQ(shown, expected);
}

}  // namespace
