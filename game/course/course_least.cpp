// The course objects' car services: the player car's frame matrices and
// wheels, the car motions and the crash throw, and the figure drawing's
// turn (the scene flash is sparks.cpp's). The motion cues themselves
// (car_motion_check, car_motion_update) only note their calls so far.
#include "game/course/course_services.h"

#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/course/course_map.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/sound_queue.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

static_assert(k_chassis_roll == k_player_body + k_body_sway);

namespace {

car_motion_calls g_motion_calls{};

uint32_t player_car() { return kt_r32(k_player_car); }

}  // namespace

// ---- the player car's frames ---------------------------------------------------------

void player_car_matrices() {
  const uint32_t car = player_car();
  const mtx_saved saved = mtx_save();
  const double zero = kt_rf32(k_image_zero);
  const double shell = kt_rf32(car + k_car_shell_height);

  // The body tilt: the shell height, then the shell angles z, y, x.
  mtx_load_translation(zero, shell, zero);
  mtx_rotate_z_neg(kt_r16(car + k_car_shell_angles + 4));
  mtx_rotate_y_neg(kt_r16(car + k_car_shell_angles + 2));
  mtx_rotate_x_neg(kt_r16(car + k_car_shell_angles));
  mtx_store(k_slot_body_tilt);

  // The seat slide along Z.
  const uint32_t slide = kt_r8(kt_r32(k_camera_task_slot) + k_camera_seat_slide);
  mtx_identity();
  mtx_translate(zero, zero, kt_single(static_cast<double>(slide) * kt_rf32(k_seat_slide_unit_k)));
  mtx_store(k_slot_seat);

  mtx_identity();
  static_cast<void>(object_rotation(car));
  mtx_store(k_slot_car_turn);

  // The frame: the position (the stored height while its flag is set), the
  // rotation and, in the views that show it, the chassis roll.
  const uint32_t height =
      (kt_r32(car + k_car_flags) & k_car_flag_stored_height) ? k_car_stored_height : k_car_y;
  mtx_load_translation(kt_rf32(car + k_car_x), kt_rf32(car + height), kt_rf32(car + k_car_z));
  mtx_concat(k_slot_car_turn);
  const uint32_t view = kt_r8(k_byte_1042C0);
  if (view == 0 || (view >= k_roll_view_first && view <= k_roll_view_last)) {
    mtx_rotate_z_neg(kt_r16(k_chassis_roll));
  }
  mtx_store(k_slot_car_frame);
  kt_wf32(k_slot_car_frame_raised_y,
            kt_single(shell + kt_ctx.f[k_mtx_first_reg + 10]));

  mtx_concat(k_slot_body_tilt);
  mtx_store(k_slot_car_tilted);
  mtx_concat(k_slot_seat);
  mtx_rotate_y_neg(kt_r32(k_view_cleared_word) & 0xFFFF);
  mtx_store(k_slot_seat_view);

  mtx_load_translation(kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z));
  mtx_concat(k_view_frame_slot);
  mtx_store(k_slot_car_at);
  if (kt_r32(car + k_car_unlifted_word) != k_car_unlifted_value) {
    mtx_translate(zero, kt_rf32(k_car_lift_k), zero);
  }
  mtx_store(k_slot_car_lifted);

  // The shadow frame: the position lifted along Y, the road frame, the
  // shadow's flattening along Y, then the body tilt and the seat slide.
  mtx_load_translation(kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z));
  mtx_translate(zero, kt_rf32(k_shadow_lift_k), zero);
  mtx_concat(k_road_frame_slot);
  mtx_scale(1.0, kt_rf32(k_shadow_y_scale_k), 1.0);
  mtx_concat(k_slot_body_tilt);
  mtx_concat(k_slot_seat);
  mtx_store(k_slot_shadow);

  mtx_restore(saved);
}

void player_car_set_wheels() {
  const uint32_t car = player_car();
  const uint32_t offset = kt_r8(k_model_table + kt_r8(k_chosen_car));
  const uint32_t rows = kt_r32(k_model_wheel_rows + offset);
  for (uint32_t w = 0; w < 4; w++) {
    for (uint32_t b = 0; b < k_wheel_centre_bytes; b += 4) {
      kt_w32(car + k_car_wheel_centres + k_wheel_centre_bytes * w + b,
             kt_r32(rows + k_wheel_row_bytes * w + b));
    }
  }
}

// ---- car motions ---------------------------------------------------------------------

// The player's car picks its motion by its slot, every other car by the
// rotating counter, which then steps on.
void car_motion_start(uint32_t car, uint32_t table) {
  const uint32_t count = kt_r32(table);
  uint32_t pick = kt_r8(car + k_car_grid_slot);
  if (pick != kt_r8(k_racer_index)) {
    pick = kt_r8(k_motion_pick_counter);
    kt_w8(k_motion_pick_counter, pick + 1);
  }
  const uint32_t motion = kt_r32(table + 4 + (count != 0 ? 4 * (pick % count) : 0));
  const uint32_t frames = kt_r32(motion);
  kt_w16(car + k_car_view_override, frames);
  kt_w16(car + k_car_crash_off, frames - k_motion_count_bias);
  kt_w8(car + k_car_motion_count3, frames - k_motion_count_bias);
  kt_w32(car + k_car_motion_frame, motion + k_motion_frames);
}

void car_motion_play(uint32_t car) {
  if (kt_r16(car + k_car_view_override) == 0) {
    kt_w32(car + k_car_shell_height, 0);
    for (uint32_t a = 0; a < 3; a++) kt_w16(car + k_car_shell_angles + 2 * a, 0);
    return;
  }
  while (kt_r16(car + k_car_view_override) != 0) {
    const uint32_t left = (kt_r16(car + k_car_view_override) - 1) & 0xFFFF;
    kt_w16(car + k_car_view_override, left);
    if (kt_r16(car + k_car_crash_off) != 0) {
      kt_w16(car + k_car_crash_off, kt_r16(car + k_car_crash_off) - 1);
    }
    const uint32_t frame = kt_r32(car + k_car_motion_frame);
    kt_w32(car + k_car_motion_frame, frame + k_motion_frame_bytes);
    kt_w32(car + k_car_shell_height, kt_r32(frame + k_frame_height));
    for (uint32_t a = 0; a < 3; a++) {
      kt_w16(car + k_car_shell_angles + 2 * a, kt_r16(frame + k_frame_angles + 2 * a));
    }
    kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) | k_car_flag_motion_frame);
    if ((left & 3) != 3) break;
  }
}

uint32_t car_crash_throw_player(uint32_t car) {
  const uint32_t player = player_car();
  const int32_t speed = static_cast<int32_t>(kt_r32(player + k_car_speed));
  if (speed < k_throw_speed_low) return k_throw_none;
  uint32_t voice = k_throw_voice_low, band = 0, tables = k_throw_tables_low;
  if (speed >= k_throw_speed_high) {
    voice = k_throw_voice_high, band = 16, tables = k_throw_tables_high;
  } else if (speed >= k_throw_speed_mid) {
    voice = k_throw_voice_mid, band = 8, tables = k_throw_tables_mid;
  }
  static_cast<void>(sound_queue_command(voice));
  kt_w8(player + k_car_crash_band, band);
  if (kt_r32(k_crash_hold) != 0) return k_throw_blocked;
  if (kt_r8(car + k_car_stop_count) < k_throw_strength) {
    kt_w8(car + k_car_stop_count, k_throw_strength);
  }
  const uint32_t table = kt_r32(tables + (kt_r8(player + k_car_wall_side) != 0 ? 4 : 0));
  car_motion_start(player, table);
  car_motion_play(player);
  return k_throw_started;
}

// The result in r3 and condition field 0 (its comparison with 0).
void car_crash_throw_player_abi() {
  const uint32_t result = car_crash_throw_player(kt_ctx.r[3]);
  kt_ctx.r[3] = result;
  kt_set_cr0(static_cast<int32_t>(result));
}

void car_motion_check(uint32_t car) {
  g_motion_calls.checks++;
  g_motion_calls.checked_car = car;
}

void car_motion_update(uint32_t car) {
  g_motion_calls.updates++;
  g_motion_calls.updated_car = car;
}

const car_motion_calls& car_motion_record() { return g_motion_calls; }
void car_motion_record_reset() { g_motion_calls = {}; }

void car_motion_check_call(uint32_t car) {
  kt_dcall(k_fn_car_motion_check, [car] { car_motion_check(car); });
}
void car_motion_update_call(uint32_t car) {
  kt_dcall(k_fn_car_motion_update, [car] { car_motion_update(car); });
}

// ---- the turn ------------------------------------------------------------------------

// The turn runs as its guest entry, which leaves the sine and cosine in
// f1 and f2 and the class of its last value in FPSCR; those registers are
// put back afterwards, so that the native caller sees only the matrix
// change, and the record gets what the entry left.
void mtx_rotate_neg(mtx_rotate_left* left, uint32_t row, uint32_t angle) {
  void (*turn)();
  switch (row) {
    case 0:
      turn = mtx_rotate_x_neg_abi;
      break;
    case 1:
      turn = mtx_rotate_y_neg_abi;
      break;
    case 2:
      turn = mtx_rotate_z_neg_abi;
      break;
    default:
      return;
  }
  const uint32_t r3 = kt_ctx.r[3];
  const double f1 = kt_ctx.f[1];
  const double f2 = kt_ctx.f[2];
  const uint32_t fpscr = kt_ctx.fpscr;
  kt_ctx.r[3] = angle;
  turn();
  kt_cyc += mtx_rotate_neg_charge(angle);
  if (left) {
    left->sine = kt_ctx.f[1];
    left->cosine = kt_ctx.f[2];
    left->fprf = kt_ctx.fpscr & k_fprf_mask;
  }
  kt_ctx.r[3] = r3;
  kt_ctx.f[1] = f1;
  kt_ctx.f[2] = f2;
  kt_ctx.fpscr = fpscr;
}

COURSE_CAR_ROUTINES(KT_ROUTINE_FORMS)
