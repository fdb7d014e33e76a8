// One block of game audio of 1,024 frames, stereo and four-channel, through
// the queue's arithmetic: the queue's arrival rule, the game gain into the
// block buffer, one menu voice mixed into the front pair at the voice gain,
// and the start rule. SDL's own copy of the block into its queue is not
// part of it (it needs a device, and a full queue drops the block instead);
// neither is the fold-down, which only runs without a four-channel device.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/platform_internal.h"

namespace {

void block_through_gain_and_queue(benchmark::State& state, int channels) {
  const int frames = k_audio_block_max;
  std::vector<int16_t> in(size_t(frames) * size_t(channels)), out(in.size());
  std::vector<int16_t> voice(size_t(frames) * 2);
  for (size_t i = 0; i < in.size(); i++) in[i] = int16_t((i * 7919) % 60000 - 30000);
  for (size_t i = 0; i < voice.size(); i++) voice[i] = int16_t((i * 104729) % 50000 - 25000);
  uint32_t queued = 8800u * uint32_t(channels);
  for (auto _ : state) {
    audio_arrival arrival = audio_queue_arrival(queued, channels, 1);
    benchmark::DoNotOptimize(arrival);
    audio_apply_gain(in.data(), out.data(), frames * channels, audio_game_gain(80, 0, 0));
    audio_mix_add(out.data(), channels, voice.data(), uint32_t(frames),
                  audio_voice_gain(80, 100, 0));
    benchmark::DoNotOptimize(audio_queue_starts(queued, channels, 1));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_AudioBlockStereo(benchmark::State& state) { block_through_gain_and_queue(state, 2); }
BENCHMARK(BM_AudioBlockStereo);

void BM_AudioBlockQuad(benchmark::State& state) { block_through_gain_and_queue(state, 4); }
BENCHMARK(BM_AudioBlockQuad);

}  // namespace
