// The course objects' car services: the player car's frame matrices and
// wheels, and the figure drawing's turn (the scene flash is sparks.cpp's,
// the car motions car_motions.cpp's).
#include "game/course/course_services.h"

#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/course/course_map.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

static_assert(k_chassis_roll == k_player_body + k_body_sway);

namespace {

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
