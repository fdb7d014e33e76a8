// The drive program's command intake: the command decoder, one command at
// a time, and the self-running scripts tick by tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;

constexpr uint16_t k_scripts = 0x0DD1;
constexpr uint16_t k_decoder = 0x0F29;
constexpr uint16_t k_timers = 0x45AF;
// The 32 bytes at 0xE600 to 0xE61F must stay clear of the variables the tests watch, the highest
// of which is 0xE3BE; an overlap would let the block's fill change a checked value.
constexpr uint16_t k_dip_block = 0xE600;  // a centring block the test puts in RAM
constexpr uint8_t k_kept = 0x5A;          // what a variable the command leaves reads

// The 48 bytes form sixteen entries of three, each byte telling its offset from 0x90. Command 0x92
// takes entry 2 at offset 2 x 3 = 6, hence the 0x96, 0x97, 0x98 its case expects.
std::vector<uint8_t> image() {
  std::vector<uint8_t> rows(48);
  for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t(0x90 + i);
  return kt_test::drive_rom().timer_tables().table(dl_rom::fx9_entries, rows).image();
}

class DriveIntake : public kt_test::GuestTest {
 protected:
  // Runs even when a fatal assertion ends a test early, so the table choice does not carry over
  // into the next test.
  void TearDown() override { dl_table_use(nullptr); }
};

// Exact T-state counts for a pass with nothing to do: no script is switched on, and cmd_new at 0
// means no byte is waiting. An added instruction on either idle path changes its count.
TEST_F(DriveIntake, IdleTheScriptsCost70AndTheDecoder31) {
  drive_calls board(image());
  ASSERT_TRUE(board.call(k_scripts));
  EXPECT_EQ(board.last_t(), 70);
  dl_var::cmd_new.set(0x00);
  ASSERT_TRUE(board.call(k_decoder));
  EXPECT_EQ(board.last_t(), 31);
}

TEST_F(DriveIntake, EachCommandWritesItsVariablesAndLeavesTheRest) {
  using v = std::vector<std::pair<uint16_t, uint8_t>>;
  const uint16_t fx_mode = dl_var::fx_mode.at, overlay = dl_var::overlay_flags.at;
  const uint16_t status_sel = dl_var::status_sel.at, main_mode = dl_var::main_mode.at;
  struct command_case {
    uint8_t cmd;
    v after;
  };
  // The low bits of a command pick its entry, and the width differs. 0x1A uses three bits: entry 2
  // of four bytes, offset 8. 0x3A uses four: entry 10 is eight entries of four bytes past entry 2
  // at 0x19C1, so 0x19E1. In 0x48 and 0x40 bit 3 gives the sign and the low three bits the select
  // bit. 0xD7 and 0xDF both give bit 7. A pair holding k_kept asserts that the command leaves that
  // variable alone.
  const command_case cases[] = {
      {0x08, v{{dl_var::fx_bits.at, 0x01}, {dl_var::fx_enable.at, 0x00}, {fx_mode, 0x80}, {overlay, 0}}},
      {0x00, v{{dl_var::fx_bits.at, 0x01}, {dl_var::fx_enable.at, 0x00}, {fx_mode, 0x80}, {overlay, 0}}},
      {0x1A, v{{0xE280, 0x08}, {0xE281, 0x09}, {0xE282, 0x0A}, {0xE283, 0x0B}, {fx_mode, 0x01},
               {dl_var::ef1_step.at, 0x01}, {overlay, 0}, {0xE284, k_kept}}},
      {0x2A, v{{dl_var::gain_index.at, 0x0A}, {fx_mode, 0x40}, {overlay, 0}, {dl_var::ef2_step.at, 0}}},
      {0x3A, v{{dl_var::ef3_entry.at, 0xE1}, {uint16_t(dl_var::ef3_entry.at + 1), 0x19}, {fx_mode, 0x02},
               {overlay, 0}, {dl_var::ef3_step.at, 0}}},
      {0x48, v{{dl_var::vib_sign.at, 0x00}, {dl_var::ef4_select.at, 0x01}, {dl_var::ef4_step.at, 1}, {fx_mode, 0x04}}},
      {0x40, v{{dl_var::vib_sign.at, 0xFF}, {dl_var::ef4_select.at, 0x01}, {overlay, 0}}},
      {0x55, v{{dl_var::ef5_index.at, 5}, {dl_var::ef5_table.at, 0x99}, {uint16_t(dl_var::ef5_table.at + 1), 0x31},
               {fx_mode, 0x10}, {dl_var::ef5_step.at, 0}}},
      {0x6D, v{{dl_var::ef5_index.at, 5}, {dl_var::ef5_table.at, 0xA1}, {fx_mode, 0x10}, {overlay, 0}}},
      {0x73, v{{dl_var::gain_table_sel.at, 0x08}, {dl_var::gain_table_new.at, 0xFF}, {fx_mode, k_kept}, {overlay, k_kept}}},
      {0x8F, v{{dl_var::mode20_sel.at, 0x80}, {fx_mode, k_kept}, {overlay, k_kept}, {main_mode, k_kept}}},
      {0x92, v{{0xE374, 0x96}, {0xE375, 0x97}, {0xE376, 0x98}, {0xE377, 0x00}, {fx_mode, 0x08},
               {dl_var::ef9_step.at, 0}, {overlay, 0}}},
      {0xA4, v{{fx_mode, 0}, {overlay, 0}}},
      {0xB5, v{{fx_mode, k_kept}, {overlay, k_kept}, {status_sel, 0x01}, {main_mode, k_kept}}},
      {0xD7, v{{status_sel, 0x80}}},
      {0xDF, v{{status_sel, 0x80}}},
      {0xD2, v{{status_sel, 0x04}}},
      {0xE3, v{{status_sel, 0x01}, {fx_mode, k_kept}}},
      {0xF3, v{{dl_var::status_code.at, 0xF3}, {status_sel, 0x81}}},
      {0xC1, v{{main_mode, 0x01}, {dl_var::mode1_state.at, 0}, {dl_var::mode1_lamp.at, 0},
               {dl_var::mode1_seq.at, 0}, {dl_var::seq_a_run.at, 0}}},
      {0xC2, v{{dl_var::seq_a_run.at, 0xFF}, {dl_var::mode1_seq.at, 0}, {main_mode, k_kept}}},
      {0xC4, v{{main_mode, 0x02}, {dl_var::mode2_state.at, 0}, {dl_var::gain_table_new.at, 0}}},
      {0xC6, v{{main_mode, 0x40}, {dl_var::mode40_state.at, 0}}},
      {0xC7, v{{main_mode, 0x04}, {dl_var::mode4_state.at, 0}, {fx_mode, 0}}},
      {0xC8, v{{main_mode, 0x08}, {dl_var::mode8_state.at, 0}}},
      {0xC9, v{{main_mode, 0x10}, {dl_var::mode10_state.at, 0}}},
      {0xCA, v{{main_mode, 0x20}, {dl_var::mode20_state.at, 0}, {dl_var::mode20_sel.at, 0}}},
      {0xCB, v{{main_mode, 0x80}, {dl_var::mode80_state.at, 0}}},
      {0xC0, v{{main_mode, k_kept}, {fx_mode, k_kept}}},
      {0xC3, v{{main_mode, k_kept}, {dl_var::seq_a_run.at, k_kept}}},
      {0xC5, v{{main_mode, k_kept}}},
      {0xCC, v{{main_mode, k_kept}}},
      {0xCF, v{{main_mode, k_kept}, {status_sel, 0x01}}},
  };
  // Every variable a command may write reads k_kept before it.
  const uint16_t watched[] = {0xE280, 0xE281, 0xE282, 0xE283, 0xE284, 0xE285, 0xE326, 0xE328, 0xE32A, 0xE32C,
                              0xE32E, 0xE330, 0xE332, 0xE334, 0xE338, 0xE33A, 0xE33C, 0xE33D, 0xE33E, 0xE340,
                              0xE34A, 0xE352, 0xE356, 0xE35A, 0xE360, 0xE374, 0xE375, 0xE376, 0xE37A, 0xE37C,
                              0xE386, 0xE388, 0xE389, 0xE3A4, 0xE3AA, 0xE3AC, 0xE3B2, 0xE3B4, 0xE3B6, 0xE3BE};
  for (const command_case& c : cases) {
    // A new board for each command, so no case depends on what an earlier one left behind.
    drive_calls board(image());
    for (uint16_t at : watched) dl_wr8(at, k_kept);
    // Each byte holds its own offset, so the four bytes copied by 0x1A, 08 to 0B, show which entry
    // was read.
    for (uint8_t i = 0; i < 32; i++) dl_wr8(uint16_t(k_dip_block + i), i);
    dl_var::dip_table.set(k_dip_block);
    // A start value with two bits set, which no selecting command in the table produces. Case 0xF3
    // expects it back unchanged, so a stray write to status_sel would show.
    dl_var::status_sel.set(0x81);
    dl_var::cmd_cur.set(c.cmd);
    dl_var::cmd_new.set(0xFF);
    ASSERT_TRUE(board.call(k_decoder)) << std::hex << int(c.cmd);
    EXPECT_EQ(dl_var::cmd_new.get(), 0) << std::hex << int(c.cmd);
    for (auto [at, value] : c.after)
      EXPECT_EQ(dl_rd8(at), value) << std::hex << "command " << int(c.cmd) << " at " << at;
    // The second check finds writes the table does not mention.
    for (uint16_t at : watched) {
      bool named = false;
      for (auto [a, value] : c.after) named |= a == at;
      // Commands in these ranges may also clear state beyond what their case lists, so their
      // unnamed variables are not checked. The others, such as 0x73, 0xB5 or 0xD2, must leave each
      // unnamed watched variable at k_kept. 0xC3 and 0xC5 fall inside the range, so only their
      // listed values are tested.
      bool moved = c.cmd < 0x70 || (c.cmd >= 0x90 && c.cmd < 0xB0) || (c.cmd >= 0xC1 && c.cmd <= 0xCB);
      if (!named && !moved) {
        EXPECT_EQ(dl_rd8(at), k_kept) << std::hex << "command " << int(c.cmd) << " at " << at;
      }
    }
  }
}

// The decoder clears cmd_new before it reads cmd_cur. A byte arriving between the two replaces the
// old one, is decoded at once, and is decoded again on the next call because its flag is still
// set. Here 0xD0 is lost and 0xD2 runs twice.
TEST_F(DriveIntake, AByteTakenAfterTheClearIsDecodedNowAndAgain) {
  drive_calls board(image());
  dl_var::cmd_cur.set(0xD0);
  dl_var::cmd_new.set(0xFF);
  board.enter(k_decoder);
  ASSERT_TRUE(board.run_to(0x0F33, 100)) << "cmd_new just cleared";
  EXPECT_EQ(dl_var::cmd_new.get(), 0);
  dl_var::cmd_cur.set(0xD2);  // the receiver's tick
  dl_var::cmd_new.set(0xFF);
  ASSERT_TRUE(board.run_to(kt_test::k_drive_return_pc, 1000));
  EXPECT_EQ(dl_var::status_sel.get(), 0x04);
  EXPECT_EQ(dl_var::cmd_new.get(), 0xFF);
  // Wiped so that the 0x04 below can only come from the second decode.
  dl_var::status_sel.set(0x00);
  ASSERT_TRUE(board.call(k_decoder));
  EXPECT_EQ(dl_var::status_sel.get(), 0x04) << "the same result";
  EXPECT_EQ(dl_var::cmd_new.get(), 0);
}

// One pass a tick after the timers: the bytes the scripts issue, with the
// tick of each, the decoder's part played by the test.
std::vector<std::pair<int, uint8_t>> script_run(drive_calls& board, int ticks) {
  std::vector<std::pair<int, uint8_t>> issued;
  for (int tick = 0; tick < ticks; tick++) {
    // Tick 0 is the scripts' first pass, before any time has been counted, so a byte issued there
    // is logged at 0.
    if (tick > 0) {
      EXPECT_TRUE(board.call(k_timers));
    }
    EXPECT_TRUE(board.call(k_scripts));
    if (dl_var::cmd_new.get() == 0xFF) {
      issued.emplace_back(tick, dl_var::cmd_cur.get());
      // Issuing a byte restarts both counters, so each wait is measured from the last byte sent.
      EXPECT_EQ(dl_var::div8.get(), 0);
      EXPECT_EQ(dl_var::tick16.get(), 0);
      // Stands in for the decoder taking the byte. Left at 0xFF, the same byte would be logged
      // again on the next tick.
      dl_var::cmd_new.set(0);
    }
  }
  return issued;
}

// A tick is 2 ms, as 240 of them make script A's 480 ms. The torques therefore alternate about
// every 2.4 s, with gaps of 1200, 1201 and 1200 ticks, and 3700 ticks reach just past the fourth.
TEST_F(DriveIntake, ScriptBSendsModeFourTheParameterSetThenTheTwoTorquesInTurn) {
  drive_calls board(image());
  dl_var::auto_run_b.set(0xFF);
  using v = std::vector<std::pair<int, uint8_t>>;
  EXPECT_EQ(script_run(board, 3700),
            (v{{0, 0xC7}, {8, 0x3F}, {16, 0x57}, {1216, 0x67}, {2417, 0x57}, {3617, 0x67}}));
}

TEST_F(DriveIntake, ScriptASendsModeFourThenARandomCommandEvery480Ms) {
  for (uint8_t b : {0x00, 0xFF}) {  // with script B selected too, A alone runs
    drive_calls board(image());
    dl_var::auto_run_a.set(0xFF);
    dl_var::auto_run_b.set(b);
    std::vector<std::pair<int, uint8_t>> issued = script_run(board, 1000);
    // Ticks 0, 240, 480, 720 and 960 fall within the 1000 run; the next would be 1200.
    ASSERT_EQ(issued.size(), 5u) << int(b);
    EXPECT_EQ(issued[0], (std::pair<int, uint8_t>{0, 0xC7}));
    // The random bytes from seed 0 (0x37, 0x4A, 0xAB, ...), their low seven bits.
    const uint8_t random_low[] = {0x37, 0x4A, 0x2B};
    for (size_t i = 1; i < issued.size(); i++) {
      EXPECT_EQ(issued[i].first, int(240 * i)) << i;
      EXPECT_LT(issued[i].second, 0x80) << i;
      // Only the first three values are pinned; the fourth is checked for its tick and range
      // alone.
      if (i <= 3) {
        EXPECT_EQ(issued[i].second, random_low[i - 1]) << i;
      }
    }
  }
}

}  // namespace
