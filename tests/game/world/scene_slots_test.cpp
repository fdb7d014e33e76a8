// The scene slots: the slot table and its operations, every kind's init and
// what its draw uploads, the submit that closes the frame's previous
// viewport, the registers the adapters leave, and slots of several kinds
// drawn into one frame reaching the scene model's build.
#include "game/world/scene_slots.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/scene_keys.h"
#include "game/world/scene_params.h"
#include "game/world/viewport.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_static.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/r3d/scene_recorder.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::scene_call;

constexpr uint32_t k_slots = 0x170000;
constexpr uint32_t k_stride = 320;
constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_symmetric = 0xFFFFFFFF;

uint32_t slot_at(uint32_t n) { return k_slots + n * k_stride; }
float peek_f(uint32_t at) { return kt_bits_float(peek32(at)); }
void plant_floats(uint32_t at, std::initializer_list<float> values) {
  for (float v : values) plant32(at, kt_float_bits(v)), at += 4;
}

// The task pass's run of a slot's routine word.
void run_task(uint32_t n) {
  kt_ctx.r[12] = slot_at(n);
  kt_call(peek32(slot_at(n) + k_slot_routine));
}

// A slot table of ten slots, the render state set up and a frame begun.
void plant_slot_table() {
  plant32(k_scene_slot_table_word, k_slots);
  for (uint32_t n = 0; n < 10; n++) {
    plant8(slot_at(n) + k_slot_number, static_cast<uint8_t>(n));
    plant32(slot_at(n) + k_slot_stride, k_stride);
  }
  kt_ctx.r[1] = k_stack;
}

// Program-image blocks with words at +16: a viewport block's V0..V7, a
// state block's T words and a lighting block's L0..L11.
void plant_viewport_block(uint32_t block, std::array<float, 4> rect, uint32_t v5 = k_symmetric) {
  plant_floats(block + 16, {rect[0], rect[1], rect[2], rect[3], 8192.0f});
  plant32(block + 36, v5);
  plant_floats(block + 40, {-4096.0f, 4096.0f});
}

class WorldSceneSlots : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    scene_slots_reset();
    plant_slot_table();
    r3d_lists_init();
    r3d_frame_begin();
    rec->clear();
  }
};

// ---- slot operations ---------------------------------------------------------------------

TEST_F(WorldSceneSlots, TheTableStartsAndStopsSlots) {
  EXPECT_EQ(scene_task(0), k_slots);
  EXPECT_EQ(scene_task(7), k_slots + 7 * k_stride);
  kt_ctx.r[3] = 9;
  scene_task_abi();
  EXPECT_EQ(kt_ctx.r[3], k_slots + 9 * k_stride);

  // Start sets the routine and the active bit and leaves the other flags;
  // stop clears only the active bit.
  plant32(slot_at(3) + k_slot_flags, 0x80000000);
  plant32(slot_at(3) + k_slot_draw, k_fn_scene_c_draw);
  scene_start(3, k_fn_scene_sweep_init);
  EXPECT_EQ(peek32(slot_at(3) + k_slot_flags), 0x80000001u);
  EXPECT_EQ(peek32(slot_at(3) + k_slot_routine), k_fn_scene_sweep_init);
  scene_stop(3);
  EXPECT_EQ(peek32(slot_at(3) + k_slot_flags), 0x80000000u);
  EXPECT_EQ(peek32(slot_at(3) + k_slot_routine), k_fn_scene_sweep_init);
  EXPECT_EQ(peek32(slot_at(3) + k_slot_draw), k_fn_scene_c_draw);
}

// Every kind's init, run as the task pass runs it: the step it installs,
// its draw, whether the slot stays active, and what the draw marks for the
// upload (the high byte of the render flags, 0x80 for the frame's first
// viewport) and whether the render state's view matrix is then the
// identity.
TEST_F(WorldSceneSlots, KindsTable) {
  struct Kind {
    const char* kind;
    uint32_t init;
    uint32_t routine;  // after the init
    uint32_t draw;
    bool active;
    uint32_t uploads;
    bool identity_view;
  };
  const Kind table[] = {
      {"a", k_fn_scene_a_init, k_fn_scene_a_step, k_fn_scene_a_draw, true, 0xB7000000, false},
      {"b", k_fn_scene_b_init, k_fn_scene_b_step, k_fn_scene_b_draw, true, 0xB7000000, false},
      {"c", k_fn_scene_c_init, k_fn_scene_c_step, k_fn_scene_c_draw, true, 0x87000000, false},
      {"sweep", k_fn_scene_sweep_init, k_fn_scene_sweep_step, k_fn_scene_sweep_draw, true,
       0x87000000, false},
      {"keyed", k_fn_scene_keyed_init, k_fn_scene_keyed_step, k_fn_scene_keyed_draw, true,
       0xB7000000, false},
      {"flat", k_fn_scene_flat_init, k_fn_scene_flat_step, k_fn_scene_flat_draw, true,
       0x97000000, false},
      {"fixed 1", k_fn_scene_fixed_1_init, k_fn_scene_fixed_1_init, k_fn_scene_fixed_1_draw,
       false, 0xBF000000, true},
      {"fixed 2", k_fn_scene_fixed_2_init, k_fn_scene_fixed_2_init, k_fn_scene_fixed_2_draw,
       false, 0xB7000000, false},
      {"fixed 3", k_fn_scene_fixed_3_init, k_fn_scene_fixed_3_init, k_fn_scene_fixed_3_draw,
       false, 0x9A000000, true},
      {"fixed 4a", k_fn_scene_fixed_4a_init, k_fn_scene_fixed_4a_init,
       k_fn_scene_fixed_4_draw, false, 0xBF000000, true},
      {"fixed 4b", k_fn_scene_fixed_4b_init, k_fn_scene_fixed_4b_init,
       k_fn_scene_fixed_4_draw, false, 0xBF000000, true},
      {"fixed 4c", k_fn_scene_fixed_4c_init, k_fn_scene_fixed_4c_init,
       k_fn_scene_fixed_4_draw, false, 0xBF000000, true},
      {"fixed 5", k_fn_scene_fixed_5_init, k_fn_scene_fixed_5_init, k_fn_scene_fixed_5_draw,
       false, 0xBF000000, true},
      {"fixed 6", k_fn_scene_fixed_6_init, k_fn_scene_fixed_6_init, k_fn_scene_fixed_6_draw,
       false, 0xBF000000, true},
  };
  const float turned[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7};
  for (const Kind& k : table) {
    SCOPED_TRACE(k.kind);
    const uint32_t n = 4, slot = slot_at(n);
    plant32(slot + k_slot_routine, 0);
    plant32(slot + k_slot_draw, 0);
    scene_start(n, k.init);
    run_task(n);
    EXPECT_EQ(peek32(slot + k_slot_routine), k.routine);
    EXPECT_EQ(peek32(slot + k_slot_draw), k.draw);
    EXPECT_EQ((peek32(slot + k_slot_flags) & k_slot_active) != 0, k.active);

    r3d_frame_begin();
    for (uint32_t i = 0; i < 12; i++) plant32(k_view_matrix + 4 * i, kt_float_bits(turned[i]));
    plant32(k_render_flags, 0);
    plant32(slot + k_slot_v5, k_symmetric);
    rec->clear();
    scene_draw(n);
    EXPECT_EQ(scene_submit_left().dirty & 0xFF000000, k.uploads);
    EXPECT_EQ(rec->count(scene_call::viewport_commit), 1u);
    const float one = peek_f(k_image_one);
    const float identity[12] = {one, 0, 0, 0, one, 0, 0, 0, one, 0, 0, 0};
    for (uint32_t i = 0; i < 12; i++) {
      EXPECT_EQ(peek_f(k_view_matrix + 4 * i), k.identity_view ? identity[i] : turned[i]) << i;
    }
  }
}

TEST_F(WorldSceneSlots, AFixedSlotIsStoppedYetDrawsEveryTimeItIsAsked) {
  scene_start(5, k_fn_scene_fixed_3_init);
  run_task(5);
  EXPECT_EQ(peek32(slot_at(5) + k_slot_flags) & k_slot_active, 0u);
  scene_draw(5);
  scene_draw(5);
  scene_draw(5);
  EXPECT_EQ(rec->count(scene_call::viewport_commit), 3u);
}

TEST_F(WorldSceneSlots, ADrawWordOfZeroDrawsNothingAndARestartWaitsForTheTaskPass) {
  const uint32_t flags = peek32(k_render_flags);
  const uint32_t next = peek32(k_next_viewport);
  kt_ctx.r[12] = 0x12345678;
  kt_ctx.r[3] = 2;
  scene_draw_abi();
  EXPECT_EQ(rec->count(scene_call::viewport_commit), 0u);
  EXPECT_EQ(peek32(k_render_flags), flags);
  EXPECT_EQ(peek32(k_next_viewport), next);
  EXPECT_EQ(kt_ctx.r[12], 0x12345678u);
  EXPECT_EQ(kt_ctx.r[1], k_stack);

  // A slot started with another kind keeps its draw until its init runs:
  // fixed 3 uploads the viewport with the identity view, kind c lighting.
  plant_viewport_block(k_viewport_fixed_3, {0, 0, 100, 100});
  scene_start(2, k_fn_scene_fixed_3_init);
  run_task(2);
  scene_start(2, k_fn_scene_c_init);
  plant32(k_render_flags, 0);
  scene_draw(2);
  EXPECT_EQ(scene_submit_left().dirty & 0x7F000000, 0x1A000000u);
  run_task(2);
  plant32(k_render_flags, 0);
  scene_draw(2);
  EXPECT_EQ(scene_submit_left().dirty & 0x7F000000, 0x07000000u);
  EXPECT_EQ(kt_ctx.r[12], slot_at(2));  // run_task's, restored by the draw
}

// The frame's first submit only marks a viewport open; each further one
// closes the previous viewport (its screen node under the screen owner)
// before the upload. The notes see the flags and the next viewport id as
// they are just before the upload.
TEST_F(WorldSceneSlots, TheFirstSubmitOnlyMarksTheNextClosesThePrevious) {
  const uint32_t first_id = peek32(k_next_viewport);
  const scene_submit_note first = scene_submit();
  EXPECT_EQ(rec->count(scene_call::owner_swap), 0u);
  EXPECT_EQ(rec->count(scene_call::viewport_commit), 1u);
  EXPECT_NE(first.dirty & k_dirty_viewport_open, 0u);
  EXPECT_EQ(first.next_viewport, first_id);
  EXPECT_NE(peek32(k_render_flags) & k_dirty_viewport_open, 0u);

  const uint32_t second_id = peek32(k_next_viewport);
  EXPECT_NE(second_id, first_id);
  scene_submit_keep();
  EXPECT_EQ(rec->count(scene_call::owner_swap), 2u);
  EXPECT_EQ(rec->of(scene_call::owner_swap)[0].a, k_screen_owner);
  EXPECT_EQ(rec->count(scene_call::viewport_commit), 2u);
  EXPECT_EQ(scene_submit_left().next_viewport, second_id);
}

TEST_F(WorldSceneSlots, IdentityViewMarksTheViewAndTheSun) {
  for (uint32_t i = 0; i < 12; i++) plant32(k_view_matrix + 4 * i, kt_float_bits(3.0f));
  plant32(k_render_flags, 0x10000000);
  view_identity();
  EXPECT_EQ(peek32(k_render_flags), 0x1A000000u);
  for (uint32_t i = 0; i < 12; i++) {
    const double expected = (i == 0 || i == 4 || i == 8) ? 1.0 : 0.0;
    EXPECT_EQ(peek_f(k_view_matrix + 4 * i), expected) << i;
    EXPECT_EQ(kt_ctx.f[20 + i], expected) << i;
  }
}

// ---- the kinds' steps ----------------------------------------------------------------------

// Kind c follows slot 1 without its ambient; the flat kind takes slot 1's
// viewport and lighting without fog.
TEST_F(WorldSceneSlots, KindCAndFlatStepsFollowSlotOne) {
  const uint32_t lead = slot_at(1);
  for (uint32_t off = k_slot_draw; off < k_slot_bytes; off += 4) {
    plant32(lead + off, 0x40000000 + off);
  }
  scene_start(2, k_fn_scene_c_init);
  run_task(2);
  run_task(2);
  for (uint32_t off = k_slot_draw + 4; off < k_slot_bytes; off += 4) {
    EXPECT_EQ(peek32(slot_at(2) + off), off == k_slot_ambient ? 0u : 0x40000000 + off) << off;
  }
  EXPECT_EQ(peek32(slot_at(2) + k_slot_draw), k_fn_scene_c_draw);

  scene_start(6, k_fn_scene_flat_init);
  run_task(6);
  run_task(6);
  for (uint32_t off = k_slot_lighting; off < k_slot_spot; off += 4) {
    const bool cleared = off == k_slot_fog_density || off == k_slot_fog_start;
    EXPECT_EQ(peek32(slot_at(6) + off), cleared ? 0u : 0x40000000 + off) << off;
  }
  EXPECT_EQ(peek32(slot_at(6) + k_slot_spot), 0u);
}

// ---- register leftovers --------------------------------------------------------------------

TEST_F(WorldSceneSlots, InitsLeaveTheCopysRegisters) {
  // Viewport block floats 10..17 at +16..+44, state block words from +16.
  for (uint32_t i = 0; i < 8; i++) {
    plant32(k_viewport_fixed_3 + 16 + 4 * i, kt_float_bits(10.0f + i));
    plant32(k_viewport_fixed_1 + 16 + 4 * i, kt_float_bits(20.0f + i));
    plant32(k_viewport_fixed_6 + 16 + 4 * i, kt_float_bits(30.0f + i));
  }
  for (uint32_t i = 0; i < 9; i++) {
    plant32(k_state_fixed_1 + 16 + 4 * i, kt_float_bits(40.0f + i));
    plant32(k_state_main + 16 + 4 * i, kt_float_bits(50.0f + i));
  }
  // Fixed 3 sets only a viewport: f4..f8 = its +28..+44.
  scene_start(5, k_fn_scene_fixed_3_init);
  run_task(5);
  for (int r = 4; r <= 8; r++) EXPECT_EQ(kt_ctx.f[r], 13.0 + (r - 4)) << r;
  // Fixed 1 sets a state block after it: f4 its +44.
  scene_start(4, k_fn_scene_fixed_1_init);
  run_task(4);
  EXPECT_EQ(kt_ctx.f[4], 47.0);
  for (int r = 5; r <= 8; r++) EXPECT_EQ(kt_ctx.f[r], 24.0 + (r - 5)) << r;

  // Fixed 6: the full copy's registers, the lighting block set last.
  scene_start(0, k_fn_scene_fixed_6_init);
  run_task(0);
  EXPECT_EQ(kt_ctx.r[3], k_lighting_fixed_6);
  for (uint32_t r = 4; r <= 7; r++) {
    EXPECT_EQ(kt_ctx.r[r], kt_float_bits(50.0f + (r - 4))) << r;
  }
  EXPECT_EQ(kt_ctx.r[8], kt_float_bits(58.0f));
  for (int r = 1; r <= 4; r++) EXPECT_EQ(kt_ctx.f[r], 54.0 + (r - 1)) << r;
  for (int r = 5; r <= 8; r++) EXPECT_EQ(kt_ctx.f[r], 34.0 + (r - 5)) << r;
  EXPECT_EQ(kt_ctx.r[0], k_host_return);  // the task pass's return
  EXPECT_EQ(kt_ctx.r[1], k_stack);
}

TEST_F(WorldSceneSlots, FixedTwoAndSixDrawsLeaveTheViewportWords) {
  struct Case {
    uint32_t draw;
    uint32_t v5;
    int last;  // the last register holding a viewport word
  };
  const Case cases[] = {{k_fn_scene_fixed_2_draw, k_symmetric, 5},
                        {k_fn_scene_fixed_6_draw, k_symmetric, 5},
                        {k_fn_scene_fixed_2_draw, kt_float_bits(6.0f), 8},
                        {k_fn_scene_fixed_6_draw, kt_float_bits(6.0f), 8}};
  const uint32_t slot = slot_at(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    plant_floats(slot + k_slot_viewport, {1, 2, 3, 4, 5, 6, 7, 8});
    plant32(slot + k_slot_v5, c.v5);
    for (int r = 1; r <= 8; r++) kt_ctx.f[r] = -1;
    plant32(slot + k_slot_draw, c.draw);
    scene_draw(0);
    for (int r = 1; r <= 8; r++) {
      const double expected = r > c.last ? -1.0 : r;
      EXPECT_EQ(kt_ctx.f[r], expected) << r;
    }
  }
}

// Kind a's init leaves the course-key load's registers: table a holds
// course 0's block of n = 2 keys at offset 104 (the wrap record first).
TEST_F(WorldSceneSlots, KindAInitLeavesTheKeyLoadsRegisters) {
  plant8(k_course, 0);
  const uint32_t n = 2, offset = 104;
  key_backup_write(k_key_table_a, offset);
  key_backup_write(k_key_table_a + 4, n);
  const uint32_t first = k_key_table_a + offset - 64;
  const uint32_t values = 16 * (n + 3);
  // The wrap records' node words: -1 before key 0, 999 after key n.
  for (uint32_t v = 0; v < values; v++) key_backup_write(first + 4 * v, 0x11223300 + v);
  key_backup_write(first, 0xFFFFFFFF);
  key_backup_write(first + 64 * (n + 2), 999);
  scene_start(0, k_fn_scene_a_init);
  run_task(0);

  // The last value W0 W1 W2 W3 is kept first as W1 W0 W3 W2.
  const uint32_t last = 0x11223300 + values - 1;
  const uint32_t kept = (last >> 16 & 0xFF) << 24 | (last >> 24) << 16 | (last & 0xFF) << 8 |
                        (last >> 8 & 0xFF);
  EXPECT_EQ(kt_ctx.r[2], kept);
  EXPECT_EQ(kt_ctx.r[3], first + 4 * values);
  EXPECT_EQ(kt_ctx.r[5], k_key_buffer_a + 64 * (n + 3));
  EXPECT_EQ(kt_ctx.r[6], k_key_buffer_a + 64);
  EXPECT_EQ(kt_ctx.r[7], n);
  EXPECT_EQ(kt_ctx.r[8], 0u);
  EXPECT_EQ(kt_ctx.f[1], 0.0);
  EXPECT_EQ(kt_ctx.r[0], k_host_return);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  EXPECT_EQ(peek32(slot_at(0) + k_slot_draw), k_fn_scene_a_draw);
}

// Kind b's animation: started once, then three fields of its step on a
// view script of keys at fields 0 and 10. The step leaves the view blend's
// last product: w = (10 - 2) / 10 at the third field, key B the second key,
// whose V7 counts (V4 when key A's frustum is symmetric).
TEST_F(WorldSceneSlots, KindBsAnimationLeavesTheViewBlendsLastProduct) {
  constexpr uint32_t k_car = 0x160000, k_director = 0x161000;
  plant32(k_player_car, k_car);
  plant32(k_camera_director_word, k_director);
  struct Case {
    uint32_t v5_of_a;
    float expected_factor;  // key B's V7 or V4
  };
  const Case cases[] = {{kt_float_bits(6.0f), 50.0f}, {k_symmetric, 40.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_factor);
    const uint32_t script = k_view_script_anim_1;
    plant32(script, 0);
    plant_floats(script + 16, {0, 0, 100, 100, 10, 6, 12, 14});
    plant32(script + 36, c.v5_of_a);
    plant32(script + 64, 10);
    plant_floats(script + 64 + 16, {0, 0, 200, 200, 40, 45, 48, 50});
    plant32(script + 128, 0xFFFFFFFF);
    plant32(script + 128 + 4, script);

    const uint32_t slot = slot_at(1);
    kt_ctx.r[12] = slot;
    scene_b_start_anim_1_abi();
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    EXPECT_EQ(peek32(slot + k_slot_routine), k_fn_scene_b_step_anim);
    for (int field = 0; field < 3; field++) run_task(1);

    const float w = 8.0f / 10.0f;
    const float rest = 1.0f - w;
    EXPECT_EQ(kt_ctx.f[5], w);
    EXPECT_EQ(kt_ctx.f[4], rest);
    EXPECT_EQ(kt_ctx.f[0], static_cast<float>(rest * c.expected_factor));
  }
}

// The keyed step's registers are those of its key blend, unless the key
// editor works on table b's keys, when its page runs instead of the step.
TEST_F(WorldSceneSlots, TheKeyedStepLeavesNoBlendWhileTheEditorHasItsKeys) {
  plant32(k_player_car, 0x160000);
  plant32(k_camera_director_word, 0x161000);
  scene_start(0, k_fn_scene_keyed_init);
  run_task(0);
  struct Case {
    uint8_t switches, mode;
    bool built;
  };
  const Case cases[] = {{0x00, 4, true}, {0x01, 3, true}, {0x01, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.switches) * 10 + c.mode);
    plant8(k_keyedit_switches, c.switches);
    plant8(k_keyedit_mode, c.mode);
    kt_ctx.f[4] = kt_ctx.f[5] = -3.0;
    run_task(0);
    const float w = peek_f(slot_at(0) + k_slot_keys + k_cursor_weight);
    EXPECT_EQ(kt_ctx.f[5], c.built ? w : -3.0);
    EXPECT_EQ(kt_ctx.f[4], c.built ? 1.0f - w : -3.0);
  }
}

// ---- slots drawn into one frame, through the scene model ------------------------------------

// The lighting each viewport's screen node was walked with.
struct walked_light {
  uint32_t viewport;
  float sun_level;
  std::array<float, 3> sun;
};
std::vector<walked_light> g_lights;

void note_light(uint32_t, const float*, r3d_node_state_t) {
  const r3d_work_t* w = r3d_work();
  g_lights.push_back({w->current_viewport, w->light.sun_level,
                      {w->light.sun[0], w->light.sun[1], w->light.sun[2]}});
}

constexpr uint32_t k_screen_object = 9;
constexpr uint32_t k_screen_model = 0x00045670;
constexpr uint32_t k_static_nodes = 0x30000;  // culling word address in culling RAM lo
constexpr uint32_t k_model_link = 0x01000000;

class WorldSceneSlotsBuild : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    rec.reset();  // the scene model's own calls
    r3d_api_prealloc();
    r3d_scene_reset();
    r3d_dl_test_decoder(note_light);
    g_lights.clear();
    scene_slots_reset();
    // Rectangles read as pixels; plain templates; slot 0's matrix the
    // identity.
    kt_test::program_window image;
    image.f32(k_vp_rect_k1, 16).f32(k_vp_rect_k2, 4);
    for (uint32_t w = 0; w < k_vp_words; w++) image.word(k_viewport_template + 4 * w, 0);
    for (uint32_t w = 0; w < k_cull_node_words; w++) image.word(k_root_template + 4 * w, 0);
    image.word(k_root_template + 4 * 7, k_list_child);
    image.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    image.install();
    // The screen node's object, walked last in every viewport.
    const std::array<uint32_t, k_cull_node_words> node = {
        6, 0, 0, 0, 0, 0, 0, k_model_link | k_screen_model, 0x01000000, 0x7FFF7FFF};
    r3d_api_scene_block(k_static_lo, 4 * k_static_nodes, node.data(), k_cull_node_words);
    plant32(k_object_models + 4 * k_screen_object, k_static_nodes);
    plant32(k_word_100010, k_screen_object);
    plant_slot_table();
    r3d_lists_init();
    kt_test::transfers_ready();
  }
  void TearDown() override {
    r3d_dl_test_decoder(nullptr);
    r3d_scene_reset();
    kt_test::WorldTest::TearDown();
  }
};

// Lighting L0..L11 with a fog colour, a sun level and a unit sun direction.
void plant_lighting(uint32_t at, float fog_red, float sun_level, std::array<float, 3> sun) {
  plant_floats(at, {0.5f, 1.0f, sun_level, sun[0], sun[1], sun[2], fog_red, 40.0f, 50.0f,
                    0.01f, 0.0f, 100.0f});
}

// Kind a's slot drawn from its own parameters, kind c after it with its
// lighting only, fixed 1 from its program-image blocks: three viewports in
// submit order, c on a's rectangle, each with its own fog and sun.
TEST_F(WorldSceneSlotsBuild, KindsAcAndFixedOneDrawnInOneFrame) {
  plant_viewport_block(k_viewport_fixed_1, {248, 0, 496, 192});
  plant_lighting(k_lighting_fixed_1 + 16, 30, 0.75f, {0, 0, 1});
  scene_start(4, k_fn_scene_fixed_1_init);
  run_task(4);
  scene_start(2, k_fn_scene_c_init);
  run_task(2);
  plant32(slot_at(0) + k_slot_draw, k_fn_scene_a_draw);
  plant_floats(slot_at(0) + k_slot_viewport, {0, 0, 248, 384, 8192});
  plant32(slot_at(0) + k_slot_v5, k_symmetric);
  plant_lighting(slot_at(0) + k_slot_lighting, 10, 0.25f, {1, 0, 0});
  plant_lighting(slot_at(2) + k_slot_lighting, 20, 0.5f, {0, 1, 0});

  r3d_frame_begin();
  scene_draw(0);
  scene_draw(2);
  scene_draw(4);
  r3d_frame_end();

  const r3d_frame_t* build = r3d_build();
  ASSERT_EQ(build->viewport_count, 3u);
  struct Expected {
    float x, height, fog_red, sun_level;
    std::array<float, 3> sun;
  };
  const Expected expected[3] = {{0, 384, 10, 0.25f, {1, 0, 0}},
                                {0, 384, 20, 0.5f, {0, 1, 0}},
                                {248, 192, 30, 0.75f, {0, 0, 1}}};
  ASSERT_EQ(g_lights.size(), 3u);
  for (uint32_t v = 0; v < 3; v++) {
    SCOPED_TRACE(v);
    const r3d_vp_t& vp = build->viewports[v];
    EXPECT_EQ(vp.x, expected[v].x);
    EXPECT_EQ(vp.height, expected[v].height);
    EXPECT_EQ(vp.fog_colour[0], expected[v].fog_red / 255.0f);
    EXPECT_EQ(vp.fog_colour[1], 40.0f / 255.0f);
    EXPECT_EQ(g_lights[v].viewport, v);
    EXPECT_EQ(g_lights[v].sun_level, expected[v].sun_level);
    // The board's sun points away from the light.
    for (uint32_t i = 0; i < 3; i++) EXPECT_FLOAT_EQ(g_lights[v].sun[i], -expected[v].sun[i]);
  }
}

}  // namespace
