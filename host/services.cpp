// The platform's host services: the record through which the runtime and
// the device models reach the window, the presenter, the event pump, the
// scripted input, the sampling, the haptic devices, the audio queue and the
// host menus.
#include "host/audio.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/scripted.h"
#include "menus/dump/asset_dump.h"
#include "menus/ui.h"
#include "menus/update/update.h"
#include "runtime/core/host_services.h"

namespace {

// Binds the runtime's service slots to functions of the host, the audio code, the scripted input
// and the menus, so that callers depend on the record's type and not on those modules. The table
// holds no state of its own; a call through a slot lands directly in the named function, which
// keeps its own state. Designators must follow the order in which kt_host_services declares its
// members. A slot left out still compiles and is null unless the type gives it a default, so a new
// service needs its line here. For example, .scripted called with a null record only answers
// whether a script is active, configuring itself first if needed.
const kt_host_services k_platform_services = {
    .init = platform_init,
    .shutdown = platform_shutdown,
    .set_canvas = platform_set_canvas,
    .framebuffer = platform_framebuffer,
    .overlay = platform_overlay,
    .gpu3d = platform_gpu3d,
    .present = platform_present,
    .present_3d = platform_present_3d,
    .present_ui = platform_present_ui,
    .poll = platform_poll,
    .scripted = scripted,
    .sample = platform_sample,
    .pad_joystick = platform_pad_joystick,
    .set_status = platform_set_status,
    .haptic_open = platform_haptic_open,
    .haptic_close = platform_haptic_close,
    .haptic_query = platform_haptic_query,
    .haptic_effects_max = platform_haptic_effects_max,
    .haptic_new = platform_haptic_new,
    .haptic_update = platform_haptic_update,
    .haptic_run = platform_haptic_run,
    .haptic_stop = platform_haptic_stop,
    .haptic_destroy = platform_haptic_destroy,
    .haptic_gain = platform_haptic_gain,
    .haptic_autocenter = platform_haptic_autocenter,
    .haptic_error = platform_haptic_error,
    .joystick_axes = platform_joystick_axes,
    .pad_rumble = platform_pad_rumble,
    .pad_rumble_triggers = platform_pad_rumble_triggers,
    .pad_has_rumble = platform_pad_has_rumble,
    .pad_has_triggers = platform_pad_has_triggers,
    .pad_name = platform_pad_name,
    .pad_path = platform_pad_path,
    .pad_guid = platform_pad_guid,
    .pad_guid_text = platform_pad_guid_text,
    .ticks_ms = platform_ticks_ms,
    .counter = platform_counter,
    .counter_frequency = platform_counter_frequency,
    .timer_add = platform_timer_add,
    .timer_remove = platform_timer_remove,
    .audio_queue_state = audio_queue_state,
    .audio = platform_audio,
    .audio_quad = platform_audio_quad,
    .audio_surround = platform_audio_surround,
    .ui_init = ui_init,
    .ui_field = ui_field,
    .ui_covering = ui_covering,
    .ui_sim_paused = ui_sim_paused,
    .ui_sim_paused_field = ui_sim_paused_field,
    .ui_enabled = ui_enabled,
    .ui_link_owned = ui_link_owned,
    .ui_filter_input = ui_filter_input,
    .asset_dump_field = asset_dump_field,
    .asset_dump_shutdown = asset_dump_shutdown,
    .update_shutdown = update_shutdown,
};

}  // namespace

// The table has internal linkage, so other source files reach it through this pointer. It is
// static and const: the address stays the same for the whole run, and the caller must neither free
// it nor write through it.
const kt_host_services* platform_services() { return &k_platform_services; }
