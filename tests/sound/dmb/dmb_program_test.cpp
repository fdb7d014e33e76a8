// The music board's program over a synthetic program image, fed serial
// bytes and seen through the board's RAM and the player's registers: the
// boot, the command loop's running status and dropped bytes, the volume
// commands and the scale, a track's start with its script queuing the
// next section, the section-start override, the fades, and a save and load
// in the middle of a track; and the program's table of routines as the
// dispatcher has it.
#include "sound/dmb/dmb_program.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/dmb/dmb.h"
#include "tests/support/sound/dmb_image.h"
#include "tests/support/runtime/files.h"
#include "tests/support/sound/mpeg_fixture.h"
#include "tests/support/runtime/state_file.h"

namespace {

using kt_test::dmb_image_layout;

constexpr uint16_t k_attenuation = 0x900B;
constexpr uint16_t k_following = 0x900D;
constexpr uint16_t k_fade_acc = 0x9008;
constexpr uint16_t k_led = 0x9025;

uint8_t ram(uint16_t a) { return dmb_mem_rd(a); }
uint16_t ram16(uint16_t a) { return uint16_t(ram(a) | ram(uint16_t(a + 1)) << 8); }
uint32_t ram24(uint16_t a) { return uint32_t(ram(a)) << 16 | uint32_t(ram(uint16_t(a + 1))) << 8 | ram(uint16_t(a + 2)); }

class DmbProgram : public ::testing::Test {
 protected:
  void SetUp() override { dmb_detach(); }
  void TearDown() override {
    dmb_detach();
    dmbc_set_routines(nullptr, 0);
  }

  // Three seconds of an encoded sine, made once for the suite.
  static const std::vector<uint8_t>& sine() {
    static kt_test::scratch_dir dir{"dmbp"};
    static const std::vector<uint8_t> bytes =
        kt_test::encode_sine(dir.path(), {"mp3 44.1 stereo", false, 44100, 2, 128}, 3.0);
    return bytes;
  }
  // Boots the program over the image and an MPEG image.
  void boot(const dmb_image_layout& layout, const std::vector<uint8_t>& mpeg = sine()) {
    image_ = kt_test::dmb_program_image(layout);
    mpeg_ = mpeg;
    if (mpeg_.size() < 4096) mpeg_.resize(4096, 0);
    dmbp_install();
    dmb_init(image_.data(), image_.size(), mpeg_.data(), mpeg_.size());
    ASSERT_EQ(dmb_present(), 1);
    for (int i = 0; i < 200000 && !dmbc_booted(); i++) samples(1);
    ASSERT_EQ(dmbc_booted(), 1);
    samples(100);
  }
  static void samples(int n) {
    for (int i = 0; i < n; i++) {
      int32_t l = 0, r = 0;
      dmb_sample(&l, &r);
    }
  }
  // The bytes through the serial line, then time for the program to act.
  static void send(std::initializer_list<uint8_t> bytes, int then = 600) {
    for (uint8_t b : bytes) {
      dmb_midi(b);
      samples(20);
    }
    samples(then);
  }

  std::vector<uint8_t> image_, mpeg_;
};

dmb_image_layout one_track() {
  dmb_image_layout layout;
  layout.sections = {{0x000100, 0x000900}, {0x000900, 0x000F00}, {0x000F00, 0x001000}};
  layout.tracks = {{.fade_in_step = 0, .volume = 0x40, .channel_mode = 1, .first_section = 0, .script = {1, 2, 0xF0}}};
  return layout;
}

TEST_F(DmbProgram, TheBootSetsUpTheBoardAndGoesIdle) {
  dmb_image_layout layout = one_track();
  layout.scale = 0x33;
  boot(layout);
  EXPECT_EQ(ram(0x901A), 0x33) << "the scale from the copy";
  EXPECT_EQ(ram16(0x9000), 0x8000);
  EXPECT_EQ(ram16(0x9002), 0x8000);
  EXPECT_EQ(ram(k_led), 4);
  EXPECT_EQ(ram(0x9026), 0);
  for (uint16_t a : {0x0000, 0x0004, 0x0100, 0x0405}) {
    EXPECT_EQ(ram(uint16_t(0xA000 + a)), image_[0x1000 + a]) << "the ROM copied at " << a;
  }
  EXPECT_EQ(dmbc_interrupts_enabled(), 1);
  EXPECT_EQ(dmb_record()->volume, 127) << "the idle pass writes attenuation 0";
  EXPECT_EQ(dmb_record()->playing, 0);
  // An idle pass of the main loop, from one checkpoint at the loop's top
  // to the next, takes 1,351 T-states.
  std::vector<uint64_t> tops;
  for (int i = 0; i < 200; i++) {
    samples(1);
    dmb_checkpoint c;
    uint32_t since = 0, count = 0;
    const int32_t* values = nullptr;
    const uint8_t* kinds = nullptr;
    ASSERT_EQ(dmbc_replay_get(&c, &since, &count, &values, &kinds), 1);
    if (c.resume_pc == 0x012A && (tops.empty() || tops.back() != c.t_states)) {
      tops.push_back(c.t_states);
      ASSERT_EQ(c.sp, 0xFFFE) << "every pass returns from its calls";
    }
  }
  ASSERT_GE(tops.size(), 3u);
  for (size_t i = 1; i < tops.size(); i++) EXPECT_EQ(tops[i] - tops[i - 1], 1351u) << i;
  // Idle, the program keeps to the clock's budget and follows no track.
  const uint64_t t = dmbc_t_states();
  samples(1000);
  EXPECT_NEAR(double(dmbc_t_states() - t), 1000 * 4000000.0 / 44100, 1400);
  EXPECT_EQ(ram(k_following), 0);
}

struct command_case {
  const char* name;
  uint8_t scale;
  std::vector<uint8_t> bytes;
  uint8_t attenuation;  // 0x900B afterwards
  uint8_t led;          // the LED pattern afterwards
  uint8_t running_block;
};

TEST_F(DmbProgram, TheCommandLoopReadsCommandsAndRunningStatus) {
  const std::vector<command_case> cases = {
      {"volume at scale 64", 64, {0xAF, 0x02, 0x40}, 0x40, 8, 0},
      {"volume at scale 128 wraps to full", 128, {0xAF, 0x02, 0x40}, 0x00, 8, 0},
      {"scale 32 halves", 32, {0xAF, 0x02, 0x40}, 0x20, 8, 0},
      {"loud values cap at silence", 0x7F, {0xAF, 0x02, 0x7F}, 0x7F, 8, 0},
      {"a data byte after AF 01 is a sub-command", 64, {0xAF, 0x01, 0x20, 0x02, 0x40}, 0x20, 4, 0},
      {"data after another command is dropped", 64, {0x90, 0x02, 0x40}, 0x00, 4, 0xFF},
      {"data before any command is dropped", 64, {0x02, 0x40}, 0x00, 4, 0xFF},
      {"a command byte abandons the handler", 64, {0xAF, 0x6F, 0xAF, 0x02, 0x40}, 0x40, 8, 0},
      {"an unknown sub-command drops one byte", 64, {0xAF, 0x10, 0x05, 0x02, 0x40}, 0x40, 8, 0},
      {"a track at the limit is ignored", 64, {0xAF, 0x6F, 0x02}, 0x00, 4, 0},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.name);
    dmb_image_layout layout = one_track();
    layout.scale = c.scale;
    boot(layout);
    for (uint8_t b : c.bytes) send({b}, 0);
    samples(600);
    EXPECT_EQ(ram(k_attenuation), c.attenuation);
    EXPECT_EQ(dmb_record()->volume, 0x7F - c.attenuation) << "written to the player each pass";
    EXPECT_EQ(ram(k_led), c.led);
    EXPECT_EQ(ram(0x9005), c.running_block);
    EXPECT_EQ(ram(k_following), 0) << "nothing plays";
    EXPECT_EQ(ram16(0x9000), ram16(0x9002)) << "every byte read";
    dmb_detach();
  }
}

TEST_F(DmbProgram, AFadeOutCommandSetsItsStep) {
  boot(one_track());
  send({0xAF, 0x03, 0x7F});
  EXPECT_EQ(ram16(0x901B), 8192);
  EXPECT_EQ(ram(0x900A), 0) << "no track: the fade engine clears the mode";
}

// Track 1 starts with section 0 and its script queues section 1 as the
// player's loop at once.
TEST_F(DmbProgram, ATrackStartsItsSectionAndQueuesTheNext) {
  const dmb_image_layout layout = one_track();
  boot(layout);
  send({0xAF, 0x6F, 0x01});
  const dmb_board* b = dmb_record();
  EXPECT_EQ(ram(k_following), 0xFF);
  EXPECT_EQ(b->latched_start, 0x000100u);
  EXPECT_EQ(b->channel_mode, 1);
  EXPECT_EQ(ram(k_attenuation), 0x40);
  EXPECT_EQ(b->volume, 0x3F);
  EXPECT_EQ(ram24(0x9011), (0x100u + 0x900u) / 2 + 1);
  EXPECT_EQ(ram24(0x9014), 0x000900u);
  EXPECT_EQ(ram24(0x9017), (0x900u + 0xF00u) / 2);
  EXPECT_EQ(ram16(0x900E), kt_test::dmb_script_address(layout, 1) + 1);
  EXPECT_EQ(b->loop_start, 0x000900u);
  EXPECT_EQ(b->loop_end, 0x000F00u);

  send({0xAF, 0x6F, 0x00});
  EXPECT_EQ(ram(k_following), 0);
  EXPECT_EQ(b->playing, 0);
  EXPECT_EQ(b->volume, 0x3F) << "the pass writes the attenuation back";
}

// The override replaces the first section's start for one play, then the
// saved start is back in the table.
TEST_F(DmbProgram, TheStartOverrideLastsOnePlay) {
  boot(one_track());
  // Select section 0; override its start with 0x000345 (seven bits a byte).
  send({0xAF, 0x62, 0x00, 0x00, 0x00});
  EXPECT_EQ(ram(0x9020), 0);
  send({0xAF, 0x63, 0x7F, 0x45, 0x06, 0x00, 0x00});
  EXPECT_EQ(ram(0x9021), 0xFF);
  EXPECT_EQ(ram24(kt_test::k_dmb_section_table), 0x000345u);
  send({0xAF, 0x6F, 0x01});
  EXPECT_EQ(dmb_record()->latched_start, 0x000345u);
  EXPECT_EQ(ram(0x9021), 0);
  EXPECT_EQ(ram24(kt_test::k_dmb_section_table), 0x000100u);
  // The section's end through 0x61, and the selection's high bit.
  send({0xAF, 0x62, 0x00, 0x02, 0x00});
  send({0xAF, 0x61, 0x00, 0x00, 0x20, 0x00, 0x00});
  EXPECT_EQ(ram24(kt_test::k_dmb_section_table + 2 * 6 + 3), 0x001000u);
  send({0xAF, 0x62, 0x00, 0x01, 0x00});
  send({0xAF, 0x61, 0x00, 0x00, 0x30, 0x00, 0x00});
  EXPECT_EQ(ram24(kt_test::k_dmb_section_table + 1 * 6 + 3), 0x001800u);
}

// A fade-in of step 0x4000 takes one step of attenuation every four passes
// down to the track's volume; AF 03 7F then climbs one every eight passes
// and ends the track at silence.
TEST_F(DmbProgram, FadesMoveOneStepPerCarry) {
  dmb_image_layout layout = one_track();
  layout.tracks[0].fade_in_step = 0x4000;
  layout.tracks[0].volume = 0x7C;
  layout.tracks[0].script = {1, 0xF0};
  boot(layout);
  send({0xAF, 0x6F, 0x01}, 0);
  auto passes_per_step = [](int limit) {
    std::vector<int> counts;
    int passes = 0;
    uint16_t acc = ram16(k_fade_acc);
    uint8_t att = ram(k_attenuation);
    for (int i = 0; i < limit && ram(k_following); i++) {
      samples(1);
      if (ram16(k_fade_acc) != acc) passes++;
      acc = ram16(k_fade_acc);
      if (ram(k_attenuation) != att) {
        counts.push_back(passes);
        passes = 0;
        att = ram(k_attenuation);
      }
    }
    return counts;
  };
  const std::vector<int> in = passes_per_step(2000);
  ASSERT_GE(in.size(), 3u);
  EXPECT_EQ(ram(k_attenuation), 0x7C);
  EXPECT_EQ(ram(0x900A), 0) << "the fade ended at the target";
  for (size_t i = 1; i < in.size(); i++) EXPECT_EQ(in[i], 4) << i;

  send({0xAF, 0x03, 0x7F}, 0);
  const std::vector<int> out = passes_per_step(4000);
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 1; i < out.size(); i++) EXPECT_EQ(out[i], 8) << i;
  samples(100);
  EXPECT_EQ(ram(k_attenuation), 0x7F);
  EXPECT_EQ(ram(k_following), 0) << "the track ended at silence";
  EXPECT_EQ(dmb_record()->playing, 0);
}

// The script's volume opcode and its delayed fade-out.
TEST_F(DmbProgram, ScriptOpcodesSetVolumeAndDelayTheFade) {
  dmb_image_layout layout = one_track();
  layout.tracks[0].script = {0xF3, 0x10, 0xF2, 0x00, 0x80, 0x01, 0x00, 1, 0xF1, 0, 0};
  // The jump goes back to the section number: the track loops.
  const uint16_t loop = uint16_t(kt_test::dmb_script_address(layout, 1) + 7);
  layout.tracks[0].script[9] = uint8_t(loop);
  layout.tracks[0].script[10] = uint8_t(loop >> 8);
  boot(layout);
  send({0xAF, 0x6F, 0x01});
  EXPECT_EQ(ram(k_attenuation), 0x10);
  EXPECT_EQ(ram16(0x901B), 0x8000);
  EXPECT_EQ(ram(0x900A), 2) << "delayed";
  EXPECT_EQ(ram24(0x9014), 0x000900u) << "the script went on to the section";
  samples(200 * 1351 / 91);
  EXPECT_EQ(ram(0x900A), 2) << "fewer than 256 passes";
  samples(100 * 1600 / 90);
  EXPECT_EQ(ram(k_following), 0xFF);
  EXPECT_EQ(ram(0x900A), 4) << "after 256 passes the fade-out runs";
  EXPECT_GT(ram(k_attenuation), 0x10);
}

// Over real MPEG frames: the second section is queued only once the player
// has passed the first section's middle, eight passes have gone by, and the
// player is inside the queued section before its middle.
TEST_F(DmbProgram, TheScriptQueuesTheNextSectionInsideTheQueuedOne) {
  const std::vector<uint32_t> frames = kt_test::mpeg_frame_offsets(sine());
  ASSERT_GT(frames.size(), 100u);
  dmb_image_layout layout;
  layout.sections = {{frames[0], frames[30]}, {frames[30], frames[60]}, {frames[60], frames[90]}};
  layout.tracks = {{.volume = 0x40, .first_section = 0, .script = {1, 2, 0xF0}}};
  boot(layout);
  send({0xAF, 0x6F, 0x01}, 0);
  const uint32_t middle0 = (frames[0] + frames[30]) / 2 + 1;
  const uint32_t middle1 = (frames[30] + frames[60]) / 2;
  bool counted = false;
  int since_count = 0;
  int i = 0;
  for (; i < 44100 * 2 && ram24(0x9014) != frames[60]; i++) {
    if (!counted && ram(0x9010) == 8) {
      counted = true;
      EXPECT_GT(dmb_record()->position, middle0);
    }
    if (counted) since_count++;
    samples(1);
  }
  ASSERT_EQ(ram24(0x9014), frames[60]) << "the second section queued";
  EXPECT_TRUE(counted);
  EXPECT_GE(since_count, 7 * 1351 / 91) << "eight passes of the countdown";
  const uint32_t p = dmb_record()->position;
  EXPECT_GT(p, frames[30]);
  EXPECT_LT(p, middle1 + 1500);
  EXPECT_EQ(ram24(0x9011), middle1 + 1);
}

// Saved in the middle of a track and loaded again, the program runs on as
// the unsaved one did: its clock and the board's RAM and player match.
TEST_F(DmbProgram, ASaveAndLoadMidTrackRunsOnAlike) {
  dmb_image_layout layout = one_track();
  layout.tracks[0].fade_in_step = 0x2000;
  boot(layout);
  send({0xAF, 0x6F, 0x01}, 0);
  for (int at : {3, 40, 211}) {
    SCOPED_TRACE(at);
    samples(at);
    kt_test::state_file file;
    ASSERT_TRUE(file.save({dmb_state, dmb_replay_state}).ok);
    dmb_midi(0xAF);
    samples(300);
    const uint64_t t = dmbc_t_states();
    const std::vector<uint8_t> seen(dmb_record()->ram, dmb_record()->ram + 0x1100);
    ASSERT_TRUE(file.load({dmb_state, dmb_replay_state}).ok);
    dmb_midi(0xAF);
    samples(300);
    EXPECT_EQ(dmbc_t_states(), t);
    EXPECT_EQ(std::vector<uint8_t>(dmb_record()->ram, dmb_record()->ram + 0x1100), seen);
  }
}

// The program's table as the dispatcher has it: every address the program
// resumes at, ascending, each with its routine, one routine for the
// addresses that enter it, and every entry of the image's jump tables
// among them.
TEST(DmbProgramTable, EveryResumeAddressFindsItsRoutineInTheDispatchersOrder) {
  struct routine_case {
    const char* routine;
    std::vector<uint16_t> addresses;
  };
  const routine_case cases[] = {
      {"boot_0068", {0x0068}},
      {"cmd_loop", {0x012A, 0x0141}},
      {"af_60_61", {0x02CD, 0x02D3, 0x02DA}},
      {"af_select_section", {0x031A}},
      {"af_override", {0x033C}},
      {"monitor_0379", {0x0379}},
      {"script_041F", {0x041F, 0x0423}},
      {"op_end", {0x0485}},
      {"op_jump", {0x0490}},
      {"op_fade_out", {0x0498}},
      {"op_F3_volume", {0x04AD}},
      {"fades_04CC", {0x04CC, 0x04D2}},
      {"pass_end_0566", {0x0566}},
  };
  struct named_row {
    uint32_t address;
    const char* routine;
  };
#define TEST_NAMED_ROW(name, address, kind, form, cost, routine) named_row{(address), #routine},
  const named_row rows[] = {DMBP_PROGRAM_ROUTINES(TEST_NAMED_ROW)};
#undef TEST_NAMED_ROW
  uint32_t count = 0;
  const dmbc_entry* entries = dmbp_routines(&count);
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(dmbc_check_routines(entries, count).fault, dmbc_table_fault::none) << "ascending, each address once";
  auto routine_at = [&](uint16_t address) -> dmbc_routine {
    const dmbc_entry* end = entries + count;
    const dmbc_entry* at = std::lower_bound(
        entries, end, address, [](const dmbc_entry& e, uint16_t a) { return e.address < a; });
    return at != end && at->address == address ? at->routine : nullptr;
  };
  size_t addresses = 0;
  std::vector<dmbc_routine> routines;
  for (const routine_case& c : cases) {
    SCOPED_TRACE(c.routine);
    const dmbc_routine routine = routine_at(c.addresses[0]);
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(std::count(routines.begin(), routines.end(), routine), 0) << "a routine of its own";
    routines.push_back(routine);
    for (uint16_t address : c.addresses) {
      addresses++;
      EXPECT_EQ(routine_at(address), routine) << std::hex << address;
      const auto row = std::find_if(std::begin(rows), std::end(rows),
                                    [&](const named_row& r) { return r.address == address; });
      ASSERT_NE(row, std::end(rows)) << std::hex << address;
      EXPECT_EQ(std::string(row->routine), c.routine) << std::hex << address;
    }
  }
  EXPECT_EQ(count, addresses) << "no address but these";
  EXPECT_EQ(std::size(rows), addresses);
  EXPECT_EQ(routine_at(k_dmbc_pc_boot), routine_at(k_dmbp_boot));
  EXPECT_EQ(routine_at(k_dmbc_pc_command_loop), routine_at(k_dmbp_command_loop));

  // The sub-commands 0x60-0x63 and the script opcodes go on through the
  // program image's tables at 0x02C5 and 0x04C4.
  const std::vector<uint8_t> image = kt_test::dmb_program_image(one_track());
  auto word = [&](uint32_t at) { return uint16_t(image[at] | image[at + 1] << 8); };
  for (uint32_t i = 0; i < 4; i++) EXPECT_NE(routine_at(word(0x02C5 + 2 * i)), nullptr) << "sub-command " << i;
  for (uint32_t i = 0; i < 16; i++) EXPECT_NE(routine_at(word(0x04C4 + 2 * i)), nullptr) << "opcode " << i;
}

// A table of the test's own, its rows out of the dispatcher's order:
// DMBP_TABLE puts them in it as it compiles. The walks that hold a table
// as it compiles name the first row at fault, and the dispatcher's check
// the first entry.
uint16_t toy_early(uint16_t) { return 0x0100; }
uint16_t toy_late(uint16_t) { return 0x0300; }

#define TEST_TOY_ROWS(X)                             \
  X(late, 0x0300, draft, standard, 0, toy_late)      \
  X(early, 0x0100, draft, standard, 0, toy_early)    \
  X(late_again, 0x0200, draft, standard, 0, toy_late)

DMBP_TABLE(k_toy, TEST_TOY_ROWS)
static_assert(k_toy.size() == 3);
static_assert(k_toy[0].address == 0x0100 && k_toy[0].routine == &toy_early);
static_assert(k_toy[1].address == 0x0200 && k_toy[1].routine == &toy_late);
static_assert(k_toy[2].address == 0x0300 && k_toy[2].routine == &toy_late);
static_assert(k_toy_rows[0].address == 0x0300, "the rows as written");

constexpr dmbp_row toy_row(const char* name, uint32_t address) {
  return {name, address, kt_kind::draft, dmbp_form::standard, 0};
}
constexpr dmbp_row k_toy_fits[] = {toy_row("a", 0x0001), toy_row("b", 0x8000), toy_row("c", 0xFFFF)};
constexpr dmbp_row k_toy_twice[] = {toy_row("a", 0x0100), toy_row("b", 0x0200), toy_row("c", 0x0100)};
constexpr dmbp_row k_toy_past[] = {toy_row("a", 0xFFFF), toy_row("b", 0x10000)};
static_assert(kt_rows_first_repeat(k_toy_fits) == -1);
static_assert(dmbp_rows_first_outside(k_toy_fits) == -1);
static_assert(kt_rows_first_repeat(k_toy_twice) == 2);
static_assert(dmbp_rows_first_outside(k_toy_past) == 1);

constexpr dmbc_entry k_toy_at_reset[] = {{0x0000, toy_early}, {0x0100, toy_late}};
constexpr dmbc_entry k_toy_unsorted[] = {{0x0100, toy_early}, {0x0300, toy_late}, {0x0200, toy_late}};
constexpr dmbc_entry k_toy_repeated[] = {{0x0100, toy_early}, {0x0100, toy_late}};
static_assert(dmbc_check_routines(k_toy.data(), 3).fault == dmbc_table_fault::none);
static_assert(dmbc_check_routines(k_toy_at_reset, 2).fault == dmbc_table_fault::at_reset);
static_assert(dmbc_check_routines(k_toy_unsorted, 3).fault == dmbc_table_fault::out_of_order);
static_assert(dmbc_check_routines(k_toy_unsorted, 3).entry == 2);
static_assert(dmbc_check_routines(k_toy_repeated, 2).entry == 1);

}  // namespace
