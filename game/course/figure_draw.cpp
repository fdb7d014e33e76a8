// The figures' drawing: a skeletal figure's seventeen parts from the pose
// builder's matrices (the driver in the player car's body frame, moved in
// the imported car's seat), a keyframed figure's parts by the fixed
// skeleton walk over its frame's pose record, and up to four hand-held
// props that step through their own frame tables. The figure matrices are
// held in the pose builder's handedness; driver_mirror flips them to the
// drawing's and back.
#include "game/course/car_draw.h"
#include "game/course/cardraw_map.h"
#include "game/course/course_services.h"
#include "game/course/figures.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The entries of a matrix that the change of handedness negates: X.z,
// Y.z, Z.x, Z.y and T.z.
constexpr uint32_t k_flip[] = {2, 5, 6, 7, 11};
constexpr uint32_t k_sign = 0x80000000;

// The driver's seat in the imported car: the move along its own axes, and
// the seat-B figure's lift, which fades out over the camera's distance.
constexpr float k_seat_move[3] = {-0.362f, 0.2182f, 0.6607f};
constexpr float k_lift_fade = 1.5f;
constexpr uint32_t k_seat_b_figure = 3;
constexpr uint32_t k_head_part = 5;
constexpr uint32_t k_head_variants = 31;
constexpr int32_t k_head_fold = 79;
constexpr uint32_t k_head_fold_from = 46;

// The prop draw: the render state's link colour, the editor's hold bit,
// and the car draw task's two flags that pick the props shown.
constexpr uint32_t k_prop_colour_base = 0x2000;
constexpr uint32_t k_prop_colour_step = 40;
constexpr uint32_t k_editor_hold = 0x00000002;
constexpr uint32_t k_draw_task_all_props = 1u << 19;
constexpr uint32_t k_draw_task_alt_props = 1u << 15;
constexpr uint32_t k_fig_prop_slots = 4;
constexpr uint32_t k_prop_slot_bytes = 16;
constexpr uint32_t k_prop_frame_bytes = 20;

// The keyframed frame record and the skeleton walk over it.
constexpr uint32_t k_key_frame_bytes = 92;
enum walk_op : uint16_t { k_walk_push = 1, k_walk_pop = 2, k_walk_move = 3, k_walk_part3 = 4, k_walk_part1 = 5 };
struct walk_step {
  uint16_t op, a, b, c;
};
// FIG_WALK: a the offset triple's place in the figure, b the angles' in
// the frame record, c the part id's in the figure. Four pushes and five
// pops: the last pop restores the matrix found before the walk.
constexpr walk_step k_fig_walk[26] = {
    {1, 0, 0, 0},     {4, 176, 18, 108}, {1, 0, 0, 0},      {4, 188, 24, 112}, {2, 0, 0, 0},
    {1, 0, 0, 0},     {3, 200, 0, 0},    {4, 212, 30, 120}, {5, 224, 36, 124}, {4, 236, 38, 128},
    {2, 0, 0, 0},     {3, 248, 0, 0},    {4, 260, 44, 136}, {5, 272, 50, 140}, {4, 284, 52, 144},
    {2, 0, 0, 0},     {4, 296, 58, 148}, {1, 0, 0, 0},      {4, 308, 64, 152}, {5, 320, 70, 156},
    {4, 332, 72, 160}, {2, 0, 0, 0},     {4, 344, 78, 164}, {5, 356, 84, 168}, {4, 368, 86, 172},
    {2, 0, 0, 0}};
constexpr uint32_t k_walk_depth = 5;

uint32_t driver_figure() { return kt_r32(k_crew_group_slot); }

// The move by the figure's offset triple at a, its z negated.
void offset_move(uint32_t at) {
  mtx_translate(kt_rf32(at), kt_rf32(at + 4), -kt_rf32(at + 8));
}
void turn(uint32_t row, uint32_t at) { mtx_rotate_neg(nullptr, row, kt_r16(at)); }
void part_add(uint32_t f, uint32_t at) {
  const uint32_t id = kt_r32(f + at);
  if (static_cast<int32_t>(id) >= 0) static_cast<void>(node_add_object(id));
}

// The driver's seat in the imported car.
void seat_move(uint32_t f) {
  if (kt_r8(f + k_fig_kind) != k_seat_b_figure) {
    mtx_translate(k_seat_move[0], k_seat_move[1], k_seat_move[2]);
    return;
  }
  if (kt_r32(k_camera_script_word) == 1) return;
  const double g = kt_rf32(kt_r32(k_camera_director_word) + k_camera_distance);
  const double h = kt_single(kt_single(k_lift_fade - g) / k_lift_fade);
  if (h < 0) return;
  if (h > 1) {
    mtx_translate(0.0, k_seat_move[1], 0.0);
    return;
  }
  const double y = kt_single(k_seat_move[1] * h);
  if (y != 0) mtx_translate(0.0, y, 0.0);
}

// The head's variant offset for part 5 of the driver's figure.
uint32_t head_variant(uint32_t f, uint32_t j) {
  if (j != k_head_part || kt_r8(f + k_fig_mode) != k_fig_mode_driver ||
      (kt_r32(f + k_fig_flags) & k_fig_no_restart)) {
    return 0;
  }
  const uint32_t d = driver_figure();
  if (kt_r8(d + k_fig_kind) != k_seat_b_figure || kt_r8(d + k_fig_list_index) != 0) return 0;
  return figure_head_offset(kt_r16(d + k_fig_frame));
}

// Whether a prop slot of the mode shows under the car draw task's flags.
bool prop_shown(uint32_t mode) {
  const uint32_t w = kt_r32(kt_r32(k_drive_friction_task));
  if ((w & k_draw_task_all_props) || mode == k_course_none) return true;
  return mode == 0 ? !(w & k_draw_task_alt_props) : (w & k_draw_task_alt_props) != 0;
}

void prop_slot(uint32_t f, uint32_t slots, uint32_t s, bool frozen) {
  const uint32_t p = slots + k_prop_slot_bytes * s;
  const uint32_t mode = kt_r32(p + 8);
  const uint32_t id = mode != k_course_none ? kt_r32(f + k_fig_prop_object) : kt_r32(p);
  if (id == k_course_none) return;
  const mtx_saved saved = mtx_save();
  mtx_translate(kt_rf32(f + k_fig_x), kt_rf32(f + k_fig_y), -kt_rf32(f + k_fig_z));
  turn(1, f + k_fig_yaw);
  const uint32_t timer_at = f + k_fig_prop_timers + 2 * s;
  const uint32_t frame_at = f + k_fig_prop_frames + 2 * s;
  uint32_t timer = kt_r16(timer_at);
  if (!frozen) timer = (timer - 1) & 0xFFFF;
  uint32_t frame = kt_r16(frame_at);
  if (static_cast<int16_t>(timer) <= 0) {
    frame = (frame + 1) & 0xFFFF;
    kt_w16(frame_at, frame);
    timer = kt_r16(kt_r32(p + 4) + k_prop_frame_bytes * frame);
  }
  kt_w16(timer_at, timer);
  const uint32_t q = kt_r32(p + 4) + k_prop_frame_bytes * frame;
  if (prop_shown(mode)) {
    mtx_translate(kt_rf32(q + 8), kt_rf32(q + 12), kt_rf32(q + 16));
    turn(2, q + 6);
    turn(1, q + 4);
    turn(0, q + 2);
    static_cast<void>(node_add_object(id));
  }
  mtx_restore(saved);
}

// The guest epilogue of the saved entries: r16 to r31 from the frame at
// r1, which is popped.
void saved_frame_leave() {
  const uint32_t frame = kt_ctx.r[1];
  for (uint32_t i = 0; i < 16; i++) kt_ctx.r[16 + i] = kt_r32(frame + 4 * i);
  kt_ctx.r[1] = frame + 64;
}

}  // namespace

uint32_t figure_head_offset(uint32_t e) {
  if (e > k_head_fold_from) {
    const int32_t v = k_head_fold - static_cast<int32_t>(e);
    return v < 0 ? 0 : v > static_cast<int32_t>(k_head_variants) ? k_head_variants : v;
  }
  return e < k_head_variants ? e : k_head_variants;
}

void driver_mirror(uint32_t f) {
  for (uint32_t k = 0; k < k_fig_matrices; k++) {
    const uint32_t m = f + k_fig_root + k_mtx_bytes * k;
    for (uint32_t e : k_flip) kt_w32(m + 4 * e, kt_r32(m + 4 * e) ^ k_sign);
  }
}

void figure_draw(uint32_t f) {
  driver_mirror(f);
  scene_draw(0);
  const mtx_saved scene = mtx_save();
  mtx_load(k_slot_seat_view);
  if (f == driver_figure() && halvex_active()) seat_move(f);
  const bool relative = kt_r8(f + k_fig_mode) != 0;
  for (uint32_t j = 0; j < k_fig_part_count; j++) {
    const uint32_t id = kt_r32(f + k_fig_part_ids + 4 * j);
    if (id == k_course_none) continue;
    const mtx_saved saved = mtx_save();
    const uint32_t m = f + k_fig_parts + k_mtx_bytes * j;
    relative ? mtx_concat(m) : mtx_load(m);
    static_cast<void>(node_add_object(id + head_variant(f, j)));
    mtx_restore(saved);
  }
  mtx_restore(scene);
  driver_mirror(f);
}

void figure_draw_keyframed(uint32_t f) {
  const uint32_t entry = kt_r32(f + k_fig_motion_list) + 8 * kt_r8(f + k_fig_list_index);
  const uint32_t r = kt_r32(entry) + k_key_frame_bytes * (kt_r16(f + k_fig_frame) - 1);
  kt_wf32(f + k_fig_travel_x, kt_single(kt_rf32(f + k_fig_x) + kt_rf32(r)));
  kt_wf32(f + k_fig_travel_z, kt_single(kt_rf32(f + k_fig_z) + kt_rf32(r + 8)));
  mtx_saved stack[k_walk_depth];
  uint32_t depth = 0;
  stack[depth++] = mtx_save();
  mtx_load(k_slot_car_tilted);
  mtx_translate(kt_rf32(f + k_fig_x), kt_rf32(f + k_fig_y), -kt_rf32(f + k_fig_z));
  offset_move(r);
  turn(2, r + 16);
  turn(1, r + 14);
  turn(0, r + 12);
  for (const walk_step& w : k_fig_walk) {
    switch (w.op) {
      case k_walk_push:
        if (depth < k_walk_depth) stack[depth++] = mtx_save();
        break;
      case k_walk_pop:
        if (depth > 0) mtx_restore(stack[--depth]);
        break;
      case k_walk_move:
        offset_move(f + w.a);
        break;
      case k_walk_part3:
        offset_move(f + w.a);
        turn(2, r + w.b + 4);
        turn(1, r + w.b + 2);
        turn(0, r + w.b);
        part_add(f, w.c);
        break;
      case k_walk_part1:
        offset_move(f + w.a);
        turn(2, r + w.b);
        part_add(f, w.c);
        break;
      default:
        break;
    }
  }
}

void figure_props_draw(uint32_t f) {
  const uint32_t unit = kt_r8(kt_r32(k_player_car) + k_car_unit_byte);
  kt_w16(k_node_word3_flags, k_prop_colour_base + k_prop_colour_step * unit);
  kt_w16(k_node_word3_flags + 2, 0);
  const mtx_saved outer = mtx_save();
  kt_r8(f + k_fig_mode) != 0 ? mtx_load(k_slot_car_tilted) : mtx_identity();
  const uint32_t slots = kt_r32(kt_r32(f + k_fig_prop_list) + 4 * kt_r8(f + k_fig_list_index));
  const bool frozen =
      (kt_r32(k_view_editor_flags) & k_editor_hold) || (kt_r32(f + k_fig_flags) & k_fig_past_end);
  for (uint32_t s = k_fig_prop_slots; s-- > 0;) prop_slot(f, slots, s, frozen);
  mtx_restore(outer);
}

void figure_draw_saved_abi() {
  figure_draw(kt_ctx.r[12]);
  saved_frame_leave();
}
void figure_props_draw_saved_abi() {
  figure_props_draw(kt_ctx.r[12]);
  saved_frame_leave();
}
void figure_draw_keyframed_saved_abi() {
  figure_draw_keyframed(kt_ctx.r[12]);
  saved_frame_leave();
}

COURSE_FIGURE_DRAW_ROUTINES(KT_ROUTINE_FORMS)
