// Per-field sampling of the controls. So far only the steering wheel is
// read: its layout mapping and its bindings give the steering, the pedals
// and the cabinet buttons on the driving board. The keyboard, the pad, the
// gears and the light guns are not read yet: the record keeps the defaults
// the latch gave it for them.
#include "host/sample.h"

#include <SDL.h>

#include <cmath>

#include "host/platform.h"
#include "menus/ui.h"
#include "runtime/input.h"
#include "runtime/kaltorrecomp.h"
#include "runtime/port.h"

namespace {

constexpr int k_device_pad = 1;

int held(const wheel_raw* raw, int button) {
  return button >= 0 && button < k_raw_buttons && raw->button[button] ? 1 : 0;
}

int axis_or(const wheel_raw* raw, int axis, int missing, int* value) {
  if (axis < 0 || axis >= raw->axes) return missing;
  *value = raw->axis[axis];
  return -1;
}

int steer_byte(const wheel_raw* raw, const whl_row* lay, int steer_lock) {
  int a = 0;
  if (axis_or(raw, lay->steer_axis, 128, &a) >= 0) return 128;
  double v = a / 32767.0;
  if (steer_lock < 0) {
    if (v > 1.0) return 255;
    if (v < -1.0) return 0;
    int s = int(std::floor(v * 128.0 + 0.5)) + 128;
    return s < 0 ? 0 : s > 255 ? 255 : s;
  }
  int rot = lay->lock < 1 ? 1 : lay->lock;
  int lock = steer_lock == 0 ? rot : steer_lock;
  if (lock < 1) lock = 1;
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  double t = v * (rot * 0.5) / (lock * 0.5);
  if (t > 1.0) return 208;
  if (t < -1.0) return 48;
  return int(std::floor(t * 80.0 + 0.5)) + 128;
}

int pedal_byte(const wheel_raw* raw, int axis, int invert) {
  int a = 0;
  if (axis_or(raw, axis, 0, &a) >= 0) return 0;
  double p = (a + 32768.0) / 65535.0;
  if (invert) p = 1.0 - p;
  if (p > 1.0) return 255;
  if (p <= 0.02) return 0;
  int v = int((p - 0.02) / 0.98 * 255.0);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

void wheel_map_layout(const wheel_raw* raw, const whl_row* lay, int steer_lock,
                      wheel_bound* mapped) {
  mapped->steer = steer_byte(raw, lay, steer_lock);
  mapped->gas = pedal_byte(raw, lay->gas_axis, lay->gas_invert);
  mapped->brake = pedal_byte(raw, lay->brake_axis, lay->brake_invert);
  mapped->shift_up = held(raw, lay->shift_up);
  mapped->shift_down = held(raw, lay->shift_down);
  uint32_t b = 0;
  if (held(raw, lay->start)) b |= k_btn_start;
  if (held(raw, lay->coin)) b |= k_btn_coin1;
  const int view[4] = {lay->view1, lay->view2, lay->view3, lay->view4};
  for (int k = 0; k < 4; k++) {
    if (held(raw, view[k])) b |= k_btn_view1 << k;
  }
  // The d-pad gives the four view bits: up, down, right, left.
  if (lay->dpad_hat) {
    const int dir[4] = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_RIGHT, SDL_HAT_LEFT};
    for (int k = 0; k < 4; k++) {
      if (raw->hat0 & dir[k]) b |= k_btn_view1 << k;
    }
  } else {
    const int pad[4] = {lay->dpad_up, lay->dpad_down, lay->dpad_right, lay->dpad_left};
    for (int k = 0; k < 4; k++) {
      if (held(raw, pad[k])) b |= k_btn_view1 << k;
    }
  }
  mapped->buttons = b;
}

void platform_sample(kt_input_record* record) {
  if (kt_input_board() != k_board_driving) return;
  kaltorrecomp_input_settings in{};
  kaltorrecomp_port_input_get(&in);
  uint32_t field = uint32_t(kaltorrecomp_frame_count());
  if (in.device != k_device_pad) {
    wheel_raw raw;
    wheel_bound mapped{128, 0, 0, 0, 0, 0};
    wheel_bind_info info{};
    int read = wheel_read(field, &raw);
    if (read) wheel_map_layout(&raw, wheel_layout(), in.steer_lock, &mapped);
    int bound = wheel_bind_apply(field, in.steer_lock, read ? &raw : nullptr, &mapped, &info);
    if (read || info.steer_live || bound) {
      if (read || info.steer_live) record->steer = uint8_t(mapped.steer);
      if (mapped.gas > 0) record->accel = uint8_t(mapped.gas > 255 ? 255 : mapped.gas);
      if (mapped.brake > 0) record->brake = uint8_t(mapped.brake > 255 ? 255 : mapped.brake);
      if (!ui_owns_input()) record->buttons |= mapped.buttons;
    }
    platform_ffb_field();
    if (read) {
      wheel_log_mapped(field, in.steer_lock, &mapped, record->gear, record->buttons, info.note);
    }
    return;
  }
  platform_ffb_field();
}

int sample_live_raw(int32_t out[4]) {
  for (int k = 0; k < 4; k++) out[k] = 0;
  return 0;
}
