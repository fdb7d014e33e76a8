// The force output's row of the host's record: the entries are the force
// output's and the drive board front's own functions, unchanged.
#include "drive/ffb/host_row.h"

#include "drive/board/drive_board.h"
#include "drive/ffb/pad_rumble.h"

static_assert(k_force_no_joystick == k_ffb_no_joystick,
              "the host and the force output mean the same joystick by none");

namespace {

const kt_force_ops k_row = {
    .pad_backend_hints = ffb_pad_backend_hints,
    .set_di_only = ffb_set_di_only,
    .pad_open = ffb_pad_open,
    .pad_close = ffb_pad_close,
    .wheel_open = ffb_wheel_open,
    .close = ffb_close,
    .has_haptic = ffb_has_haptic,
    .board_fit = drive_board_fit,
    .ini_load = ffb_ini_load,
    .ini_write = ffb_ini_write,
    .set_steer_source = ffb_set_steer_source,
    .legacy_poll = ffb_legacy_poll,
    .legacy_const = ffb_legacy_const,
    .thread_stop = ffb2_thread_stop,
    .thread_running = ffb2_thread_running,
};

}  // namespace

const kt_force_ops* ffb_host_row() { return &k_row; }
