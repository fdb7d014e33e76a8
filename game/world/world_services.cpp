// The scene whose viewport was sent last, which the port's viewport rule
// reads; and the record through which the system layer calls the world
// building (the board's status registers, its flush, the raw send, the
// upload window, the render-state defaults and that scene), filled at
// start-up.
#include "game/world/world_services.h"

#include "game/system/system_services.h"
#include "game/world/bringup.h"
#include "game/world/frame_cycle.h"
#include "game/world/transfer.h"
#include "game/world/world_routines.h"
#include "runtime/ppc/routine.h"

namespace {

int g_vp_scene;  // the scene of the viewport sent last

// ---- the system layer's record --------------------------------------------------------

void flush_port_call(uint32_t unit) {
  kt_dcall(k_fn_r3d_flush, [unit] { r3d_flush_port(unit); });
}

void send_words_raw_call(uint32_t board_address, uint32_t source, uint32_t count) {
  kt_dcall(k_fn_r3d_send_raw, [=] { r3d_send_words_raw(board_address, source, count); });
}

void upload_end_call() {
  kt_dcall(k_fn_gfx_upload_end, [] { gfx_upload_end(); });
}

constexpr system_world_calls k_system_calls = {
    .read_regs = r3d_read_regs,
    .flush_port_call = flush_port_call,
    .send_words_raw_call = send_words_raw_call,
    .upload_begin = gfx_upload_begin,
    .upload_end_call = upload_end_call,
    .render_state_defaults = r3d_render_state_defaults,
    .vp_scene = port_vp_scene,
};

__attribute__((constructor)) void system_calls_reg() { system_set_world(&k_system_calls); }

}  // namespace

int port_vp_scene() { return g_vp_scene; }
void port_vp_scene_set(int scene) { g_vp_scene = scene; }
