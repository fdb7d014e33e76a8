// The mixer's work a field: one field record of 767 samples, with its line
// events, into stereo and into four-channel frames, queued to the headless
// host: with the null music board and no custom track (the mixer's own
// arithmetic), with the music board playing an MPEG section (MP3 and MP2 at
// 32, 44.1 and 48 kHz, encoded by lame and twolame when the benchmark
// starts), and with a custom track. The decoder's swap, a fresh handle
// primed with 16 frames, is timed on its own. And the board's hand-off: the
// main thread's end-of-field call with the board's and the mixer's threads
// idle, which hands the field to the board's thread and returns while it is
// made and mixed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/workloads.h"
#include "runtime/core/switches.h"
#include "sound/board/board_records.h"
#include "sound/mix/cmusic.h"
#include "sound/dmb/dmb.h"
#include "sound/dmb/mpeg.h"
#include "sound/mix/mixer.h"
#include "sound/board/sound.h"

namespace {

// Mixes one field record again and again.
void mix_fields(benchmark::State& state) {
  snd_field_record* field = bench_sound_field();
  for (auto _ : state) {
    bench_sound_field_refill(field);
    mix_field(field);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * field->samples);
}

void mix_one_field(benchmark::State& state, int surround) {
  bench_sound_host(surround);
  mix_fields(state);
  sound_board_reset();
}

void BM_MixFieldStereo(benchmark::State& state) { mix_one_field(state, 0); }
BENCHMARK(BM_MixFieldStereo)->Unit(benchmark::kMicrosecond);

void BM_MixFieldQuad(benchmark::State& state) { mix_one_field(state, 1); }
BENCHMARK(BM_MixFieldQuad)->Unit(benchmark::kMicrosecond);

// Only the call is timed: before each, the threads finish the field before.
void BM_BoardHandOff(benchmark::State& state) {
  static const uint8_t program[16] = {};
  bench_sound_host(0);
  sound_board_reset();
  sound_init(program, sizeof program, nullptr, 0);
  sound_run_field();  // the first field starts the threads
  for (auto _ : state) {
    sound_idle();
    auto start = std::chrono::steady_clock::now();
    sound_run_field();
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  sound_board_reset();
}
BENCHMARK(BM_BoardHandOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- with music ----

// A folder of this run's encoded files, removed at exit.
char g_scratch[] = "/tmp/bench_sound_mix.XXXXXX";

std::string scratch() {
  static const bool made = [] {
    if (!mkdtemp(g_scratch)) return false;
    std::atexit([] {
      char command[64];
      std::snprintf(command, sizeof command, "rm -rf '%s'", g_scratch);
      (void)std::system(command);
    });
    return true;
  }();
  return made ? g_scratch : "/tmp";
}

// Ten seconds of a stereo chord at the rate, encoded as MP3 (lame) or MP2
// (twolame) into the file named; its bytes, or empty when the encoder is
// missing.
std::vector<uint8_t> encoded(const char* name, int hz, bool mp2) {
  const std::string wav = scratch() + "/chord.wav", out = scratch() + "/" + name;
  const std::string make = "sox -n -r " + std::to_string(hz) + " -c 2 -b 16 '" + wav +
                           "' synth 10 sine 440 sine 660 vol 0.4 2>/dev/null && " +
                           (mp2 ? "twolame --quiet -b 192 '" : "lame --quiet --cbr -b 160 '") + wav + "' '" + out +
                           "' 2>/dev/null";
  std::vector<uint8_t> bytes;
  if (std::system(make.c_str()) != 0) return bytes;
  if (FILE* f = std::fopen(out.c_str(), "rb")) {
    uint8_t block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
  }
  return bytes;
}

void mix_with_board(benchmark::State& state, int hz, bool mp2) {
  std::vector<uint8_t> mpeg = encoded(mp2 ? "chord.mp2" : "chord.mp3", hz, mp2);
  if (mpeg.empty()) {
    state.SkipWithError("no encoder");
    return;
  }
  static const uint8_t program[256] = {};
  bench_sound_host(0);
  sound_set_dmb_ops(dmb_board_ops());
  dmb_init(program, sizeof program, mpeg.data(), mpeg.size());
  bench_dmb_play_whole(uint32_t(mpeg.size()));
  mix_fields(state);
  dmb_detach();
  sound_set_dmb_ops(nullptr);
  sound_board_reset();
}

void BM_MixFieldDmbMp3At32k(benchmark::State& state) { mix_with_board(state, 32000, false); }
void BM_MixFieldDmbMp3At44k(benchmark::State& state) { mix_with_board(state, 44100, false); }
void BM_MixFieldDmbMp3At48k(benchmark::State& state) { mix_with_board(state, 48000, false); }
void BM_MixFieldDmbMp2At32k(benchmark::State& state) { mix_with_board(state, 32000, true); }
void BM_MixFieldDmbMp2At44k(benchmark::State& state) { mix_with_board(state, 44100, true); }
void BM_MixFieldDmbMp2At48k(benchmark::State& state) { mix_with_board(state, 48000, true); }
BENCHMARK(BM_MixFieldDmbMp3At32k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixFieldDmbMp3At44k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixFieldDmbMp3At48k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixFieldDmbMp2At32k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixFieldDmbMp2At44k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixFieldDmbMp2At48k)->Unit(benchmark::kMicrosecond);

// The board with its Z80 program booted and idling in its main loop (an
// image of zeros: no tracks), the player playing the 44.1 kHz MP3: the
// program's instructions and its coroutine's two switches a sample on top
// of the player.
void BM_MixFieldDmbProgram(benchmark::State& state) {
  std::vector<uint8_t> mpeg = encoded("chord.mp3", 44100, false);
  if (mpeg.empty()) {
    state.SkipWithError("no encoder");
    return;
  }
  bench_sound_host(0);
  bench_dmb_playing(mpeg.data(), mpeg.size());
  mix_fields(state);
  bench_dmb_down();
  sound_board_reset();
}
BENCHMARK(BM_MixFieldDmbProgram)->Unit(benchmark::kMicrosecond);

// A custom track (a looping course tune) in place of the board's music.
void BM_MixFieldCustomTrack(benchmark::State& state) {
  const std::string music = scratch() + "/Music";
  (void)mkdir(music.c_str(), 0755);
  const std::vector<uint8_t> mp3 = encoded("Music/07 extra.mp3", 48000, false);
  if (mp3.empty() || setenv("KT_MUSIC_DIR", music.c_str(), 1) != 0) {
    state.SkipWithError("no encoder");
    return;
  }
  kt_switches_reset();
  bench_sound_host(0);
  cm_cue(0xAF6F04, 1);
  if (!cm_mutes_dmb()) {
    state.SkipWithError("the track did not start");
    return;
  }
  mix_fields(state);
  cm_stop();
  sound_board_reset();
}
BENCHMARK(BM_MixFieldCustomTrack)->Unit(benchmark::kMicrosecond);

// The decoder's swap every 64 frames: a fresh handle primed with the last
// 16 frames, as a load also does.
const std::vector<uint8_t>* g_swap_stream;

const uint8_t* swap_view(uint32_t address, uint32_t* available) {
  *available = uint32_t(g_swap_stream->size() - address);
  return g_swap_stream->data() + address;
}

void BM_MpegSwap(benchmark::State& state) {
  static const std::vector<uint8_t> mp3 = encoded("swap.mp3", 44100, false);
  if (mp3.empty()) {
    state.SkipWithError("no encoder");
    return;
  }
  g_swap_stream = &mp3;
  mpeg_decoder* d = mpeg_decoder_new();
  mpeg_trail trail;
  mpeg_trail_reset(d, &trail);
  int16_t pcm[k_mpeg_pcm_samples];
  mpeg_frame_info info;
  uint32_t at = 0;
  for (uint32_t i = 0; i < k_mpeg_prime_frames; i++) {
    (void)mpeg_trail_decode(d, &trail, mp3.data() + at, mp3.size() - at, at, pcm, &info, swap_view);
    at += uint32_t(info.frame_bytes);
  }
  for (auto _ : state) {
    mpeg_trail copy = trail;
    benchmark::DoNotOptimize(mpeg_trail_load(d, &copy, swap_view));
  }
  mpeg_decoder_free(d);
}
BENCHMARK(BM_MpegSwap)->Unit(benchmark::kMicrosecond);

}  // namespace
