// The race camera's driver views and director: the view a run of VIEW
// button fields arrives at, the 31-field transition and its exact end, the
// VIEW lamps, the imported car's raised eye in camera_apply, and the view
// table's round trip through backup RAM.
#include "game/world/camera_views.h"

#include <cmath>
#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/system_map.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Places in guest RAM for the records the camera code reaches through pointers. SetUp stores these
// addresses in the game's pointer words, so a test can plant a field at a known base.
constexpr uint32_t k_car = 0x110000;
constexpr uint32_t k_director = 0x120000;
constexpr uint32_t k_task = 0x121000;
constexpr uint32_t k_switched = 0x122000;
constexpr uint32_t k_slots = 0x123000;
constexpr uint32_t k_frame_a = 0x130000;
constexpr uint32_t k_frame_b = 0x130100;
constexpr uint32_t k_link_record = 0x131000;
constexpr uint32_t k_chosen = 1;  // VIEW 2 gives view 1, again view 5

// The VIEW buttons as bits of the switch words. The held word and the newly pressed word use the
// same bits.
constexpr uint32_t V1 = 0x100, V2 = 0x200, V3 = 0x400, V4 = 0x800;

uint32_t bits(float v) { return kt_float_bits(v); }
float f32_at(uint32_t a) { return kt_bits_float(peek32(a)); }
void plant_f(uint32_t a, float v) { plant32(a, bits(v)); }

void plant_matrix(uint32_t at, const float m[12]) {
  for (int i = 0; i < 12; i++) plant_f(at + 4 * i, m[i]);
}

// camera_views_use_imported_car takes a plain function, which cannot carry state of its own, so
// the answer sits in a global that a test can flip. SetUp puts it back to true.
bool g_imported = true;
bool imported() { return g_imported; }

class CameraViews : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    camera_views_reset();
    g_imported = true;
    camera_views_use_imported_car(imported);
    plant32(k_player_car, k_car);
    plant32(k_camera_director_word, k_director);
    plant32(k_camera_task_slot, k_task);
    plant32(k_crew_group_slot, k_switched);
    plant8(k_chosen_car, k_chosen);
    // Scene slots 16 bytes apart with a rectangle, for slot 1's frustum.
    plant32(k_scene_slot_table_word, k_slots);
    // This word is an offset from the slot table and not an address: the rectangle is planted 196
    // bytes into the block at k_slots + 0x200.
    plant32(k_slots + 8, 0x200);
    const float rect[4] = {0, 0, 496, 384};
    for (int i = 0; i < 4; i++) plant_f(k_slots + 0x200 + 196 + 4 * i, rect[i]);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    plant_matrix(k_frame_a, identity);
    // A quarter turn about y at (5, 6, 7).
    const float turned[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 5, 6, 7};
    plant_matrix(k_frame_b, turned);
    // Gives each view its own numbers, so that a copy from the wrong view shows. View 3, for
    // example, has its eye at (1.5, 4, -6), an x shift of 0.375 and lamp 3.
    for (uint32_t v = 0; v < k_cam_view_count; v++) {
      const uint32_t at = cam_view_at(v);
      plant32(at + k_cam_view_frame, k_frame_a);
      plant_f(at + k_cam_view_eye, 0.5f * float(v));
      plant_f(at + k_cam_view_eye + 4, 1.0f + float(v));
      plant_f(at + k_cam_view_eye + 8, -2.0f * float(v));
      plant16(at + k_cam_view_angles, uint16_t(0x100 * v));
      // Goes down from zero and wraps: view 0 gives 0x10000, cut to 0, and view 1 gives 0xFD00,
      // which is -0x300 as a signed angle.
      plant16(at + k_cam_view_angles + 2, uint16_t(0x10000 - 0x300 * v));
      plant16(at + k_cam_view_angles + 4, uint16_t(0x40 * v));
      plant16(at + k_cam_view_angle, uint16_t(0x2000 + 0x111 * v));
      plant_f(at + k_cam_view_shift_x, 0.125f * float(v));
      plant_f(at + k_cam_view_shift_y, -0.0625f * float(v));
      plant8(at + k_cam_view_lamp, uint8_t(v & 3));
    }
  }
  void TearDown() override {
    // Takes the callback out again, so the camera code does not keep a function of this test after
    // it ends.
    camera_views_use_imported_car(nullptr);
    WorldTest::TearDown();
  }

  // One field with the given held and newly pressed VIEW buttons.
  void field(uint32_t held_word, uint32_t pressed) {
    plant32(k_switch_record_main, held_word);
    plant32(k_switch_record_main + 4, pressed);
    camera_view_update_run(k_task);
  }
  // The reset alone does not settle the view; one field must follow it. After that the view is 2
  // and the fields left are -1, which is where the button tests begin.
  void start() {
    camera_view_reset(k_task);
    field(0, 0);  // the reset's exact copy of view 2
  }
  uint32_t view() { return peek8(k_byte_1042C0); }
  // Read as signed because -1 means settled. A change sets it to 30, each later field takes one
  // off, 0 is the last blended field, and the next one makes the exact copy and leaves -1.
  int32_t left() { return int32_t(peek32(k_task + k_ct_fields_left)); }
};

// ---- view choice -------------------------------------------------------------------------

struct press {
  uint32_t held;
  uint32_t pressed;
  uint32_t view;  // the view after the field
  int32_t left;   // transition fields left after it
  uint32_t latch;
};
struct press_case {
  const char* name;
  std::vector<press> fields;
};

TEST_F(CameraViews, ButtonSequencesReachTheirViews) {
  // A press of VIEW 2 while the car's own view shows goes to its alternative: from view 1 to view
  // 5, and with a third press back to 1.
  const uint32_t car_alt = k_chosen + k_view_car_alt;
  // Each row is one field: held word, pressed word, then the expected view, fields left and latch.
  // A press that changes the view restarts the count at 30, even in mid-transition, and a press
  // for the view already shown lets it run on to 29 and 28. In the latch case VIEW 4 is held alone
  // first, and adding 2 and then 3 gives view 13. Letting go of 4 clears the latch but not the
  // view, which waits for a new press.
  const std::vector<press_case> cases = {
      {"VIEW 2 two and three times",
       {{0, V2, k_chosen, 30, 0}, {0, V2, car_alt, 30, 0}, {0, V2, k_chosen, 30, 0}}},
      {"VIEW 4 on view 3 changes nothing",
       {{0, V4, 3, 30, 0}, {0, 0, 3, 29, 0}, {0, V4, 3, 28, 0}}},
      {"VIEW 1 on view 0 changes nothing", {{0, V1, 0, 30, 0}, {0, V1, 0, 29, 0}}},
      {"VIEW 3 shows view 2", {{0, V1, 0, 30, 0}, {0, V3, 2, 30, 0}}},
      {"latch 13 and its release",
       {{V4, 0, 2, -1, 1},
        {V4 | V2, 0, 2, -1, 1},
        {V4 | V2 | V3, 0, 13, 30, 1},
        {V2 | V3, 0, 13, 29, 0},
        {0, V3, 2, 30, 0}}},
      {"VIEW 2 and 3 with 4 held first do not latch", {{V4 | V2 | V3, 0, 2, -1, 0}}},
      {"view 14 with the held 0x10; other presses then count for nothing",
       {{0x10, V1, 2, -1, 0}, {0x10, V3, 14, 30, 0}}},
      {"a press mid-transition starts a new one",
       {{0, V2, k_chosen, 30, 0}, {0, 0, k_chosen, 29, 0}, {0, V1, 0, 30, 0},
        {0, 0, 0, 29, 0}}},
  };
  for (const press_case& c : cases) {
    // One test runs many cases, so the fixture is rebuilt by hand to keep a latch or a half-done
    // transition out of the next case. The tear-down comes first because the framework has already
    // run SetUp once.
    TearDown();
    SetUp();
    start();
    ASSERT_EQ(view(), 2u) << c.name;
    ASSERT_EQ(left(), -1) << c.name;
    for (size_t i = 0; i < c.fields.size(); i++) {
      const press& p = c.fields[i];
      field(p.held, p.pressed);
      EXPECT_EQ(view(), p.view) << c.name << ", field " << i;
      EXPECT_EQ(left(), p.left) << c.name << ", field " << i;
      EXPECT_EQ(peek8(k_view4_latch), p.latch) << c.name << ", field " << i;
    }
  }
}

TEST_F(CameraViews, OverridesChooseTheView) {
  start();
  field(0, V4);  // view 3; saved while the override word is 0
  // The saved byte holds the view that was being left, 2, not the 3 just chosen. It is the view
  // the override hands back further down.
  EXPECT_EQ(peek8(k_byte_1042C1), 2u);
  plant16(k_car + k_car_view_override, 2);
  // VIEW 1 is pressed on purpose in these fields: it would ask for view 0, so seeing 15, and later
  // 2, shows that the override outranks the buttons.
  field(0, V1);
  EXPECT_EQ(view(), 15u);
  plant16(k_car + k_car_view_override, 1);
  field(0, V1);
  EXPECT_EQ(view(), 2u) << "the saved view comes back";
  plant16(k_car + k_car_view_override, 0);

  // The linked unit's view byte rules while the state mask says so; a byte
  // that is no view changes nothing, logged once.
  plant32(k_state_mask, 0x00080000);
  plant32(k_link_lineup, k_link_record);
  plant8(k_link_record + 26, 9);
  // The view byte is at offset 26 of the linked unit's record, and it too outranks the VIEW 1
  // press made in the same field.
  field(0, V1);
  EXPECT_EQ(view(), 9u);
  plant8(k_link_record + 26, 200);
  field(0, V1);
  field(0, V1);
  EXPECT_EQ(view(), 9u);
  // The count goes up for each field that meets the bad byte, so two fields give 2 even though the
  // message appears once.
  EXPECT_EQ(camera_views_mended(), 2u);
}

TEST_F(CameraViews, ResetAndSwitches) {
  plant16(k_car + k_car_yaw, 0x1234);
  plant32(k_task + k_ct_routine, 0);
  camera_view_reset(k_task);
  EXPECT_EQ(view(), 2u);
  // The reset copies the car's yaw into this word, as well as setting the transition length to 31
  // and pointing the task at the update routine.
  EXPECT_EQ(peek16(k_pit_gate_yaw), 0x1234u);
  EXPECT_EQ(peek32(k_task + k_ct_length), 31u);
  EXPECT_EQ(peek32(k_task + k_ct_routine), k_fn_camera_view_update);

  field(0, 0);  // the exact copy: the switches are not touched
  plant32(k_car, 0x00400000);
  plant8(k_task + k_ct_view0_count, 5);
  field(0, V1);  // to view 0: counter up, the flag stays until settled
  EXPECT_EQ(peek8(k_task + k_ct_view0_count), 6u);
  EXPECT_EQ(peek32(k_car) & 0x00400000, 0x00400000u);
  // From 6, forty more fields in view 0 would give 46; the counter stops at 28.
  for (int i = 0; i < 40; i++) field(0, 0);
  EXPECT_EQ(peek8(k_task + k_ct_view0_count), 28u) << "capped";
  // The switched word starts at all zeros and the car's flags at all ones, so that both the bit
  // set and the bit cleared on leaving view 0 are visible.
  plant32(k_switched, 0);
  plant32(k_car, 0xFFFFFFFF);
  field(0, V3);  // leaving view 0 for view 2
  // Leaving turns the counter round: it drops by one a field, here from 28 to 27.
  EXPECT_EQ(peek8(k_task + k_ct_view0_count), 27u);
  EXPECT_EQ(peek32(k_car) & 0x00400000, 0u);
  EXPECT_EQ(peek32(k_switched) & 1, 1u);
}

TEST_F(CameraViews, UpdateEntryLeavesTheGuestRegisters) {
  start();
  // The entry takes the task's address from r12 rather than as an argument, so it has to be in
  // place before the call.
  kt_ctx.r[12] = k_task;
  kt_ctx.r[18] = 0x18;
  kt_ctx.r[19] = 0x19;
  kt_ctx.r[20] = 0x20;
  kt_ctx.r[22] = 0x2222;
  // Slightly more than a single can hold, so reading back exactly 1.0 shows that f12 was rounded
  // on the way through.
  kt_ctx.f[12] = 1.0 + 1e-12;
  plant32(k_switch_record_main, 0x00000300);
  plant32(k_switch_record_main + 4, V2);
  camera_view_update_abi();
  EXPECT_EQ(view(), k_chosen);
  // r17 to r19 end with what r18 to r20 held on entry, each value one register lower. r22 comes
  // back as it was, and r27 is left with the held switch word.
  EXPECT_EQ(kt_ctx.r[17], 0x18u);
  EXPECT_EQ(kt_ctx.r[18], 0x19u);
  EXPECT_EQ(kt_ctx.r[19], 0x20u);
  EXPECT_EQ(kt_ctx.r[22], 0x2222u);
  EXPECT_EQ(kt_ctx.r[27], 0x00000300u);
  EXPECT_EQ(kt_ctx.f[12], 1.0);
}

// ---- the transition ------------------------------------------------------------------------

TEST_F(CameraViews, TransitionIsLinearAndEndsOnAnExactCopy) {
  start();
  const uint32_t from = cam_view_at(2), to = cam_view_at(3);
  // With the planted table the eye's x runs from 1.0 to 1.5 and the x shift from 0.25 to 0.375, so
  // field 15 should show about 1.25 and 0.3125.
  const float x0 = f32_at(from + k_cam_view_eye), x1 = f32_at(to + k_cam_view_eye);
  const float s0 = f32_at(from + k_cam_view_shift_x), s1 = f32_at(to + k_cam_view_shift_x);
  // The exact copy leaves the lens shifts to the blend: start them settled.
  plant32(k_director + k_dir_shift_x, peek32(from + k_cam_view_shift_x));
  field(0, V4);
  // The change field still aims at the view being left.
  EXPECT_EQ(peek32(k_director + k_dir_eye), peek32(from + k_cam_view_eye));
  EXPECT_EQ(peek8(k_view_previous), 2u);
  // The change field counts as step 0, and the k-th field after it shows k / 30 of the way. Step
  // 30 reaches the target only within rounding, which is why one further field copies the view
  // itself.
  for (int k = 1; k <= 30; k++) {
    field(0, 0);
    const float t = float(k) / 30.0f;
    EXPECT_NEAR(f32_at(k_director + k_dir_eye), x0 + (x1 - x0) * t, 1e-5) << k;
    EXPECT_NEAR(f32_at(k_director + k_dir_shift_x), s0 + (s1 - s0) * t, 1e-6) << k;
  }
  EXPECT_EQ(left(), 0);
  field(0, 0);
  EXPECT_EQ(left(), -1);
  // Compared as raw words and not with a tolerance, because this field copies the target and any
  // trace of blending would show in the low bits.
  for (uint32_t w = 0; w < 3; w++) {
    EXPECT_EQ(peek32(k_director + k_dir_eye + 4 * w), peek32(to + k_cam_view_eye + 4 * w));
  }
  for (uint32_t h = 0; h < 4; h++) {
    EXPECT_EQ(peek16(k_director + k_dir_angles + 2 * h), peek16(to + k_cam_view_angles + 2 * h));
  }
  // The previous view changes only when the transition settles. In the change field it was still
  // 2.
  EXPECT_EQ(peek8(k_view_previous), 3u);
}

TEST_F(CameraViews, FramesBlendIntoTheTransitionFrame) {
  // Planted before the start, so views 2 and 3 sit in different frames and the rotation has to be
  // blended as well as the eye.
  plant32(cam_view_at(3) + k_cam_view_frame, k_frame_b);
  start();
  field(0, V4);
  EXPECT_EQ(peek32(k_director + k_dir_frame), k_frame_a) << "the change field aims at view 2";
  field(0, 0);
  EXPECT_EQ(peek32(k_director + k_dir_frame), k_view_blend_frame);
  // The translation is view 3's frame's; the rotation stays orthonormal.
  for (int i = 9; i < 12; i++) {
    EXPECT_EQ(peek32(k_view_blend_frame + 4 * i), peek32(k_frame_b + 4 * i));
  }
  // A plain mix of two rotations shortens the axes: halfway through a quarter turn the length
  // would be about 0.71. A length of 1 shows that the axes are brought back to unit size.
  for (int axis = 0; axis < 3; axis++) {
    float len = 0;
    for (int i = 0; i < 3; i++) {
      const float c = f32_at(k_view_blend_frame + 12 * axis + 4 * i);
      len += c * c;
    }
    EXPECT_NEAR(len, 1.0f, 1e-5) << axis;
  }
  // One field after the change leaves 29 to go, so thirty more end at -1, where the director
  // points at view 3's own frame and no longer at the blend.
  for (int k = 0; k < 30; k++) field(0, 0);
  EXPECT_EQ(peek32(k_director + k_dir_frame), k_frame_b) << "the exact copy";
}

// ---- lamps ---------------------------------------------------------------------------------

TEST_F(CameraViews, LampsBlinkOnBitThree) {
  // Bits 3 to 6 of the shadow byte are cleared first, and with bit 3 of the counter set the lamp's
  // bit, 8 << lamp, is added. Lamp 0 on 0xFF gives 0x87, then 0x8F. Lamp 4 reaches bit 7, so 0x05
  // becomes 0x85. Lamps 5 and 127 fall outside the byte and light nothing, and -1 lights all four.
  // With bit 3 clear only the clearing is seen.
  struct lamp_case {
    int8_t lamp;
    uint8_t before;
    uint8_t counter;
    uint8_t after;
  };
  const lamp_case cases[] = {
      {0, 0xFF, 0x08, 0x8F}, {3, 0x00, 0x0F, 0x40}, {2, 0x7F, 0x07, 0x07},
      {4, 0x05, 0x08, 0x85}, {5, 0xFF, 0x08, 0x87}, {127, 0x7E, 0x18, 0x06},
      {-1, 0xFF, 0x08, 0xFF}, {-1, 0xFF, 0x10, 0x87},
  };
  for (const lamp_case& c : cases) {
    plant8(k_byte_1042C0, 6);
    plant8(cam_view_at(6) + k_cam_view_lamp, uint8_t(c.lamp));
    plant8(k_lamp_shadow, c.before);
    plant32(k_frame_counter, c.counter);
    view_lamp_flash();
    EXPECT_EQ(peek8(k_lamp_shadow), c.after) << int(c.lamp) << " at " << int(c.counter);
    EXPECT_EQ(int8_t(peek8(k_view_lamp_number)), c.lamp);
  }
}

// ---- the director ----------------------------------------------------------------------------

TEST_F(CameraViews, ImportedCarRaisesTheEye) {
  struct lift_case {
    const char* name;
    float z;
    float lift;
    uint32_t car;
    uint32_t script;
    uint8_t screens;
    bool imported;
  };
  // The lift is whole up to z 0 and fades in a straight line to nothing at z 1.5. At 0.75 half of
  // it is left: 0.2182 * 0.5 = 0.1091.
  const float mid = 0.2182f * ((1.5f - 0.75f) / 1.5f);
  // The first five rows follow the fade. Each of the last four breaks one condition at z 0, where
  // the lift would be greatest: the car number must be 7, no script may run, the screens setting
  // must be 0 and the car must be resident.
  const lift_case cases[] = {
      {"below the floor", -1.0f, 0.2182f, 7, 0, 0, true},
      {"at z 0", 0.0f, 0.2182f, 7, 0, 0, true},
      {"at z 0.75", 0.75f, mid, 7, 0, 0, true},
      {"at z 1.5", 1.5f, 0.0f, 7, 0, 0, true},
      {"beyond", 2.0f, 0.0f, 7, 0, 0, true},
      {"another car", 0.0f, 0.0f, 6, 0, 0, true},
      {"a script runs", 0.0f, 0.0f, 7, 1, 0, true},
      {"side by side", 0.0f, 0.0f, 7, 0, 1, true},
      {"not resident", 0.0f, 0.0f, 7, 0, 0, false},
  };
  EXPECT_NEAR(mid, 0.1091f, 1e-7);
  for (const lift_case& c : cases) {
    plant8(k_chosen_car, uint8_t(c.car));
    plant32(k_collide_view_word, c.script);
    plant8(k_link_setting, c.screens);
    g_imported = c.imported;
    // The identity frame and zero angles make the world eye equal to the planted eye, so the only
    // thing that can move its y is the lift.
    plant32(k_director + k_dir_frame, k_frame_a);
    plant_f(k_director + k_dir_eye, 0.25f);
    plant_f(k_director + k_dir_eye + 4, 1.0f);
    plant_f(k_director + k_dir_eye + 8, c.z);
    for (int h = 0; h < 3; h++) plant16(k_director + k_dir_angles + 2 * h, 0);
    plant16(k_director + k_dir_view_angle, 0x2000);
    plant32(k_render_flags, 0);
    camera_apply_run(k_director);
    const float y = 1.0f + c.lift;
    EXPECT_EQ(f32_at(k_director + k_dir_world_eye + 4), y) << c.name;
    // Offset 40 is word 10, the y of the translation. The matrix brings the world to the camera,
    // so with no rotation it holds minus the eye's height, and the view matrix receives the same
    // word.
    EXPECT_EQ(f32_at(k_camera_matrix + 40), -y) << c.name;
    EXPECT_EQ(peek32(k_view_matrix + 40), peek32(k_camera_matrix + 40)) << c.name;
    EXPECT_EQ(peek32(k_render_flags) >> 24, 0x0Au) << c.name;
  }
}

TEST_F(CameraViews, ApplyTurnsByTheShotAndTheCrashYaw) {
  // A marker in place of a frame's address: the eye is already in world coordinates, so it must
  // come out as planted, at (1, 2, 3).
  plant32(k_director + k_dir_frame, uint32_t(k_dir_world));
  plant_f(k_director + k_dir_eye, 1.0f);
  plant_f(k_director + k_dir_eye + 4, 2.0f);
  plant_f(k_director + k_dir_eye + 8, 3.0f);
  plant16(k_director + k_dir_angles + 2, 0x2000);  // an eighth turn of yaw
  plant16(k_crash_shake_yaw, 0x2000);              // and another by the shake
  plant16(k_director + k_dir_view_angle, 0x2000);
  // The start routine sets the task to run camera_apply in later fields and also applies once now,
  // so the results can be read after this single call.
  camera_director_start_run(k_director);
  EXPECT_EQ(peek32(k_director + k_dir_routine), k_fn_camera_apply);
  EXPECT_EQ(f32_at(k_director + k_dir_world_eye + 8), 3.0f);
  // A quarter turn about y: the heading is a quarter turn either way.
  EXPECT_NEAR(std::abs(int16_t(peek16(k_director + k_director_heading))), 0x4000, 2);
  // The stored inverse carries the camera back to the eye.
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(f32_at(k_camera_facing_matrix + 36 + 4 * i), 1.0f + float(i), 1e-5) << i;
  }
}

// ---- backup RAM --------------------------------------------------------------------------------

TEST_F(CameraViews, DefaultsRoundTripThroughBackupRam) {
  std::vector<uint32_t> defaults(k_cam_view_table_words);
  for (uint32_t k = 0; k < defaults.size(); k++) {
    // The first word of each view must be a frame address inside RAM, or the load would replace
    // the view. The other words have four different bytes, so that a swapped byte order shows.
    defaults[k] = (k % k_cam_view_words == 0) ? 0x00140000 + 0x30 * k : 0xA1B2C300 + 0x01010101 * k;
    plant32(k_cam_view_defaults + 4 * k, defaults[k]);
  }
  cam_views_store_defaults();
  // Word 1 (G = g3 g2 g1 g0): g2 g3 g0 g1 and g0 g1 g2 g3; the backup keeps
  // each word's upper half.
  const uint32_t g = defaults[1];
  // Word 1 is 0xA2B3C401. Its bytes go out in swapped pairs: this half reads 0xB3A2 and the next
  // 0x01C4, so one table word fills two backup words.
  EXPECT_EQ(kt_r32(k_backup_base + 0x2008) >> 16, ((g >> 16) & 0xFF) << 8 | (g >> 24));
  EXPECT_EQ(kt_r32(k_backup_base + 0x200C) >> 16, (g & 0xFF) << 8 | ((g >> 8) & 0xFF));
  // Clears the working table, so the values compared next can only have come from the backup.
  for (uint32_t k = 0; k < defaults.size(); k++) plant32(k_cam_views + 4 * k, 0);
  cam_views_load();
  for (uint32_t k = 0; k < defaults.size(); k++) {
    EXPECT_EQ(peek32(k_cam_views + 4 * k), defaults[k]) << k;
  }
  EXPECT_EQ(camera_views_mended(), 0u);

  // Saved through the journal and loaded back.
  plant32(k_cam_views + 4 * 20, 0x12345678);
  cam_views_save();
  plant32(k_cam_views + 4 * 20, 0);
  cam_views_load();
  EXPECT_EQ(peek32(k_cam_views + 4 * 20), 0x12345678u);
}

TEST_F(CameraViews, LoadedFramesOutsideRamTakeTheDefaults) {
  for (uint32_t k = 0; k < k_cam_view_table_words; k++) {
    plant32(k_cam_view_defaults + 4 * k, k % k_cam_view_words == 0 ? k_frame_a : k);
  }
  cam_views_store_defaults();
  for (uint32_t k = 0; k < k_cam_view_table_words; k++) {
    // Saved words start at 0x5000 and the defaults at 0, so a loaded word tells which of the two
    // it came from.
    plant32(k_cam_views + 4 * k, k % k_cam_view_words == 0 ? k_frame_a : 0x5000 + k);
  }
  plant32(k_cam_views + k_cam_view_bytes * 4, 0x00123457);  // not aligned
  // The start is inside RAM, but a matrix takes 12 words, 48 bytes, and only 16 are left. Checking
  // the first address alone would let it through.
  plant32(k_cam_views + k_cam_view_bytes * 9, k_ram_size - 16);  // not whole in RAM
  plant32(k_cam_views + 4, 0x00000777);
  cam_views_save();
  for (uint32_t k = 0; k < k_cam_view_table_words; k++) plant32(k_cam_views + 4 * k, 0);
  cam_views_load();
  // One for view 4 and one for view 9. Views are mended one at a time, so a bad frame in one does
  // not cost the others their saved values.
  EXPECT_EQ(camera_views_mended(), 2u);
  EXPECT_EQ(peek32(cam_view_at(4)), k_frame_a);
  // View 4's second word is the default 4 * 9 + 1 = 37, not the saved 0x5000 + 37. Once the frame
  // is refused, none of that view's saved words are kept.
  EXPECT_EQ(peek32(cam_view_at(4) + 4), 4u * 9 + 1) << "the whole view from the defaults";
  EXPECT_EQ(peek32(cam_view_at(9)), k_frame_a);
  EXPECT_EQ(peek32(cam_view_at(0) + 4), 0x777u) << "the others as saved";
}

}  // namespace
