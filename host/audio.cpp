// The game-audio queue: the sound module's blocks, with the host volume
// applied and the menu voices mixed in while they have no device of their
// own, go into a queued SDL device (no callback) of two or four channels.
// The queue is kept between about 4 ms and 300 ms: blocks are dropped above,
// the device pauses below and starts again once 100 ms are queued; pacing
// reads the queue to steer the field period toward 100 ms.
//
// The blocks come from the sound module's mixer thread while the main thread
// reads the queue state and the counters: the device and all block work are
// under one mutex, and what is read without it is atomic.
#include "host/audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/ui_sfx.h"
#include "menus/ui.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

constexpr int k_device_frames = 512;
// Queue limits in bytes per channel; c x 88 bytes are one millisecond.
constexpr uint32_t k_bytes_per_ms = 88;
constexpr uint32_t k_drop_above = 26400;  // 300 ms
constexpr uint32_t k_pause_below = 352;   // 4 ms
constexpr uint32_t k_start_at = 8800;     // 100 ms
constexpr uint32_t k_trace_every = 58;
constexpr int k_gain_unity = 256;

std::mutex g_dev_mx;  // the device's lifetime and every block
SDL_AudioDeviceID g_audio;
int g_audio_ch = 2;
int g_subsystem;  // this module initialised SDL's audio subsystem
audio_device_opener g_opener = audio_open_sdl_device;
std::atomic<int> g_audio_failed;
std::atomic<int> g_quad_failed;
std::atomic<uint32_t> g_audio_calls;
std::atomic<uint32_t> g_underruns;
std::atomic<int> g_trace{-1};

// The one block buffer, and the stereo fold-down of a four-channel block.
int16_t g_out[k_audio_block_max * 4];
int16_t g_fold[k_audio_block_max * 2];

// What the trace line reports, since its last line.
struct trace_marks {
  uint32_t blocks;
  int board_peak;
  int out_peak;
  int voices_max;
};
trace_marks g_marks;

// The settings are written on the main thread and read here on the mixer's.
int32_t setting(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_relaxed);
}

int16_t sat16(int32_t v) { return int16_t(std::min(std::max(v, -32768), 32767)); }

int volume_or_full(int v) { return v >= 0 && v <= 100 ? v : 100; }

int peak_of(const int16_t* s, int count) {
  int peak = 0;
  for (int i = 0; i < count; i++) {
    int m = std::abs(int(s[i]));
    if (m > peak) peak = m;
  }
  return peak;
}

// The audio subsystem's start: 1 when it stands. SDL keeps an error buffer
// for each thread that starts a subsystem, and frees it only for threads of
// its own: the platform starts it on the main thread, so that the mixer's
// thread, which opens the device, starts nothing.
int start_locked(int channels) {
  if (g_subsystem) return 1;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    kt_log_write("[kaltorrecomp] no %d-channel audio device: %s\n", channels, SDL_GetError());
    return 0;
  }
  g_subsystem = 1;
  return 1;
}

int open_locked(int channels) {
  if (channels != 2 && channels != 4) return 0;
  if (g_audio && g_audio_ch == channels) return 1;
  if (g_audio) {
    SDL_CloseAudioDevice(g_audio);
    g_audio = 0;
  } else if (!start_locked(channels)) {
    return 0;
  }
  SDL_AudioDeviceID id = g_opener(channels);
  // Some drivers offer one output device only: the menu sounds give theirs
  // up and ride in the game's queue rather than leave the game silent.
  if (!id && ui_sfx_release_own_device()) id = g_opener(channels);
  if (!id) {
    kt_log_write("[kaltorrecomp] no %d-channel audio device: %s\n", channels, SDL_GetError());
    return 0;
  }
  g_audio = id;
  g_audio_ch = channels;
  kt_log_write("[audio] device opened: 44100 Hz, %d channels%s\n", channels,
               channels == 4 ? " (SURROUND: front = SSP 1, rear = SSP 2 + the music)" : "");
  return 1;
}

// Every block counts toward the line, a dropped one too (out is then null),
// so the trace goes on while the queue overflows.
void trace_block(const int16_t* in, const int16_t* out, int count, int gain, int voices) {
  g_marks.board_peak = std::max(g_marks.board_peak, peak_of(in, count));
  if (out) g_marks.out_peak = std::max(g_marks.out_peak, peak_of(out, count));
  g_marks.voices_max = std::max(g_marks.voices_max, voices);
  if (++g_marks.blocks % k_trace_every != 0) return;
  uint32_t queued = SDL_GetQueuedAudioSize(g_audio);
  int playing = SDL_GetAudioDeviceStatus(g_audio) == SDL_AUDIO_PLAYING;
  kt_log_write(
      "[audio] f%llu queued %u ms  underruns %u  %s  gain %d  board peak %d  out peak %d  ui "
      "voices %d  channels %d\n",
      (unsigned long long)kaltorrecomp_frame_count(),
      queued / (uint32_t(g_audio_ch) * k_bytes_per_ms), g_underruns.load(),
      playing ? "PLAYING" : "PAUSED", gain, g_marks.board_peak, g_marks.out_peak,
      g_marks.voices_max, g_audio_ch);
  g_marks.board_peak = g_marks.out_peak = g_marks.voices_max = 0;
}

// One block of frames of the open device's channel count, into the queue.
void queue_locked(const int16_t* in, int frames) {
  const int channels = g_audio_ch;
  uint32_t queued = SDL_GetQueuedAudioSize(g_audio);
  int playing = SDL_GetAudioDeviceStatus(g_audio) == SDL_AUDIO_PLAYING;
  const opt_record* o = opt();
  const int count = frames * channels;
  int gain = audio_game_gain(setting(o->volume), setting(o->mute), ui_audio_muted());
  audio_arrival arrival = audio_queue_arrival(queued, channels, playing);
  if (arrival.drop) {
    if (audio_trace_on()) trace_block(in, nullptr, count, gain, 0);
    return;
  }
  if (arrival.pause) {
    SDL_PauseAudioDevice(g_audio, 1);
    playing = 0;
    g_underruns.fetch_add(1);
  }
  audio_apply_gain(in, g_out, count, gain);
  int voice_gain = audio_voice_gain(setting(o->volume), setting(o->sfx_volume), setting(o->mute));
  int voices = ui_sfx_mix_into_game(g_out, channels, frames, voice_gain);
  SDL_QueueAudio(g_audio, g_out, uint32_t(count) * 2);
  if (audio_queue_starts(SDL_GetQueuedAudioSize(g_audio), channels, playing)) {
    SDL_PauseAudioDevice(g_audio, 0);
  }
  if (audio_trace_on()) trace_block(in, g_out, count, gain, voices);
}

void stereo_locked(const int16_t* samples, int frames) {
  if (g_audio_failed.load()) return;
  if (!open_locked(2)) {
    g_audio_failed.store(1);
    return;
  }
  queue_locked(samples, frames);
}

bool frames_ok(const int16_t* samples, int frames) {
  return samples && frames >= 1 && frames <= k_audio_block_max;
}

}  // namespace

// ---- the queue's rules and the block arithmetic ---------------------------------

audio_arrival audio_queue_arrival(uint32_t queued, int channels, int playing) {
  audio_arrival a{};
  a.drop = queued > k_drop_above * uint32_t(channels);
  a.pause = !a.drop && playing && queued < k_pause_below * uint32_t(channels);
  return a;
}

int audio_queue_starts(uint32_t queued, int channels, int playing) {
  return !playing && queued >= k_start_at * uint32_t(channels);
}

int audio_game_gain(int volume, int mute, int menus_muted) {
  if (mute || menus_muted) return 0;
  return volume_or_full(volume) * k_gain_unity / 100;
}

int audio_voice_gain(int volume, int sfx_volume, int mute) {
  if (mute) return 0;
  // The menu sounds sit at 70 % of the game's level, in these integer steps.
  int both = volume_or_full(volume) * volume_or_full(sfx_volume) * k_gain_unity / 10000;
  return both * 70 / 100;
}

// The buffers never overlap; with that said the compiler turns these loops
// into vector code, eight 16-bit samples a step.
void audio_apply_gain(const int16_t* __restrict in, int16_t* __restrict out, int count, int gain) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int k = 0; k < 8; k++) out[i + k] = sat16((gain * int32_t(in[i + k])) >> 8);
  }
  for (; i < count; i++) out[i] = sat16((gain * int32_t(in[i])) >> 8);
}

void audio_mix_add(int16_t* __restrict dst, int channels, const int16_t* __restrict src,
                   uint32_t frames, int gain) {
  if (channels == 2) {
    const int count = int(frames) * 2;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
      for (int k = 0; k < 8; k++) {
        dst[i + k] = sat16(dst[i + k] + ((gain * int32_t(src[i + k])) >> 8));
      }
    }
    for (; i < count; i++) dst[i] = sat16(dst[i] + ((gain * int32_t(src[i])) >> 8));
    return;
  }
  for (uint32_t f = 0; f < frames; f++) {
    int16_t* d = dst + size_t(f) * size_t(channels);
    d[0] = sat16(d[0] + ((gain * int32_t(src[2 * f])) >> 8));
    d[1] = sat16(d[1] + ((gain * int32_t(src[2 * f + 1])) >> 8));
  }
}

void audio_fold_quad(const int16_t* quad, int frames, int16_t* stereo) {
  for (int f = 0; f < frames; f++) {
    stereo[2 * f] = sat16(int32_t(quad[4 * f]) + quad[4 * f + 2]);
    stereo[2 * f + 1] = sat16(int32_t(quad[4 * f + 1]) + quad[4 * f + 3]);
  }
}

// ---- the device ------------------------------------------------------------------

uint32_t audio_open_sdl_device(int channels) {
  SDL_AudioSpec want{};
  want.freq = k_audio_rate;
  want.format = AUDIO_S16LSB;
  want.channels = uint8_t(channels);
  want.samples = k_device_frames;
  want.callback = nullptr;  // queued
  // No changes allowed: SDL converts to whatever the hardware wants. The
  // device opens paused.
  return SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
}

void audio_set_device_opener(audio_device_opener opener) {
  std::lock_guard<std::mutex> lock(g_dev_mx);
  g_opener = opener ? opener : audio_open_sdl_device;
}

int audio_open(int channels) {
  std::lock_guard<std::mutex> lock(g_dev_mx);
  return open_locked(channels);
}

void audio_start() {
  std::lock_guard<std::mutex> lock(g_dev_mx);
  if (!start_locked(2)) g_audio_failed.store(1);
}

void audio_shutdown() {
  std::lock_guard<std::mutex> lock(g_dev_mx);
  if (g_audio) SDL_CloseAudioDevice(g_audio);
  g_audio = 0;
  if (g_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_subsystem = 0;
  g_audio_ch = 2;
  g_audio_failed.store(0);
  g_quad_failed.store(0);
  g_audio_calls.store(0);
  g_underruns.store(0);
  g_marks = trace_marks{};
}

int audio_queue_state(uint32_t* queued_bytes, int* channels) {
  std::lock_guard<std::mutex> lock(g_dev_mx);
  if (!g_audio || SDL_GetAudioDeviceStatus(g_audio) != SDL_AUDIO_PLAYING) return 0;
  if (queued_bytes) *queued_bytes = SDL_GetQueuedAudioSize(g_audio);
  if (channels) *channels = g_audio_ch;
  return 1;
}

audio_counts audio_counts_now() {
  audio_counts c{};
  c.calls = g_audio_calls.load();
  c.underruns = g_underruns.load();
  c.failed = g_audio_failed.load();
  c.quad_failed = g_quad_failed.load();
  std::lock_guard<std::mutex> lock(g_dev_mx);
  c.open = g_audio != 0;
  c.channels = g_audio_ch;
  return c;
}

// ---- the blocks ------------------------------------------------------------------

void platform_audio(const int16_t* samples, int frames) {
  g_audio_calls.fetch_add(1);
  if (g_audio_failed.load() || !frames_ok(samples, frames)) return;
  std::lock_guard<std::mutex> lock(g_dev_mx);
  stereo_locked(samples, frames);
}

void platform_audio_quad(const int16_t* samples, int frames) {
  if (g_audio_failed.load() || !frames_ok(samples, frames)) return;
  std::lock_guard<std::mutex> lock(g_dev_mx);
  // Once no four-channel device opened it is not tried again: blocks sent
  // before the sound module learns of it are folded down without closing
  // the stereo device each time.
  if (!g_quad_failed.load() && open_locked(4)) {
    g_audio_calls.fetch_add(1);
    queue_locked(samples, frames);
    return;
  }
  if (!g_quad_failed.exchange(1)) {
    kt_log_write("[audio] SURROUND: no four-channel device -- stereo\n");
  }
  audio_fold_quad(samples, frames, g_fold);
  g_audio_calls.fetch_add(1);
  stereo_locked(g_fold, frames);
}

int platform_audio_surround() {
  return setting(opt()->surround) && !g_quad_failed.load() && !g_audio_failed.load();
}

// ---- the trace switch ------------------------------------------------------------

void audio_set_trace(int on) { g_trace.store(on < 0 ? -1 : on != 0); }

int audio_trace_on() {
  int t = g_trace.load();
  if (t >= 0) return t;
  static kt_switch_kept kept;
  return kt_switch_keep(&kept, kt_sw::KT_AUDIO_TRACE, kt_switch_value_on);
}
