// The installed host services, and the headless host that stands in until
// start-up installs a real one.
#include "runtime/core/host_services.h"

#include <atomic>
#include <chrono>

namespace {

// Answers 1 although nothing is opened, because 0 would tell the caller that the host cannot
// start.
int headless_init(int, int, const char*) { return 1; }
void headless_shutdown() {}
void headless_set_canvas(int, int) {}
// Clears the sizes as well as answering null, so a caller that looks only at the size sees an
// empty 0 x 0 canvas and not whatever its variables held before.
uint32_t* headless_framebuffer(int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  return nullptr;
}
uint32_t* headless_overlay() { return nullptr; }
int headless_gpu3d() { return 0; }
void headless_present() {}
void headless_present_3d(const r3d_frame_t*) {}
// The answer must stay 1: 0 would ask the program to quit, and k_poll_display_lost would end it
// with status 1.
int headless_poll() { return 1; }
// Without a script the latch goes on to headless_sample, which leaves the record as it was built.
int headless_scripted(kt_input_record*, uint64_t) { return 0; }
void headless_sample(kt_input_record*) {}
// No pad is open.
int32_t headless_pad_joystick() { return -1; }
void headless_set_status(const char*) {}
// The outputs stay unwritten, so the queued bytes and channel count may be read only after an
// answer of 1.
int headless_audio_queue_state(uint32_t*, int*) { return 0; }
void headless_audio(const int16_t*, int) {}
void headless_step() {}
int headless_off() { return 0; }
void headless_filter_input(kt_input_record*, uint64_t) {}
void headless_asset_dump_field(const r3d_frame_t*) {}
// No joystick has a haptic device.
int headless_haptic_open(int32_t, uint32_t* effects, char* why, int why_size) {
  if (effects) *effects = 0;
  if (why && why_size > 0) why[0] = '\0';
  return 0;
}
void headless_haptic_close(int) {}
uint32_t headless_haptic_query(int) { return 0; }
int headless_haptic_count(int) { return 0; }
// Effect ids start at 0, so only a negative answer can mean that no effect was made.
int headless_haptic_new(int, const kt_haptic_effect*) { return -1; }
int headless_haptic_update(int, int, const kt_haptic_effect*) { return -1; }
// One body serves the run, stop, gain and autocentre rows, which share a signature; the second
// argument is an effect id for the first two and a strength of 0..100 for the others.
int headless_haptic_id(int, int) { return -1; }
void headless_haptic_destroy(int, int) {}
const char* headless_haptic_error() { return "no haptic device"; }
int headless_joystick_axes(int32_t) { return -1; }
// No controller: no motors, no name, a GUID of zeros.
int headless_pad_rumble(int32_t, uint16_t, uint16_t, uint32_t) { return -1; }
int headless_pad_has(int32_t) { return 0; }
const char* headless_pad_text(int32_t) { return nullptr; }
void headless_pad_guid(int32_t, uint8_t out[16]) {
  for (int i = 0; i < 16; i++) out[i] = 0;
}
void headless_pad_guid_text(int32_t, char* out, int size) {
  if (out && size > 0) out[0] = 0;
}
// The steady clock never steps back when the wall time is changed. The count is in nanoseconds, so
// the unit here and the 1,000,000,000 of headless_counter_frequency must change together.
uint64_t headless_counter() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
uint64_t headless_counter_frequency() { return 1000000000u; }
// Whole milliseconds, rounded down: a counter of 2,999,999 gives 2.
uint64_t headless_ticks_ms() { return headless_counter() / 1000000u; }
// The headless host has no timer thread.
int headless_timer_add(uint32_t, kt_host_tick) { return 0; }
void headless_timer_remove(int) {}

// Designated initialisers must follow the order of the record's fields, and a field left out
// becomes a null pointer without an error. Callers use the rows without testing them, so a field
// added to kt_host_services needs a row here too.
const kt_host_services k_headless = {
    .init = headless_init,
    .shutdown = headless_shutdown,
    .set_canvas = headless_set_canvas,
    .framebuffer = headless_framebuffer,
    .overlay = headless_overlay,
    .gpu3d = headless_gpu3d,
    .present = headless_present,
    .present_3d = headless_present_3d,
    .present_ui = headless_present,
    .poll = headless_poll,
    .scripted = headless_scripted,
    .sample = headless_sample,
    .pad_joystick = headless_pad_joystick,
    .set_status = headless_set_status,
    .haptic_open = headless_haptic_open,
    .haptic_close = headless_haptic_close,
    .haptic_query = headless_haptic_query,
    .haptic_effects_max = headless_haptic_count,
    .haptic_new = headless_haptic_new,
    .haptic_update = headless_haptic_update,
    .haptic_run = headless_haptic_id,
    .haptic_stop = headless_haptic_id,
    .haptic_destroy = headless_haptic_destroy,
    .haptic_gain = headless_haptic_id,
    .haptic_autocenter = headless_haptic_id,
    .haptic_error = headless_haptic_error,
    .joystick_axes = headless_joystick_axes,
    .pad_rumble = headless_pad_rumble,
    .pad_rumble_triggers = headless_pad_rumble,
    .pad_has_rumble = headless_pad_has,
    .pad_has_triggers = headless_pad_has,
    .pad_name = headless_pad_text,
    .pad_path = headless_pad_text,
    .pad_guid = headless_pad_guid,
    .pad_guid_text = headless_pad_guid_text,
    .ticks_ms = headless_ticks_ms,
    .counter = headless_counter,
    .counter_frequency = headless_counter_frequency,
    .timer_add = headless_timer_add,
    .timer_remove = headless_timer_remove,
    .audio_queue_state = headless_audio_queue_state,
    .audio = headless_audio,
    .audio_quad = headless_audio,
    .audio_surround = headless_off,
    .ui_init = headless_step,
    .ui_field = headless_step,
    .ui_covering = headless_off,
    .ui_sim_paused = headless_off,
    .ui_sim_paused_field = headless_step,
    .ui_enabled = headless_off,
    .ui_link_owned = headless_off,
    .ui_filter_input = headless_filter_input,
    .asset_dump_field = headless_asset_dump_field,
    .asset_dump_shutdown = headless_step,
    .update_shutdown = headless_step,
};

// Installed by the main thread before the board comes up; the audio path
// may read it from the sound module's threads.
std::atomic<const kt_host_services*> g_host{&k_headless};

}  // namespace

// The acquire pairs with the release in kt_host_install: a thread that sees the new pointer also
// sees the rows filled in before it was installed.
const kt_host_services* kt_host() { return g_host.load(std::memory_order_acquire); }

// Only the pointer is kept, not a copy of the record. A thread that fetched the previous host may
// still be calling through it, so that record too must outlive such calls. Null selects the
// headless rows, which keeps kt_host from ever answering null.
void kt_host_install(const kt_host_services* host) {
  g_host.store(host ? host : &k_headless, std::memory_order_release);
}
