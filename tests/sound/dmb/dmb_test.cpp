// The music board: the sound board's record of it (the null row until one
// is installed, an installed record's calls in order), and the board model
// itself, its refusals, ports, ring and player run over MPEG sections
// encoded at test time, its save state, which resumes the player
// bit-identically after a load, its diagnostics, and its streamed mode.
#include "sound/dmb/dmb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/board/replay.h"
#include "sound/board/sound.h"
#include "tests/support/sound/dmb_fake.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/mpeg_fixture.h"
#include "tests/support/runtime/records.h"
#include "tests/support/runtime/state_file.h"
#include "tests/support/runtime/switch_env.h"

namespace {

class DmbOps : public ::testing::Test {
 protected:
  void TearDown() override { sound_set_dmb_ops(nullptr); }
};

TEST_F(DmbOps, EveryRowFillsEveryEntry) {
  EXPECT_TRUE(kt_test::every_entry_filled(*dmb_null()));
  EXPECT_TRUE(kt_test::every_entry_filled(*kt_test::fresh_fake_dmb()));
}

TEST_F(DmbOps, TheBoardHoldsTheNullRowUntilARecordIsInstalled) {
  EXPECT_EQ(sound_dmb_ops(), dmb_null());
  sound_set_dmb_ops(kt_test::fresh_fake_dmb());
  EXPECT_NE(sound_dmb_ops(), dmb_null());
  sound_set_dmb_ops(nullptr);
  ASSERT_EQ(sound_dmb_ops(), dmb_null());

  // The null row is an absent board: it attaches to nothing, answers 0
  // and adds nothing to the accumulators.
  const dmb_ops* dmb = sound_dmb_ops();
  EXPECT_EQ(std::string(dmb->name), "no music board");
  const uint8_t program[256] = {};
  dmb->init(program, sizeof program, program, sizeof program);
  dmb->midi(0x90);
  int32_t left = 5, right = -5;
  dmb->sample(&left, &right);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(right, -5);
  EXPECT_EQ(dmb->present(), 0);
  EXPECT_EQ(dmb->volume(), 0);
  EXPECT_EQ(dmb->pan(), 0);
}

TEST_F(DmbOps, TheBoardCallsThroughTheInstalledRecordInOrder) {
  sound_set_dmb_ops(kt_test::fresh_fake_dmb());
  kt_test::dmb_fake& fake = kt_test::fake_dmb();
  fake.volume = 100;
  fake.pan = 2;
  fake.left = 300;
  fake.right = -20;

  const dmb_ops* dmb = sound_dmb_ops();
  const uint8_t program[256] = {}, mpeg[4096] = {};
  dmb->init(program, sizeof program, mpeg, sizeof mpeg);
  EXPECT_EQ(fake.program, program);
  EXPECT_EQ(fake.mpeg, mpeg);
  EXPECT_EQ(dmb->present(), 1);
  EXPECT_EQ(dmb->volume(), 100);
  EXPECT_EQ(dmb->pan(), 2);
  dmb->midi(0x9A);
  int32_t left = 1000, right = 1000;
  dmb->sample(&left, &right);
  dmb->sample(&left, &right);
  EXPECT_EQ(left, 1600) << "each sample adds to what the accumulator holds";
  EXPECT_EQ(right, 960);
  dmb->state(nullptr);
  dmb->reset();
  dmb->replay_state(nullptr);

  const std::vector<std::string> want = {"init 256 4096", "midi 9A", "sample", "sample",
                                         "state",         "reset",   "replay_state"};
  EXPECT_EQ(fake.calls, want);
}

// The sound board's replay self-test checks the music board's program too,
// and only while the switch asks for it.
TEST_F(DmbOps, TheReplaySelfTestReachesTheMusicBoard) {
  sound_set_dmb_ops(kt_test::fresh_fake_dmb());
  replay_selftest();
  EXPECT_TRUE(kt_test::fake_dmb().calls.empty());
  kt_test::scoped_switch on("KT_SND_REPLAY", "1");
  kt_test::capture_log_begin();
  replay_selftest();
  (void)kt_test::capture_log_end();
  EXPECT_EQ(kt_test::fake_dmb().calls, (std::vector<std::string>{"replay_selftest"}));
}

// ---- the board model ----

// A board over a 256-byte program of zeros (no program runs) and an MPEG
// image: the encoded bytes at 0, padded with zeros to at least 4,096.
class DmbBoard : public ::testing::Test {
 protected:
  void SetUp() override { dmb_detach(); }
  void TearDown() override { dmb_detach(); }

  void attach(const std::vector<uint8_t>& mpeg) {
    mpeg_ = mpeg;
    if (mpeg_.size() < 4096) mpeg_.resize(4096, 0);
    dmb_init(program_, sizeof program_, mpeg_.data(), mpeg_.size());
    ASSERT_EQ(dmb_present(), 1);
  }
  void attach_sine(const kt_test::mpeg_encoding& e, double seconds = 0.5) {
    attach(kt_test::encode_sine(dir_.path(), e, seconds));
  }
  static void set_start(uint32_t a) {
    dmb_io_out(0xE2, uint8_t(a >> 16));
    dmb_io_out(0xE3, uint8_t(a >> 8));
    dmb_io_out(0xE4, uint8_t(a));
  }
  static void set_end(uint32_t a) {
    dmb_io_out(0xE5, uint8_t(a >> 16));
    dmb_io_out(0xE6, uint8_t(a >> 8));
    dmb_io_out(0xE7, uint8_t(a));
  }
  static void play(uint32_t start, uint32_t end) {
    set_start(start);
    set_end(end);
    dmb_io_out(0xE0, 2);
  }
  // The next n output pairs, each from accumulators at zero.
  static std::vector<int32_t> run(int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; i++) {
      int32_t l = 0, r = 0;
      dmb_sample(&l, &r);
      out.push_back(l);
      out.push_back(r);
    }
    return out;
  }
  uint32_t image_size() const { return uint32_t(mpeg_.size()); }

  kt_test::scratch_dir dir_{"dmb"};
  uint8_t program_[256] = {};
  std::vector<uint8_t> mpeg_;
};

const kt_test::mpeg_encoding k_stereo44 = {"mp3 44.1 kHz stereo 128", false, 44100, 2, 128};

TEST_F(DmbBoard, ShortImagesLeaveTheBoardAbsent) {
  const std::vector<uint8_t> mpeg(4096, 0);
  dmb_init(program_, 255, mpeg.data(), mpeg.size());
  EXPECT_EQ(dmb_present(), 0);
  dmb_init(program_, 256, mpeg.data(), 4095);
  EXPECT_EQ(dmb_present(), 0);
  dmb_init(nullptr, 256, mpeg.data(), 4096);
  EXPECT_EQ(dmb_present(), 0);
  int32_t l = 7, r = 7;
  dmb_midi(0x90);
  dmb_sample(&l, &r);
  EXPECT_EQ(l, 7);
  dmb_init(program_, 256, mpeg.data(), 4096);
  EXPECT_EQ(dmb_present(), 1);
  EXPECT_EQ(dmb_volume(), 127);
  EXPECT_EQ(dmb_mem_rd(0x00FF), 0);
  EXPECT_EQ(dmb_mem_rd(0x0100), 0xFF) << "past the program image";
  dmb_mem_wr(0x0010, 5);
  EXPECT_EQ(dmb_mem_rd(0x0010), 0) << "the program is read-only";
  dmb_mem_wr(0xFFFF, 0x5A);
  EXPECT_EQ(dmb_record()->ram[0x7FFF], 0x5A);
}

TEST_F(DmbBoard, TheRingHolds256BytesAndRepeatsItsLastWhenEmpty) {
  attach({});
  EXPECT_EQ(dmb_io_in(0xF1), 0x01);
  for (int i = 0; i < 257; i++) dmb_midi(uint8_t(i));
  EXPECT_EQ(dmb_io_in(0xF1), 0x03);
  for (int i = 0; i < 256; i++) ASSERT_EQ(dmb_io_in(0xF0), uint8_t(i)) << i;
  EXPECT_EQ(dmb_io_in(0xF1), 0x01) << "the 257th byte was dropped";
  // An empty ring gives its read slot's byte and does not move on.
  EXPECT_EQ(dmb_io_in(0xF0), 0x00);
  dmb_midi(0x42);
  EXPECT_EQ(dmb_io_in(0xF0), 0x42);
  EXPECT_EQ(dmb_io_in(0xF0), 0x01);
  EXPECT_EQ(dmb_io_in(0xF0), 0x01);
  EXPECT_EQ(dmb_record()->ring_read, 257u);
  EXPECT_EQ(dmb_io_in(0x1F1), 0x01) << "the port's low 8 bits count";
}

TEST_F(DmbBoard, PortsSetVolumeChannelModeAndLatches) {
  attach({});
  struct {
    uint8_t byte;
    int volume;
  } volumes[] = {{0x00, 127}, {0x7F, 0}, {0x80, 127}, {0x40, 63}};
  for (auto v : volumes) {
    dmb_io_out(0xE8, v.byte);
    EXPECT_EQ(dmb_volume(), v.volume) << int(v.byte);
  }
  dmb_io_out(0xE9, 0x07);
  EXPECT_EQ(dmb_pan(), 3);

  // Stopped: the end latch sets the current end, the start latch the
  // latched start, and nothing is armed.
  set_start(0x123456);
  set_end(0xFF0010);
  const dmb_board* d = dmb_record();
  EXPECT_EQ(d->start, 0x123456u);
  EXPECT_EQ(d->latched_start, 0x123456u);
  EXPECT_EQ(d->current_end, 0xFF0010u);
  EXPECT_EQ(d->loop_armed, 0);
  // Playing: the latches arm the loop, the section goes on.
  play(0, 0x800);
  set_start(0x400);
  set_end(0x600);
  EXPECT_EQ(d->loop_start, 0x400u);
  EXPECT_EQ(d->loop_end, 0x600u);
  EXPECT_EQ(d->loop_armed, 1);
  EXPECT_EQ(d->current_end, 0x800u);
  EXPECT_EQ(d->latched_start, 0u);
  EXPECT_EQ(dmb_io_in(0xE4), 0) << "the position, low byte";
  dmb_io_out(0xE0, 0);
  EXPECT_EQ(d->loop_armed, 0);
  EXPECT_EQ(d->playing, 0);
}

TEST_F(DmbBoard, StoppedWithHeldSamplesZeroAddsNothing) {
  attach({});
  int32_t l = 11, r = -11;
  for (int i = 0; i < 100; i++) dmb_sample(&l, &r);
  EXPECT_EQ(l, 11);
  EXPECT_EQ(r, -11);
}

// The steps: 47,554 before the first frame, then the frame's rate; a
// 44,100 Hz frame plays its samples one per output sample, exactly.
TEST_F(DmbBoard, TheStepFollowsTheFrameRate) {
  struct {
    kt_test::mpeg_encoding e;
    int32_t step;
  } cases[] = {{k_stereo44, 65536},
               {{"mp2 32 kHz mono 64", true, 32000, 1, 64}, 47554},
               {{"mp2 48 kHz stereo 192", true, 48000, 2, 192}, 71331}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.name);
    attach_sine(c.e, 0.3);
    play(0, image_size());
    const dmb_board* d = dmb_record();
    run(1);
    EXPECT_EQ(d->phase, 47554) << "no frame yet";
    run(1);
    ASSERT_EQ(d->rate, c.e.hz);
    EXPECT_EQ(d->phase, (2 * 47554 - 65536)) << "the frame came at the end of the first step";
    const int32_t before = d->phase;
    run(1);
    EXPECT_EQ(d->phase, (before + c.step) % 65536);
  }
  // At 44.1 kHz the output walks the first frame one pair a sample, at the
  // phase the frame came in at (29,572 between two pairs).
  attach_sine(k_stereo44, 0.3);
  play(0, image_size());
  run(2);
  const dmb_board* d = dmb_record();
  ASSERT_EQ(d->channels, 2);
  const std::vector<int16_t> frame(d->pcm, d->pcm + 2 * d->frame_length);
  const int32_t length = d->frame_length;
  int32_t prev_l = 0, prev_r = 0;
  bool sounds = false;
  for (int32_t k = 0; k < length; k++) {
    const int32_t cur_l = frame[2 * k], cur_r = frame[2 * k + 1];
    const std::vector<int32_t> out = run(1);
    ASSERT_EQ(out[0], prev_l + int32_t((int64_t(cur_l - prev_l) * 29572) >> 16)) << k;
    ASSERT_EQ(out[1], prev_r + int32_t((int64_t(cur_r - prev_r) * 29572) >> 16)) << k;
    sounds |= out[0] != 0;
    prev_l = cur_l;
    prev_r = cur_r;
  }
  EXPECT_TRUE(sounds);
}

TEST_F(DmbBoard, ChannelModesPickTheOutputs) {
  attach_sine(k_stereo44, 0.3);
  std::vector<int32_t> by_mode[4];
  for (int mode = 0; mode < 4; mode++) {
    dmb_reset();
    dmb_io_out(0xE9, uint8_t(mode));
    play(0, image_size());
    by_mode[mode] = run(3000);
  }
  EXPECT_EQ(by_mode[3], by_mode[0]);
  bool differ = false;
  for (size_t i = 0; i < by_mode[0].size(); i += 2) {
    ASSERT_EQ(by_mode[1][i], by_mode[0][i]);
    ASSERT_EQ(by_mode[1][i + 1], by_mode[0][i]) << "mode 1: left on both";
    ASSERT_EQ(by_mode[2][i], by_mode[0][i + 1]) << "mode 2: right on both";
    differ |= by_mode[0][i] != by_mode[0][i + 1];
  }
  EXPECT_TRUE(differ) << "the channels hold different sines";
}

TEST_F(DmbBoard, AStopLetsTheFramePlayOutThenFallsSilent) {
  attach_sine(k_stereo44, 0.3);
  play(0, image_size());
  run(1500);
  const dmb_board* d = dmb_record();
  const int32_t left_in_frame = d->frame_length - d->frame_index;
  ASSERT_GT(left_in_frame, 2);
  dmb_io_out(0xE0, 0);
  int sounding = 0;
  for (int i = 0; i < 2000; i++) {
    int32_t l = 0x1000, r = 0x1000;
    dmb_sample(&l, &r);
    if (l != 0x1000 || r != 0x1000) sounding = i + 1;
  }
  EXPECT_GE(sounding, left_in_frame);
  EXPECT_LE(sounding, left_in_frame + 2);
  EXPECT_EQ(d->playing, 0);
}

// Sections that give no frame: one under 4 bytes ends at once; bytes
// without a frame run to the section's end; a loop onto such bytes is
// tried and then stopped instead of jumping for ever.
TEST_F(DmbBoard, SectionsWithoutFramesStop) {
  std::vector<uint8_t> garbage(8192);
  for (size_t i = 0; i < garbage.size(); i++) garbage[i] = uint8_t(i * 37 + 11) & 0x7F;
  attach(garbage);
  struct {
    const char* what;
    uint32_t start, end;
    bool loop;
  } cases[] = {
      {"3 bytes", 100, 103, false},
      {"no frame in the section", 0, 8192, false},
      {"a loop onto bytes without a frame", 0, 8192, true},
      {"a loop onto an empty section", 500, 502, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dmb_reset();
    play(c.start, c.end);
    if (c.loop) {
      set_start(c.start);
      set_end(c.end);
    }
    run(4);
    const dmb_board* d = dmb_record();
    EXPECT_EQ(d->playing, 0);
    EXPECT_EQ(d->control, 0);
  }
}

TEST_F(DmbBoard, AnArmedLoopPlaysOnPastTheSection) {
  attach_sine(k_stereo44, 0.3);
  const std::vector<uint32_t> frames = kt_test::mpeg_frame_offsets(mpeg_);
  ASSERT_GT(frames.size(), 12u);
  play(0, frames[6]);
  set_start(frames[3]);
  set_end(frames[8]);
  // Far more than the six frames of the section.
  std::vector<int32_t> out = run(30000);
  const dmb_board* d = dmb_record();
  EXPECT_EQ(d->playing, 1);
  EXPECT_GE(d->position, frames[3]);
  EXPECT_LE(d->position, frames[8]);
  int32_t tail_peak = 0;
  for (size_t i = out.size() - 2000; i < out.size(); i++) tail_peak = std::max(tail_peak, std::abs(out[i]));
  EXPECT_GT(tail_peak, 1000);
}

// Saved at every frame count from 0 to 100 over a looping section (a start
// and loop jumps), a loaded board gives the next 2,000 samples exactly as
// the board that went on.
TEST_F(DmbBoard, ALoadResumesThePlayerExactly) {
  for (const kt_test::mpeg_encoding& e : kt_test::mpeg_encodings()) {
    SCOPED_TRACE(e.name);
    dmb_detach();
    attach_sine(e, 2.0);
    const std::vector<uint32_t> frames = kt_test::mpeg_frame_offsets(mpeg_);
    ASSERT_GT(frames.size(), 30u);
    play(0, frames[30]);
    set_start(frames[5]);
    set_end(frames[25]);
    const dmb_board* d = dmb_record();
    kt_test::state_file file;
    // Frames the decoder was fed: 64 a swap, and those since the last.
    uint32_t swaps = 0, since = 0;
    for (uint32_t count = 0; count <= 100; count++) {
      while (swaps * 64 + since < count) {
        run(1);
        if (d->trail.since_swap < since) swaps++;
        since = d->trail.since_swap;
      }
      ASSERT_TRUE(file.save({dmb_state}).ok);
      const std::vector<int32_t> went_on = run(2000);
      ASSERT_TRUE(file.load({dmb_state}).ok);
      ASSERT_EQ(run(2000), went_on) << "saved after " << count << " frames";
      ASSERT_TRUE(file.load({dmb_state}).ok);
    }
    EXPECT_EQ(d->playing, 1);
  }
}

// A loaded record that would take the player outside its buffers or
// ranges fails the load and leaves the board as it was.
TEST_F(DmbBoard, ALoadedRecordOutOfRangeIsRefused) {
  attach({});
  dmb_io_out(0xE8, 0x10);
  kt_test::state_file file;
  ASSERT_TRUE(file.save({dmb_state}).ok);
  const std::vector<std::vector<uint8_t>> good = file.blocks();
  ASSERT_EQ(good.size(), 2u);
  struct {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"frame length", offsetof(dmb_board, frame_length), 1153},
      {"index past the length", offsetof(dmb_board, frame_index), 1},
      {"channels", offsetof(dmb_board, channels), 3},
      {"phase", offsetof(dmb_board, phase), 0x10000},
      {"position", offsetof(dmb_board, position), 1u << 24},
      {"ring", offsetof(dmb_board, ring_write), 257},
      {"trail", offsetof(dmb_board, trail) + offsetof(mpeg_trail, count), 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> blocks = good;
    std::memcpy(blocks[1].data() + c.offset - sizeof(dmb_z80_regs), &c.value, 4);
    file.code(blocks);
    EXPECT_FALSE(file.check({dmb_state}).ok);
    EXPECT_FALSE(file.load({dmb_state}).ok);
    EXPECT_EQ(dmb_volume(), 0x6F) << "the board kept its state";
  }
}

// A program that notes what the board asked of it, for the replay section.
struct program_notes {
  int replay_valid = 1;
  int replay_result = 1;
  int inplace_result = 1;
  std::vector<std::string> calls;
  std::vector<int32_t> values = {0, 1, 0x41};
  std::vector<uint8_t> kinds = {6, 6, 7};
};
program_notes g_notes;

const dmb_program k_noting_program = {
    .reset = [] { g_notes.calls.push_back("reset"); },
    .sample = [](int) { return 1; },
    .save = [](dmb_z80_regs*) { g_notes.calls.push_back("save"); },
    .load = [](const dmb_z80_regs*) { g_notes.calls.push_back("load"); },
    .replay_get =
        [](dmb_checkpoint* checkpoint, uint32_t* samples, uint32_t* count, const int32_t** values,
           const uint8_t** kinds) {
          std::memset(checkpoint, 0, sizeof *checkpoint);
          checkpoint->resume_pc = 0x012A;
          *samples = 2;
          *count = uint32_t(g_notes.values.size());
          *values = g_notes.values.data();
          *kinds = g_notes.kinds.data();
          return g_notes.replay_valid;
        },
    .replay_load =
        [](const dmb_checkpoint* checkpoint, uint32_t samples, uint32_t count, const int32_t* values,
           const uint8_t* kinds) {
          g_notes.calls.push_back("replay " + std::to_string(checkpoint->resume_pc) + " " + std::to_string(samples) +
                                  " " + std::to_string(count) + " " + std::to_string(values[2]) + " " +
                                  std::to_string(kinds[2]));
          return g_notes.replay_result;
        },
    .replay_inplace =
        [] {
          g_notes.calls.push_back("inplace");
          return g_notes.inplace_result;
        },
    .fault = []() -> const char* { return nullptr; },
};

// The replay section hands the program's checkpoint and log across a save
// and load; a replay that does not end where the save was resumes the
// program from its registers. More samples than entries (every sample logs
// its line) or a count above the limit fail the check pass already, the
// program untouched.
TEST_F(DmbBoard, TheReplaySectionCarriesTheProgramsCheckpoint) {
  g_notes = {};
  attach({});
  dmb_set_program(&k_noting_program);
  kt_test::state_file file;
  ASSERT_TRUE(file.save({dmb_state, dmb_replay_state}).ok);
  g_notes.calls.clear();
  ASSERT_TRUE(file.check({dmb_state, dmb_replay_state}).ok);
  EXPECT_TRUE(g_notes.calls.empty()) << "the check pass changes nothing";
  ASSERT_TRUE(file.load({dmb_state, dmb_replay_state}).ok);
  EXPECT_EQ(g_notes.calls, (std::vector<std::string>{"load", "replay 298 2 3 65 7"}));

  g_notes.calls.clear();
  g_notes.replay_result = 0;
  kt_test::capture_log_begin();
  ASSERT_TRUE(file.load({dmb_state, dmb_replay_state}).ok);
  EXPECT_NE(kt_test::capture_log_end().find("[dmb] the Z80 program's replay did not end where it was saved"),
            std::string::npos);
  EXPECT_EQ(g_notes.calls, (std::vector<std::string>{"load", "replay 298 2 3 65 7", "load"}));

  std::vector<std::vector<uint8_t>> blocks = file.blocks();
  ASSERT_EQ(blocks.size(), 8u);
  const uint32_t too_many = 16777217;
  struct Case {
    const char* what;
    size_t block;
    uint32_t value;
    size_t blocks;
    const char* says;
  } cases[] = {
      {"four samples over three entries", 3, 4, blocks.size(),
       "[dmb] the state's music board replay section claims 4 samples since its checkpoint, more than its replay "
       "log of 3 entries can hold"},
      {"millions of samples over three entries", 3, 16777216, blocks.size(),
       "[dmb] the state's music board replay section claims 16777216 samples since its checkpoint"},
      {"a count above the limit", 5, too_many, 6, "[dmb] the state's replay log has 16777217 entries, more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> changed = blocks;
    std::memcpy(changed[c.block].data(), &c.value, 4);
    changed.resize(c.blocks);
    kt_test::state_file refused;
    refused.code(changed);
    g_notes.calls.clear();
    kt_test::capture_log_begin();
    EXPECT_FALSE(refused.check({dmb_state, dmb_replay_state}).ok);
    EXPECT_NE(kt_test::capture_log_end().find(c.says), std::string::npos);
    EXPECT_TRUE(g_notes.calls.empty());
  }

  // A program without a usable checkpoint saves valid 0 and says so.
  g_notes.replay_valid = 0;
  kt_test::capture_log_begin();
  ASSERT_TRUE(file.save({dmb_state, dmb_replay_state}).ok);
  EXPECT_NE(kt_test::capture_log_end().find("[dmb] the Z80 program ran too long since its last checkpoint"),
            std::string::npos);
  EXPECT_EQ(file.block_sizes(), (std::vector<uint32_t>{48, 44392, 4}));
}

// With its switch a save names the checkpoint it carries.
TEST_F(DmbBoard, TheReplayDebugSwitchNamesTheSavedCheckpoint) {
  g_notes = {};
  attach({});
  dmb_set_program(&k_noting_program);
  kt_test::state_file file;
  kt_test::scoped_switch debug("KT_SND_REPLAYDBG", "1");
  kt_test::capture_log_begin();
  ASSERT_TRUE(file.save({dmb_state, dmb_replay_state}).ok);
  EXPECT_NE(kt_test::capture_log_end().find("[dmb] state: checkpoint pc 012A, 2 samples since, log 3 entries\n"),
            std::string::npos);
}

// Only a replay that diverged ends the run; one that passed or had no
// checkpoint goes on, and an absent board is not asked.
TEST_F(DmbBoard, TheReplaySelfTestEndsTheRunWhenTheReplayDiverged) {
  g_notes = {};
  dmb_set_program(&k_noting_program);
  dmb_replay_selftest();
  EXPECT_TRUE(g_notes.calls.empty()) << "no board, no replay";
  attach({});
  dmb_set_program(&k_noting_program);
  g_notes.calls.clear();
  for (int result : {1, -1}) {
    g_notes.inplace_result = result;
    dmb_replay_selftest();
  }
  EXPECT_EQ(g_notes.calls, (std::vector<std::string>{"inplace", "inplace"}));
  g_notes.inplace_result = 0;
  EXPECT_EXIT(dmb_replay_selftest(), ::testing::ExitedWithCode(3),
              "\\[dmb\\] KT_SND_REPLAY: the Z80 program's replay diverged\n");
}

// The trace names the player's and volume ports' writes with the time and
// the address registers as they stood before the write.
TEST_F(DmbBoard, TheTraceSwitchLogsThePlayerPortWrites) {
  attach({});
  kt_test::scoped_switch trace("KT_DMB_TRACE", "1");
  run(44100 + 441);
  kt_test::capture_log_begin();
  set_start(0x123456);
  set_end(0x00ABCD);
  dmb_io_out(0xE8, 0x10);
  dmb_io_out(0xE9, 1);
  dmb_io_out(0xE0, 0);
  dmb_io_out(0xF0, 7);
  EXPECT_EQ(kt_test::capture_log_end(), "[dmb] 1.01s out E4 = 56 (start 123400 end 000000)\n"
                                        "[dmb] 1.01s out E7 = CD (start 123456 end 00AB00)\n"
                                        "[dmb] 1.01s out E8 = 10 (start 123456 end 00ABCD)\n"
                                        "[dmb] 1.01s out E9 = 01 (start 123456 end 00ABCD)\n"
                                        "[dmb] 1.01s out E0 = 00 (start 123456 end 00ABCD)\n");
}

// ---- streamed mode ----
//
// The MPEG ROM read from a file through eight pages: the pages go by use,
// frames that cross a page's end read whole, a read that fails gives
// silence, and the player's samples are those of the resident ROM.

constexpr uint32_t k_page = 65536;

// The board streamed: the image in a file, read through the pages.
class DmbStream : public DmbBoard {
 protected:
  // The bytes to a file; its path.
  std::string write(const std::vector<uint8_t>& bytes, size_t count) {
    const std::string path = dir_ / "vorn_mpeg.bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(count));
    return path;
  }
  // Streams the image (the file holding its first count bytes) and
  // attaches the board to it.
  void attach_streamed(const std::vector<uint8_t>& image, size_t count) {
    ASSERT_EQ(dmb_stream_open(write(image, count).c_str(), image.size()), 0);
    dmb_init(program_, sizeof program_, nullptr, image.size());
    ASSERT_EQ(dmb_present(), 1);
  }
  // A section of a page that holds no frame: its one view, then a stop.
  static void touch(uint32_t page, uint32_t offset = 0) {
    play(page * k_page + offset, page * k_page + offset + 100);
    run(2);
    ASSERT_EQ(dmb_record()->playing, 0);
  }
  static uint64_t reads() {
    uint64_t r = 0, f = 0;
    dmb_stream_stats(&r, &f);
    return r;
  }
  static uint64_t failures() {
    uint64_t r = 0, f = 0;
    dmb_stream_stats(&r, &f);
    return f;
  }
};

// Eight pages stay; a ninth takes the place of the one used longest ago,
// not of the one loaded first. From the middle of a page on the next one
// is read ahead.
TEST_F(DmbStream, PagesGoByTheirLastUse) {
  const std::vector<uint8_t> image(12 * k_page, 0);
  attach_streamed(image, image.size());
  for (uint32_t page = 0; page < 8; page++) touch(page);
  EXPECT_EQ(reads(), 8u);
  touch(0);
  EXPECT_EQ(reads(), 8u) << "a page held is not read again";
  touch(8);  // evicts page 1, the least recently used
  EXPECT_EQ(reads(), 9u);
  touch(0);
  EXPECT_EQ(reads(), 9u) << "page 0 was used again, so it stayed";
  touch(1);
  EXPECT_EQ(reads(), 10u);
  touch(10, 0x8000);  // page 10 and, read ahead, page 11
  EXPECT_EQ(reads(), 12u);
  touch(11);
  EXPECT_EQ(reads(), 12u);
  EXPECT_EQ(failures(), 0u);
}

// A page the file cannot give is counted and reads as no frame: the
// section ends in silence.
TEST_F(DmbStream, AFailedReadIsCountedAndGivesSilence) {
  const std::vector<uint8_t> mp3 = kt_test::encode_sine(dir_.path(), k_stereo44, 0.5);
  ASSERT_FALSE(mp3.empty());
  std::vector<uint8_t> image(4 * k_page, 0);
  std::copy(mp3.begin(), mp3.end(), image.begin() + 2 * k_page);
  // The file ends inside page 1: page 2, where the frames lie, is missing.
  attach_streamed(image, k_page + 100);
  play(2 * k_page, uint32_t(2 * k_page + mp3.size()));
  for (int32_t v : run(4000)) ASSERT_EQ(v, 0);
  EXPECT_EQ(dmb_record()->playing, 0);
  EXPECT_EQ(failures(), 1u);
  // The page past the file's own end is a short read as well.
  touch(1);
  EXPECT_EQ(failures(), 2u);
}

// Streamed, the player gives the resident ROM's samples bit for bit,
// across page ends and loop jumps, for every encoding.
TEST_F(DmbStream, TheSamplesAreTheResidentROMs) {
  for (const kt_test::mpeg_encoding& e : kt_test::mpeg_encodings()) {
    SCOPED_TRACE(e.name);
    const std::vector<uint8_t> mp3 = kt_test::encode_sine(dir_.path(), e, 4.0);
    ASSERT_FALSE(mp3.empty());
    // Placed to cross the first page's end past the read-ahead point.
    const uint32_t at = k_page - 3000;
    std::vector<uint8_t> image(at + mp3.size() + k_page, 0);
    std::copy(mp3.begin(), mp3.end(), image.begin() + at);
    const std::vector<uint32_t> frames = kt_test::mpeg_frame_offsets(mp3);
    ASSERT_GT(frames.size(), 40u);
    const auto session = [&] {
      play(at, uint32_t(at + mp3.size()));
      set_start(at + frames[20]);
      set_end(at + frames[frames.size() - 2]);
      return run(6 * 44100);
    };
    dmb_detach();
    dmb_init(program_, sizeof program_, image.data(), image.size());
    const std::vector<int32_t> resident = session();
    int32_t peak = 0;
    for (int32_t v : resident) peak = std::max(peak, std::abs(v));
    ASSERT_GT(peak, 1000) << "the section plays";
    dmb_detach();
    attach_streamed(image, image.size());
    // The file serves even with an image given.
    dmb_init(program_, sizeof program_, image.data(), image.size());
    ASSERT_EQ(session(), resident);
    EXPECT_EQ(failures(), 0u);
    EXPECT_GE(reads(), 2u);
  }
}

// A file that cannot be opened leaves nothing open: the board without an
// image stays absent, and a later open starts from nothing.
TEST_F(DmbStream, AFailedOpenKeepsNothing) {
  EXPECT_EQ(dmb_stream_open((dir_ / "missing.bin").c_str(), 8192), -1);
  EXPECT_EQ(dmb_stream_open(nullptr, 8192), -1);
  dmb_init(program_, sizeof program_, nullptr, 8192);
  EXPECT_EQ(dmb_present(), 0);
  const std::vector<uint8_t> image(2 * k_page, 0);
  const std::string path = write(image, image.size());
  ASSERT_EQ(dmb_stream_open(path.c_str(), 4095), 0);
  EXPECT_EQ(dmb_stream_open(path.c_str(), 4095), 0) << "already open";
  dmb_init(program_, sizeof program_, nullptr, 4095);
  EXPECT_EQ(dmb_present(), 0) << "a stream under 4,096 bytes is refused";
  dmb_init(program_, sizeof program_, nullptr, image.size());
  EXPECT_EQ(dmb_present(), 1);
  EXPECT_EQ(reads(), 0u);
}

}  // namespace
