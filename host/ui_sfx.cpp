// The menu sounds: "a.wav", "b.wav" and "c.wav" of the front end's folder,
// held as 44,100 Hz 16-bit stereo with their silent lead-in trimmed, played
// on four voices. By default they have an SDL device of their own whose
// callback mixes the voices (apart from the game's queue, which holds about
// 100 ms); without it the game-audio queue mixes them into its blocks, and
// the idle step sends silence through it while the game sends none.
//
// The voices are shared by the main thread (loading, triggers, the idle
// step), the own device's audio thread and the thread that queues game
// audio: the callback holds the own device's lock, every other access holds
// the mutex g_sfx_mx and, while the own device exists, its lock too.
#include "host/ui_sfx.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/audio.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

constexpr const char* k_sound_files[k_sfx_sounds] = {"a.wav", "b.wav", "c.wav"};
constexpr char k_sound_letters[k_sfx_sounds] = {'a', 'b', 'c'};
constexpr uint32_t k_lead_keep_frames = 88;  // 2 ms before the first audible frame
constexpr int k_audible_ratio = 50;          // audible: above a fiftieth of the peak
constexpr int k_device_frames = 256;         // about 5.8 ms a callback
constexpr int k_idle_silence_frames = 767;   // one field of game audio
constexpr int k_quiet_steps = 2;             // idle steps without game audio before silence
constexpr const char* k_fallback = "menu sounds mixed into the game's audio queue (fallback)";

struct sfx_sound {
  const int16_t* data;  // the first frame played
  uint32_t start;
  uint32_t frames;  // 0 = silent
};

struct sfx_mix_state {
  sfx_sound sounds[k_sfx_sounds];
  sfx_voice voices[k_sfx_voices];
  int ready;  // the voices were set idle once; nothing plays before
};

// The buffers as loaded or converted (SDL's allocations), owned here; the
// mixing state points into them.
uint8_t* g_sfx_pcm[k_sfx_sounds];
sfx_mix_state g_sfx_mix;
std::mutex g_sfx_mx;
std::atomic<SDL_AudioDeviceID> g_sfx_dev;
int g_sfx_dev_tried;
std::atomic<int> g_sfx_subsystem;  // this module initialised SDL's audio subsystem
std::atomic<int> g_own_device_mode{-1};
// Latency measurement: the trigger time (0 = none), under the voices' lock,
// and the last latency plus one (0 = none), swapped by the idle step.
uint64_t g_sfx_trig_us;
std::atomic<uint64_t> g_sfx_lat_us;
// Idle step: the game-audio call count at the last step, and the steps in
// a row that saw it unchanged.
uint32_t g_idle_calls;
int g_idle_quiet;

const int16_t k_silence[k_idle_silence_frames * 4] = {};

// Holds the voices' lock: the mutex, and the own device's lock while it
// exists. The device's callback takes only the device's lock (SDL holds it
// around the call); everyone else takes the mutex first, so the device can
// only come or go while its opener or closer holds the mutex and nobody
// holds the device's lock but the callback.
class voices_lock {
 public:
  voices_lock() : guard_(g_sfx_mx), dev_(g_sfx_dev.load()) {
    if (dev_) SDL_LockAudioDevice(dev_);
  }
  ~voices_lock() {
    if (dev_) SDL_UnlockAudioDevice(dev_);
  }
  voices_lock(const voices_lock&) = delete;
  voices_lock& operator=(const voices_lock&) = delete;
  int own_device() const { return dev_ != 0; }

 private:
  std::lock_guard<std::mutex> guard_;
  SDL_AudioDeviceID dev_;
};

int32_t setting(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_relaxed);
}

int voice_gain_now() {
  const opt_record* o = opt();
  return audio_voice_gain(setting(o->volume), setting(o->sfx_volume), setting(o->mute));
}

void voices_idle_locked() {
  for (sfx_voice& v : g_sfx_mix.voices) v = sfx_voice{-1, 0};
  g_sfx_mix.ready = 1;
}

int active_voices_locked() {
  if (!g_sfx_mix.ready) return 0;
  int n = 0;
  for (const sfx_voice& v : g_sfx_mix.voices) n += v.sound >= 0;
  return n;
}

// Adds every active voice into out and advances it; a voice at the end of
// its sound goes idle. Returns the voices that were active.
int mix_locked(int16_t* out, int channels, uint32_t frames, int gain) {
  int active = 0;
  for (sfx_voice& v : g_sfx_mix.voices) {
    if (v.sound < 0) continue;
    active++;
    const sfx_sound& s = g_sfx_mix.sounds[v.sound];
    uint32_t left = s.frames > v.pos ? s.frames - v.pos : 0;
    uint32_t n = std::min(frames, left);
    if (n) audio_mix_add(out, channels, s.data + size_t(v.pos) * 2, n, gain);
    v.pos += n;
    if (v.pos >= s.frames) v = sfx_voice{-1, 0};
  }
  return active;
}

// Installs a loaded sound (or none) and hands back the buffer it replaces.
// Voices playing the old sound go idle: their positions belong to it.
uint8_t* install(int n, uint8_t* pcm, uint32_t start, uint32_t frames) {
  voices_lock lock;
  if (!g_sfx_mix.ready) voices_idle_locked();
  for (sfx_voice& v : g_sfx_mix.voices) {
    if (v.sound == n) v = sfx_voice{-1, 0};
  }
  sfx_sound& s = g_sfx_mix.sounds[n];
  s.data = pcm ? reinterpret_cast<const int16_t*>(pcm) + size_t(start) * 2 : nullptr;
  s.start = start;
  s.frames = pcm ? frames : 0;
  uint8_t* old = g_sfx_pcm[n];
  g_sfx_pcm[n] = pcm;
  return old;
}

void install_silent(int n) { SDL_free(install(n, nullptr, 0, 0)); }

// Loads one file as 44,100 Hz signed 16-bit little-endian stereo: the
// buffer (SDL's allocation) and its length, or null with the message
// written.
uint8_t* load_wav(const char* path, const char* name, uint32_t* len) {
  SDL_AudioSpec wav{};
  uint8_t* buf = nullptr;
  // A file whose data end early is refused rather than cut, unless the
  // user's environment asks SDL otherwise.
  SDL_SetHint(SDL_HINT_WAVE_TRUNCATION, "strict");
  SDL_AudioSpec* got = SDL_LoadWAV(path, &wav, &buf, len);
  SDL_ResetHint(SDL_HINT_WAVE_TRUNCATION);
  if (!got) {
    kt_log_write("[ui] sound %s: not loaded (%s): that sound stays silent\n", name, SDL_GetError());
    return nullptr;
  }
  if (wav.freq == k_audio_rate && wav.format == AUDIO_S16LSB && wav.channels == 2) return buf;

  SDL_AudioCVT cvt{};
  int built =
      SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, AUDIO_S16LSB, 2, k_audio_rate);
  if (built < 0) {
    kt_log_write(
        "[ui] sound %s: format %d Hz %d ch 0x%x cannot be converted: that sound stays "
        "silent\n",
        name, wav.freq, int(wav.channels), unsigned(wav.format));
    SDL_FreeWAV(buf);
    return nullptr;
  }
  if (built == 0) return buf;
  int64_t need = int64_t(*len) * cvt.len_mult;
  cvt.buf = need <= INT_MAX ? static_cast<uint8_t*>(SDL_malloc(size_t(need))) : nullptr;
  if (cvt.buf) {
    std::memcpy(cvt.buf, buf, *len);
    cvt.len = int(*len);
  }
  SDL_FreeWAV(buf);
  if (!cvt.buf || SDL_ConvertAudio(&cvt) < 0) {
    kt_log_write("[ui] sound %s: conversion failed: that sound stays silent\n", name);
    SDL_free(cvt.buf);
    return nullptr;
  }
  *len = uint32_t(cvt.len_cvt);
  kt_log_write("[ui] sound %s: converted from %d Hz %d ch\n", name, wav.freq, int(wav.channels));
  return cvt.buf;
}

void load_sound(const char* folder, int n) {
  const char* name = k_sound_files[n];
  char path[4096];
  int w = std::snprintf(path, sizeof path, "%s/%s", folder, name);
  if (w < 0 || size_t(w) >= sizeof path) {
    kt_log_write("[ui] sound %s: not loaded (%s): that sound stays silent\n", name,
                 "the folder's path is too long");
    install_silent(n);
    return;
  }
  uint32_t len = 0;
  uint8_t* pcm = load_wav(path, name, &len);
  if (!pcm) {
    install_silent(n);
    return;
  }
  uint32_t frames = len / 4;
  uint32_t start = sfx_lead_in(reinterpret_cast<const int16_t*>(pcm), frames);
  SDL_free(install(n, pcm, start, frames - start));
  kt_log_write("[ui] sound %s: %u frames\n", name, frames - start);
  kt_log_write("ui-sfx: %s trimmed %d ms of lead-in\n", name,
               int(uint64_t(start) * 1000 / k_audio_rate));
}

int own_device_disabled() {
  int mode = g_own_device_mode.load();
  if (mode >= 0) return mode == 0;
  return kt_switch_is(kt_sw::KT_UI_SFX_DEVICE, "0");
}

void open_own_device() {
  if (own_device_disabled()) {
    kt_log_write("ui-sfx: own audio device disabled (KT_UI_SFX_DEVICE=0): %s\n", k_fallback);
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    kt_log_write("ui-sfx: no audio subsystem (%s): %s\n", SDL_GetError(), k_fallback);
    return;
  }
  g_sfx_subsystem.store(1);
  SDL_AudioSpec want{};
  want.freq = k_audio_rate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = k_device_frames;
  want.callback = sfx_callback;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!id) {
    kt_log_write("ui-sfx: own audio device did not open (%s): %s\n", SDL_GetError(), k_fallback);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_sfx_subsystem.store(0);
    return;
  }
  {
    // Whoever holds the voices now finishes before the device takes them.
    std::lock_guard<std::mutex> lock(g_sfx_mx);
    g_sfx_dev.store(id);
  }
  kt_log_write("ui-sfx: own audio device %u: %d Hz, %d frames (%.1f ms) per callback\n",
               unsigned(id), have.freq, int(have.samples),
               have.freq > 0 ? have.samples * 1000.0 / have.freq : 0.0);
  SDL_PauseAudioDevice(id, 0);
}

}  // namespace

// ---- the pure parts ----------------------------------------------------------------

int sfx_pick_voice(const sfx_voice* voices, int sound) {
  int pick = -1;
  for (int v = 0; v < k_sfx_voices; v++) {
    if (voices[v].sound == sound) pick = v;
  }
  if (pick >= 0) return pick;
  for (int v = 0; v < k_sfx_voices; v++) {
    if (voices[v].sound < 0) return v;
  }
  pick = 0;
  for (int v = 1; v < k_sfx_voices; v++) {
    if (voices[v].pos > voices[pick].pos) pick = v;
  }
  return pick;
}

uint32_t sfx_lead_in(const int16_t* samples, uint32_t frames) {
  int peak = 0;
  for (size_t i = 0; i < size_t(frames) * 2; i++) peak = std::max(peak, std::abs(int(samples[i])));
  int threshold = peak / k_audible_ratio;
  for (uint32_t f = 0; f < frames; f++) {
    int loud = std::max(std::abs(int(samples[2 * f])), std::abs(int(samples[2 * f + 1])));
    if (loud > threshold) return f > k_lead_keep_frames ? f - k_lead_keep_frames : 0;
  }
  return 0;
}

// ---- loading, triggers, the idle step ---------------------------------------------

void platform_ui_sfx_load(const char* folder) {
  if (!folder) folder = ".";
  for (int n = 0; n < k_sfx_sounds; n++) load_sound(folder, n);
  if (!g_sfx_dev_tried) {
    g_sfx_dev_tried = 1;
    open_own_device();
  }
}

void platform_ui_sfx(int sound) {
  {
    voices_lock lock;
    if (!g_sfx_mix.ready) voices_idle_locked();
    if (sound < 0 || sound >= k_sfx_sounds || g_sfx_mix.sounds[sound].frames == 0) return;
    int v = sfx_pick_voice(g_sfx_mix.voices, sound);
    g_sfx_mix.voices[v] = sfx_voice{sound, 0};
    if (lock.own_device()) g_sfx_trig_us = std::max<uint64_t>(platform_ticks_us(), 1);
  }
  if (audio_trace_on()) {
    kt_log_write("[ui-sfx] f%llu %c\n", (unsigned long long)kaltorrecomp_frame_count(),
                 k_sound_letters[sound]);
  }
}

void sfx_callback(void*, uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return;
  std::memset(buffer, 0, size_t(length));
  if (!active_voices_locked()) {
    g_sfx_trig_us = 0;
    return;
  }
  int16_t* out = reinterpret_cast<int16_t*>(buffer);
  mix_locked(out, 2, uint32_t(length / 4), voice_gain_now());
  if (!g_sfx_trig_us) return;
  const int samples = length / 2;
  for (int i = 0; i < samples; i++) {
    if (out[i] == 0) continue;
    uint64_t now = platform_ticks_us();
    uint64_t late = now > g_sfx_trig_us ? now - g_sfx_trig_us : 0;
    g_sfx_lat_us.store(uint64_t(i / 2) * 1000000 / k_audio_rate + late + 1);
    g_sfx_trig_us = 0;
    return;
  }
  if (!active_voices_locked()) g_sfx_trig_us = 0;
}

int ui_sfx_mix_into_game(int16_t* out, int channels, int frames, int gain) {
  voices_lock lock;
  if (lock.own_device() || !g_sfx_mix.ready || frames <= 0) return 0;
  return mix_locked(out, channels, uint32_t(frames), gain);
}

void platform_ui_sfx_idle() {
  if (g_sfx_dev.load()) {
    uint64_t lat = g_sfx_lat_us.exchange(0);
    if (lat && audio_trace_on()) {
      kt_log_write(
          "[ui-sfx] cb latency %.2f ms (trigger -> first non-zero output sample, own "
          "device)\n",
          double(lat - 1) / 1000.0);
    }
    return;
  }
  audio_counts counts = audio_counts_now();
  g_idle_quiet = counts.calls == g_idle_calls ? g_idle_quiet + 1 : 0;
  g_idle_calls = counts.calls;
  int active;
  {
    voices_lock lock;
    active = active_voices_locked();
  }
  if (!active || g_idle_quiet <= k_quiet_steps) return;
  // One field of silence through the game's queue, which mixes the voices
  // into it.
  if (setting(opt()->surround) && !counts.quad_failed && !counts.failed) {
    platform_audio_quad(k_silence, k_idle_silence_frames);
  } else {
    platform_audio(k_silence, k_idle_silence_frames);
  }
}

// ---- shut-down and tests ------------------------------------------------------------

namespace {

// Closes the own device; the voices then go to the game queue (idle, when
// asked). SDL's close waits for a callback in progress, which never takes
// the mutex.
void close_own_device(int voices_idle) {
  {
    std::lock_guard<std::mutex> lock(g_sfx_mx);
    SDL_AudioDeviceID id = g_sfx_dev.exchange(0);
    if (id) SDL_CloseAudioDevice(id);
    if (voices_idle && g_sfx_mix.ready) voices_idle_locked();
    g_sfx_trig_us = 0;
  }
  if (g_sfx_subsystem.exchange(0)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

int ui_sfx_release_own_device() {
  if (!g_sfx_dev.load()) return 0;
  close_own_device(0);
  kt_log_write("ui-sfx: own audio device closed for the game's audio: %s\n", k_fallback);
  return 1;
}

void ui_sfx_shutdown() {
  close_own_device(1);
  g_sfx_dev_tried = 0;
  g_sfx_lat_us.store(0);
  g_idle_calls = 0;
  g_idle_quiet = 0;
}

void ui_sfx_reset() {
  ui_sfx_shutdown();
  for (int n = 0; n < k_sfx_sounds; n++) install_silent(n);
  std::lock_guard<std::mutex> lock(g_sfx_mx);
  g_sfx_mix = sfx_mix_state{};
  g_own_device_mode.store(-1);
}

void ui_sfx_set_own_device(int mode) { g_own_device_mode.store(mode < 0 ? -1 : mode != 0); }

sfx_snapshot ui_sfx_snapshot() {
  sfx_snapshot s{};
  voices_lock lock;
  s.own_device = lock.own_device();
  s.ready = g_sfx_mix.ready;
  std::copy(std::begin(g_sfx_mix.voices), std::end(g_sfx_mix.voices), s.voices);
  for (int n = 0; n < k_sfx_sounds; n++) {
    s.start[n] = g_sfx_mix.sounds[n].start;
    s.frames[n] = g_sfx_mix.sounds[n].frames;
  }
  return s;
}

uint64_t ui_sfx_latency_peek() { return g_sfx_lat_us.load(); }
