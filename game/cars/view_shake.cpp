// The view frame on the course, the view and crash shakes and the top speed.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/view_shake.h"

#include <cmath>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/car_transfer.h"
#include "game/cars/ground_map.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

bool view_turns() { return (kt_r32(k_state_mask) & k_view_turn_states) != 0; }

}  // namespace

// ---- the view frame of a car without a body ----------------------------------------------------

void car_view_frame_on_course(uint32_t car) {
  const mtx_saved saved = mtx_save();
  object_rotation(car);
  double n[3], f[3], road_z[3], q[3];
  vec_load(k_car_ground_plane, n);
  vec_load(car + k_car_forward_row, f);
  view_road_frame(n, f, road_z);
  view_up_smoothed(n, kt_rf32(k_course_view_up_weight_k), q);

  // The reference direction: the travel velocity, or in states 12 and 13
  // with the car spinning the previous view frame (a hard spin) or the
  // road's forward direction.
  const bool turns = view_turns();
  const uint32_t spins = kt_r8(car + k_car_spin_count);
  double a[3];
  if (!turns || spins == 0) {
    const double pace = kt_rf32(car + k_car_pace);
    float s = 0, c = 0;
    vorn_sincos(kt_r16(car + k_car_travel_dir), &s, &c);
    a[0] = mul(pace, s);
    a[1] = mul(pace, 0.0);
    a[2] = mul(pace, c);
  } else {
    view_spin_reference(car, road_z, a);
  }
  (void)view_direction_frame(a, q, f, kt_rf32(k_course_view_look_ahead_k));

  // The yaw offset eases back toward the car's forward direction; in
  // states 12 and 13 the view turns a share of the way to the spin target,
  // then by the steering.
  view_yaw_turn(f);
  if (turns) view_spin_and_steer(car, spins);

  for (int i = 0; i < 3; i++) kt_ctx.f[k_mtx_first_reg + 9 + i] = 0;
  mtx_store(k_view_frame_slot);
  view_angles_store(car);
  mtx_restore(saved);
}

// ---- the view shake ------------------------------------------------------------------------

int32_t car_view_shake(uint32_t car) {
  const uint32_t p = kt_r16(car + k_car_shake_phase);
  uint32_t i = 0;
  int32_t value = 0;
  if (kt_r32(car + k_car_short_shake) != 0) {
    i = (p + 1) & (k_view_shake_short_phases - 1);
    value = kt_rs16(k_view_shake_short_table + 2 * i);
  } else {
    const int32_t s = static_cast<int32_t>(kt_r32(car + k_car_speed));
    if (s <= k_view_shake_still_speed) return s;
    const int32_t step = s >= k_view_shake_fast_speed ? (s - k_view_shake_fast_base) >> 5 : s >> 6;
    i = (p + static_cast<uint32_t>(step) + 1) & (k_view_shake_phases - 1);
    value = kt_rs16(k_view_shake_table + 2 * i);
  }
  kt_w16(car + k_car_shake_phase, i);
  kt_w16(k_view_shake_value, static_cast<uint16_t>(value));
  return value;
}

// ---- the crash shake -----------------------------------------------------------------------

void crash_shake_step() {
  const uint32_t k = kt_r8(k_crash_shake_count);
  if (k == 0) return;
  const int32_t a = kt_rs16(k_crash_shake_yaw_table + 2 * k);
  const uint32_t b = kt_r16(k_crash_shake_height_table + 2 * k);
  const uint32_t player = kt_r32(k_player_car);
  int32_t yaw = a;
  uint32_t h = b;
  if (kt_r8(player + k_car_spin_count) == 0) {
    yaw = a >> 1;
    h = b >> 2;
  }
  kt_w16(k_crash_shake_yaw, static_cast<uint16_t>(yaw));
  kt_w16(k_crash_shake_height_a, h);
  kt_w16(k_crash_shake_height_b, h);
  kt_w8(k_crash_shake_count, k - 1);
}

// ---- the top speed of a model ----------------------------------------------------------------

namespace {

// The search's intermediates, for the adapter's condition field.
struct top_speed_trace {
  double l, o, e;
  bool compared_e;
};

uint32_t torque_curve_table(uint32_t flag) {
  return flag != 0 ? k_torque_curves_manual : k_torque_curves_auto;
}

void top_speed(double out[2], uint32_t model, uint32_t flag, top_speed_trace* trace) {
  const uint32_t car = model & k_car_spec_row_offset_mask;
  const uint32_t S = car_spec_row(car);
  auto spec = [S](uint32_t field) { return kt_rf32(S + field); };
  const double G = kt_rf32(k_top_speed_rate_k);
  const uint32_t curve = kt_r32(torque_curve_table(flag) + 4 * car);

  // The drag against the drive: e is the torque over engine speed squared
  // that the air and rolling losses take at the top gear.
  const double R = spec(k_spec_rear_wheel_radius);
  const double A = mul(mul(spec(k_spec_final_drive2), spec(k_spec_final_drive)),
                       spec(k_spec_top_gear_ratio));
  const double R2 = mul(R, R);
  const double q = quo(mul(spec(k_spec_mass), R2), add(mul(spec(k_spec_load_ratio), G), G));
  const double w = mul(
      mul(mul(mul(mul(q, A), add(kt_rf32(k_top_speed_divisor_k), kt_rf32(k_air_divisor_a_k))), A),
          A),
      G);
  const double R3 = mul(R2, R);
  const double inner =
      add(add(mul(spec(k_spec_engine_inertia), mul(A, A)), kt_rf32(k_rear_wheel_inertia_k)), q);
  const double e =
      quo(mul(mul(mul(mul(spec(k_spec_drag_area2), spec(k_spec_drag_area)),
                      kt_rf32(k_air_drag_scale_k)),
                  R3),
              inner),
          add(w, w));

  // The last curve point whose torque stays at or above the drag.
  const double h = kt_rf32(curve - 4);
  const double step = quo(kt_rf32(k_image_one), h);
  double l = 0, m = 0;
  for (uint32_t j = 0; j < k_top_speed_points; j++) {
    const double t = mul(static_cast<double>(j), step);
    const double v = kt_rf32(curve + 4 * j);
    if (t != 0 && quo(v, mul(t, t)) < e) break;
    l = t;
    m = v;
  }

  double o = spec(k_spec_throttle_cut);
  const bool below = l < o;
  if (below && e != 0) o = vorn_sqrtf(static_cast<float>(quo(m, e)));
  out[0] = mul(quo(mul(R, o), A), kt_rf32(k_top_speed_scale_k));
  out[1] = o;
  if (trace != nullptr) *trace = {l, spec(k_spec_throttle_cut), e, below};
}

}  // namespace

void car_model_top_speed(double out[2], uint32_t model, uint32_t flag) {
  top_speed(out, model, flag, nullptr);
}

// ---- adapters ------------------------------------------------------------------------------

// The guest leaves r2 at the program image's tuning page, r3 the pitch
// sign-extended, r7 the return point of its last turn and f12-f19 rounded
// to single precision (it saves and restores them as singles).
void car_view_frame_abi() {
  const uint32_t car = kt_ctx.r[12];
  car_view_frame_on_course(car);
  kt_ctx.r[2] = k_dynamics_grip_r2;
  kt_ctx.r[3] = static_cast<uint32_t>(kt_rs16(car + k_car_view_pitch));
  kt_ctx.r[7] = view_turns() ? k_course_view_r7_turning : k_course_view_r7_plain;
  for (int i = 12; i <= 19; i++) kt_ctx.f[i] = static_cast<float>(kt_ctx.f[i]);
}

// r3 the new value (or the speed), r4 the table offset of the new phase
// (the value again with the four-step table, r5 then that table), CR0 from
// the last comparison: the short-shake word with zero, or the speed with 2
// and then with 151.
void car_view_shake_abi() {
  const uint32_t car = kt_ctx.r[12];
  const int32_t short_word = static_cast<int32_t>(kt_r32(car + k_car_short_shake));
  const int32_t speed = static_cast<int32_t>(kt_r32(car + k_car_speed));
  const int32_t value = car_view_shake(car);
  kt_ctx.r[3] = static_cast<uint32_t>(value);
  if (short_word != 0) {
    kt_ctx.r[4] = static_cast<uint32_t>(value);
    kt_ctx.r[5] = k_view_shake_short_table;
    kt_set_crf(0, short_word);
  } else if (speed <= k_view_shake_still_speed) {
    kt_set_crf_cmp(0, speed, k_view_shake_still_speed);
  } else {
    kt_ctx.r[4] = 2 * kt_r8(car + k_car_shake_phase + 1);
    kt_set_crf_cmp(0, speed, k_view_shake_fast_speed);
  }
}

// f1 the top speed, f2 the engine speed at it, r4 the curve table used and
// CR0 from the last comparison (the curve point with the engine's limit,
// then the drag with zero).
void car_model_top_speed_abi() {
  const uint32_t model = kt_ctx.r[3];
  const uint32_t flag = kt_ctx.r[4];
  double out[2] = {0, 0};
  top_speed_trace trace{};
  top_speed(out, model, flag, &trace);
  kt_ctx.f[1] = out[0];
  kt_ctx.f[2] = out[1];
  kt_ctx.r[4] = torque_curve_table(flag);
  kt_set_crf_bits(0, trace.compared_e ? fcmp_bits(trace.e, 0) : fcmp_bits(trace.l, trace.o));
}

CARS_VIEW_ROUTINES(KT_ROUTINE_FORMS)
