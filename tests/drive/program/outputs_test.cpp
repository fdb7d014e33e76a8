// The drive program's output modes, effects and random generator, a full
// tick's call of the modes at a time, on the image's recognisable tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;

// Calls the routine at 0x3FBF, one call a tick, and checks the select and value pair it leaves in
// RAM. Each test builds a board on the image and only then writes the mode bits, tables and
// counters, because dl_var and dl_ctx reach machine state that is shared rather than passed in.
// The first fixture covers the modes one by one, and the derived one fixes the spring's result at
// 0x80 so that an effect's offset shows directly in the value. The last test calls the random
// generator, whose draws the effect tests rely on.
constexpr uint16_t k_modes = 0x3FBF;
constexpr uint16_t k_ram_table = 0xE600;  // a table the test writes

// The two bytes at 0x0040 serve as the overlay test's table: one byte to play, then the zero that
// ends it.
std::vector<uint8_t> image() { return kt_test::drive_rom().timer_tables().byte(0x0040, 0x90).byte(0x0041, 0x00).image(); }

class DriveOutputs : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
  // The start values the modes read.
  static void start_values() {
    dl_var::spring_table.set(dl_rom::start_spring);
    dl_var::steer_centre.set(0x80);
    dl_var::side_ref.set(0x80);
    // 0x12 and 0x34 are markers. The modes tested here select 0xFE or a queued byte, so finding
    // this pair after a tick means that nothing was sent.
    dl_var::out_select.set(0x12);
    dl_var::out_value.set(0x34);
  }
  // A failed ASSERT in a helper returns from the helper only: the test goes on with the old pair
  // and reports further mismatches.
  static void tick(drive_calls& board) { ASSERT_TRUE(board.call(k_modes)); }
  static std::pair<uint8_t, uint8_t> pair() { return {dl_var::out_select.get(), dl_var::out_value.get()}; }
};

TEST_F(DriveOutputs, ModesWithoutAModeBitKeepThePairAndTheSpringComesBeforeTheSide) {
  struct mode_case {
    uint8_t mode;
    std::pair<uint8_t, uint8_t> pair;
  };
  // Mode 0x0A sets bit 1, the spring, together with bit 3, the one-sided table. The value 0x91 is
  // the spring's entry for steering 0x91. Bits 2 and 7 alone send nothing.
  for (mode_case c : {mode_case{0x00, {0x12, 0x34}}, mode_case{0x04, {0x12, 0x34}}, mode_case{0x80, {0x12, 0x34}},
                      mode_case{0x0A, {0xFE, 0x91}}}) {
    drive_calls board(image());
    start_values();
    dl_wr8(dl_var::adc[1], 0x91);
    dl_var::out_mode.set(c.mode);
    tick(board);
    EXPECT_EQ(pair(), c.pair) << std::hex << int(c.mode);
  }
}

TEST_F(DriveOutputs, TheQueueSendsAPairATickAndMovesTheRestDown) {
  drive_calls board(image());
  start_values();
  dl_var::out_mode.set(0x01);
  const std::vector<uint8_t> queue = {0xFE, 0x81, 0xFD, 0x82, 0xFC, 0x83, 0x99, 0x98, 0x97};
  for (size_t i = 0; i < queue.size(); i++) dl_wr8(dl_var::out_queue[uint16_t(i)], queue[i]);
  // The count is in pairs, not bytes: 3 covers the first six bytes, and 0x99, 0x98, 0x97 lie past
  // the end to show how far the move reaches.
  dl_var::out_count.set(3);
  tick(board);
  EXPECT_EQ(pair(), (std::pair<uint8_t, uint8_t>{0xFE, 0x81}));
  EXPECT_EQ(dl_var::out_count.get(), 2);
  // 2N = 6 bytes from 0xE802: the two pairs left and the two bytes after.
  std::vector<uint8_t> now;
  for (uint16_t i = 0; i < 9; i++) now.push_back(dl_rd8(dl_var::out_queue[i]));
  EXPECT_EQ(now, (std::vector<uint8_t>{0xFD, 0x82, 0xFC, 0x83, 0x99, 0x98, 0x99, 0x98, 0x97}));
  // These two ticks send 0xFD, 0x82 and then 0xFC, 0x83, which brings the count from 2 to 0.
  tick(board);
  tick(board);
  EXPECT_EQ(pair(), (std::pair<uint8_t, uint8_t>{0xFC, 0x83}));
  EXPECT_EQ(dl_var::out_count.get(), 0);
  // A queue of one pair moves nothing; an empty one sends nothing.
  dl_var::out_count.set(1);
  dl_wr8(dl_var::out_queue[0], 0xF0);
  dl_wr8(dl_var::out_queue[1], 0x70);
  std::vector<uint8_t> before;
  for (uint16_t i = 0; i < 6; i++) before.push_back(dl_rd8(dl_var::out_queue[i]));
  tick(board);
  EXPECT_EQ(pair(), (std::pair<uint8_t, uint8_t>{0xF0, 0x70}));
  std::vector<uint8_t> after;
  for (uint16_t i = 0; i < 6; i++) after.push_back(dl_rd8(dl_var::out_queue[i]));
  EXPECT_EQ(after, before);
  // 0x55 is in none of the queued pairs, so it survives only if the empty queue sends nothing. The
  // count must also stay at 0 and not wrap to 0xFF.
  dl_var::out_value.set(0x55);
  tick(board);
  EXPECT_EQ(dl_var::out_value.get(), 0x55);
  EXPECT_EQ(dl_var::out_count.get(), 0);
}

TEST_F(DriveOutputs, TheSpringAndOneSidedTablesIndexByTheSteeringLessTheOffset) {
  {
    drive_calls board(image());
    start_values();
    dl_var::out_mode.set(0x02);
    // Steering 0x90 less the offset 0x02 gives index 0x8E, and the image's table holds 0x8E there.
    // The centre is moved to 0x82 along with the offset.
    dl_var::steer_centre.set(0x82);
    dl_var::centre_offset.set(0x02);
    dl_wr8(dl_var::adc[1], 0x90);
    tick(board);
    EXPECT_EQ(pair(), (std::pair<uint8_t, uint8_t>{0xFE, 0x8E}));
    // IX must be left on the entry that was read, so the register result is checked as well as the
    // byte.
    EXPECT_EQ(dl_ctx.Z.IX, dl_rom::start_spring + 0x8E);
  }
  struct side_case {
    uint8_t side_ref, steer;
    uint8_t value;
  };
  // The table used holds its own index at the entries read, so 0x7F and 0xC0 show a lookup while
  // 0x80 for steering 0xC0 shows the fixed middle value.
  const side_case cases[] = {
      {0x80, 0x7F, 0x7F},  // side_ref = steer_centre: the table below 0x80
      {0x80, 0x80, 0x80},  // and 0x80 from it
      {0x80, 0xC0, 0x80},
      {0x7F, 0x7F, 0x80},  // side_ref below: the table from 0x80
      {0x7F, 0xC0, 0xC0},
  };
  for (side_case c : cases) {
    drive_calls board(image());
    start_values();
    dl_var::out_mode.set(0x08);
    dl_var::side_table.set(dl_rom::start_spring);
    dl_var::side_ref.set(c.side_ref);
    dl_wr8(dl_var::adc[1], c.steer);
    tick(board);
    EXPECT_EQ(pair(), (std::pair<uint8_t, uint8_t>{0xFE, c.value})) << std::hex << int(c.side_ref) << " " << int(c.steer);
  }
}

TEST_F(DriveOutputs, TheVibrationStepsEveryPeriodAndFlipsItsSideAfter180) {
  drive_calls board(image());
  start_values();
  dl_var::out_mode.set(0x10);
  // A flat table of 5 leaves the sign as the only thing that can change the value: 0x80 + 5 = 0x85
  // in the first half, 0x80 - 5 = 0x7B in the second.
  for (uint16_t i = 0; i < 180; i++) dl_wr8(uint16_t(k_ram_table + i), 5);
  dl_var::vib_table.set(k_ram_table);
  dl_var::vib_period.set(1);
  // A count of 1 runs out on the first tick, so with a period of 1 the phase moves on every tick.
  dl_var::vib_count.set(1);
  std::vector<uint8_t> values;
  for (int n = 0; n < 182; n++) {
    tick(board);
    values.push_back(dl_var::out_value.get());
  }
  EXPECT_EQ(values[0], 0x85);
  EXPECT_EQ(values[179], 0x85);
  EXPECT_EQ(values[180], 0x7B) << "vib_sign complemented to 0xFF";
  EXPECT_EQ(dl_var::vib_halves.get(), 1);
  EXPECT_EQ(dl_var::vib_sign.get(), 0xFF);
  // Ticks 181 and 182 play phases 0 and 1 of the second half, which leaves the phase at 2.
  EXPECT_EQ(dl_var::vib_phase.get(), 2);
  // A period of 0 holds each step 256 ticks.
  dl_var::vib_period.set(0);
  dl_var::vib_count.set(1);
  // This tick uses up the count of 1 and reloads it from the period of 0. The byte then has to
  // count through all 256 values before the next step.
  tick(board);
  EXPECT_EQ(dl_var::vib_phase.get(), 3);
  int ticks = 0;
  do {
    tick(board);
    ticks++;
  } while (dl_var::vib_phase.get() == 3 && ticks < 1000);
  EXPECT_EQ(ticks, 256);
}

TEST_F(DriveOutputs, TheSequencesSendTheirBytesUntilTheZero) {
  struct seq_case {
    uint8_t mode;
    std::vector<uint8_t> values;
    // A handle to the variable, not a copy of its value: c.run reads and writes the machine's RAM.
    dl_byte run;
  };
  for (const seq_case& c : {seq_case{0x20, {0x11, 0x12, 0x13}, dl_var::seq_a_run},
                            seq_case{0x40, {0x21, 0x22}, dl_var::seq_b_run}}) {
    drive_calls board(image());
    start_values();
    dl_var::out_mode.set(c.mode);
    c.run.set(0xFF);
    for (uint8_t v : c.values) {
      tick(board);
      EXPECT_EQ(pair(), (std::pair<uint8_t, uint8_t>{0xFE, v}));
      EXPECT_EQ(c.run.get(), 0xFF);
    }
    // One tick more than there are bytes: it meets the zero, clears the run flag and leaves the
    // last value standing.
    tick(board);
    EXPECT_EQ(c.run.get(), 0x00);
    EXPECT_EQ(dl_var::out_value.get(), c.values.back());
  }
}

// The effects on the spring mode's value, the spring table in RAM.
class DriveEffects : public DriveOutputs {
 protected:
  void SetUp() override {
    DriveOutputs::SetUp();
    board_ = std::make_unique<drive_calls>(image());
    start_values();
    for (uint16_t d = 0; d < 256; d++) dl_wr8(uint16_t(k_ram_table + d), 0x80);
    // This has to follow start_values(), which points the spring at the image's table. With each
    // RAM entry at 0x80, a value other than 0x80 comes from an effect or the overlay.
    dl_var::spring_table.set(k_ram_table);
    dl_var::out_mode.set(0x02);
    dl_wr8(dl_var::adc[1], 0x80);
    dl_var::fx_enable.set(0xFF);
  }
  std::vector<uint8_t> ticks(int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; i++) {
      tick(*board_);
      v.push_back(dl_var::out_value.get());
    }
    return v;
  }
  std::unique_ptr<drive_calls> board_;
};

TEST_F(DriveEffects, SteppedPatternsAddTheirOffsetsAndWrap) {
  // Effect 3 on an entry 0xF0: 0xF0 + 0xA0 - 0x80 = 0x10, wrapped.
  dl_wr8(uint16_t(k_ram_table + 0x80), 0xF0);
  dl_var::fx_bits.set(0x08);
  dl_var::fx3_flags.set(0x01);
  dl_var::fx3_step.set(1);
  // The second tick adds 0x90: 0xF0 + 0x90 - 0x80 = 0x100, which wraps to 0x00.
  EXPECT_EQ(ticks(3), (std::vector<uint8_t>{0x10, 0x00, 0xF0})) << "the 0 byte leaves the table's own";
  EXPECT_EQ(dl_var::fx_index.get(), 0);
  EXPECT_EQ(dl_var::fx3_flags.get() & 1, 0);
  // Effect 5 starts with step 1; effect 7 negates effect 6's table.
  dl_wr8(uint16_t(k_ram_table + 0x80), 0x80);
  dl_var::fx_bits.set(0x20);
  EXPECT_EQ(ticks(2), (std::vector<uint8_t>{0xB1, 0xB2}));
  EXPECT_EQ(dl_var::fx5_step.get(), 1);
  ticks(1);
  dl_var::fx_bits.set(0x80);
  // Negating turns an offset round 0x80: a stored 0x90 is +0x10 and comes out as 0x70, and a
  // stored 0xC2 is +0x42 and comes out as 0x3E.
  EXPECT_EQ(ticks(2), (std::vector<uint8_t>{0x70, 0x3E}));
  // Effect 1 draws its step from the generator: seed 0 gives 0x37, step 4.
  dl_var::rand_seed.set(0);
  // The index is cleared first so that the 4 expected below is exactly one step of 4 from the
  // start.
  dl_var::fx_index.set(0);
  dl_var::fx_bits.set(0x02);
  ticks(1);
  EXPECT_EQ(dl_var::fx1_step.get(), (0x37 & 3) + 1);
  EXPECT_EQ(dl_var::fx_index.get(), 4);
  // With no effect bit set, nothing changes, the overlay included.
  dl_var::fx_bits.set(0x01);
  dl_var::overlay_flags.set(0x80);
  // 0x66 is a marker that the spring must overwrite with its plain 0x80.
  dl_var::out_value.set(0x66);
  ticks(1);
  EXPECT_EQ(dl_var::out_value.get(), 0x80) << "the spring's own byte";
  EXPECT_EQ(dl_var::overlay_index.get(), 0);
}

TEST_F(DriveEffects, TheBumpPlaysItsBytesFromIndex25DownAfterItsDelay) {
  dl_var::fx_bits.set(0x04);
  dl_var::fx2_flags.set(0x01);
  dl_var::bump_delay.set(2);
  EXPECT_EQ(ticks(1), std::vector<uint8_t>{0x80}) << "waiting";
  // Clearing the delay by hand ends the wait, so the next tick plays the first byte.
  dl_var::bump_delay.set(0);
  std::vector<uint8_t> played = ticks(38);
  // Index 0x25 down to 0 makes 38 bytes, from 0x85 to 0x60. Stepping below 0 leaves the 16-bit
  // index at 0xFFFF.
  for (int i = 0; i < 38; i++) EXPECT_EQ(played[size_t(i)], uint8_t(0x60 + 0x25 - i)) << i;
  EXPECT_EQ(dl_var::fx2_flags.get(), 0);
  EXPECT_EQ(dl_var::fx_index.get(), 0xFFFF);
  // The next tick draws a new delay and waits.
  dl_var::rand_seed.set(0);
  ticks(1);
  EXPECT_EQ(dl_var::bump_delay.get(), 0x37);
  EXPECT_EQ(dl_var::fx2_flags.get(), 0x01);
}

TEST_F(DriveEffects, TheOverlayReadsFromTheImageAndANegatedByteLowersTheValue) {
  // Only the pointer's low byte is set, as the commands set it: the table
  // is the image at 0x0040, {0x90, 0x00}.
  dl_wr8(dl_var::overlay_table.at, 0x40);
  dl_var::fx_enable.set(0x00);
  dl_var::overlay_flags.set(0x01);
  EXPECT_EQ(ticks(1), std::vector<uint8_t>{0x70});
  EXPECT_EQ(ticks(1), std::vector<uint8_t>{0x80});
  EXPECT_EQ(dl_var::overlay_flags.get(), 0);
  dl_var::overlay_flags.set(0x80);
  // The index goes back to the start so that the same 0x90 is read again, this time unnegated.
  dl_var::overlay_index.set(0);
  EXPECT_EQ(ticks(1), std::vector<uint8_t>{0x90}) << "bit 7 set: as stored";
}

TEST_F(DriveOutputs, TheGeneratorIsSeedTimesFivePlus3711) {
  drive_calls board(image());
  dl_var::rand_seed.set(0x0000);
  struct draw {
    uint16_t seed;
    uint8_t a;
  };
  // The sum is kept to 16 bits: 0x3711 * 5 = 0x11355, cut to 0x1355, plus 0x3711 is 0x4A66. A
  // returns the high byte.
  for (draw d : {draw{0x3711, 0x37}, draw{0x4A66, 0x4A}, draw{0xAB0F, 0xAB}}) {
    ASSERT_TRUE(board.call(dl_pc::random));
    EXPECT_EQ(dl_var::rand_seed.get(), d.seed);
    EXPECT_EQ(dl_ctx.Z.A, d.a);
    EXPECT_EQ(uint16_t(dl_ctx.Z.H << 8 | dl_ctx.Z.L), d.seed);
    EXPECT_EQ(uint16_t(dl_ctx.Z.D << 8 | dl_ctx.Z.E), 0x3711);
  }
}

}  // namespace
