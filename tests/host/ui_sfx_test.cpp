// The menu sounds from WAV files the tests write: loading, conversion and
// the lead-in trim, refused files, the voices, the own device's callback
// and the fallback through the game-audio queue with its idle step.
#include "host/ui_sfx.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/audio.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace {

void put16(std::string* s, uint32_t v) {
  s->push_back(char(v & 0xFF));
  s->push_back(char(v >> 8 & 0xFF));
}
void put32(std::string* s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A 16-bit PCM WAV file of interleaved samples; the data chunk may claim
// more bytes than it holds.
std::string wav(int rate, int channels, const std::vector<int16_t>& samples,
                uint32_t claimed_extra = 0) {
  uint32_t data = uint32_t(samples.size() * 2);
  std::string s = "RIFF";
  put32(&s, 36 + data + claimed_extra);
  s += "WAVEfmt ";
  put32(&s, 16);
  put16(&s, 1);  // PCM
  put16(&s, uint32_t(channels));
  put32(&s, uint32_t(rate));
  put32(&s, uint32_t(rate * channels * 2));
  put16(&s, uint32_t(channels * 2));
  put16(&s, 16);
  s += "data";
  put32(&s, data + claimed_extra);
  for (int16_t v : samples) put16(&s, uint16_t(v));
  return s;
}

// Stereo frames: silence up to the first audible frame, then the value.
std::vector<int16_t> stereo(uint32_t frames, uint32_t audible_at, int16_t value = 10000) {
  std::vector<int16_t> s(size_t(frames) * 2, 0);
  for (uint32_t f = audible_at; f < frames; f++) s[2 * f] = s[2 * f + 1] = value;
  return s;
}

class MenuSounds : public host_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    audio_shutdown();
    ui_sfx_reset();
    ui_sfx_set_own_device(0);
  }
  void TearDown() override {
    audio_set_trace(-1);
    ui_sfx_reset();
    audio_shutdown();
    kt_test::set_switch("KT_UI_SFX_DEVICE", nullptr);
    ScratchDir::TearDown();
  }
  void write(const char* name, const std::string& bytes) {
    ASSERT_TRUE(host_test::write_text(dir_ + "/" + name, bytes));
  }
  // Loads the folder and answers the log.
  std::string load() {
    kt_test::capture_log_begin();
    platform_ui_sfx_load(dir_.c_str());
    return kt_test::capture_log_end();
  }
  // Three plain sounds of the given lengths, audible from their first frame.
  void three_sounds(uint32_t a = 1000, uint32_t b = 1000, uint32_t c = 1000) {
    write("a.wav", wav(44100, 2, stereo(a, 0)));
    write("b.wav", wav(44100, 2, stereo(b, 0)));
    write("c.wav", wav(44100, 2, stereo(c, 0)));
  }
};

bool has(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

TEST(MenuVoices, ChoiceOfVoice) {
  struct Case {
    const char* what;
    sfx_voice voices[4];
    int sound, voice;
  } cases[] = {
      {"the voice playing it restarts", {{-1, 0}, {1, 50}, {-1, 0}, {-1, 0}}, 1, 1},
      {"of two playing it, the higher", {{2, 90}, {1, 50}, {2, 10}, {-1, 0}}, 2, 2},
      {"else the first idle voice", {{0, 90}, {-1, 0}, {-1, 0}, {1, 5}}, 2, 1},
      {"a fifth sound takes the furthest", {{0, 90}, {1, 400}, {0, 20}, {1, 399}}, 2, 1},
      {"on equal positions the lower", {{0, 300}, {1, 10}, {0, 300}, {1, 300}}, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sfx_pick_voice(c.voices, c.sound), c.voice) << c.what;
}

TEST(MenuVoices, LeadInTrim) {
  struct Case {
    uint32_t frames, audible_at, start;
  } cases[] = {
      {10000, 60, 0},    {10000, 88, 0}, {10000, 89, 1}, {10000, 4500, 4412},  // 100 ms trimmed
      {10000, 10000, 0},                                                       // all silent
  };
  for (const Case& c : cases) {
    std::vector<int16_t> s = stereo(c.frames, c.audible_at);
    EXPECT_EQ(sfx_lead_in(s.data(), c.frames), c.start) << c.audible_at;
  }
  // Quiet noise at a fiftieth of the peak is not yet audible, above it is;
  // one channel is enough.
  std::vector<int16_t> s = stereo(6000, 5000, -10000);
  for (int f = 1000; f < 5000; f++) s[2 * f + 1] = 200;
  s[2 * 3000] = 201;
  EXPECT_EQ(sfx_lead_in(s.data(), 6000), 3000u - 88);
}

TEST_F(MenuSounds, LoadConvertsTrimsAndReports) {
  // Mono at 22,050 Hz, silent for its first 100 ms.
  std::vector<int16_t> mono(4410, 0);
  for (size_t i = 2205; i < mono.size(); i++) mono[i] = 8000;
  write("a.wav", wav(22050, 1, mono));
  write("b.wav", wav(44100, 2, stereo(9000, 4500)));
  write("c.wav", wav(44100, 2, stereo(300, 60)));
  std::string log = load();
  EXPECT_TRUE(has(log, "[ui] sound a.wav: converted from 22050 Hz 1 ch\n")) << log;
  EXPECT_TRUE(has(log, "[ui] sound b.wav: 4588 frames\nui-sfx: b.wav trimmed 100 ms of lead-in\n"))
      << log;
  EXPECT_TRUE(has(log, "[ui] sound c.wav: 300 frames\nui-sfx: c.wav trimmed 0 ms of lead-in\n"))
      << log;
  EXPECT_FALSE(has(log, "converted from 44100")) << log;
  EXPECT_TRUE(has(log,
                  "ui-sfx: own audio device disabled (KT_UI_SFX_DEVICE=0): menu sounds mixed "
                  "into the game's audio queue (fallback)\n"))
      << log;

  sfx_snapshot s = ui_sfx_snapshot();
  EXPECT_TRUE(s.ready);
  EXPECT_FALSE(s.own_device);
  // Twice the frames at twice the rate, its silence trimmed to about 2 ms.
  EXPECT_NEAR(double(s.start[0] + s.frames[0]), 8820, 20);
  EXPECT_NEAR(double(s.start[0]), 4410 - 88, 30);

  // The converted sound plays at its own level on both channels.
  platform_ui_sfx(0);
  std::vector<int16_t> out(2 * 512, 0);
  ui_sfx_mix_into_game(out.data(), 2, 512, 256);
  EXPECT_EQ(out[2 * 400], out[2 * 400 + 1]);
  EXPECT_NEAR(out[2 * 400], 8000, 80);
}

TEST_F(MenuSounds, AFileThatCannotBeLoadedLeavesThatSoundSilent) {
  std::vector<int16_t> good = stereo(1000, 0);
  std::string truncated = wav(44100, 2, good, 4000);  // its data chunk ends early
  struct Case {
    const char* what;
    const char* bytes;  // null: no file
    size_t size;
  } cases[] = {
      {"missing", nullptr, 0},
      {"not a WAV", "key=value\n", 10},
      {"empty", "", 0},
      {"cut inside its header", truncated.data(), 30},
      {"its data cut short", truncated.data(), truncated.size()},
  };
  for (const Case& c : cases) {
    ui_sfx_reset();
    ui_sfx_set_own_device(0);
    three_sounds();
    std::remove((dir_ + "/b.wav").c_str());
    if (c.bytes) write("b.wav", std::string(c.bytes, c.size));
    std::string log = load();
    EXPECT_TRUE(has(log, "[ui] sound b.wav: not loaded (")) << c.what << "\n" << log;
    EXPECT_TRUE(has(log, "): that sound stays silent\n")) << c.what << "\n" << log;
    sfx_snapshot s = ui_sfx_snapshot();
    EXPECT_EQ(s.frames[1], 0u) << c.what;
    EXPECT_EQ(s.frames[0], 1000u) << c.what;
    EXPECT_EQ(s.frames[2], 1000u) << c.what;
    platform_ui_sfx(1);  // ignored
    platform_ui_sfx(3);  // no such sound
    platform_ui_sfx(-1);
    s = ui_sfx_snapshot();
    for (const sfx_voice& v : s.voices) EXPECT_EQ(v.sound, -1) << c.what;
    platform_ui_sfx(2);  // the others play
    EXPECT_EQ(ui_sfx_snapshot().voices[0].sound, 2) << c.what;
  }
}

TEST_F(MenuSounds, AnAllSilentSoundStartsAtItsFirstFrameAndAddsNothing) {
  write("a.wav", wav(44100, 2, stereo(500, 500)));
  std::string log = load();
  EXPECT_TRUE(has(log, "[ui] sound a.wav: 500 frames\nui-sfx: a.wav trimmed 0 ms of lead-in\n"))
      << log;
  platform_ui_sfx(0);
  std::vector<int16_t> out(2 * 256, 0);
  EXPECT_EQ(ui_sfx_mix_into_game(out.data(), 2, 256, 256), 1);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  EXPECT_EQ(ui_sfx_snapshot().voices[0].pos, 256u);
}

TEST_F(MenuSounds, TheSameSoundTwiceRestartsInTheSameVoice) {
  three_sounds();
  load();
  std::vector<int16_t> out(2 * 100, 0);
  platform_ui_sfx(0);
  ui_sfx_mix_into_game(out.data(), 2, 100, 256);
  platform_ui_sfx(1);
  ui_sfx_mix_into_game(out.data(), 2, 100, 256);
  platform_ui_sfx(0);
  sfx_snapshot s = ui_sfx_snapshot();
  EXPECT_EQ(s.voices[0].sound, 0);
  EXPECT_EQ(s.voices[0].pos, 0u);
  EXPECT_EQ(s.voices[1].sound, 1);
  EXPECT_EQ(s.voices[1].pos, 100u);
  EXPECT_EQ(s.voices[2].sound, -1);
}

// The callback mixes with the voice gain from the settings, saturates, and
// ends voices with their sounds; muted, the voices still advance and end.
TEST_F(MenuSounds, CallbackMixesWithTheVoiceGainAndMuteOnlySilences) {
  write("a.wav", wav(44100, 2, stereo(300, 0, 30000)));
  write("b.wav", wav(44100, 2, stereo(300, 0, 30000)));
  std::vector<int16_t> buffer(2 * 256, 7);
  sfx_callback(nullptr, reinterpret_cast<uint8_t*>(buffer.data()), 1024);
  for (int16_t v : buffer) ASSERT_EQ(v, 0) << "silence before anything was loaded";
  load();

  struct Case {
    int mute, volume;
    int16_t one, two;  // one voice, two voices
  } cases[] = {
      {0, 100, int16_t(179 * 30000 >> 8), 32767},
      {0, 50, int16_t(89 * 30000 >> 8), int16_t(2 * (89 * 30000 >> 8))},
      {1, 100, 0, 0},
  };
  for (const Case& c : cases) {
    opt()->mute = c.mute;
    opt()->volume = c.volume;
    platform_ui_sfx(0);
    sfx_callback(nullptr, reinterpret_cast<uint8_t*>(buffer.data()), 1024);
    EXPECT_EQ(buffer[0], c.one) << c.volume << " mute " << c.mute;
    platform_ui_sfx(1);
    sfx_callback(nullptr, reinterpret_cast<uint8_t*>(buffer.data()), 1024);
    // Voice 0 has 44 frames left, voice 1 the whole buffer.
    EXPECT_EQ(buffer[0], c.two) << c.volume << " mute " << c.mute;
    EXPECT_EQ(buffer[2 * 44], c.one) << c.volume << " mute " << c.mute;
    sfx_snapshot s = ui_sfx_snapshot();
    EXPECT_EQ(s.voices[0].sound, -1) << "ended with its sound";
    EXPECT_EQ(s.voices[1].pos, 256u);
    sfx_callback(nullptr, reinterpret_cast<uint8_t*>(buffer.data()), 1024);
    EXPECT_EQ(ui_sfx_snapshot().voices[1].sound, -1);
  }
}

TEST_F(MenuSounds, IdleStepSendsSilenceOnTheThirdQuietStepThenEveryFourth) {
  for (int surround : {0, 1}) {
    ui_sfx_reset();
    ui_sfx_set_own_device(0);
    audio_shutdown();
    opt()->surround = surround;
    three_sounds(44100);
    load();
    std::vector<int16_t> game(2 * 512, 0);
    platform_audio(game.data(), 512);  // the game's last block
    platform_ui_sfx(0);
    platform_ui_sfx_idle();  // sees that block
    std::vector<int> sent_at;
    for (int step = 1; step <= 12; step++) {
      uint32_t before = audio_counts_now().calls;
      platform_ui_sfx_idle();
      if (audio_counts_now().calls != before) sent_at.push_back(step);
    }
    EXPECT_EQ(sent_at, (std::vector<int>{3, 7, 11})) << "surround " << surround;
    // Each silence block carried the voice one field further.
    EXPECT_EQ(ui_sfx_snapshot().voices[0].pos, 3u * 767) << "surround " << surround;
    EXPECT_EQ(audio_counts_now().channels, surround ? 4 : 2);
  }
  // No voice playing: no silence.
  ui_sfx_reset();
  ui_sfx_set_own_device(0);
  three_sounds();
  load();
  uint32_t before = audio_counts_now().calls;
  for (int step = 0; step < 8; step++) platform_ui_sfx_idle();
  EXPECT_EQ(audio_counts_now().calls, before);
}

TEST_F(MenuSounds, GameBlocksCarryTheVoicesWithoutTheirOwnDevice) {
  three_sounds(2000);
  load();
  platform_ui_sfx(0);
  std::vector<int16_t> game(2 * 767, 0);
  platform_audio(game.data(), 767);
  EXPECT_EQ(ui_sfx_snapshot().voices[0].pos, 767u);
  platform_audio(game.data(), 767);
  platform_audio(game.data(), 767);  // the sound ends within this block
  EXPECT_EQ(ui_sfx_snapshot().voices[0].sound, -1);
}

TEST_F(MenuSounds, TheDeviceSwitchKeepsTheSoundsInTheGameQueue) {
  three_sounds();
  const std::string line =
      "ui-sfx: own audio device disabled (KT_UI_SFX_DEVICE=0): menu sounds mixed into the game's "
      "audio queue (fallback)\n";
  ui_sfx_set_own_device(-1);
  kt_test::set_switch("KT_UI_SFX_DEVICE", "0");
  std::string log = load();
  EXPECT_TRUE(has(log, line)) << log;
  EXPECT_FALSE(ui_sfx_snapshot().own_device);
  // The decision is taken once a run: a second load leaves it.
  kt_test::set_switch("KT_UI_SFX_DEVICE", nullptr);
  log = load();
  EXPECT_FALSE(has(log, "ui-sfx: own audio device")) << log;
  EXPECT_FALSE(ui_sfx_snapshot().own_device);
}

// On the dummy driver the own device's callback runs on SDL's audio thread
// in real time: a short sound plays out there, not in the game's queue, and
// the idle step reports the latency once.
TEST_F(MenuSounds, OwnDevicePlaysTheVoicesAndMeasuresTheLatency) {
  ui_sfx_set_own_device(1);
  three_sounds(441, 441, 441);
  std::string log = load();
  ASSERT_TRUE(has(log, "ui-sfx: own audio device ")) << log;
  EXPECT_TRUE(has(log, ": 44100 Hz, 256 frames (5.8 ms) per callback\n")) << log;
  ASSERT_TRUE(ui_sfx_snapshot().own_device);
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "needs SDL's dummy audio driver";

  std::vector<int16_t> game(2 * 767, 0);
  platform_ui_sfx(2);
  EXPECT_TRUE(kt_test::wait_until([] { return ui_sfx_latency_peek() != 0; }));
  EXPECT_TRUE(kt_test::wait_until([] { return ui_sfx_snapshot().voices[0].sound == -1; }));

  audio_set_trace(1);
  kt_test::capture_log_begin();
  platform_ui_sfx_idle();
  platform_ui_sfx_idle();
  log = kt_test::capture_log_end();
  const std::string line = "[ui-sfx] cb latency ";
  ASSERT_TRUE(has(log, line)) << log;
  EXPECT_TRUE(has(log, " ms (trigger -> first non-zero output sample, own device)\n")) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "taken once:\n" << log;
  EXPECT_EQ(ui_sfx_latency_peek(), 0u);

  kt_test::capture_log_begin();
  platform_ui_sfx(1);
  log = kt_test::capture_log_end();
  EXPECT_TRUE(has(log, "[ui-sfx] f")) << log;
  EXPECT_TRUE(has(log, " b\n")) << log;

  // The dummy driver has one output device: the game's first block takes it
  // from the menu sounds, which then ride in the game's queue.
  kt_test::capture_log_begin();
  platform_audio(game.data(), 767);
  log = kt_test::capture_log_end();
  EXPECT_TRUE(has(log,
                  "ui-sfx: own audio device closed for the game's audio: menu sounds mixed "
                  "into the game's audio queue (fallback)\n"))
      << log;
  EXPECT_TRUE(has(log, "[audio] device opened: 44100 Hz, 2 channels\n")) << log;
  EXPECT_FALSE(ui_sfx_snapshot().own_device);
  EXPECT_EQ(audio_counts_now().failed, 0);
  platform_ui_sfx(0);
  platform_audio(game.data(), 100);
  int advanced = 0;
  for (const sfx_voice& v : ui_sfx_snapshot().voices) advanced += v.sound == 0 && v.pos == 100;
  EXPECT_EQ(advanced, 1);

  // SDL's shut-down closes the devices; the next load tries its own again.
  ui_sfx_shutdown();
  audio_shutdown();
  log = load();
  EXPECT_TRUE(has(log, "ui-sfx: own audio device ")) << log;
  EXPECT_TRUE(ui_sfx_snapshot().own_device);
}

}  // namespace
