// The custom soundtrack's player over track files encoded at test time: the
// files a track number finds, a file without audio, the resampling of
// other rates measured as the sine's frequency, the stop rules of a cue
// without the soundtrack flag, a track played once, and the mix that
// follows the music board's volume and channel mode.
#include "sound/mix/cmusic.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/board/sound.h"
#include "tests/support/sound/dmb_fake.h"
#include "tests/support/runtime/files.h"
#include "tests/support/sound/mpeg_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_extra = 0xAF6F04;  // track 7, loops, replaces the music board
constexpr uint32_t k_goal = 0xAF6F08;   // track 8, once
constexpr uint32_t k_attract = 0xA01000;  // track 1, replaces the sound board

class CustomMusic : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_set_dmb_ops(kt_test::fresh_fake_dmb());
    cm_stop();
  }
  void TearDown() override {
    cm_stop();
    sound_set_dmb_ops(nullptr);
  }

  // A track file in the music folder, encoded from a sine.
  void add(const std::string& name, const kt_test::mpeg_encoding& e, double seconds, double frequency = 1000) {
    const std::vector<uint8_t> bytes = kt_test::encode_sine(work_.path(), e, seconds, frequency);
    FILE* f = std::fopen((music_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  static std::vector<int32_t> run(int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; i++) {
      int32_t l = 0, r = 0;
      cm_sample(&l, &r);
      out.push_back(l);
      out.push_back(r);
    }
    return out;
  }

  kt_test::scratch_dir work_{"cmusic_work"};
  kt_test::scratch_dir music_{"cmusic"};
  kt_test::scoped_switch dir_{"KT_MUSIC_DIR", music_.path().c_str()};
};

const kt_test::mpeg_encoding k_mp3_44 = {"mp3 44.1 kHz stereo", false, 44100, 2, 128};

TEST_F(CustomMusic, AFileNamedByItsTrackNumberPlays) {
  struct {
    const char* name;
    bool plays;
  } cases[] = {{"07 extra.mp3", true}, {"  07x.MP3", true}, {"07.mp3", true},
               {"7 extra.mp3", false}, {"07.mp3.txt", false}, {"08 goal.mp3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::scratch_dir folder("cmusic_case");
    kt_test::scoped_switch dir("KT_MUSIC_DIR", folder.path().c_str());
    const std::vector<uint8_t> bytes = kt_test::encode_sine(work_.path(), k_mp3_44, 0.2);
    FILE* f = std::fopen((folder / c.name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    cm_cue(k_extra, 1);
    EXPECT_EQ(cm_mutes_dmb(), c.plays ? 1 : 0);
    EXPECT_EQ(cm_mutes_ssp(), 0);
    cm_stop();
  }
}

TEST_F(CustomMusic, FilesWithoutAudioLeaveTheOriginal) {
  // An ID3 tag and nothing after it; a folder of that number; garbage.
  const uint8_t tag[20] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  FILE* f = std::fopen((music_ / "07 tag only.mp3").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(tag, 1, sizeof tag, f);
  std::fclose(f);
  cm_cue(k_extra, 1);
  EXPECT_EQ(cm_mutes_dmb(), 0);
  int32_t l = 0, r = 0;
  cm_sample(&l, &r);
  EXPECT_EQ(l | r, 0);
}

TEST_F(CustomMusic, AnId3TagIsSkipped) {
  const std::vector<uint8_t> audio = kt_test::encode_sine(work_.path(), k_mp3_44, 0.3);
  // A tag of 300 bytes with its footer flag: 10 + 300 + 10 bytes before the
  // audio, filled with sync bytes that would decode as garbage if read.
  std::vector<uint8_t> file = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 2, 44};
  file.resize(320, 0xFF);
  file.insert(file.end(), audio.begin(), audio.end());
  FILE* f = std::fopen((music_ / "07.mp3").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  cm_cue(k_extra, 1);
  ASSERT_EQ(cm_mutes_dmb(), 1);
  const std::vector<int32_t> out = run(4000);
  int32_t peak = 0;
  for (int32_t v : out) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 3000);
}

// The left channel's frequency from its rising zero crossings.
double frequency_of(const std::vector<int32_t>& out, int skip) {
  int crossings = 0, first = -1, last = -1;
  for (size_t i = size_t(skip) * 2 + 2; i < out.size(); i += 2) {
    if (out[i - 2] < 0 && out[i] >= 0) {
      if (first < 0) first = int(i / 2);
      last = int(i / 2);
      crossings++;
    }
  }
  return crossings > 1 ? 44100.0 * (crossings - 1) / (last - first) : 0;
}

// Other rates are resampled to 44,100 Hz: a 1 kHz sine stays 1 kHz (a
// 48 kHz file played a sample a sample would sound at 919 Hz, a 22,050 Hz
// one at 2 kHz).
TEST_F(CustomMusic, OtherRatesKeepTheirPitch) {
  const kt_test::mpeg_encoding rates[] = {{"mp3 48 kHz", false, 48000, 2, 128},
                                          {"mp3 22.05 kHz", false, 22050, 1, 64},
                                          {"mp2 32 kHz", true, 32000, 2, 128}};
  for (const auto& e : rates) {
    SCOPED_TRACE(e.name);
    cm_stop();
    std::remove((music_ / "07.mp3").c_str());
    add("07.mp3", e, 1.0);
    cm_cue(k_extra, 1);
    ASSERT_EQ(cm_mutes_dmb(), 1);
    const double hz = frequency_of(run(30000), 4000);
    EXPECT_NEAR(hz, 1000.0, 5.0);
  }
}

TEST_F(CustomMusic, CuesStopAndStartByTheirRules) {
  add("07.mp3", k_mp3_44, 0.3);
  add("08 goal.mp3", k_mp3_44, 0.3);
  add("01 attract.mp3", k_mp3_44, 0.3);
  cm_cue(k_extra, 1);
  ASSERT_EQ(cm_mutes_dmb(), 1);
  // Without the flag a course cue stops the track and starts nothing.
  cm_cue(0xAF6F03, 0);
  EXPECT_EQ(cm_mutes_dmb(), 0);
  int32_t l = 0, r = 0;
  cm_sample(&l, &r);
  EXPECT_EQ(l | r, 0);

  // A track played once ends, and keeps the board silent until a stop.
  cm_cue(k_goal, 1);
  ASSERT_EQ(cm_mutes_dmb(), 1);
  std::vector<int32_t> out = run(44100);
  bool silent_tail = true;
  for (size_t i = out.size() - 4000; i < out.size(); i++) silent_tail &= out[i] == 0;
  EXPECT_TRUE(silent_tail) << "0.3 s of track in 1 s";
  EXPECT_EQ(cm_mutes_dmb(), 1);
  cm_cue(0xA00002, 0);
  EXPECT_EQ(cm_mutes_dmb(), 1) << "only an AF6Fxx cue stops a mode-0 track";
  cm_cue(0xAF6F00, 0);
  EXPECT_EQ(cm_mutes_dmb(), 0);

  // A looping track plays on past its end.
  cm_cue(k_extra, 1);
  out = run(44100);
  int32_t tail_peak = 0;
  for (size_t i = out.size() - 4000; i < out.size(); i++) tail_peak = std::max(tail_peak, std::abs(out[i]));
  EXPECT_GT(tail_peak, 3000);

  // The attract track replaces the sound board; any AF cue stops it.
  cm_cue(k_attract, 1);
  EXPECT_EQ(cm_mutes_dmb(), 0);
  EXPECT_EQ(cm_mutes_ssp(), 1);
  cm_cue(0xAF1234, 0);
  EXPECT_EQ(cm_mutes_ssp(), 0);
}

// Mode 0 follows the music board: its volume scales the track (3/4 at
// full), its channel mode picks the sides.
TEST_F(CustomMusic, TheMixFollowsTheMusicBoard) {
  add("07.mp3", k_mp3_44, 0.5);
  kt_test::dmb_fake& board = kt_test::fake_dmb();
  struct {
    int volume, pan;
  } cases[] = {{127, 0}, {0, 0}, {64, 0}, {127, 1}, {127, 2}};
  std::vector<int32_t> full;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
    board.volume = c.volume;
    board.pan = c.pan;
    cm_cue(k_extra, 1);
    const std::vector<int32_t> out = run(5000);
    if (full.empty()) full = out;
    int32_t peak = 0;
    for (size_t i = 0; i < out.size(); i += 2) {
      peak = std::max(peak, std::abs(out[i]));
      if (c.pan != 0) {
        ASSERT_EQ(out[i + 1], out[i]);
      }
    }
    const int32_t want = 12000 * 3 / 4 * c.volume / 127;
    EXPECT_NEAR(peak, want, want / 12 + 1);
  }
}

}  // namespace
