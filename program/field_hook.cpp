// The per-field hook: writes the link identity into the game's settings,
// steps the run diagnostics, and ends a numbered run with its shot.
#include "program/field_hook.h"

#include <cstring>

#include "link/board/comm_board.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/core/log.h"
#include "runtime/core/xout.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/diag/field_diag.h"
#include "runtime/diag/shot.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

// What a numbered run leaves in the working directory.
constexpr char k_stop_shot[] = "shot.ppm";

// Where the game keeps the link identity in its settings.
constexpr uint64_t k_link_identity_from = 100;

uint64_t g_stop_after;

void write_link_identity() {
  if (comm_board_fitted()) {
    int unit = comm_board_link_unit();
    kt_w8(k_link_setting, unit == 1 ? 1 : 2);
    kt_w8(k_car_number, uint8_t(unit - 1));
    uint8_t difficulty = 0, mode = 0;
    if (comm_board_settings_pin(&difficulty, &mode)) {
      kt_w8(k_difficulty, difficulty);
      kt_w8(k_game_mode, mode);
    }
  } else {
    kt_w8(k_link_setting, 0);
  }
}

}  // namespace

void kt_set_stop_after(uint64_t field) { g_stop_after = field; }

void on_field() {
  uint64_t field = kaltorrecomp_frame_count();
  if (field >= k_link_identity_from) write_link_identity();
  if (field_diag_on) field_diag_step(field);
  if (g_stop_after && field >= g_stop_after) {
    field_diag_stop(field);
    // The shot is what a numbered run is for: one that cannot be written is
    // told on the console and ends the run with status 1.
    int error = kt_screenshot_write(k_stop_shot);
    r3d_board_report();
    if (error == 0) {
      kt_log_write("captured %s after %llu fields (%llu R3D frames)\n", k_stop_shot,
                   (unsigned long long)field, (unsigned long long)bus_r3d_trigger_count());
    } else {
      kt_console_write("%s could not be written (%s): the run stops after %llu fields without it\n",
                       k_stop_shot, std::strerror(error), (unsigned long long)field);
    }
    // The nv file is deliberately not saved on this path; the shut-down
    // stops and joins every thread before the process ends.
    kaltorrecomp_exit(error == 0 ? 0 : 1);
  }
}
