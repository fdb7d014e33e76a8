// The sun task and its lens flare: the start on sun courses only, the
// visibility test in scene slot 1's rectangle with the line-of-sight pixel
// and the board's answer bit, the flare pieces each in a viewport of their
// own with the flare's viewport flags, the camera-facing models, and the
// glare countdown with its last field's division by zero. The camera
// matrix, the slot table and the board's answer are planted.
#include "game/world/sun.h"

#include <cmath>
#include <string>
#include <vector>

#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/frame_cycle.h"
#include "game/world/scene_slots.h"
#include "game/world/world_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/r3d/scene_recorder.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::scene_call;

constexpr uint32_t k_record = 0x181000;       // the sun task record
constexpr uint32_t k_slot_table = 0x182000;   // the scene slot table
constexpr uint32_t k_slot_table_word = 0x104624;
constexpr uint32_t k_stride = 0x140;
constexpr uint32_t k_slot1 = k_slot_table + k_stride;
constexpr uint32_t k_camera = 0x104900;
constexpr uint32_t k_facing_camera = 0x104930;
constexpr uint32_t k_answer = 0x100617;
constexpr uint32_t k_table = 0x89BC8;
// The word whose object every viewport's screen node draws.
constexpr uint32_t k_screen_object_word = 0x100010;
constexpr uint32_t k_screen_object = 9999;

uint32_t bits(float v) { return kt_float_bits(v); }
void plant_f(uint32_t address, float v) { plant32(address, bits(v)); }
float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
float word_f(uint32_t word) { return kt_bits_float(word); }

// A matrix of rotation identity and translation t, at a guest address.
void plant_camera(uint32_t at, float tx, float ty, float tz) {
  const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, tx, ty, tz};
  for (uint32_t i = 0; i < 12; i++) plant_f(at + 4 * i, m[i]);
}

void set_direction(float x, float y, float z) {
  plant_f(k_record + k_sun_task_direction, x);
  plant_f(k_record + k_sun_task_direction + 4, y);
  plant_f(k_record + k_sun_task_direction + 8, z);
}

void set_slot1(float x0, float y0, float x1, float y1, float a0, float a1, float a2) {
  const float v[7] = {x0, y0, x1, y1, a0, a1, a2};
  for (uint32_t i = 0; i < 7; i++) plant_f(k_slot1 + k_sun_slot_rect + 4 * i, v[i]);
}

void plant_table(const std::vector<uint32_t>& objects, float factor, float scale) {
  plant32(k_table, static_cast<uint32_t>(objects.size()));
  for (uint32_t i = 0; i < objects.size(); i++) {
    uint32_t piece = k_table + 4 + 12 * i;
    plant32(piece, objects[i]);
    plant_f(piece + 4, factor);
    plant_f(piece + 8, scale);
  }
}

// 60 degrees off the view axis of an unturned camera.
constexpr float k_sin60 = 0.866025403784f;
constexpr float k_cos60 = 0.5f;

class WorldSun : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    r3d_lists_init();
    r3d_frame_begin();
    rec->clear();
    plant32(k_screen_object_word, k_screen_object);
    plant32(k_sun_task_slot_word, k_record);
    plant32(k_record, k_sun_task_running);
    plant32(k_slot_table_word, k_slot_table);
    plant32(k_slot_table + 8, k_stride);
    plant_camera(k_camera, 0, 0, 0);
    plant_f(0x89BAC, 1000.0f);  // the visibility test's distance
    plant_f(0x89BB0, 1.0f);     // k1
    plant_f(0x89BB4, 100.0f);   // the flare's distance
    plant_f(0x89BB8, 2.0f);     // k2
    plant_f(0x89BBC, 100.0f);   // the glare's time divisor
    plant_f(0x89BC0, 16384.0f); // its angle divisor
    plant_f(0x89BC4, 0.25f);    // its floor
    set_direction(0, 0, 1);
  }

  static constexpr uint32_t k_sun_task_slot_word = 0x104628;

  size_t viewports() const { return rec->count(scene_call::viewport_commit); }
  // The objects drawn, without the viewports' screen nodes.
  std::vector<kt_test::scene_event> pieces() const {
    std::vector<kt_test::scene_event> out;
    for (const kt_test::scene_event& e : rec->of(scene_call::node)) {
      if (e.node.object != k_screen_object) out.push_back(e);
    }
    return out;
  }
  std::vector<uint32_t> drawn_objects() const {
    std::vector<uint32_t> out;
    for (const kt_test::scene_event& e : pieces()) out.push_back(e.node.object);
    return out;
  }
};

// ---- the task's start ---------------------------------------------------------------------

TEST_F(WorldSun, StartsOnSunCoursesOnly) {
  for (uint32_t course = 0; course < 4; course++) {
    SCOPED_TRACE(course);
    bool sun = course == 0 || course == 3;
    plant8(0x104F44, static_cast<uint8_t>(course));
    plant32(k_record, k_sun_task_running | 0x100);
    plant32(k_record + k_sun_task_routine, 0x1234);
    plant32(k_record + k_sun_task_visible, 7);
    plant32(k_record + k_sun_task_countdown, 9);
    for (uint32_t i = 0; i < 3; i++) plant_f(0x89C2C + 12 * course + 4 * i, 0.25f * (i + 1));
    kt_ctx.ctr = 0;
    kt_ctx.r[12] = k_record;
    sun_flare_task_init_abi();
    EXPECT_EQ(kt_ctx.r[3], sun ? 1u : 0u);
    EXPECT_EQ(kt_ctx.ctr, sun ? 0u : 1u);
    EXPECT_EQ(peek32(k_record), sun ? k_sun_task_running | 0x100 : 0x100u);
    EXPECT_EQ(peek32(k_record + k_sun_task_routine), sun ? 0x49AA0u : 0x1234u);
    EXPECT_EQ(peek32(k_record + k_sun_task_visible), sun ? 0u : 7u);
    EXPECT_EQ(peek32(k_record + k_sun_task_countdown), sun ? 0u : 9u);
    if (sun) {
      for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(peek_f(k_record + k_sun_task_direction + 4 * i), 0.25f * (i + 1));
      }
    }
  }
}

// ---- the visibility test ------------------------------------------------------------------

// The sun straight ahead has both angles 0, so with a1 = a0 + 1000 and
// a2 = a0 - 1000, X = 100 (0 - a0) / 1000 and Yp = 80 (1000 - a0) / 2000.
// The board's answer counts only where the sun is on screen, and only there
// is the pixel set and a viewport uploaded.
TEST_F(WorldSun, LooksForTheSunInSlotOnesRectangle) {
  struct Case {
    const char* what;
    float x0, a0;
    float dz;  // the sun direction's z: -1 behind the camera
    uint8_t answer;
    bool on_screen;
    float x, y;
    uint32_t visible;
  };
  const Case cases[] = {
      {"X = x0 counts as on screen", 10.0f, -100.0f, 1, 0x01, true, 10.0f, 44.0f, 1},
      {"the answer bit alone counts", 10.0f, -100.0f, 1, 0xFE, true, 10.0f, 44.0f, 0},
      {"just left of x0", 10.5f, -100.0f, 1, 0x01, false, 10.0f, 44.0f, 0},
      {"at the origin's edge", 0.0f, 0.0f, 1, 0xFF, true, 0.0f, 40.0f, 1},
      {"behind the camera", 0.0f, 0.0f, -1, 0x01, false, 0.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec->clear();
    set_direction(0, 0, c.dz);
    set_slot1(c.x0, 0, c.x0 + 100, 80, c.a0, c.a0 + 1000, c.a0 - 1000);
    plant8(k_answer, c.answer);
    plant_f(k_los_pixel_x, -5), plant_f(k_los_pixel_y, -5);
    plant32(k_record + k_sun_task_visible, 9);
    sun_look_result look{};
    sun_look(&look);
    EXPECT_EQ(look.on_screen, c.on_screen);
    EXPECT_EQ(look.slot, k_slot1);
    EXPECT_EQ(peek32(k_record + k_sun_task_visible), c.visible);
    if (c.on_screen) {
      EXPECT_EQ(look.x, c.x);
      EXPECT_EQ(look.y, c.y);
      EXPECT_EQ(peek_f(k_los_pixel_x), c.x);
      EXPECT_EQ(peek_f(k_los_pixel_y), c.y);
      EXPECT_EQ(viewports(), 1u);
    } else {
      EXPECT_EQ(peek_f(k_los_pixel_x), -5.0f);
      EXPECT_EQ(viewports(), 0u);
    }
  }
}

TEST_F(WorldSun, CompareFlagFollowsTheRoundedMagnitudes) {
  EXPECT_TRUE(atan2_sets_ca(1.0, 2.0));
  EXPECT_FALSE(atan2_sets_ca(-3.0, 3.0));
  // Equal once rounded to single precision.
  EXPECT_FALSE(atan2_sets_ca(1.0, 1.0 + 1e-12));
  EXPECT_FALSE(atan2_sets_ca(INFINITY, 1.0));
  EXPECT_FALSE(atan2_sets_ca(1.0, NAN));
}

// ---- the flare ----------------------------------------------------------------------------

TEST_F(WorldSun, GroupEnds) {
  const uint32_t cases[][2] = {{0, 789},   {788, 789}, {789, 820}, {819, 820}, {820, 851},
                               {850, 851}, {851, 882}, {881, 882}, {882, 882}, {5000, 882}};
  for (const auto& c : cases) EXPECT_EQ(flare_group_end(c[0]), c[1]) << c[0];
}

// On the view axis s = 0 and each piece keeps its id; 60 degrees off it
// (about 0x2AAA) s = 1 and each becomes its group end.
TEST_F(WorldSun, PiecesTurnIntoTheirGroupEndsOffAxis) {
  const std::vector<uint32_t> objects = {700, 788, 800, 830, 851, 870};
  plant_table(objects, 0.5f, 1.0f);
  plant32(k_record + k_sun_task_visible, 1);

  flare_draw(k_record, k_table);
  EXPECT_EQ(drawn_objects(), objects);

  rec->clear();
  set_direction(k_sin60, 0, k_cos60);
  int32_t angle = sun_off_axis(k_record);
  EXPECT_NEAR(angle, 0x2AAA, 0x40);
  flare_draw(k_record, k_table);
  EXPECT_EQ(drawn_objects(), (std::vector<uint32_t>{789, 789, 820, 851, 882, 882}));
}

// The count word is program-image RAM a save state restores: a wild one
// draws the most pieces a flare may have, not four billion.
TEST_F(WorldSun, AWildPieceCountDrawsTheMostAFlareHas) {
  plant_table({700, 701}, 0.5f, 1.0f);
  plant32(k_record + k_sun_task_visible, 1);
  for (uint32_t n : {0xFFFFFFFFu, k_flare_pieces_most + 1}) {
    SCOPED_TRACE(n);
    rec->clear();
    plant32(k_table, n);
    flare_draw(k_record, k_table);
    EXPECT_EQ(pieces().size(), size_t{k_flare_pieces_most});
  }
}

TEST_F(WorldSun, NothingWithoutTheSunInSight) {
  plant_table({700, 701}, 0.5f, 1.0f);
  for (uint32_t visible : {0u, 2u}) {
    plant32(k_record + k_sun_task_visible, visible);
    flare_draw(k_record, k_table);
  }
  EXPECT_EQ(rec->events().size(), 0u);
}

// Each piece is the only node of its own viewport, drawn with the flare's
// viewport flags (bits 8-9 and priority 2); one more viewport puts them
// back to 0 for what follows.
TEST_F(WorldSun, EachPieceInAViewportOfItsOwn) {
  plant_table({700, 701, 702}, 0.5f, 1.0f);
  plant32(k_record + k_sun_task_visible, 1);
  plant32(k_vp_flag_bits8_9, 1), plant32(k_vp_priority, 1);
  flare_draw(k_record, k_table);

  // V a viewport, P a piece, S the screen node that closes a viewport.
  std::string order;
  for (const kt_test::scene_event& e : rec->events()) {
    if (e.call == scene_call::viewport_commit) order += 'V';
    if (e.call == scene_call::node) order += e.node.object == k_screen_object ? 'S' : 'P';
  }
  EXPECT_EQ(order, "VPSVPSVPSV");
  std::vector<kt_test::scene_event> flags = rec->of(scene_call::vp_flags);
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].words[0], 2u);  // priority
  EXPECT_EQ(flags[0].words[1], 2u);  // bits 8-9
  EXPECT_EQ(flags[1].words[0], 0u);
  EXPECT_EQ(flags[1].words[1], 0u);
  EXPECT_EQ(peek32(k_vp_flag_bits8_9), 0u);
  EXPECT_EQ(peek32(k_vp_priority), 0u);
}

// The whole field: the visibility test's viewport, then the flare's.
TEST_F(WorldSun, FieldStepCountsItsViewports) {
  plant_table({700, 701}, 0.5f, 1.0f);
  set_slot1(0, 0, 100, 80, 0, 1000, -1000);
  plant8(k_answer, 0x01);
  kt_ctx.r[12] = k_record;
  sun_flare_task_abi();
  EXPECT_EQ(peek32(k_record + k_sun_task_visible), 1u);
  EXPECT_EQ(viewports(), 1u + 2u + 1u);
  EXPECT_EQ(kt_ctx.r[3], k_table);

  rec->clear();
  plant8(k_answer, 0x00);
  sun_flare_task_abi();
  EXPECT_EQ(viewports(), 1u);
}

// The camera sits at (-1, -2, -3) (its matrix moves by (1, 2, 3)); the sun
// at distance 100 along (0.75, 0, 0.5) is at (74, -2, 47), (75, 0, 50) in
// view space. A piece moves towards the view axis by factor / k2 of the
// way: factor 0 leaves it on the sun, factor k2 puts it on the axis.
TEST_F(WorldSun, PiecePositionAndScale) {
  plant_camera(k_camera, 1, 2, 3);
  set_direction(0.75f, 0, 0.5f);
  struct Case {
    float factor;
    float x, y, z;
  };
  const Case cases[] = {{0.0f, 74, -2, 47}, {2.0f, -1, -2, 47}, {1.0f, 36.5f, -2, 47}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    rec->clear();
    flare_draw_piece(k_record, 700, c.factor, 3.0f);
    ASSERT_EQ(pieces().size(), 1u);
    EXPECT_EQ(viewports(), 1u);
    const r3d_api_node_t node = pieces()[0].node;
    // Matrix slot order: the translation first, then the scaled axes.
    EXPECT_EQ(word_f(node.matrix[0]), c.x);
    EXPECT_EQ(word_f(node.matrix[1]), c.y);
    EXPECT_EQ(word_f(node.matrix[2]), c.z);
    EXPECT_EQ(word_f(node.matrix[3]), 3.0f);
    EXPECT_EQ(word_f(node.matrix[4]), 0.0f);
  }
}

TEST_F(WorldSun, CameraFacingModelFromSavedMatrix) {
  plant_camera(k_facing_camera, 9, 9, 9);
  plant_f(k_facing_camera, 0.5f);  // its X axis x
  for (int i = 20; i < 32; i++) kt_ctx.f[i] = i;
  kt_ctx.r[3] = 42;
  kt_ctx.f[1] = 4, kt_ctx.f[2] = 5, kt_ctx.f[3] = 6, kt_ctx.f[4] = 2;
  kt_ctx.f[12] = 1.0 / 3.0;
  kt_ctx.lr = 0x12345678;
  camera_facing_model_abi();
  const r3d_api_node_t node = rec->last(scene_call::node).node;
  EXPECT_EQ(node.object, 42u);
  EXPECT_EQ(word_f(node.matrix[0]), 4.0f);
  EXPECT_EQ(word_f(node.matrix[1]), 5.0f);
  EXPECT_EQ(word_f(node.matrix[2]), 6.0f);
  EXPECT_EQ(word_f(node.matrix[3]), 1.0f);  // 0.5 scaled by 2
  EXPECT_EQ(viewports(), 0u);
  for (int i = 20; i < 32; i++) EXPECT_EQ(kt_ctx.f[i], i);  // the current matrix kept
  EXPECT_EQ(kt_ctx.r[0], 0x12345678u);
  EXPECT_EQ(kt_ctx.f[12], static_cast<float>(1.0 / 3.0));
}

// ---- the glare ----------------------------------------------------------------------------

class WorldSunGlare : public WorldSun {
 protected:
  static constexpr uint32_t k_slot = 0x183000;
  void set_slot(float ambient, float fog) {
    plant_f(k_slot + k_slot_ambient, ambient);
    plant_f(k_slot + k_slot_fog_start, fog);
  }
};

// Seen once, the glare runs 100 fields: on the 100th the countdown is 0,
// after that the slot's words are left alone.
TEST_F(WorldSunGlare, CountsDownHundredFields) {
  plant32(k_record + k_sun_task_visible, 1);
  set_slot(0.5f, 0.25f);
  sun_glare(k_slot);
  EXPECT_EQ(peek32(k_record + k_sun_task_countdown), 100u);
  plant32(k_record + k_sun_task_visible, 0);
  for (uint32_t field = 1; field <= 100; field++) {
    sun_glare(k_slot);
    ASSERT_EQ(peek32(k_record + k_sun_task_countdown), 100u - field);
  }
  set_slot(0.75f, 0.125f);
  sun_glare(k_slot);
  EXPECT_EQ(peek32(k_record + k_sun_task_countdown), 0u);
  EXPECT_EQ(peek_f(k_slot + k_slot_ambient), 0.75f);
  EXPECT_EQ(peek_f(k_slot + k_slot_fog_start), 0.125f);
}

// With the sun on the view axis m = 0: the ambient level falls to the
// floor when above it, and with o = 1 the fog start becomes 1 - itself.
// Off the axis (m = angle / 16384) the values follow the formulas in
// single precision.
TEST_F(WorldSunGlare, VisibleFieldValues) {
  plant32(k_record + k_sun_task_visible, 1);
  set_slot(0.75f, 0.25f);
  sun_glare(k_slot);
  EXPECT_EQ(peek_f(k_slot + k_slot_ambient), 0.25f);
  EXPECT_EQ(peek_f(k_slot + k_slot_fog_start), 0.75f);

  set_slot(0.125f, 0.25f);  // below the floor: kept
  sun_glare(k_slot);
  EXPECT_EQ(peek_f(k_slot + k_slot_ambient), 0.125f);

  set_direction(k_sin60, 0, k_cos60);
  const float m = static_cast<float>(sun_off_axis(k_record)) / 16384.0f;
  ASSERT_GT(m, 0.0f);
  set_slot(0.75f, 0.25f);
  plant32(k_record + k_sun_task_countdown, 0);
  plant32(k_record + k_sun_task_visible, 0);
  plant32(k_record + k_sun_task_countdown, 51);  // o = 0.5 on this field
  sun_glare(k_slot);
  const float o = 0.5f;
  float raised = (0.75f - 0.25f) * m;
  raised = raised / o;
  raised = raised + 0.25f;
  const float d = 1.0f - 0.25f;
  const float md = m * d;
  EXPECT_EQ(peek_f(k_slot + k_slot_ambient), raised < 0.75f ? raised : 0.75f);
  EXPECT_EQ(peek_f(k_slot + k_slot_fog_start), (d - md) * o);
}

// The field on which the countdown falls from 1 to 0 divides by o = 0:
// an infinity (h above the floor, m > 0) or 0/0 (h at the floor, or m = 0)
// never passes the compare, so +148 is kept, and +192 becomes zero.
TEST_F(WorldSunGlare, LastFieldDividesByZeroWithoutTrap) {
  struct Case {
    const char* what;
    bool off_axis;
    float ambient;
  };
  const Case cases[] = {{"h above the floor, m > 0", true, 0.75f},
                        {"h at the floor: 0/0", true, 0.25f},
                        {"m = 0: 0/0", false, 0.75f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.off_axis) {
      set_direction(k_sin60, 0, k_cos60);
    } else {
      set_direction(0, 0, 1);
    }
    plant32(k_record + k_sun_task_visible, 0);
    plant32(k_record + k_sun_task_countdown, 1);
    set_slot(c.ambient, 0.25f);
    sun_glare(k_slot);
    EXPECT_EQ(peek32(k_record + k_sun_task_countdown), 0u);
    EXPECT_EQ(peek_f(k_slot + k_slot_ambient), c.ambient);
    EXPECT_EQ(peek32(k_slot + k_slot_fog_start), 0u);  // +0.0
  }
}

TEST_F(WorldSunGlare, CourseGlareOnSunCoursesOnly) {
  for (uint32_t course = 0; course < 4; course++) {
    SCOPED_TRACE(course);
    plant8(0x104F44, static_cast<uint8_t>(course));
    plant32(k_record + k_sun_task_visible, 1);
    plant32(k_record + k_sun_task_countdown, 0);
    set_slot(0.75f, 0.25f);
    kt_ctx.r[12] = k_slot;
    sun_course_glare_abi();
    bool sun = course == 0 || course == 3;
    EXPECT_EQ(peek32(k_record + k_sun_task_countdown), sun ? 100u : 0u);
    EXPECT_EQ(peek_f(k_slot + k_slot_ambient), sun ? 0.25f : 0.75f);
    EXPECT_EQ(peek_f(k_slot + k_slot_fog_start), sun ? 0.75f : 0.25f);
  }
}

}  // namespace
