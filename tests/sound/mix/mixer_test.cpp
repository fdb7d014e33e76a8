// The mixer: the gains and the clamp of each frame, the four-channel frame
// with SSP 1 in front and SSP 2 and the music behind, the order in which a
// field's line events reach the music board and the soundtrack, the music
// board fed while a custom track mutes it, and the WAV dump.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sound/board/board_records.h"
#include "sound/mix/cmusic.h"
#include "sound/mix/mixer.h"
#include "sound/board/sound.h"
#include "sound/diag/snd_diag.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/sound/dmb_fake.h"
#include "tests/support/sound/sound_board.h"

namespace {

class SoundMixer : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    sound_set_dmb_ops(kt_test::fresh_fake_dmb());
    cm_set_stand_in(&k_player);
    player_ = {};
  }
  void TearDown() override { kt_test::sound_board_down(); }

  // A record of n samples, every sample the same pairs.
  snd_field_record* field(uint32_t n, int32_t s1l, int32_t s1r, int32_t s2l, int32_t s2r) {
    rec_ = std::make_unique<snd_field_record>();
    rec_->samples = n;
    for (uint32_t i = 0; i < n; i++) {
      rec_->ssp1[i][0] = s1l;
      rec_->ssp1[i][1] = s1r;
      rec_->ssp2[i][0] = s2l;
      rec_->ssp2[i][1] = s2r;
    }
    return rec_.get();
  }

  // The test's soundtrack: notes each cue in the music board's list of
  // calls, so that one list shows the order of both; mutes as told.
  struct player {
    int mutes_dmb = 0;
    int mutes_ssp = 0;
    int32_t left = 0, right = 0;  // added by each sample
  };
  static player player_;
  static void cue(uint32_t command, uint32_t flag) {
    char text[32];
    std::snprintf(text, sizeof text, "cue %06X %u", unsigned(command), unsigned(flag));
    kt_test::fake_dmb().calls.push_back(text);
  }
  static void sample(int32_t* l, int32_t* r) {
    *l += player_.left;
    *r += player_.right;
  }
  static int mutes_dmb() { return player_.mutes_dmb; }
  static int mutes_ssp() { return player_.mutes_ssp; }
  static constexpr cm_stand_in k_player = {cue, sample, mutes_dmb, mutes_ssp, nullptr};

  std::unique_ptr<snd_field_record> rec_;
};
SoundMixer::player SoundMixer::player_;

// One table over the gains, the clamp and the two frame forms.
TEST_F(SoundMixer, EachFrameIsTheScaledClampedSum) {
  struct Case {
    const char* what;
    int music, effects, surround;
    int32_t s1l, s1r, s2l, s2r;  // the chips
    int32_t ml, mr;              // the music board's output
    int32_t cl, cr;              // the custom track's
    std::vector<int16_t> frame;  // stereo, or four channels with surround
  } cases[] = {
      {"full scale clamps", 100, 100, 0, 40000, -40000, 0, 0, 0, 0, 0, 0, {32767, -32768}},
      {"the chips and the music add", 100, 100, 0, 100, 200, 1000, 2000, 30, 40, 5, 6, {1135, 2246}},
      {"the sum clamps, not the parts", 100, 100, 0, 20000, -20000, 20000, -20000, -30000, 30000, 0, 0, {10000, -10000}},
      {"effects at 50 truncate toward zero", 100, 50, 0, -1, 1, -2, 2, 0, 0, 0, 0, {-1, 1}},
      {"music at 50 truncates toward zero", 50, 100, 0, 0, 0, 0, 0, -2, 2, -1, 1, {-1, 1}},
      {"both at 0", 0, 0, 0, 30000, 30000, 30000, 30000, 30000, 30000, 9, 9, {0, 0}},
      {"gains over 100 stop at 100", 250, 101, 0, 7, 7, 0, 0, 3, 3, 0, 0, {10, 10}},
      {"four channels, music at 0: front SSP 1, rear SSP 2", 0, 100, 1, 100, 200, 300, 400, 999, 999, 9, 9,
       {100, 200, 300, 400}},
      {"four channels: the music behind", 100, 100, 1, 100, 200, 300, 400, 10, 20, 1, 2, {100, 200, 311, 422}},
      {"four channels: each chip scaled alone", 100, 50, 1, -3, 3, -3, 3, 0, 0, 0, 0, {-1, 1, -1, 1}},
      {"four channels clamp", 100, 100, 1, 40000, -40000, 30000, -30000, 5000, -5000, 0, 0,
       {32767, -32768, 32767, -32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::install_fake_host();
    kt_test::fake_host().surround = c.surround;
    kaltorrecomp_sound_gains(c.music, c.effects);
    kt_test::fresh_fake_dmb();
    kt_test::fake_dmb().left = c.ml;
    kt_test::fake_dmb().right = c.mr;
    player_.left = c.cl;
    player_.right = c.cr;
    mix_field(field(3, c.s1l, c.s1r, c.s2l, c.s2r));
    const kt_test::audio_kept audio = kt_test::fake_audio();
    ASSERT_EQ(audio.blocks.size(), 1u);
    EXPECT_EQ(audio.blocks[0].channels, c.surround ? 4 : 2);
    EXPECT_EQ(audio.blocks[0].frames, 3);
    const std::vector<int16_t>& got = c.surround ? audio.quad : audio.stereo;
    ASSERT_EQ(got.size(), 3 * c.frame.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], c.frame[i % c.frame.size()]) << i;
  }
}

// The diagnostics watch the mixing and change none of it: the same record
// gives the same frames with the null row, with the diagnostics' row and
// no switch, and with the hashes and the level split on.
TEST_F(SoundMixer, NoRowOfTheDiagnosticsChangesTheFrames) {
  struct Case {
    const char* what;
    bool installed;
    bool hashing;
    const char* split;
  } cases[] = {
      {"the null row", false, false, nullptr},
      {"the diagnostics' row, no switch", true, false, nullptr},
      {"the diagnostics' row, hashes and split on", true, true, "1"},
  };
  std::vector<int16_t> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::scoped_switch split("KT_SND_SPLIT", c.split);
    snd_diag_reset();
    mix_set_diag(nullptr);
    if (c.installed) snd_diag_mix_install();
    if (c.hashing) sound_hash_enable();
    kt_test::install_fake_host();
    kt_test::fresh_fake_dmb();
    kt_test::fake_dmb().left = 300;
    kt_test::fake_dmb().right = -300;
    player_.left = 7;
    player_.right = -7;
    snd_field_record* rec = field(k_field_samples_max, 0, 0, 0, 0);
    for (uint32_t i = 0; i < k_field_samples_max; i++) {
      rec->ssp1[i][0] = int32_t(i * 37 % 20000) - 10000;
      rec->ssp2[i][1] = int32_t(i * 91 % 30000) - 15000;
    }
    rec->events[0] = {5, k_line_byte, 0x90, 0, 0};
    rec->event_count = 1;
    mix_field(rec);
    const std::vector<int16_t> got = kt_test::fake_audio().stereo;
    ASSERT_EQ(got.size(), 2 * size_t(k_field_samples_max));
    if (first.empty()) {
      first = got;
    } else {
      EXPECT_TRUE(got == first) << "the frames differ";
    }
    uint64_t audio_hash = 0;
    sound_hash(nullptr, &audio_hash, nullptr);
    EXPECT_EQ(audio_hash != 0, c.hashing) << "the audio hash runs only with hashing on";
  }
  mix_set_diag(nullptr);
  snd_diag_reset();
}

// Events reach the soundtrack and the music board at their sample, in the
// order the board recorded them, before that sample's music-board step;
// the mixed record keeps no event.
TEST_F(SoundMixer, LineEventsArriveInRecordOrderBeforeTheirSample) {
  snd_field_record* rec = field(3, 0, 0, 0, 0);
  rec->events[0] = {0, k_line_byte, 0x90, 0, 0};
  rec->events[1] = {0, k_line_cue, 0, 0xAF6F03, 1};
  rec->events[2] = {2, k_line_cue, 0, 0xA01000, 0};
  rec->events[3] = {2, k_line_byte, 0x40, 0, 0};
  rec->event_count = 4;
  mix_field(rec);
  const std::vector<std::string> want = {"midi 90",       "cue AF6F03 1", "sample", "sample",
                                         "cue A01000 0", "midi 40",      "sample"};
  EXPECT_EQ(kt_test::fake_dmb().calls, want);
  EXPECT_EQ(rec->event_count, 0u);
}

// A custom track that replaces the music board leaves the board running on
// its bytes, unheard; one that replaces the sound board silences both chips.
TEST_F(SoundMixer, AMutedMusicBoardIsStillFed) {
  kt_test::fake_dmb().left = 5000;
  kt_test::fake_dmb().right = -5000;
  player_.mutes_dmb = 1;
  player_.left = 7;
  snd_field_record* rec = field(2, 100, 100, 10, 10);
  rec->events[0] = {1, k_line_byte, 0xB0, 0, 0};
  rec->event_count = 1;
  mix_field(rec);
  EXPECT_EQ(kt_test::fake_dmb().calls, (std::vector<std::string>{"sample", "midi B0", "sample"}));
  EXPECT_EQ(kt_test::fake_audio().stereo, (std::vector<int16_t>{117, 110, 117, 110}));

  kt_test::install_fake_host();
  player_.mutes_dmb = 0;
  player_.mutes_ssp = 1;
  mix_field(field(1, 100, 100, 10, 10));
  EXPECT_EQ(kt_test::fake_audio().stereo, (std::vector<int16_t>{5007, -5000}));
}

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// "KT_WAV" (else "KT_WAV_OUT") names a file that holds every field's stereo
// frames behind a 44-byte header whose sizes follow the data; in
// four-channel mode it still takes the stereo frames.
TEST_F(SoundMixer, TheWavDumpHoldsTheStereoFramesWithTheirSizes) {
  kt_test::scratch_dir dir("sound_wav");
  ASSERT_FALSE(dir.path().empty());
  for (const char* name : {"KT_WAV", "KT_WAV_OUT"}) {
    SCOPED_TRACE(name);
    kt_test::reset_board();
    sound_set_dmb_ops(kt_test::fresh_fake_dmb());
    const std::string path = dir / name;
    kt_test::scoped_switch wav(name, path.c_str());
    mix_field(field(767, 1, 2, 0, 0));
    kt_test::fake_host().surround = 1;
    mix_field(field(2, -3, 4, 0, 0));
    const std::string bytes = kt_test::file_bytes(path);
    const uint32_t data = 4 * (767 + 2);
    ASSERT_EQ(bytes.size(), 44 + data);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), data + 36);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(le32(bytes, 20), 1u | 2u << 16);           // PCM, two channels
    EXPECT_EQ(le32(bytes, 24), 44100u);
    EXPECT_EQ(le32(bytes, 28), 176400u);
    EXPECT_EQ(le32(bytes, 32), 4u | 16u << 16);          // block align, bits
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le32(bytes, 40), data);
    EXPECT_EQ(le32(bytes, 44), 1u | 2u << 16);
    EXPECT_EQ(le32(bytes, 44 + 4 * 767), 0xFFFDu | 4u << 16);
    kt_test::sound_board_down();
  }
}

}  // namespace
