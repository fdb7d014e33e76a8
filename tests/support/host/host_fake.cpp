/*
 * Plays the runtime's host in memory: the answers a test sets and the traces the runtime leaves
 * share one global record, which the functions of the service table read and write.
 * install_fake_host empties that record and hands the table to the runtime; a test sets answers
 * through fake_host, runs its code and reads back calls, effects or audio. Services such as
 * present and poll append a text to one list, so their order can be checked. Haptic operations ask
 * haptic_fails, which turns a cued failure or a lost device into an error. Audio is kept apart
 * under a lock.
 */
#include "tests/support/host/host_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "render/presenter.h"
#include "runtime/core/host_services.h"

namespace kt_test {

namespace {

host_fake g_fake;
// Guards g_audio alone. g_fake has no lock, so the audio functions add nothing to its list of
// calls when a block arrives from the mixer's thread.
std::mutex g_audio_lock;
audio_kept g_audio;

void note(const std::string& call) { g_fake.calls.push_back(call); }

std::string size_text(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// As the platform does, a canvas of a new size starts black.
void make_canvas(int width, int height) {
  g_fake.width = width;
  g_fake.height = height;
  // assign overwrites the old pixels too and may move the buffer, so a pointer taken from
  // fake_framebuffer earlier must not be used after this.
  g_fake.canvas.assign(size_t(width) * size_t(height), 0);
}

int fake_init(int width, int height, const char* title) {
  note("init " + size_text(width, height) + " " + (title ? title : ""));
  if (!g_fake.init_result) return 0;
  make_canvas(width, height);
  return 1;
}

void fake_shutdown() {
  note("shutdown");
  g_fake.canvas.clear();
  g_fake.overlay.clear();
  g_fake.width = g_fake.height = 0;
}

void fake_set_canvas(int width, int height) {
  note("set_canvas " + size_text(width, height));
  if (width <= 0 || height <= 0) return;
  // The same size again keeps the pixels: 496x384 twice in a row makes one canvas, and what was
  // drawn in between stays.
  if (width != g_fake.width || height != g_fake.height || g_fake.canvas.empty()) {
    make_canvas(width, height);
  }
}

uint32_t* fake_framebuffer(int* width, int* height) {
  if (width) *width = g_fake.width;
  if (height) *height = g_fake.height;
  return g_fake.canvas.empty() ? nullptr : g_fake.canvas.data();
}

uint32_t* fake_overlay() {
  if (!g_fake.gpu3d || g_fake.canvas.empty()) return nullptr;
  // resize keeps the pixels already there and fills only added ones with 0, so asking again at the
  // same size returns the picture last drawn.
  g_fake.overlay.resize(g_fake.canvas.size());
  return g_fake.overlay.data();
}

int fake_gpu3d() { return g_fake.gpu3d; }
void fake_present() { note("present"); }

void fake_present_3d(const r3d_frame_t* build) {
  note("present_3d");
  g_fake.presented_build = build;
  if (!g_fake.gpu3d || !g_fake.presenter) return;
  g_fake.presenter->frame(build, g_fake.canvas.empty() ? nullptr : g_fake.canvas.data(),
                          g_fake.overlay.empty() ? nullptr : g_fake.overlay.data(), 0, 0,
                          g_fake.width, g_fake.height, 0);
}

void fake_present_ui() { note("present_ui"); }

int fake_poll() {
  note("poll");
  // The count goes up before it is compared, so a close_at_poll of 0 never matches. With 3, the
  // first two polls answer 1, the third 0 and a fourth 1 again.
  return ++g_fake.polls != g_fake.close_at_poll;
}

int fake_scripted(kt_input_record* record, uint64_t field) {
  if (!record) {
    g_fake.scripted_setups++;
  } else {
    g_fake.scripted_fields.push_back(field);
    // The callback runs before the answer is read, so it can still change scripted for this same
    // call, and it runs even while scripted is 0.
    if (g_fake.on_scripted) g_fake.on_scripted(record, field);
  }
  return g_fake.scripted;
}

void fake_sample(kt_input_record* record) {
  note("sample");
  if (g_fake.on_sample) g_fake.on_sample(record);
}

int32_t fake_pad_joystick() { return g_fake.pad_joystick; }
void fake_set_status(const char* text) { g_fake.status.push_back(text ? text : ""); }

int fake_haptic_open(int32_t joystick, uint32_t* effects, char* why, int why_size) {
  note("haptic_open " + std::to_string(joystick));
  int device = g_fake.haptic_device;
  const char* reason = device < 0 ? g_fake.haptic_why : "";
  auto cue = g_fake.haptic_fail.find("open");
  bool cued = cue != g_fake.haptic_fail.end() && cue->second > 0;
  // The cue is used up by this call even if the device is gone as well; the lost device then
  // decides the message.
  if (cued) cue->second--;
  if (g_fake.haptic_gone || cued) {
    g_fake.haptic_error = g_fake.haptic_gone ? "fake: the device is gone" : "fake: open failed";
    device = -1;
    reason = g_fake.haptic_error.c_str();
  }
  if (effects) *effects = device > 0 ? g_fake.haptic_effects : 0;
  if (why && why_size > 0) std::snprintf(why, size_t(why_size), "%s", reason);
  return device;
}

void fake_haptic_close(int device) { note("haptic_close " + std::to_string(device)); }

// Whether the operation fails on cue or with the device gone; notes it and
// leaves the error when it does.
bool haptic_fails(const std::string& op, const std::string& call) {
  // find rather than the index operator, so that asking does not add empty entries to the test's
  // map. With haptic_fail at 2 for "run", the next two runs fail and the third goes through.
  auto cue = g_fake.haptic_fail.find(op);
  bool cued = cue != g_fake.haptic_fail.end() && cue->second > 0;
  if (cued) cue->second--;
  if (!cued && !g_fake.haptic_gone) {
    note(call);
    return false;
  }
  g_fake.haptic_error = g_fake.haptic_gone ? "fake: the device is gone" : "fake: " + op + " failed";
  note(call + " failed");
  return true;
}

const char* kind_name(uint32_t kind) {
  switch (kind) {
    case k_haptic_constant: return "constant";
    case k_haptic_spring: return "spring";
    case k_haptic_sine: return "sine";
    case k_haptic_damper: return "damper";
    case k_haptic_friction: return "friction";
    default: return "?";
  }
}

std::string effect_text(const kt_haptic_effect& e) {
  // A level describes constant and sine effects, a coefficient the others, so a constant at level
  // -9830 reads "constant -9830" and a spring at coefficient 32767 "spring 32767".
  bool level = e.kind == k_haptic_constant || e.kind == k_haptic_sine;
  return std::string(kind_name(e.kind)) + " " + std::to_string(level ? e.level : e.coefficient);
}

std::string on_device(int device, int id) {
  return " " + std::to_string(device) + " #" + std::to_string(id);
}

// Ids are indexes into effects. For an id never handed out, the operations below are still noted
// and answered as usual but change no record.
bool known_effect(int id) { return id >= 0 && size_t(id) < g_fake.effects.size(); }

uint32_t fake_haptic_query(int) { return g_fake.haptic_gone ? 0 : g_fake.haptic_effects; }
int fake_haptic_effects_max(int) { return g_fake.haptic_count; }

int fake_haptic_new(int device, const kt_haptic_effect* effect) {
  if (haptic_fails("new", "haptic_new " + std::to_string(device) + " " + effect_text(*effect))) {
    return -1;
  }
  // Entries stay even after a destroy, so an id is not given twice. A failed call adds none, so
  // the ids handed out run 0, 1, 2 without gaps.
  g_fake.effects.push_back({*effect, 0, 0});
  return int(g_fake.effects.size() - 1);
}

int fake_haptic_update(int device, int id, const kt_haptic_effect* effect) {
  if (haptic_fails("update", "haptic_update" + on_device(device, id) + " " + effect_text(*effect)))
    return -1;
  if (known_effect(id)) g_fake.effects[size_t(id)].effect = *effect;
  return 0;
}

int fake_haptic_run(int device, int id) {
  if (haptic_fails("run", "haptic_run" + on_device(device, id))) return -1;
  if (known_effect(id)) g_fake.effects[size_t(id)].running = 1;
  return 0;
}

int fake_haptic_stop(int device, int id) {
  // A stop that fails returns before the flag is touched, so the effect still counts as running.
  if (haptic_fails("stop", "haptic_stop" + on_device(device, id))) return -1;
  if (known_effect(id)) g_fake.effects[size_t(id)].running = 0;
  return 0;
}

void fake_haptic_destroy(int device, int id) {
  note("haptic_destroy" + on_device(device, id));
  // Destroying has no failure path. The last record is kept for the test to read, with running at
  // 0 and destroyed at 1.
  if (known_effect(id)) g_fake.effects[size_t(id)] = {g_fake.effects[size_t(id)].effect, 0, 1};
}

int fake_haptic_gain(int device, int gain) {
  return haptic_fails("gain", "haptic_gain " + std::to_string(device) + " " + std::to_string(gain))
             ? -1
             : 0;
}

int fake_haptic_autocenter(int device, int strength) {
  return haptic_fails("autocenter", "haptic_autocenter " + std::to_string(device) + " " +
                                        std::to_string(strength))
             ? -1
             : 0;
}

const char* fake_haptic_error() { return g_fake.haptic_error.c_str(); }
int fake_joystick_axes(int32_t) { return g_fake.joystick_axes; }
// Both motor calls end here and share pad_fail: at 1, whichever comes next fails and the one after
// succeeds. haptic_gone plays no part, though the error text is shared.
int fake_pad_send(const char* op, int32_t pad, uint16_t a, uint16_t b, uint32_t ms) {
  std::string call = std::string(op) + " " + std::to_string(pad) + " " + std::to_string(a) + " " +
                     std::to_string(b) + " " + std::to_string(ms);
  if (g_fake.pad_fail > 0) {
    g_fake.pad_fail--;
    g_fake.haptic_error = "fake: rumble failed";
    note(call + " failed");
    return -1;
  }
  note(call);
  return 0;
}
int fake_pad_rumble(int32_t pad, uint16_t low, uint16_t high, uint32_t ms) {
  return fake_pad_send("pad_rumble", pad, low, high, ms);
}
int fake_pad_rumble_triggers(int32_t pad, uint16_t left, uint16_t right, uint32_t ms) {
  return fake_pad_send("pad_rumble_triggers", pad, left, right, ms);
}
int fake_pad_has_rumble(int32_t) { return g_fake.pad_rumble; }
int fake_pad_has_triggers(int32_t) { return g_fake.pad_triggers; }
const char* fake_pad_name(int32_t) { return g_fake.pad_name; }
const char* fake_pad_path(int32_t) { return g_fake.pad_path; }
void fake_pad_guid(int32_t, uint8_t out[16]) { std::memcpy(out, g_fake.pad_guid, 16); }
void fake_pad_guid_text(int32_t, char* out, int size) {
  // snprintf cuts the text to size - 1 characters and terminates it, so the full 32 digits of the
  // default need a buffer of 33.
  if (out && size > 0) std::snprintf(out, size_t(size), "%s", g_fake.pad_guid_text);
}
uint64_t fake_ticks_ms() { return g_fake.ticks_ms; }
uint64_t fake_counter() { return g_fake.counter; }
uint64_t fake_counter_frequency() { return 1000000u; }

// One timer is held at a time: the handle is 1 for every call, and a second call replaces the
// first tick.
int fake_timer_add(uint32_t interval_ms, kt_host_tick tick) {
  note("timer_add " + std::to_string(interval_ms));
  g_fake.timer_tick = tick;
  g_fake.timer_interval = interval_ms;
  return 1;
}

void fake_timer_remove(int timer) {
  note("timer_remove " + std::to_string(timer));
  g_fake.timer_tick = nullptr;
}
int fake_audio_queue_state(uint32_t*, int*) { return 0; }
// Blocks keep their count as handed in; frames are kept only for a count
// the host takes (1 to 1,024).
void keep_audio(int channels, const int16_t* samples, int frames) {
  std::lock_guard<std::mutex> lock(g_audio_lock);
  // Noted before the range check, so a block of 0 or 1,025 frames shows up in blocks without
  // adding samples.
  g_audio.blocks.push_back({channels, frames});
  if (frames < 1 || frames > 1024) return;
  std::vector<int16_t>& to = channels == 4 ? g_audio.quad : g_audio.stereo;
  to.insert(to.end(), samples, samples + size_t(frames) * size_t(channels));
}

void fake_audio(const int16_t* samples, int frames) { keep_audio(2, samples, frames); }
void fake_audio_quad(const int16_t* samples, int frames) { keep_audio(4, samples, frames); }
int fake_audio_surround() { return g_fake.surround; }
void fake_ui_init() { note("ui_init"); }
void fake_ui_field() { note("ui_field"); }
int fake_ui_covering() { return g_fake.ui_covering; }
int fake_ui_sim_paused() { return g_fake.paused_passes > 0; }

void fake_ui_sim_paused_field() {
  note("ui_sim_paused_field");
  if (g_fake.paused_passes > 0) g_fake.paused_passes--;
}

int fake_ui_enabled() { return g_fake.ui_enabled; }
int fake_ui_link_owned() { return g_fake.ui_link_owned; }
void fake_ui_filter_input(kt_input_record*, uint64_t) {}
void fake_asset_dump_field(const r3d_frame_t*) { note("asset_dump_field"); }
void fake_asset_dump_shutdown() { note("asset_dump_shutdown"); }
void fake_update_shutdown() { note("update_shutdown"); }

// Members must stand in the order the struct declares them, as C++20 requires of designated
// initialisers. fake_audio also names the reader without parameters; the member's type picks the
// right overload.
const kt_host_services k_fake_services = {
    .init = fake_init,
    .shutdown = fake_shutdown,
    .set_canvas = fake_set_canvas,
    .framebuffer = fake_framebuffer,
    .overlay = fake_overlay,
    .gpu3d = fake_gpu3d,
    .present = fake_present,
    .present_3d = fake_present_3d,
    .present_ui = fake_present_ui,
    .poll = fake_poll,
    .scripted = fake_scripted,
    .sample = fake_sample,
    .pad_joystick = fake_pad_joystick,
    .set_status = fake_set_status,
    .haptic_open = fake_haptic_open,
    .haptic_close = fake_haptic_close,
    .haptic_query = fake_haptic_query,
    .haptic_effects_max = fake_haptic_effects_max,
    .haptic_new = fake_haptic_new,
    .haptic_update = fake_haptic_update,
    .haptic_run = fake_haptic_run,
    .haptic_stop = fake_haptic_stop,
    .haptic_destroy = fake_haptic_destroy,
    .haptic_gain = fake_haptic_gain,
    .haptic_autocenter = fake_haptic_autocenter,
    .haptic_error = fake_haptic_error,
    .joystick_axes = fake_joystick_axes,
    .pad_rumble = fake_pad_rumble,
    .pad_rumble_triggers = fake_pad_rumble_triggers,
    .pad_has_rumble = fake_pad_has_rumble,
    .pad_has_triggers = fake_pad_has_triggers,
    .pad_name = fake_pad_name,
    .pad_path = fake_pad_path,
    .pad_guid = fake_pad_guid,
    .pad_guid_text = fake_pad_guid_text,
    .ticks_ms = fake_ticks_ms,
    .counter = fake_counter,
    .counter_frequency = fake_counter_frequency,
    .timer_add = fake_timer_add,
    .timer_remove = fake_timer_remove,
    .audio_queue_state = fake_audio_queue_state,
    .audio = fake_audio,
    .audio_quad = fake_audio_quad,
    .audio_surround = fake_audio_surround,
    .ui_init = fake_ui_init,
    .ui_field = fake_ui_field,
    .ui_covering = fake_ui_covering,
    .ui_sim_paused = fake_ui_sim_paused,
    .ui_sim_paused_field = fake_ui_sim_paused_field,
    .ui_enabled = fake_ui_enabled,
    .ui_link_owned = fake_ui_link_owned,
    .ui_filter_input = fake_ui_filter_input,
    .asset_dump_field = fake_asset_dump_field,
    .asset_dump_shutdown = fake_asset_dump_shutdown,
    .update_shutdown = fake_update_shutdown,
};

}  // namespace

int host_fake::count(const std::string& call) const {
  // Whole entries are compared, so counting "present" leaves out "present_3d" and "present_ui".
  return int(std::count(calls.begin(), calls.end(), call));
}

host_fake& fake_host() { return g_fake; }

void note_call(const std::string& call) { note(call); }

std::vector<std::string> haptic_calls_since(size_t first) {
  std::vector<std::string> out;
  for (size_t i = first; i < g_fake.calls.size(); i++) {
    if (g_fake.calls[i].rfind("haptic_", 0) == 0) out.push_back(g_fake.calls[i]);
  }
  return out;
}

int fire_fake_timer() {
  if (!g_fake.timer_tick) return 0;
  g_fake.timer_tick();
  return 1;
}

uint64_t audio_kept::frames(int channels) const {
  uint64_t n = 0;
  for (const audio_block& b : blocks) {
    // The counts are those handed in, so a 2,000-frame block adds 2,000 here although keep_audio
    // stored none of its samples.
    if (b.channels == channels) n += uint64_t(b.frames);
  }
  return n;
}

audio_kept fake_audio() {
  // The copy is made before the lock is let go, so the test never reads vectors that a block is
  // growing.
  std::lock_guard<std::mutex> lock(g_audio_lock);
  return g_audio;
}

void install_fake_host() {
  // Assigned in place, so references from fake_host stay good, while pointers into the old canvas,
  // overlay or effects must be taken again.
  g_fake = host_fake{};
  {
    std::lock_guard<std::mutex> lock(g_audio_lock);
    g_audio = audio_kept{};
  }
  kt_host_install(&k_fake_services);
}

const kt_host_services* fake_host_services() { return &k_fake_services; }

}  // namespace kt_test
