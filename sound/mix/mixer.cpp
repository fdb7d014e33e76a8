// The mixer: the sound board's field records into frames for the host, on
// a thread of its own a field behind the board (or on the board's thread).
#include "sound/mix/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "runtime/core/host_services.h"
#include "runtime/core/switches.h"
#include "sound/mix/cmusic.h"
#include "sound/dmb/dmb.h"
#include "sound/board/field_worker.h"
#include "sound/board/sound.h"

namespace {

mix_diag_field no_diag_field() { return {}; }
void no_diag_end(const snd_field_record*, uint64_t, const int16_t*, uint32_t) {}

}  // namespace

const mix_diag_row mix_diag_null = {no_diag_field, nullptr, nullptr, no_diag_end, nullptr, nullptr, nullptr};

namespace {

constexpr int k_gain_full = 100;
constexpr uint32_t k_wav_header_bytes = 44;

// Written by the main thread, read once a field by the mixer.
std::atomic<int> g_gain_music{k_gain_full};
std::atomic<int> g_gain_sfx{k_gain_full};
std::atomic<mix_consumer_fn> g_consumer{nullptr};
std::atomic<const mix_diag_row*> g_diag{&mix_diag_null};

// The frames of one field, reused every field by the thread that mixes.
int16_t g_stereo[k_field_samples_max * 2];
int16_t g_quad[k_field_samples_max * 4];

// The WAV dump: looked up at the first field mixed.
bool g_wav_looked;
FILE* g_wav;
uint32_t g_wav_data_bytes;

// The mixer's thread: the board hands it each record.
snd_field_worker g_mx{mix_consume};

int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Gains other than full scale truncate toward zero, in 32-bit arithmetic.
int32_t scaled(int32_t v, int gain) { return gain == k_gain_full ? v : int32_t(gain * v / k_gain_full); }

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The standard PCM header of 16-bit stereo at 44,100 Hz, its two sizes
// patched as the data grows.
void wav_header(uint8_t h[k_wav_header_bytes], uint32_t data_bytes) {
  std::copy_n("RIFF", 4, h);
  put_le32(h + 4, data_bytes + 36);
  std::copy_n("WAVEfmt ", 8, h + 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);  // PCM
  put_le16(h + 22, 2);
  put_le32(h + 24, 44100);
  put_le32(h + 28, 176400);
  put_le16(h + 32, 4);
  put_le16(h + 34, 16);
  std::copy_n("data", 4, h + 36);
  put_le32(h + 40, data_bytes);
}

void wav_open() {
  g_wav_looked = true;
  const char* path = kt_switch_text(kt_sw::KT_WAV);
  if (!path) path = kt_switch_text(kt_sw::KT_WAV_OUT);
  if (!path) return;
  g_wav = std::fopen(path, "wb");
  if (!g_wav) return;
  uint8_t h[k_wav_header_bytes];
  wav_header(h, 0);
  std::fwrite(h, 1, sizeof h, g_wav);
}

// Appends the field's stereo frames and patches both sizes. The file stays
// open for the run; it is flushed so that it reads whole at any moment.
void wav_field(uint32_t n) {
  if (!g_wav_looked) wav_open();
  if (!g_wav) return;
  std::fwrite(g_stereo, 4, n, g_wav);
  g_wav_data_bytes += 4 * n;
  uint8_t size[4];
  put_le32(size, g_wav_data_bytes + 36);
  std::fseek(g_wav, 4, SEEK_SET);
  std::fwrite(size, 1, 4, g_wav);
  put_le32(size, g_wav_data_bytes);
  std::fseek(g_wav, 40, SEEK_SET);
  std::fwrite(size, 1, 4, g_wav);
  std::fseek(g_wav, 0, SEEK_END);
  std::fflush(g_wav);
}

// Delivers the events from `next` stamped up to sample i, in record order,
// of the record's first count; returns the first one left.
uint32_t deliver_events(const snd_field_record* rec, uint32_t count, uint32_t next, uint32_t i, const dmb_ops* dmb) {
  for (; next < count && rec->events[next].sample <= i; next++) {
    const snd_line_event& e = rec->events[next];
    if (e.kind == k_line_cue) {
      cm_cue(e.command, e.flag);
    } else {
      dmb->midi(e.byte);
    }
  }
  return next;
}

struct field_gains {
  int music;
  int effects;
};

// One sample of both frames; the four-channel frame only when asked for.
// The diagnostics' row and what the field asked of it come by value, so
// that the loop keeps them in registers across the calls; with Watched
// clear nothing asked anything, and no test of theirs is made.
template <bool Watched>
[[gnu::always_inline]] inline void mix_sample(const snd_field_record* rec, uint32_t i, field_gains g, bool quad,
                                              const dmb_ops* dmb, const mix_diag_row* diag, mix_diag_field asked) {
  int32_t s1l = rec->ssp1[i][0], s1r = rec->ssp1[i][1];
  int32_t s2l = rec->ssp2[i][0], s2r = rec->ssp2[i][1];
  // A silent custom soundtrack mutes nothing and adds nothing: one call in
  // place of its three.
  const bool custom = !cm_silent();
  if (custom && cm_mutes_ssp()) s1l = s1r = s2l = s2r = 0;
  const int32_t el = scaled(s1l + s2l, g.effects);
  const int32_t er = scaled(s1r + s2r, g.effects);
  if (quad) {
    s1l = scaled(s1l, g.effects);
    s1r = scaled(s1r, g.effects);
    s2l = scaled(s2l, g.effects);
    s2r = scaled(s2r, g.effects);
  }
  // The music board runs whether or not its output is heard, so that it
  // keeps its state under a custom track.
  int32_t ml = 0, mr = 0;
  const uint64_t t = Watched && asked.timed ? diag->now_ns() : 0;
  if (custom && cm_mutes_dmb()) {
    int32_t discard_l = 0, discard_r = 0;
    dmb->sample(&discard_l, &discard_r);
  } else {
    dmb->sample(&ml, &mr);
  }
  if (Watched && asked.timed) diag->music_timed(t);
  if (custom) cm_sample(&ml, &mr);
  if (Watched && asked.split) diag->split(rec->ssp1[i], rec->ssp2[i], ml, mr);
  ml = scaled(ml, g.music);
  mr = scaled(mr, g.music);
  g_stereo[2 * i] = clamp16(el + ml);
  g_stereo[2 * i + 1] = clamp16(er + mr);
  if (quad) {
    // SSP 1 in front; SSP 2 and all the music behind.
    int16_t* f = g_quad + 4 * i;
    f[0] = clamp16(s1l);
    f[1] = clamp16(s1r);
    f[2] = clamp16(s2l + ml);
    f[3] = clamp16(s2r + mr);
  }
}

}  // namespace

void kaltorrecomp_sound_gains(int music, int effects) {
  g_gain_music.store(std::clamp(music, 0, k_gain_full), std::memory_order_relaxed);
  g_gain_sfx.store(std::clamp(effects, 0, k_gain_full), std::memory_order_relaxed);
}

int mix_gain_music() { return g_gain_music.load(std::memory_order_relaxed); }
int mix_gain_effects() { return g_gain_sfx.load(std::memory_order_relaxed); }

void mix_field(snd_field_record* rec) {
  const field_gains gains = {mix_gain_music(), mix_gain_effects()};
  const bool quad = kt_host()->audio_surround() != 0;
  const dmb_ops* dmb = sound_dmb_ops();
  const uint32_t n = std::min(rec->samples, k_field_samples_max);
  const mix_diag_row* diag = g_diag.load(std::memory_order_acquire);
  const mix_diag_field asked = diag->begin();
  const auto sample_hook = diag->sample;
  const uint64_t start = asked.timed ? diag->now_ns() : 0;
  uint32_t next = 0;
  uint64_t next_hash = 0;
  const uint32_t events = std::min(rec->event_count, k_line_events_max);
  // The field's one test of its diagnostics: the loop without them, or the
  // loop with every hook they asked for. A sample with no event stamped
  // makes no call for them.
  if (!sample_hook && !asked.timed && !asked.split) {
    for (uint32_t i = 0; i < n; i++) {
      if (next < events && rec->events[next].sample <= i) next = deliver_events(rec, events, next, i, dmb);
      mix_sample<false>(rec, i, gains, quad, dmb, diag, asked);
    }
  } else {
    for (uint32_t i = 0; i < n; i++) {
      next = deliver_events(rec, events, next, i, dmb);
      if (sample_hook) sample_hook(rec, &next_hash, i);
      mix_sample<true>(rec, i, gains, quad, dmb, diag, asked);
    }
  }
  diag->end(rec, next_hash, g_stereo, n);
  rec->event_count = 0;
  rec->hash.count = 0;
  if (quad) {
    kt_host()->audio_quad(g_quad, int(n));
  } else {
    kt_host()->audio(g_stereo, int(n));
  }
  wav_field(n);
  if (asked.timed) diag->mix_timed(start);
}

void mix_consume(snd_field_record* rec) {
  if (mix_consumer_fn consumer = g_consumer.load(std::memory_order_acquire)) {
    consumer(rec);
  } else {
    mix_field(rec);
  }
}

void mix_set_consumer_for_test(mix_consumer_fn consumer) {
  g_consumer.store(consumer, std::memory_order_release);
}

void mix_set_diag(const mix_diag_row* row) { g_diag.store(row ? row : &mix_diag_null, std::memory_order_release); }

int mix_thread_start() { return snd_worker_start(&g_mx); }
int mix_thread_runs() { return snd_worker_runs(&g_mx); }
void mix_hand(snd_field_record* rec) { snd_worker_hand(&g_mx, rec); }
void mix_wait_idle() { snd_worker_wait_idle(&g_mx); }
void mix_thread_stop() { snd_worker_stop(&g_mx); }
void sound_stage_mx_snap(uint64_t* busy_us, uint64_t* fields) { snd_worker_totals(&g_mx, busy_us, fields); }

void mix_wav_close() {
  if (g_wav) std::fclose(g_wav);
  g_wav = nullptr;
}

void mix_reset() {
  g_gain_music.store(k_gain_full, std::memory_order_relaxed);
  g_gain_sfx.store(k_gain_full, std::memory_order_relaxed);
  g_consumer.store(nullptr, std::memory_order_release);
  g_diag.store(&mix_diag_null, std::memory_order_release);
  if (g_wav) std::fclose(g_wav);
  g_wav = nullptr;
  g_wav_looked = false;
  g_wav_data_bytes = 0;
  snd_worker_reset(&g_mx);
}
