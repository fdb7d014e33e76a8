// The sun task, its visibility test through the board's line-of-sight
// pixel, the lens flare and the glare it leaves in the scene slots'
// lighting. Single precision throughout, each product and sum rounded in
// the guest's order; the constants are the program image's, read on every
// call.
#include "game/world/sun.h"

#include <cmath>

#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

// The translation registers of the current matrix.
constexpr int k_mtx_t = k_mtx_first_reg + 9;
// The off-axis angle in units of the flare's group step: 0x2000 (45
// degrees) a step.
constexpr int32_t k_off_axis_step = 0x2000;

uint32_t sun_record() { return kt_r32(k_sun_task_slot); }

float f32_at(uint32_t address) { return static_cast<float>(kt_rf32(address)); }

// The guest's single-precision rounding of a double result.
float single(double v) { return static_cast<float>(v); }

// Rounds guest floating registers first..last to single precision, as a
// routine that saved and restored them leaves them.
void round_fregs(int first, int last) {
  for (int i = first; i <= last; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

void set_translation(const double t[3]) {
  for (int i = 0; i < 3; i++) kt_ctx.f[k_mtx_t + i] = t[i];
}

}  // namespace

bool sun_course(uint32_t course) { return course == 0 || course == 3; }

uint32_t flare_group_end(uint32_t object) {
  for (uint32_t end : k_flare_group_ends) {
    if (object < end) return end;
  }
  return k_flare_group_ends[3];
}

// ---- the task -----------------------------------------------------------------------------

uint32_t sun_flare_task_start(uint32_t record) {
  uint32_t course = kt_r8(k_course);
  if (!sun_course(course)) {
    uint32_t task = sun_record();
    kt_w32(task + k_sun_task_flags, kt_r32(task + k_sun_task_flags) & ~k_sun_task_running);
    return 0;
  }
  kt_w32(record + k_sun_task_routine, k_fn_sun_flare_task);
  kt_w32(record + k_sun_task_visible, 0);
  kt_w32(record + k_sun_task_countdown, 0);
  uint32_t direction = k_sun_directions + 12 * course;
  for (uint32_t i = 0; i < 3; i++) {
    kt_w32(record + k_sun_task_direction + 4 * i, kt_r32(direction + 4 * i));
  }
  return 1;
}

// The dispatch entry: the start's answer in r3, and CTR = 1 where the
// guest stopped the task.
void sun_flare_task_init(uint32_t record) {
  uint32_t started = sun_flare_task_start(record);
  kt_ctx.r[3] = started;
  if (!started) kt_ctx.ctr = 1;
}

void sun_flare_task(uint32_t record) {
  sun_look_for();
  flare_draw(record, k_flare_table);
  kt_ctx.r[3] = k_flare_table;
  round_fregs(14, 18);
}

// ---- geometry -----------------------------------------------------------------------------

void sun_world_position(float out[3], uint32_t record, uint32_t distance_address) {
  mtx_saved saved = mtx_save();
  mtx_load(k_camera_matrix);
  mtx_invert();
  float distance = f32_at(distance_address);
  for (uint32_t i = 0; i < 3; i++) {
    float d = f32_at(record + k_sun_task_direction + 4 * i);
    out[i] = single(add(kt_ctx.f[k_mtx_t + i], mul(d, distance)));
  }
  mtx_restore(saved);
}

bool atan2_sets_ca(double a, double b) {
  float fa = single(a), fb = single(b);
  if (!std::isfinite(fa) || !std::isfinite(fb)) return false;
  return std::fabs(fa) != std::fabs(fb);
}

void sun_look(sun_look_result* out) {
  uint32_t record = sun_record();
  float p[3];
  sun_world_position(p, record, k_sun_look_distance);
  mtx_saved saved = mtx_save();
  mtx_load(k_camera_matrix);
  double pin[3] = {p[0], p[1], p[2]};
  double v[3];
  mtx_apply_point(pin, v);
  mtx_restore(saved);

  uint32_t slot = scene_task(k_sun_scene_slot);
  float rect[4];
  for (uint32_t i = 0; i < 4; i++) rect[i] = f32_at(slot + k_sun_slot_rect + 4 * i);
  int32_t a0 = kt_round_i32(kt_rf32(slot + k_sun_slot_angles));
  int32_t a1 = kt_round_i32(kt_rf32(slot + k_sun_slot_angles + 4));
  int32_t a2 = kt_round_i32(kt_rf32(slot + k_sun_slot_angles + 8));
  float k1 = f32_at(k_sun_depth_scale);
  float z = single(mul(v[2], k1));
  float y = single(mul(v[1], k1));
  int32_t ah = vorn_atan2(v[0], z, 0);
  int32_t av = vorn_atan2(y, z, 0);

  // The angle differences are exact integers; only the products and the
  // quotients round. A rectangle whose angles coincide divides by zero,
  // which gives an infinity or a NaN and so no screen position.
  float w = single(sub(rect[2], rect[0]));
  float h = single(sub(rect[3], rect[1]));
  float x = single(quo(mul(w, vorn_int_to_double(ah - a0)), vorn_int_to_double(a1 - a0)));
  float yp = single(quo(mul(h, vorn_int_to_double(av - a2)), vorn_int_to_double(a1 - a2)));
  bool on_screen = rect[0] <= x && x <= rect[2] && rect[1] <= yp && yp <= rect[3];

  uint32_t visible = 0;
  if (on_screen) {
    render_dirty(k_dirty_fog_spot);
    kt_wf32(k_los_pixel_x, x);
    kt_wf32(k_los_pixel_y, yp);
    viewport_begin();
    visible = kt_r8(k_los_answer) & k_los_answer_bit;
  }
  kt_w32(record + k_sun_task_visible, visible);

  out->x = x;
  out->y = yp;
  for (uint32_t i = 0; i < 4; i++) out->rect[i] = rect[i];
  out->av = av;
  out->a2 = a2;
  out->a1 = a1;
  out->slot = slot;
  out->on_screen = on_screen;
  bool angles_coincide = ah == a0 && a0 == a1 && a1 == av && av == a2;
  out->distinct = atan2_sets_ca(v[0], z) || atan2_sets_ca(y, z) || !angles_coincide;
}

int32_t sun_off_axis(uint32_t record) {
  mtx_saved saved = mtx_save();
  mtx_load(k_camera_matrix);
  mtx_invert();
  double axis[3] = {kt_rf32(k_image_zero), kt_rf32(k_image_zero), kt_rf32(k_image_one)};
  double f[3];
  mtx_apply_dir(axis, f);
  mtx_restore(saved);
  float c = 0.0f;
  for (uint32_t i = 0; i < 3; i++) {
    float d = f32_at(record + k_sun_task_direction + 4 * i);
    float term = single(mul(d, f[i]));
    c = i == 0 ? term : single(add(c, term));
  }
  double sine = vorn_sqrt_keep(sub(kt_rf32(k_image_one), mul(c, c)));
  return kt_dcall(k_fn_asin, [=] { return vorn_asin(sine); });
}

// ---- the flare ----------------------------------------------------------------------------

void flare_draw_piece(uint32_t record, uint32_t object, float factor, float scale) {
  mtx_saved saved = mtx_save();
  mtx_load(k_camera_matrix);
  float p[3];
  sun_world_position(p, record, k_flare_distance);
  double v[3];
  double pin[3] = {p[0], p[1], p[2]};
  mtx_apply_point(pin, v);
  mtx_invert();
  // Towards the screen centre by the piece's factor; the depth stays.
  float k2 = f32_at(k_flare_divisor);
  for (int i = 0; i < 2; i++) {
    float step = single(mul(quo(v[i], k2), factor));
    v[i] = sub(v[i], step);
  }
  double t[3];
  mtx_apply_point(v, t);
  set_translation(t);
  mtx_scale(scale, scale, scale);
  viewport_begin();
  node_add_object(object);
  mtx_restore(saved);
}

void camera_facing_model(uint32_t object, float x, float y, float z, float scale) {
  mtx_saved saved = mtx_save();
  mtx_load(k_camera_facing_matrix);
  double t[3] = {x, y, z};
  set_translation(t);
  mtx_scale(scale, scale, scale);
  node_add_object(object);
  mtx_restore(saved);
}

void flare_draw(uint32_t record, uint32_t table) {
  if (kt_r32(record + k_sun_task_visible) != 1) return;
  uint32_t n = kt_r32(table);
  if (n == 0) {
    // The guest's loop counts down from n and would run 2^32 times on an
    // empty table: draw nothing instead.
    static bool logged = false;
    if (!logged) {
      logged = true;
      kt_log_write("[sun] flare table at %08X has no pieces: no flare drawn\n", table);
    }
  }
  if (n > k_flare_pieces_most) {
    static bool logged = false;
    if (!logged) {
      logged = true;
      kt_log_write("[sun] flare table at %08X counts %u pieces: the first %u drawn\n", table, n,
                   k_flare_pieces_most);
    }
    n = k_flare_pieces_most;
  }
  int32_t s = sun_off_axis(record) / k_off_axis_step;

  render_dirty(k_dirty_vp_flags);
  kt_w32(k_vp_flag_bits8_9, 2);
  kt_w32(k_vp_priority, 2);
  for (uint64_t i = 0; i < n; i++) {
    uint32_t piece = table + 4 + static_cast<uint32_t>(k_flare_piece_bytes * i);
    uint32_t b = kt_r32(piece + k_flare_piece_object);
    uint32_t c = flare_group_end(b);
    uint32_t object = b + (c - b) * static_cast<uint32_t>(s);
    flare_draw_piece(record, object, f32_at(piece + k_flare_piece_factor),
                     f32_at(piece + k_flare_piece_scale));
  }
  render_dirty(k_dirty_vp_flags);
  kt_w32(k_vp_flag_bits8_9, 0);
  kt_w32(k_vp_priority, 0);
  viewport_begin();
}

// ---- the glare ----------------------------------------------------------------------------

void sun_glare(uint32_t slot) {
  uint32_t record = sun_record();
  uint32_t countdown = kt_r32(record + k_sun_task_countdown);
  if (kt_r32(record + k_sun_task_visible) == 1) {
    countdown = k_sun_glare_fields;
  } else {
    if (countdown == 0) return;
    countdown -= 1;
  }
  kt_w32(record + k_sun_task_countdown, countdown);

  // On the field the countdown reaches 0, o is 0: the quotient below is an
  // infinity (or a NaN), which the compare keeps out of the ambient level,
  // and the fog start's product becomes zero. Neither traps.
  float o = single(quo(vorn_int_to_double(static_cast<int32_t>(countdown)), kt_rf32(k_glare_time_divisor)));
  float m = single(quo(vorn_int_to_double(sun_off_axis(record)), kt_rf32(k_glare_angle_divisor)));
  float l0 = f32_at(k_glare_floor);
  float h = f32_at(slot + k_slot_ambient);
  float raised = single(sub(h, l0));
  raised = single(mul(raised, m));
  raised = single(quo(raised, o));
  raised = single(add(raised, l0));
  kt_wf32(slot + k_slot_ambient, raised < h ? raised : h);

  float d = single(sub(kt_rf32(k_image_one), kt_rf32(slot + k_slot_fog_start)));
  float fog = single(sub(d, mul(m, d)));
  kt_wf32(slot + k_slot_fog_start, mul(fog, o));
}

void sun_course_glare(uint32_t slot) {
  if (sun_course(kt_r8(k_course))) sun_glare(slot);
}

// ---- adapters -----------------------------------------------------------------------------

void sun_look_for() {
  sun_look_result look;
  sun_look(&look);
}

// The guest keeps f12-f17 across the test and leaves r21 = the visible word
// when the sun was on screen.
void sun_look_for_abi() {
  sun_look_result look;
  sun_look(&look);
  if (look.on_screen) kt_ctx.r[21] = kt_r32(sun_record() + k_sun_task_visible);
  round_fregs(12, 17);
}

void camera_facing_model_abi() {
  camera_facing_model(kt_ctx.r[3], single(kt_ctx.f[1]), single(kt_ctx.f[2]),
                      single(kt_ctx.f[3]), single(kt_ctx.f[4]));
  kt_ctx.r[0] = kt_ctx.lr;
  round_fregs(12, 15);
}

void flare_draw_abi() {
  uint32_t ctr = kt_ctx.ctr;
  flare_draw(kt_ctx.r[12], kt_ctx.r[3]);
  kt_ctx.ctr = ctr;
  round_fregs(12, 18);
}

WORLD_SUN_ROUTINES(KT_ROUTINE_FORMS)
