// The game-audio queue: its rules and block arithmetic as pure functions,
// then the path through a real SDL device on the dummy audio driver.
#include "host/audio.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/ui_sfx.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/wait.h"

namespace {

// ---- the pure parts -----------------------------------------------------------------

TEST(AudioRules, DropPauseAndStartAtTheirEdges) {
  struct Case {
    uint32_t queued;
    int channels, playing;
    int drop, pause, starts;
  } cases[] = {
      {52800, 2, 1, 0, 0, 0},  {52801, 2, 1, 1, 0, 0},  // 300 ms of stereo
      {105600, 4, 0, 0, 0, 1}, {105601, 4, 0, 1, 0, 1}, {52801, 4, 1, 0, 0, 0},
      {703, 2, 1, 0, 1, 0},    {704, 2, 1, 0, 0, 0},  // 4 ms, while playing
      {0, 2, 0, 0, 0, 0},      {703, 2, 0, 0, 0, 0},  // a paused device is not paused again
      {1407, 4, 1, 0, 1, 0},   {1408, 4, 1, 0, 0, 0},   {17599, 2, 0, 0, 0, 0},
      {17600, 2, 0, 0, 0, 1},  // 100 ms starts a paused device
      {17600, 2, 1, 0, 0, 0},  {35199, 4, 0, 0, 0, 0},  {35200, 4, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    audio_arrival a = audio_queue_arrival(c.queued, c.channels, c.playing);
    EXPECT_EQ(a.drop, c.drop) << c.queued << " x" << c.channels;
    EXPECT_EQ(a.pause, c.pause) << c.queued << " x" << c.channels << " playing " << c.playing;
    EXPECT_EQ(audio_queue_starts(c.queued, c.channels, c.playing), c.starts)
        << c.queued << " x" << c.channels << " playing " << c.playing;
  }
}

TEST(AudioRules, GainsFollowVolumeMuteAndTheMenus) {
  struct Game {
    int volume, mute, menus, gain;
  } games[] = {
      {100, 0, 0, 256}, {50, 0, 0, 128}, {0, 0, 0, 0}, {100, 1, 0, 0},
      {100, 0, 1, 0},   {-5, 0, 0, 256},  // a bad volume counts as full, as the load makes it
  };
  for (const Game& g : games) {
    EXPECT_EQ(audio_game_gain(g.volume, g.mute, g.menus), g.gain) << g.volume << " " << g.mute;
  }
  struct Voice {
    int volume, sfx, mute, gain;
  } voices[] = {
      {100, 100, 0, 179}, {50, 100, 0, 89}, {100, 50, 0, 89}, {0, 100, 0, 0}, {100, 100, 1, 0}};
  for (const Voice& v : voices) {
    EXPECT_EQ(audio_voice_gain(v.volume, v.sfx, v.mute), v.gain) << v.volume << " " << v.sfx;
  }

  // Nine samples: eight in the wide step and one after it.
  const int16_t in[9] = {1000, -1001, 32767, -32768, 1, -1, 0, 255, -256};
  struct Applied {
    int gain;
    int16_t out[9];
  } applied[] = {
      {256, {1000, -1001, 32767, -32768, 1, -1, 0, 255, -256}},
      {128, {500, -501, 16383, -16384, 0, -1, 0, 127, -128}},  // arithmetic shift
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Applied& a : applied) {
    int16_t out[9];
    audio_apply_gain(in, out, 9, a.gain);
    for (int i = 0; i < 9; i++) EXPECT_EQ(out[i], a.out[i]) << "gain " << a.gain << " at " << i;
  }
}

TEST(AudioRules, VoicesAndTheFoldDownSaturate) {
  // Stereo: nine frames, so the wide step and the rest both run.
  std::vector<int16_t> out(18, 30000), voice(18, 10000);
  out[1] = -30000;
  voice[1] = -10000;
  out[17] = 100;
  audio_mix_add(out.data(), 2, voice.data(), 9, 256);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[17], 10100);
  std::vector<int16_t> quiet(18, 1000);
  audio_mix_add(quiet.data(), 2, voice.data(), 9, 179);
  EXPECT_EQ(quiet[2], 1000 + (179 * 10000 >> 8));

  // Four channels: the voices go into the front pair alone.
  int16_t quad[8] = {0, 0, 7, 7, 0, 0, 7, 7};
  const int16_t pair[4] = {100, -100, 200, -200};
  audio_mix_add(quad, 4, pair, 2, 256);
  const int16_t mixed[8] = {100, -100, 7, 7, 200, -200, 7, 7};
  for (int i = 0; i < 8; i++) EXPECT_EQ(quad[i], mixed[i]) << i;

  const int16_t frames[12] = {20000, -20000, 20000, -20000, 100, 5, -50, 6, -32768, 32767, -1, 1};
  int16_t stereo[6];
  audio_fold_quad(frames, 3, stereo);
  const int16_t folded[6] = {32767, -32768, 50, 11, -32768, 32767};
  for (int i = 0; i < 6; i++) EXPECT_EQ(stereo[i], folded[i]) << i;
}

// ---- the device -----------------------------------------------------------------------

// A block of frames x channels samples of one value.
std::vector<int16_t> block(int frames, int channels, int16_t value = 1000) {
  return std::vector<int16_t>(size_t(frames) * size_t(channels), value);
}

uint32_t g_opens[5];
uint32_t open_stereo_only(int channels) {
  g_opens[channels]++;
  if (channels == 4) {
    SDL_SetError("no four-channel layout here");
    return 0;
  }
  return audio_open_sdl_device(channels);
}
uint32_t open_nothing(int channels) {
  g_opens[channels]++;
  SDL_SetError("no audio hardware");
  return 0;
}

class AudioDevice : public host_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    audio_shutdown();
    ui_sfx_reset();
    ui_sfx_set_own_device(0);
    for (uint32_t& n : g_opens) n = 0;
  }
  void TearDown() override {
    audio_set_device_opener(nullptr);
    audio_set_trace(-1);
    ui_sfx_reset();
    audio_shutdown();
    ScratchDir::TearDown();
  }
  static int playing() {
    uint32_t queued = 0;
    int channels = 0;
    return audio_queue_state(&queued, &channels);
  }
};

// 512 frames are 2,048 bytes of stereo and 4,096 of four channels: the
// ninth block reaches 100 ms (17,600 and 35,200 bytes) and starts the device.
TEST_F(AudioDevice, OpensStartsAtOneHundredMillisecondsAndReopensForFourChannels) {
  opt()->surround = 1;
  std::vector<int16_t> stereo = block(512, 2), quad = block(512, 4);
  kt_test::capture_log_begin();
  for (int i = 0; i < 8; i++) platform_audio(stereo.data(), 512);
  EXPECT_FALSE(playing()) << "16,384 bytes are not yet 100 ms";
  platform_audio(stereo.data(), 512);
  uint32_t queued = 0;
  int channels = 0;
  ASSERT_TRUE(audio_queue_state(&queued, &channels));
  EXPECT_EQ(channels, 2);
  EXPECT_LE(queued, 9u * 2048);
  EXPECT_EQ(platform_audio_surround(), 1);

  for (int i = 0; i < 8; i++) platform_audio_quad(quad.data(), 512);
  EXPECT_FALSE(playing()) << "a re-opened device starts paused";
  EXPECT_EQ(audio_counts_now().channels, 4);
  platform_audio_quad(quad.data(), 512);
  ASSERT_TRUE(audio_queue_state(&queued, &channels));
  EXPECT_EQ(channels, 4);

  // Counts outside 1 to 1,024 are ignored; stereo calls still count.
  audio_counts before = audio_counts_now();
  platform_audio(stereo.data(), 0);
  std::vector<int16_t> big = block(1025, 4);
  platform_audio(big.data(), 1025);
  platform_audio_quad(big.data(), 1025);
  platform_audio_quad(quad.data(), 0);
  std::string log = kt_test::capture_log_end();
  audio_counts after = audio_counts_now();
  EXPECT_EQ(before.calls, 18u);
  EXPECT_EQ(after.calls, 20u);
  EXPECT_EQ(after.channels, 4);
  EXPECT_EQ(after.underruns, 0u);
  EXPECT_NE(log.find("[audio] device opened: 44100 Hz, 2 channels\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[audio] device opened: 44100 Hz, 4 channels (SURROUND: front = SSP 1, rear "
                     "= SSP 2 + the music)\n"),
            std::string::npos)
      << log;
}

TEST_F(AudioDevice, AQueueRunningDryPausesCountsAnUnderrunAndStartsAgain) {
  std::vector<int16_t> stereo = block(512, 2);
  for (int i = 0; i < 9; i++) platform_audio(stereo.data(), 512);
  ASSERT_TRUE(playing());
  // The dummy driver plays the queue out in real time.
  ASSERT_TRUE(kt_test::wait_until([] {
    uint32_t queued = 0;
    int channels = 0;
    return audio_queue_state(&queued, &channels) && queued < 2 * 352;
  }));
  platform_audio(stereo.data(), 512);
  EXPECT_FALSE(playing());
  EXPECT_EQ(audio_counts_now().underruns, 1u);
  for (int i = 0; i < 8; i++) platform_audio(stereo.data(), 512);
  EXPECT_TRUE(playing());
}

TEST_F(AudioDevice, NoFourChannelDeviceFoldsDownToStereoWithOneMessage) {
  audio_set_device_opener(open_stereo_only);
  opt()->surround = 1;
  std::vector<int16_t> quad = block(512, 4, 20000);
  kt_test::capture_log_begin();
  for (int i = 0; i < 9; i++) platform_audio_quad(quad.data(), 512);
  std::string log = kt_test::capture_log_end();
  const std::string line = "[audio] SURROUND: no four-channel device -- stereo\n";
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "written once:\n" << log;
  EXPECT_NE(log.find("[kaltorrecomp] no 4-channel audio device: no four-channel layout here\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(g_opens[4], 1u) << "not tried again, nor the stereo device closed for it";
  EXPECT_EQ(g_opens[2], 1u);
  audio_counts counts = audio_counts_now();
  EXPECT_EQ(counts.channels, 2);
  EXPECT_EQ(counts.calls, 9u);
  EXPECT_EQ(counts.quad_failed, 1);
  EXPECT_EQ(platform_audio_surround(), 0);
  // Nine folded blocks are nine stereo blocks: 100 ms queued.
  EXPECT_TRUE(playing());
}

TEST_F(AudioDevice, NoDeviceAtAllSilencesTheGameUntilTheNextStart) {
  audio_set_device_opener(open_nothing);
  opt()->surround = 1;
  std::vector<int16_t> stereo = block(512, 2), quad = block(512, 4);
  kt_test::capture_log_begin();
  platform_audio(stereo.data(), 512);
  platform_audio(stereo.data(), 512);
  platform_audio_quad(quad.data(), 512);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(g_opens[2], 1u);
  EXPECT_EQ(g_opens[4], 0u);
  EXPECT_NE(log.find("[kaltorrecomp] no 2-channel audio device: no audio hardware\n"),
            std::string::npos)
      << log;
  audio_counts counts = audio_counts_now();
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.open, 0);
  EXPECT_EQ(counts.calls, 2u);
  EXPECT_EQ(platform_audio_surround(), 0);
  uint32_t queued = 7;
  int channels = 7;
  EXPECT_EQ(audio_queue_state(&queued, &channels), 0);
  EXPECT_EQ(queued, 7u);

  // SDL's shut-down forgets the failure: the next start opens afresh.
  audio_shutdown();
  audio_set_device_opener(nullptr);
  platform_audio(stereo.data(), 512);
  counts = audio_counts_now();
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(counts.open, 1);
  EXPECT_EQ(counts.calls, 1u);
}

TEST_F(AudioDevice, TraceLineEveryFiftyEighthBlock) {
  audio_set_trace(1);
  opt()->volume = 50;
  std::vector<int16_t> stereo = block(64, 2, -3000);
  kt_test::capture_log_begin();
  for (int i = 0; i < 57; i++) platform_audio(stereo.data(), 64);
  std::string early = kt_test::capture_log_end();
  kt_test::capture_log_begin();
  platform_audio(stereo.data(), 64);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(early.find("[audio] f"), std::string::npos) << early;
  // 58 blocks of 256 bytes: 14,848 bytes, 84 ms, still paused.
  EXPECT_NE(log.find(" queued 84 ms  underruns 0  PAUSED  gain 128  board peak 3000  out peak 1500 "
                     " ui voices 0  channels 2\n"),
            std::string::npos)
      << log;
}

// SDL's disk driver writes what the device plays into a file: the blocks
// arrive there as 16-bit little-endian stereo with the game gain applied.
TEST_F(AudioDevice, TheDevicePlaysTheBlocksAsQueued) {
  const std::string out = dir_ + "/played.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  opt()->volume = 50;
  std::vector<int16_t> stereo(2 * 512);
  for (size_t f = 0; f < 512; f++) {
    stereo[2 * f] = 1000;    // left
    stereo[2 * f + 1] = -2;  // right
  }
  for (int i = 0; i < 9; i++) platform_audio(stereo.data(), 512);
  const char* driver = SDL_GetCurrentAudioDriver();
  const bool disk = driver && std::string(driver) == "disk";
  int played = disk && playing();
  // Frames of (500, -1) as the file holds them.
  std::string frames;
  for (int f = 0; f < 256; f++) frames += std::string("\xF4\x01\xFF\xFF", 4);
  bool found = played && kt_test::wait_until([&] {
                 return kt_test::file_bytes(out).find(frames) != std::string::npos;
               });
  audio_shutdown();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("SDL_DISKAUDIOFILE");
  if (!disk) GTEST_SKIP() << "SDL has no disk audio driver here";
  EXPECT_TRUE(played);
  EXPECT_TRUE(found);
}

// The mixer thread pushes blocks while the main thread reads the queue, as
// pacing does every field.
TEST_F(AudioDevice, BlocksFromAnotherThreadWhileTheMainThreadReadsTheQueue) {
  opt()->surround = 1;
  std::atomic<int> done{0};
  std::thread mixer([&] {
    std::vector<int16_t> stereo = block(767, 2), quad = block(767, 4);
    for (int i = 0; i < 300; i++) {
      if (i % 100 < 50) {
        platform_audio(stereo.data(), 767);
      } else {
        platform_audio_quad(quad.data(), 767);
      }
    }
    // SDL keeps per-thread data (its error text) for threads it did not
    // start; the sound module's threads give it back the same way.
    SDL_TLSCleanup();
    done.store(1);
  });
  int reads = 0;
  while (!done.load() || reads == 0) {
    uint32_t queued = 0;
    int channels = 0;
    if (audio_queue_state(&queued, &channels)) {
      EXPECT_TRUE(channels == 2 || channels == 4);
      EXPECT_LE(queued, uint32_t(26400 * channels + 767 * 2 * channels));
    }
    (void)platform_audio_surround();
    (void)audio_counts_now();
    reads++;
  }
  mixer.join();
  EXPECT_EQ(audio_counts_now().calls, 300u);
}

}  // namespace
