/*
 * Stands in for the host with memory only: the service table's functions answer from one global
 * record and note in it what they were asked. install_fake_host must come first in a test, as it
 * replaces that record whole and would wipe answers set earlier through fake_host. Calls are kept
 * in one ordered list, which note_call lets other fakes add to. Audio has its own record under a
 * lock, read as a copy.
 */
#include "tests/support/host_fake.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "render/presenter.h"
#include "runtime/core/host_services.h"

namespace kt_test {

namespace {

host_fake g_fake;
// Held wherever g_audio is read or written. It stands outside audio_kept because a mutex cannot be
// copied, and the record is.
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
  // A size of zero makes the next valid fake_set_canvas build a new canvas, even for the size used
  // before.
  g_fake.width = g_fake.height = 0;
}

void fake_set_canvas(int width, int height) {
  note("set_canvas " + size_text(width, height));
  // The request is already in the list by now; a size of zero or less just changes nothing.
  if (width <= 0 || height <= 0) return;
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
  // A canvas that changed size since the last call is followed here, so overlay and canvas have
  // the same number of pixels; pixels kept by resize are not cleared.
  g_fake.overlay.resize(g_fake.canvas.size());
  return g_fake.overlay.data();
}

int fake_gpu3d() { return g_fake.gpu3d; }
void fake_present() { note("present"); }

void fake_present_3d(const r3d_frame_t* build) {
  note("present_3d");
  // The build is remembered by address, not copied, so it must outlive the test's look at it.
  g_fake.presented_build = build;
  if (!g_fake.gpu3d || !g_fake.presenter) return;
  g_fake.presenter->frame(build, g_fake.canvas.empty() ? nullptr : g_fake.canvas.data(),
                          g_fake.overlay.empty() ? nullptr : g_fake.overlay.data(), 0, 0,
                          g_fake.width, g_fake.height, 0);
}

void fake_present_ui() { note("present_ui"); }

int fake_poll() {
  note("poll");
  // With close_at_poll at 1 the very first poll answers 0; at 0 none does, since polls is at least
  // 1 when compared.
  return ++g_fake.polls != g_fake.close_at_poll;
}

int fake_scripted(kt_input_record* record, uint64_t field) {
  if (!record) {
    // A null record asks for set-up alone: no field is logged and on_scripted is not called.
    g_fake.scripted_setups++;
  } else {
    g_fake.scripted_fields.push_back(field);
    if (g_fake.on_scripted) g_fake.on_scripted(record, field);
  }
  return g_fake.scripted;
}

void fake_sample(kt_input_record* record) {
  note("sample");
  if (g_fake.on_sample) g_fake.on_sample(record);
}

void fake_ffb_field() { note("ffb_field"); }
void fake_set_status(const char* text) { g_fake.status.push_back(text ? text : ""); }

int fake_haptic_open(int32_t joystick, uint32_t* effects, char* why, int why_size) {
  note("haptic_open " + std::to_string(joystick));
  // haptic_device decides all three results: above 0 the effects are passed on, at 0 both effects
  // and reason are empty, below 0 only the reason is filled.
  if (effects) *effects = g_fake.haptic_device > 0 ? g_fake.haptic_effects : 0;
  if (why && why_size > 0) {
    std::snprintf(why, size_t(why_size), "%s", g_fake.haptic_device < 0 ? g_fake.haptic_why : "");
  }
  return g_fake.haptic_device;
}

void fake_haptic_close(int device) { note("haptic_close " + std::to_string(device)); }
int fake_audio_queue_state(uint32_t*, int*) { return 0; }
// Blocks keep their count as handed in; frames are kept only for a count
// the host takes (1 to 1,024).
void keep_audio(int channels, const int16_t* samples, int frames) {
  std::lock_guard<std::mutex> lock(g_audio_lock);
  g_audio.blocks.push_back({channels, frames});
  // The block is on record by now; 1,024 frames still go in, 1,025 leave no samples.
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
    .ffb_field = fake_ffb_field,
    .set_status = fake_set_status,
    .haptic_open = fake_haptic_open,
    .haptic_close = fake_haptic_close,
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
};

}  // namespace

int host_fake::count(const std::string& call) const {
  return int(std::count(calls.begin(), calls.end(), call));
}

host_fake& fake_host() { return g_fake; }

void note_call(const std::string& call) { note(call); }

uint64_t audio_kept::frames(int channels) const {
  uint64_t n = 0;
  for (const audio_block& b : blocks) {
    // Sums counts rather than samples, so two stereo blocks of 480 and 2,000 frames give 2,480
    // while stereo holds 960 values.
    if (b.channels == channels) n += uint64_t(b.frames);
  }
  return n;
}

audio_kept fake_audio() {
  std::lock_guard<std::mutex> lock(g_audio_lock);
  // The return value is built while the lock is held.
  return g_audio;
}

void install_fake_host() {
  // The reference from fake_host survives this, but pointers into the old canvas do not.
  g_fake = host_fake{};
  {
    std::lock_guard<std::mutex> lock(g_audio_lock);
    g_audio = audio_kept{};
  }
  kt_host_install(&k_fake_services);
}

const kt_host_services* fake_host_services() { return &k_fake_services; }

}  // namespace kt_test
