// The comm board model: its window, its command loop, its formation and its
// exchanges, on the loopback ring and on a scripted ring, and its fitting by
// the switch through the device map.
#include "link/board/comm_board.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_base = 0xC0000000;
using token = std::array<uint8_t, k_ring_token_bytes>;

// ---- a board and the game's side of it ------------------------------------------------

struct board_holder {
  // The state is large, with banks and a memory that each reach offset 0xFFFF, so the holder keeps
  // it on the heap. b is a plain view of the same object and must not outlive the holder.
  std::unique_ptr<comm_board_state> board = std::make_unique<comm_board_state>();
  comm_board_state* b = board.get();

  explicit board_holder(const comm_ring_ops* ops = nullptr) { comm_board_init(b, ops); }

  // A register as the game writes and reads it: byte-reversed.
  void game_write(uint32_t reg, uint32_t value) { comm_board_write(b, k_base + reg, __builtin_bswap32(value), 4); }
  // Undoes the reversal: a raw 0x00E00000 from the window comes back as 0x0000E000.
  uint32_t game_read(uint32_t reg) { return __builtin_bswap32(comm_board_read(b, k_base + reg, 4)); }
  // This read has an effect: it runs a latched command before it returns the status. A test that
  // wants only the echo of the command reads b->status0 instead.
  uint16_t status0() { return uint16_t(game_read(k_comm_reg_command)); }
  uint16_t status2() { return uint16_t(game_read(k_comm_reg_status2)); }
  void command(uint16_t word) { game_write(k_comm_reg_command, word); }
  // A nonzero write starts a halted board. On a running board it changes the register and nothing
  // else.
  void start() { game_write(k_comm_reg_start, 0xFFFFFFFF); }
  // Started and told to form the ring as a slave, the command taken.
  void start_slave() {
    start();
    // With the top bit set, the next three bits hold the command code, so 0xF000 is code 7. The
    // master word in memory is still zero, which makes the board a slave.
    command(0xF000);
    EXPECT_EQ(status0(), 0);
  }
  void halt() { game_write(k_comm_reg_start, 0); }
  void fields(int n) {
    for (int i = 0; i < n; i++) comm_board_field(b);
  }

  // select names the firmware's bank, and the game sees the other one. A running ring swaps them
  // every field, so take the pointer again after fields().
  uint8_t* firmware() { return b->bank[b->select & 1]; }
  uint8_t* visible() { return b->bank[(b->select & 1) ^ 1]; }
  token out() {
    token t;
    std::memcpy(t.data(), firmware() + k_comm_bank_at_token_out, t.size());
    return t;
  }
  // Memory words are stored high byte first: 0xBB at 0x60C and 0xAA at 0x60D read as 0xBBAA.
  // block_param reads low byte first, so the two cannot stand in for each other.
  uint16_t memory_word(uint32_t at) const { return uint16_t(b->memory[at] << 8 | b->memory[at + 1]); }
  void set_memory_word(uint32_t at, uint16_t value) {
    b->memory[at] = uint8_t(value >> 8);
    b->memory[at + 1] = uint8_t(value);
  }
  uint16_t block_param(int i) const {
    return uint16_t(b->memory[k_comm_mem_block_params + 2 * i] | b->memory[k_comm_mem_block_params + 2 * i + 1] << 8);
  }
  // The game's record in the bank it sees, and what it reads back there.
  void put_own_block(uint8_t fill) {
    // The block is a ramp and not a constant, so that shifted or swapped bytes show. It goes in
    // byte by byte through the window and is read back the same way, which cancels the reversal
    // within each word.
    for (uint32_t i = 0; i < k_ring_block_bytes; i++) {
      comm_board_write(b, k_base + k_comm_bank_at_own_block + i, uint8_t(fill + i), 1);
    }
  }
  uint8_t game_byte(uint32_t offset) { return uint8_t(comm_board_read(b, k_base + offset, 1)); }
};

// The phase is the top three bits of status2: 0x2021 gives 1, 0x6021 gives 3 and 0xE000 gives 7.
uint16_t phase(uint16_t status2) { return uint16_t(status2 >> k_comm_st2_phase_shift); }

// ---- a ring the test plays -----------------------------------------------------------------
// Tokens come back as they were sent with the hop counts moved on by the
// other units of a ring of `hops + 1`, or as the test scripts them; blocks
// come back per unit as the test fills them.

struct scripted_ring {
  // ops.ctx points back at this object, so a ring must stay where it was built and outlive the
  // board that was given &ops. The tests declare the ring before the board, which is therefore
  // destroyed first.
  comm_ring_ops ops{};
  int others = 0;  // units that move a token's hop count on
  // Until the board has sent a token there is nothing to echo, and the receive answers
  // k_ring_wait. A master, which receives before it sends, meets this in its first field.
  bool have_sent = false;
  token sent{};
  std::vector<token> sends;
  // When set, the next receives answer these in turn (answer, token).
  std::vector<std::pair<int, token>> script;
  // Used once the script is empty. k_ring_ended still hands over the echoed token, while
  // k_ring_wait leaves the caller's buffer alone.
  int token_answer = k_ring_ready;
  std::vector<std::array<uint8_t, k_ring_block_bytes>> blocks;  // by unit
  std::vector<int> block_answers;                               // by unit, k_ring_ready by default
  int block_sends = 0;
  std::vector<int> asked_units;
  int begins = 0, ends = 0, resets = 0;

  scripted_ring() {
    ops.name = "scripted";
    ops.ctx = this;
    ops.reset = [](void* c) { static_cast<scripted_ring*>(c)->resets++; };
    ops.token_send = [](void* c, const uint8_t* t) {
      auto* r = static_cast<scripted_ring*>(c);
      std::memcpy(r->sent.data(), t, k_ring_token_bytes);
      r->sends.push_back(r->sent);
      r->have_sent = true;
    };
    ops.token_recv = [](void* c, uint8_t* t) {
      auto* r = static_cast<scripted_ring*>(c);
      // Scripted answers come before the other rules and ignore have_sent and token_answer, so a
      // test can hand a master a token in its very first field.
      if (!r->script.empty()) {
        auto [answer, tok] = r->script.front();
        r->script.erase(r->script.begin());
        std::memcpy(t, tok.data(), k_ring_token_bytes);
        return answer;
      }
      if (!r->have_sent || r->token_answer == k_ring_wait) return k_ring_wait;
      token back = r->sent;
      // The count is one byte and wraps at 256. With others at 2, a token sent with 0 hops comes
      // back with 2, as in a ring of three.
      back[k_comm_tok_hops] = uint8_t(back[k_comm_tok_hops] + r->others);
      std::memcpy(t, back.data(), k_ring_token_bytes);
      return r->token_answer;
    };
    ops.block_send = [](void* c, const uint8_t*) { static_cast<scripted_ring*>(c)->block_sends++; };
    ops.block_recv = [](void* c, int unit, uint8_t* block) {
      auto* r = static_cast<scripted_ring*>(c);
      // The unit is noted before its answer is chosen, so asked_units also lists units whose block
      // did not come.
      r->asked_units.push_back(unit);
      // Units past the end of block_answers are ready. A unit past the end of blocks leaves the
      // caller's buffer as it was.
      int answer = size_t(unit) < r->block_answers.size() ? r->block_answers[unit] : k_ring_ready;
      if (answer != k_ring_wait && size_t(unit) < r->blocks.size()) {
        std::memcpy(block, r->blocks[unit].data(), k_ring_block_bytes);
      }
      return answer;
    };
    ops.begin = [](void* c) { static_cast<scripted_ring*>(c)->begins++; };
    ops.end = [](void* c) { static_cast<scripted_ring*>(c)->ends++; };
  }
  // Every unit's block filled with a byte of its own.
  void fill_blocks(int units) {
    blocks.assign(size_t(units), {});
    // Unit 0 gets 0x10, unit 1 gets 0x20 and unit 2 gets 0x30, so a single byte in the bank tells
    // whose block lies there. The value fits a byte for up to 15 units.
    for (int u = 0; u < units; u++) blocks[u].fill(uint8_t(0x10 * (u + 1)));
  }
};

// Byte 6 is left at 0, as in a slave's tokens. A master's tokens carry 1 there, so the master
// tests spell the expected token out in full.
token marked(uint8_t kind, uint8_t hops = 0, uint8_t units = 0) {
  return {0x00, 0x90, k_comm_token_marked, kind, hops, units, 0, 0};
}

// A slave that took command 7 on its ring and went through the formation:
// a call, 64 counts and the close.
void form_slave(board_holder& h) {
  h.start_slave();
  h.fields(66);
  // A failed ASSERT returns from this helper only, and the calling test goes on. A test that
  // depends on the formed state should check it again itself.
  ASSERT_EQ(h.b->mode, k_comm_mode_slave_running);
}

// ---- the window --------------------------------------------------------------------------------

TEST(CommBoardWindow, BankBytesAreReversedWithinEachWordAndReadBackAsWritten) {
  board_holder h;
  // Guest byte n of the window lies at bank byte n ^ 3. The word at 0x40 puts its first byte,
  // 0x11, at 0x43; the halfword at 0x46 puts 0x55 at 0x45; the single byte at 0x45 lands at 0x46.
  comm_board_write(h.b, k_base + 0x40, 0x11223344, 4);
  comm_board_write(h.b, k_base + 0x46, 0x5566, 2);
  comm_board_write(h.b, k_base + 0x45, 0x77, 1);
  const uint8_t* bank = h.b->bank[1];  // select 0: the game sees bank 1
  EXPECT_EQ(bank[0x43], 0x11);
  EXPECT_EQ(bank[0x40], 0x44);
  EXPECT_EQ(bank[0x46], 0x77) << "guest byte 0x45 is bank byte 0x46";
  EXPECT_EQ(bank[0x45], 0x55);
  EXPECT_EQ(h.b->bank[0][0x43], 0) << "the firmware's bank is not the game's";
  struct read_case {
    uint32_t offset;
    int size;
    uint32_t expected;
  };
  // A read builds its value from guest bytes, high byte first, so it does not have to use the size
  // of the write. The unusual sizes have fixed answers too: 0 gives 0, and 3 gives the first three
  // bytes, 0x112233.
  for (const read_case& c : {read_case{0x40, 4, 0x11223344}, read_case{0x42, 2, 0x3344}, read_case{0x41, 1, 0x22},
                             read_case{0x44, 4, 0x00775566}, read_case{0x40, 0, 0}, read_case{0x40, 3, 0x112233}}) {
    EXPECT_EQ(comm_board_read(h.b, k_base + c.offset, c.size), c.expected)
        << std::hex << "offset " << c.offset << " size " << std::dec << c.size;
  }
  // Only select changes here and no data moves: bank 1 keeps its bytes and shows them again once
  // select is back at 0.
  h.b->select = 1;
  EXPECT_EQ(comm_board_read(h.b, k_base + 0x40, 4), 0u) << "the game now sees bank 0";
  EXPECT_EQ(comm_board_read(h.b, k_base + 0x40040, 4), 0u);
  h.b->select = 0;
  // 0x40040 & 0x3FFFF is 0x40, so this address mirrors the first one.
  EXPECT_EQ(comm_board_read(h.b, k_base + 0x40040, 4), 0x11223344u) << "only the low 18 bits count";
}

TEST(CommBoardWindow, CommMemoryWordHoldsTwoBytesInItsUpperHalf) {
  board_holder h;
  // Each 4-byte slot of this part of the window stands for 2 bytes of memory, so slot 0x306 is
  // byte 2 * 0x306 = 0x60C. The upper half 0xAABB is stored as 0xBB, then 0xAA; the lower half
  // 0xCCDD is dropped and reads back as 0.
  uint32_t slot = k_comm_win_memory + 4 * 0x306;  // bytes 0x60C and 0x60D
  comm_board_write(h.b, k_base + slot, 0xAABBCCDD, 4);
  EXPECT_EQ(h.b->memory[0x60C], 0xBB);
  EXPECT_EQ(h.b->memory[0x60D], 0xAA);
  EXPECT_EQ(comm_board_read(h.b, k_base + slot, 4), 0xAABB0000u);
  EXPECT_EQ(comm_board_read(h.b, k_base + slot, 2), 0xAABBu);
  EXPECT_EQ(comm_board_read(h.b, k_base + slot + 1, 1), 0xBBu);
  EXPECT_EQ(comm_board_read(h.b, k_base + slot + 2, 2), 0u);
  comm_board_write(h.b, k_base + slot, 0x1234, 2);
  comm_board_write(h.b, k_base + slot, 0x12, 1);
  EXPECT_EQ(h.memory_word(0x60C), 0xBBAA) << "writes other than 32-bit are ignored";
  // Slot 0x7FFF maps to byte 2 * 0x7FFF = 0xFFFE, the highest pair of the memory.
  comm_board_write(h.b, k_base + k_comm_win_memory + 4 * 0x7FFF, 0x99880000, 4);
  EXPECT_EQ(h.b->memory[0xFFFE], 0x88) << "the last word is the memory's last two bytes";
  EXPECT_EQ(h.b->memory[0xFFFF], 0x99);
}

TEST(CommBoardWindow, RegistersReadByteReversedAndOthersReadZero) {
  board_holder h;
  h.start();
  EXPECT_EQ(comm_board_read(h.b, k_base + k_comm_reg_status2, 4), 0x00E00000u)
      << "status2 0xE000 as ((S & 0xFF) << 24) | ((S >> 8) << 16)";
  EXPECT_EQ(h.status2(), 0xE000);
  EXPECT_EQ(h.game_read(k_comm_reg_start), 0xFFFFFFFFu);
  // Each offset is written first, so that a 0 shows the write was dropped and not merely that
  // nothing had been stored.
  for (uint32_t offset : {0x10004u, 0x10008u, 0x10080u, 0x1010Cu, 0x10118u, 0x1017Cu, 0x10184u, 0x1FFFCu}) {
    h.game_write(offset, 0x12345678);
    EXPECT_EQ(comm_board_read(h.b, k_base + offset, 4), 0u) << std::hex << offset;
  }
  EXPECT_EQ(comm_board_read(h.b, k_base + 0x10004, 4), 0u);
  // A register written by parts is ignored.
  comm_board_write(h.b, k_base + k_comm_reg_command, 0x0080, 2);
  // Only a 32-bit write counts as a command, so neither the taken bit nor a pending code may
  // appear.
  EXPECT_EQ(h.b->control, 0u);
  EXPECT_EQ(h.b->memory[k_comm_mem_pending], k_comm_mem_no_command);
}

// ---- the command loop ------------------------------------------------------------------------

struct command_case {
  const char* name;
  uint16_t word;
  // Goes into the state's fault, which code 1 returns in status0: 1 gives 1 and 0 gives 0.
  int fault;
  uint16_t status0;
  uint32_t mode;
  uint32_t select;  // the bank select after it (it starts 0)
  int bank_fill;    // what the firmware's bank (bank 0) holds: -1 untouched
  uint8_t pending;  // the pending code after it
};

class CommBoardCommands : public testing::TestWithParam<command_case> {};

TEST_P(CommBoardCommands, RunWhenTheStatusIsRead) {
  const command_case& c = GetParam();
  board_holder h;
  h.start();  // a zeroed board's code 0 runs at start
  ASSERT_EQ(h.b->memory[k_comm_mem_pending], k_comm_mem_no_command);
  // The banks get different patterns, and only after the start, so that a fill of the wrong bank
  // or of both shows in the checks below.
  std::memset(h.b->bank[0], 0x5A, k_comm_bank_bytes);
  std::memset(h.b->bank[1], 0x3C, k_comm_bank_bytes);
  h.b->fault = uint32_t(c.fault);
  h.command(c.word);
  // The command is only latched at this point: the taken bit is up and the whole word is stored as
  // the parameter. The status read further down is what runs it, so the order of these checks
  // matters.
  EXPECT_EQ(h.game_read(k_comm_reg_control) & 1, 1u) << "taken";
  EXPECT_EQ(h.memory_word(k_comm_mem_parameter), c.word);
  EXPECT_EQ(h.status0(), c.status0);
  EXPECT_EQ(h.b->mode, c.mode);
  EXPECT_EQ(h.b->select, c.select);
  EXPECT_EQ(h.b->memory[k_comm_mem_pending], c.pending);
  // The whole bank is compared, because codes 1 and 2 must reach its last byte. Code 7 stays out
  // of the untouched check through its mode, 2, since forming a ring writes into the bank.
  if (c.bank_fill >= 0) {
    std::vector<uint8_t> expected(k_comm_bank_bytes, uint8_t(c.bank_fill));
    EXPECT_EQ(std::memcmp(h.b->bank[0], expected.data(), k_comm_bank_bytes), 0);
  } else if (c.mode <= k_comm_mode_delay) {
    EXPECT_EQ(h.b->bank[0][0x1234], 0x5A) << "the bank is untouched";
  }
  EXPECT_EQ(h.b->bank[1][0x1234], 0x3C) << "the game's bank is never filled";
}

constexpr uint8_t k_none = k_comm_mem_no_command;
// Code 3 goes by the low byte. 1 and 0 select that bank and return the low 12 bits, so 0xB001
// gives 0x001 and 0xB700 gives 0x700; 5 flips select from 0 to 1 and returns 2. Codes 4 to 6 are
// still pending afterwards, because their delay has only begun.
INSTANTIATE_TEST_SUITE_P(
    Codes, CommBoardCommands,
    testing::Values(command_case{"Code0DoesNothing", 0x8000, 0, 0, 0, 0, -1, k_none},
                    command_case{"Code1FillsTheBankWithAA", 0x9000, 0, 0, 0, 0, 0xAA, k_none},
                    command_case{"Code1ReportsAnInjectedFault", 0x9000, 1, 1, 0, 0, 0xAA, k_none},
                    command_case{"Code2ClearsTheBank", 0xA000, 0, 0, 0, 0, 0x00, k_none},
                    command_case{"Code3SelectsBank1", 0xB001, 0, 0x001, 0, 1, -1, k_none},
                    command_case{"Code3SelectsBank0KeepingTheParameter", 0xB700, 0, 0x700, 0, 0, -1, k_none},
                    command_case{"Code3OtherLowByteToggles", 0xB005, 0, 2, 0, 1, -1, k_none},
                    command_case{"Code4StartsTheDelay", 0xC000, 0, 0xC000, 1, 0, -1, 4},
                    command_case{"Code5StartsTheDelay", 0xD123, 0, 0xD123, 1, 0, -1, 5},
                    command_case{"Code6StartsTheDelay", 0xE000, 0, 0xE000, 1, 0, -1, 6},
                    command_case{"Code7FormsAsSlave", 0xF000, 0, 0, 2, 1, -1, k_none}),
    [](const testing::TestParamInfo<command_case>& info) { return std::string(info.param.name); });

TEST(CommBoardCommandLoop, Code7FormsAsMasterWhenTheMasterWordIsSet) {
  board_holder h;
  // Code 7 looks at this word to choose the role, so it has to be in memory before the command.
  // Left at 0, the same command forms a slave.
  h.set_memory_word(k_comm_mem_master, 1);
  h.start();
  h.command(0xF000);
  EXPECT_EQ(h.status0(), 1);
  EXPECT_EQ(h.b->mode, k_comm_mode_master_forming);
  EXPECT_EQ(h.b->memory[k_comm_mem_activity], k_comm_activity_master);
}

TEST(CommBoardCommandLoop, SecondCommandWhilePendingEchoesButIsNotLatched) {
  board_holder h;
  h.start();
  std::memset(h.b->bank[0], 0x5A, k_comm_bank_bytes);
  h.command(0xA000);
  // Clears the taken bit between the commands. Otherwise the check after the second write would
  // pass on the bit that the first one left.
  h.game_write(k_comm_reg_control, 0);
  h.command(0x9000);  // before the status read that runs the first
  // Taken straight from the state, because h.status0() would run the first command here.
  EXPECT_EQ(h.b->status0, 0x9000) << "echoed";
  EXPECT_EQ(h.game_read(k_comm_reg_control) & 1, 1u) << "taken all the same";
  EXPECT_EQ(h.memory_word(k_comm_mem_parameter), 0xA000) << "the first stays latched";
  EXPECT_EQ(h.status0(), 0);
  EXPECT_EQ(h.b->bank[0][0x100], 0) << "the bank was cleared by code 2, not filled by code 1";

  // In the delay the code stays pending: a command echoes and is dropped.
  h.command(0xC000);
  EXPECT_EQ(h.status0(), 0xC000);
  h.command(0x9000);
  EXPECT_EQ(h.status0(), 0x9000);
  // When the delay runs out status0 goes to 0, which also wipes the echo of the dropped 0x9000. A
  // game that polls status0 sees the end that way.
  h.fields(int(k_comm_delay_fields));
  EXPECT_EQ(h.b->mode, k_comm_mode_idle);
  EXPECT_EQ(h.status0(), 0);
  EXPECT_EQ(h.b->bank[0][0x100], 0) << "code 1 never ran";
}

TEST(CommBoardCommandLoop, DelayLastsExactly256Fields) {
  board_holder h;
  h.start();
  h.fields(3);
  h.command(0xD000);
  EXPECT_EQ(h.status0(), 0xD000);
  // After 255 fields the board must still be in the delay, and the next one, the 256th, ends it.
  // Being off by one in either direction fails here.
  h.fields(int(k_comm_delay_fields) - 1);
  EXPECT_EQ(h.b->mode, k_comm_mode_delay);
  EXPECT_EQ(h.status0(), 0xD000);
  h.fields(1);
  EXPECT_EQ(h.b->mode, k_comm_mode_idle);
  EXPECT_EQ(h.status0(), 0);
  EXPECT_EQ(h.b->memory[k_comm_mem_pending], k_comm_mem_no_command);
  // The three fields before the command count as well, so the total is 3 + 256 = 259. The counter
  // is stored high byte first, which puts its low word at offset 2.
  EXPECT_EQ(h.memory_word(k_comm_mem_idle_fields + 2), 3 + k_comm_delay_fields) << "idle fields count in both modes";
}

class CommBoardRingModes : public testing::TestWithParam<uint32_t> {};

TEST_P(CommBoardRingModes, CommandWriteOnlyTogglesTheBankAndSetsTaken) {
  board_holder h;
  h.start();
  // The mode is set directly, with no formation behind it. That is enough because the test runs no
  // field and looks at the command write alone.
  h.b->mode = GetParam();
  h.b->memory[k_comm_mem_pending] = k_comm_mem_no_command;
  for (uint32_t select : {1u, 0u, 1u}) {
    // The taken bit is cleared before every write, so each write has to set it anew. From select 0
    // the three writes give 1, 0 and 1.
    h.game_write(k_comm_reg_control, 0);
    h.command(0x8000);
    EXPECT_EQ(h.b->select, select);
    EXPECT_EQ(h.game_read(k_comm_reg_control) & 1, 1u);
  }
  EXPECT_EQ(h.b->memory[k_comm_mem_pending], k_comm_mem_no_command) << "nothing latched";
  EXPECT_EQ(h.b->mode, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes2To6, CommBoardRingModes, testing::Values(2u, 3u, 4u, 5u, 6u));

TEST(CommBoardCommandLoop, HaltedBoardTakesNoCommands) {
  board_holder h;
  h.command(0xA000);
  // The word is echoed even while the board is halted, but the taken bit stays 0, so a game that
  // waits for that bit gets no answer.
  EXPECT_EQ(h.b->status0, 0xA000);
  EXPECT_EQ(h.b->control, 0u);
  EXPECT_EQ(h.memory_word(k_comm_mem_parameter), 0) << "not latched";
}

// ---- start and halt ------------------------------------------------------------------------------

TEST(CommBoardStart, StartCopiesTheResetVectorsAndComesUpIdle) {
  board_holder h;
  for (uint32_t i = 0; i < k_comm_mem_vector_bytes; i++) {
    // The three tables have different first bytes, so the first live vector byte tells which one
    // was copied. Byte 19 of the reset table is 0x40 + 19 = 0x53.
    h.b->memory[k_comm_mem_vectors_reset + i] = uint8_t(0x40 + i);
    h.b->memory[k_comm_mem_vectors_master + i] = uint8_t(0x80 + i);
    h.b->memory[k_comm_mem_vectors_slave + i] = uint8_t(0xC0 + i);
  }
  h.start();
  EXPECT_EQ(h.b->memory[k_comm_mem_vectors], 0x40);
  EXPECT_EQ(h.b->memory[k_comm_mem_vectors + 19], 0x53);
  EXPECT_EQ(h.b->running, 1u);
  EXPECT_EQ(h.status2(), 0xE000);
  h.command(0xF000);
  EXPECT_EQ(h.status0(), 0);
  EXPECT_EQ(h.b->memory[k_comm_mem_vectors], 0xC0) << "a slave's vectors";
}

TEST(CommBoardStart, StartTwiceDoesNotRestartARunningBoard) {
  board_holder h;
  h.start_slave();
  // A restart would show as idle mode with status2 at 0xE000. The board stays in its formation
  // instead, with status2 at 0.
  h.game_write(k_comm_reg_start, 0x12345678);
  EXPECT_EQ(h.b->mode, k_comm_mode_slave_forming);
  EXPECT_EQ(h.status2(), 0);
  EXPECT_EQ(h.game_read(k_comm_reg_start), 0x12345678u) << "the register keeps what was written";
}

class CommBoardRestart : public testing::TestWithParam<uint32_t> {};

TEST_P(CommBoardRestart, StopAndStartComesBackIdleFromAnyMode) {
  board_holder h;
  h.start();
  h.command(0xF000);  // run once, so no code is left pending
  ASSERT_EQ(h.status0(), 0);
  h.b->mode = GetParam();
  // A status left over from an earlier ring: phase 2, one unit, unit 1. The new start has to
  // replace it with 0xE000.
  h.b->status2 = 0x4021;
  h.halt();
  EXPECT_EQ(h.b->running, 0u);
  h.start();
  EXPECT_EQ(h.b->mode, k_comm_mode_idle);
  EXPECT_EQ(h.status2(), 0xE000);
  EXPECT_EQ(h.status0(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes0To6, CommBoardRestart, testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u));

TEST(CommBoardStart, HaltedBoardsFieldOnlyCallsBeginAndEnd) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  // The tick counts fields whether or not the board runs, so it does not tell how long the
  // firmware has been up.
  h.fields(3);
  EXPECT_EQ(ring.begins, 3);
  EXPECT_EQ(ring.ends, 3);
  EXPECT_TRUE(ring.sends.empty());
  EXPECT_EQ(h.b->memory[k_comm_mem_idle_fields + 3], 0) << "the idle count stands";
  EXPECT_EQ(h.b->tick, 3u);
}

// ---- formation start ----------------------------------------------------------------------------

TEST(CommBoardFormation, StartLaysOutBothBanksAndResetsTheRing) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  h.start();
  // 0x77 marks every byte, so the checks can tell cleared bytes from untouched ones. It is written
  // after the start and before the command, so that only the formation's own writes show.
  for (uint8_t* bank : h.b->bank) std::memset(bank, 0x77, k_comm_bank_bytes);
  h.b->memory[k_comm_mem_swapping] = 1;
  h.b->memory[k_comm_mem_cleared_at_start] = 9;
  h.command(0xF000);
  ASSERT_EQ(h.status0(), 0);
  EXPECT_EQ(ring.resets, 1);
  EXPECT_EQ(h.b->select, 1u);
  EXPECT_EQ(h.b->memory[k_comm_mem_swapping], 0);
  EXPECT_EQ(h.b->memory[k_comm_mem_cleared_at_start], 0);
  EXPECT_EQ(h.b->memory[k_comm_mem_activity], k_comm_activity_slave_forming);
  const uint8_t* b0 = h.b->bank[0];
  const uint8_t* b1 = h.b->bank[1];
  // The seventeen words were cleared in the bank the firmware had then.
  EXPECT_EQ(b0[k_comm_bank_at_cleared_words], 0);
  // Seventeen words are 34 bytes, so offset 33 is the last one cleared and offset 34 still holds
  // 0x77.
  EXPECT_EQ(b0[k_comm_bank_at_cleared_words + 33], 0);
  EXPECT_EQ(b0[k_comm_bank_at_cleared_words + 34], 0x77);
  EXPECT_EQ(b1[k_comm_bank_at_cleared_words], 0x77);
  const uint8_t flag1[4] = {0, 0, 0, 1};
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(b0 + k_comm_bank_at_flag, zero, 4), 0);
  EXPECT_EQ(std::memcmp(b1 + k_comm_bank_at_flag, flag1, 4), 0);
  EXPECT_EQ(std::memcmp(b0 + k_comm_bank_at_cleared_long, zero, 4), 0);
  EXPECT_EQ(std::memcmp(b1 + k_comm_bank_at_cleared_long, zero, 4), 0);
  for (const uint8_t* bank : h.b->bank) {
    EXPECT_EQ(bank[k_comm_bank_at_token_in + 1], 0x77) << "bytes 0x92-0x9F only";
    EXPECT_EQ(std::memcmp(bank + k_comm_bank_at_token_in + 2, zero, 14), 0);
    EXPECT_EQ(std::memcmp(bank + k_comm_bank_at_token_out + 8, zero, 8), 0);
  }
  // select is 1 by now, so bank 1 is the firmware's and holds the slave's first call, while bank 0
  // holds the initial token.
  const uint8_t slave_out[8] = {0x00, 0x90, 0x68, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b1 + k_comm_bank_at_token_out, slave_out, 8), 0);
  EXPECT_EQ(std::memcmp(b0 + k_comm_bank_at_token_out, k_comm_initial_token, 8), 0);
}

// ---- the loopback ring ------------------------------------------------------------------------------

class CommBoardLoopback : public testing::Test {
 protected:
  // Both are members of the fixture and so outlive the board that a test body declares.
  comm_loop_ring loop{};
  comm_ring_ops ops{};
  void SetUp() override { comm_ring_loopback(&ops, &loop); }
};

TEST_F(CommBoardLoopback, SlaveFormsAOneUnitRingInItsSixtySixthField) {
  board_holder h(&ops);
  h.start_slave();
  int counts_seen = 0;
  // Field 1 sends the call and gets it back, and fields 2 to 65 do the same with the 64 counts, so
  // the count after field n is n - 1. out() then holds the token for the next field: the close is
  // laid out in field 65 and makes its round in field 66.
  for (int field = 1; field <= 65; field++) {
    h.fields(1);
    ASSERT_EQ(h.b->mode, k_comm_mode_slave_forming) << "field " << field;
    EXPECT_NE(phase(h.status2()), k_comm_phase_formed) << "field " << field;
    counts_seen = h.b->memory[k_comm_mem_units_counted];
  }
  EXPECT_EQ(counts_seen, int(k_comm_count_tokens)) << "64 kind-0x09 tokens came back";
  EXPECT_EQ(h.out()[k_comm_tok_kind], k_comm_kind_close);
  // The close carries the number of units less one, so a ring of one sends 0.
  EXPECT_EQ(h.out()[k_comm_tok_units], 0);
  h.fields(1);
  // 0x2021 is phase 1 << 13, plus units 1 << 5, plus unit 1 in the low five bits.
  EXPECT_EQ(h.status2(), 0x2021) << "phase 1, one unit, unit 1";
  EXPECT_EQ(h.b->mode, k_comm_mode_slave_running);
  EXPECT_EQ(h.b->memory[k_comm_mem_swapping], 1);
}

TEST_F(CommBoardLoopback, RunningSlaveGetsItsOwnBlockBackEveryField) {
  board_holder h(&ops);
  // The area must be in memory before the formation, which works out the block parameters from it.
  // With base 0x0400 and end 0x0800, blocks start at base + 0x100 = 0x0500 and the last index is
  // end - base - 1 = 0x03FF.
  h.set_memory_word(k_comm_mem_area_base, 0x0400);
  h.set_memory_word(k_comm_mem_area_end, 0x0800);
  form_slave(h);
  EXPECT_EQ(h.block_param(0), 0x0500);
  EXPECT_EQ(h.block_param(1), 0x03FF);
  EXPECT_EQ(h.block_param(2), 0x0100);
  EXPECT_EQ(h.block_param(3), 0x0600);
  for (int field = 0; field < 12; field++) {
    uint16_t cycles = h.memory_word(k_comm_mem_cycles);
    // Each pass writes a different ramp, so a block left over from the pass before cannot satisfy
    // the check.
    h.put_own_block(uint8_t(field * 7));
    h.fields(1);
    ASSERT_EQ(h.status2(), 0x2021);
    EXPECT_EQ(h.memory_word(k_comm_mem_cycles), cycles + 1);
    // The bank the game wrote is the firmware's now; the next field hands
    // it back to the game with the exchange in it.
    h.fields(1);
    // 97 leaves 1 when divided by 4, so the samples fall on all four byte positions of a word and
    // would catch a wrong reversal.
    for (uint32_t i = 0; i < k_ring_block_bytes; i += 97) {
      ASSERT_EQ(h.game_byte(0x500 + i), uint8_t(field * 7 + i)) << "field " << field << " byte " << i;
    }
    EXPECT_EQ(h.game_byte(0x900), 0) << "last + 1 bytes";
  }
  EXPECT_EQ(h.status0() & 0xFF, 1);
}

TEST_F(CommBoardLoopback, FormedRingPublishesItsHeaderInBothBanks) {
  board_holder h(&ops);
  h.set_memory_word(k_comm_mem_area_base, 0x0400);
  h.set_memory_word(k_comm_mem_area_end, 0x1400);
  form_slave(h);
  for (const uint8_t* bank : h.b->bank) {
    const uint8_t header[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bank + k_comm_bank_at_header, header, 6), 0);
    // Low byte first, these are the start 0x0500, the last index 0x1400 - 0x0400 - 1 = 0x0FFF,
    // then 0x0100 and 0x1200.
    const uint8_t params[8] = {0x00, 0x05, 0xFF, 0x0F, 0x00, 0x01, 0x00, 0x12};
    EXPECT_EQ(std::memcmp(bank + k_comm_bank_at_params, params, 8), 0);
  }
  // Each field writes the count before its exchange, low byte first, into
  // the bank it worked in before the swap.
  h.set_memory_word(k_comm_mem_cycles, 0x01FF);
  h.fields(3);
  EXPECT_EQ(h.memory_word(k_comm_mem_cycles), 0x0202);
  EXPECT_EQ(h.b->bank[1][k_comm_bank_at_cycles], 0x01);
  EXPECT_EQ(h.b->bank[1][k_comm_bank_at_cycles + 1], 0x02);
  EXPECT_EQ(h.b->bank[0][k_comm_bank_at_cycles], 0x00);
  EXPECT_EQ(h.b->bank[0][k_comm_bank_at_cycles + 1], 0x02);
}

TEST_F(CommBoardLoopback, MasterEchoesItsCallForever) {
  board_holder h(&ops);
  h.set_memory_word(k_comm_mem_master, 1);
  h.start();
  h.command(0xF000);
  ASSERT_EQ(h.status0(), 1);
  // A master receives before it sends, so the loop is still empty in its first field. It then
  // sends an unmarked token, and a marked call goes out from field 2 on.
  h.fields(1);
  EXPECT_EQ(h.status2() & k_comm_st2_no_token, k_comm_st2_no_token) << "nothing came back yet";
  EXPECT_EQ(h.out()[k_comm_tok_marker], 0);
  // 300 fields take the hop count past one byte: field 256 expects 0 again. The wrap must not end
  // the formation.
  for (int field = 2; field <= 300; field++) {
    h.fields(1);
    ASSERT_EQ(h.b->mode, k_comm_mode_master_forming) << "field " << field;
    ASSERT_EQ(h.out()[k_comm_tok_marker], k_comm_token_marked) << "field " << field;
    ASSERT_EQ(h.out()[k_comm_tok_kind], k_comm_kind_call) << "field " << field;
    ASSERT_EQ(h.out()[k_comm_tok_hops], uint8_t(field)) << "its own hop count, one more each field";
    ASSERT_EQ(h.status2(), 0);
  }
  // The long is stored high byte first, so going down from 0 by 2 leaves 0xFE in its last byte and
  // 0xFF in its first.
  const uint8_t* unmarked = h.firmware() + k_comm_bank_at_unmarked;
  EXPECT_EQ(unmarked[3], 0xFE) << "one unmarked token: the long went down by 2";
  EXPECT_EQ(unmarked[0], 0xFF);
}

// ---- formation and running on a scripted ring --------------------------------------------------------

TEST(CommBoardScripted, SlaveRefusesMoreThanThirtyHops) {
  struct hops_case {
    int others;
    uint16_t status2;
    uint32_t mode;
  };
  // The unit count has five bits in status2, so 31 is the largest that fits: 30 others make 31
  // units, and 0x2000 + 31 * 32 + 1 = 0x23E1. With 31 others the slave reports too many and goes
  // on forming.
  for (const hops_case& c : {hops_case{30, 0x23E1, k_comm_mode_slave_running},
                             hops_case{31, k_comm_st2_too_many, k_comm_mode_slave_forming},
                             hops_case{2, 0x2061, k_comm_mode_slave_running}}) {
    scripted_ring ring;
    ring.others = c.others;
    board_holder h(&ring.ops);
    h.start();
    h.command(0xF000);
    ASSERT_EQ(h.status0(), 0);
    // 70 fields are more than the 66 a formation takes, so a board still forming here was refused
    // and is not just slow.
    h.fields(70);
    EXPECT_EQ(h.status2(), c.status2) << c.others << " other units";
    EXPECT_EQ(h.b->mode, c.mode) << c.others << " other units";
  }
}

TEST(CommBoardScripted, SlaveRestartsOnAForeignMarkedToken) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  h.start_slave();
  h.fields(10);
  ASSERT_EQ(h.b->memory[k_comm_mem_units_counted], 9);
  // The kind matches nothing the slave expects, and one such token undoes nine counts. The script
  // answers a single field; after that the ring echoes what was sent again.
  ring.script = {{k_ring_ready, marked(0x55, 3, 4)}};
  h.fields(1);
  EXPECT_EQ(h.b->memory[k_comm_mem_units_counted], 0);
  EXPECT_EQ(h.out(), marked(k_comm_kind_call));
  EXPECT_EQ(h.firmware()[k_comm_bank_at_token_in + k_comm_tok_hops], 0) << "the token in is forgotten";
  // A close whose count is not this slave's is foreign too.
  ring.script = {{k_ring_ready, marked(k_comm_kind_close, 0, 5)}};
  h.fields(1);
  EXPECT_EQ(h.out(), marked(k_comm_kind_call));
  h.fields(1);
  EXPECT_EQ(h.out(), marked(k_comm_kind_count)) << "the call came back and is answered with a count";
  EXPECT_EQ(h.b->mode, k_comm_mode_slave_forming);
}

TEST(CommBoardScripted, SlaveMissingATokenCallsAgain) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  h.start_slave();
  h.fields(5);
  // The miss is only counted in this field. The call shows in the next field's send, and the token
  // that returns there brings missed back to 0.
  ring.token_answer = k_ring_wait;
  h.fields(1);
  EXPECT_EQ(h.b->missed, 1u);
  ring.token_answer = k_ring_ready;
  h.fields(1);
  EXPECT_EQ(ring.sends.back(), marked(k_comm_kind_call)) << "the count starts over with a call";
  EXPECT_EQ(h.b->missed, 0u);
  EXPECT_EQ(h.status2() & k_comm_st2_no_token, 0);
}

TEST(CommBoardScripted, MasterClosesTheRingOnTheCloseToken) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  h.set_memory_word(k_comm_mem_master, 1);
  h.set_memory_word(k_comm_mem_area_base, 0x0400);
  h.set_memory_word(k_comm_mem_area_end, 0x1000);
  h.start();
  h.command(0xF000);
  ASSERT_EQ(h.status0(), 1);
  // The count token arrives with 2 hops and the master passes it on with 3. The close brings the
  // units less one, 2, and so makes a ring of three.
  ring.script = {{k_ring_ready, marked(k_comm_kind_count, 2, 0)}, {k_ring_ready, marked(k_comm_kind_close, 2, 2)}};
  h.fields(1);
  EXPECT_EQ(ring.sends.back(), (token{0x00, 0x90, 0x68, 0x09, 3, 0, 1, 0})) << "echoed with the hops moved on";
  EXPECT_EQ(h.status0(), 0x0102);
  h.fields(1);
  EXPECT_EQ(ring.sends.back()[k_comm_tok_kind], k_comm_kind_close);
  // 0x2064 is 0x2000 + 3 * 32 + 4: three units from the close's 2 + 1, and 4 from its 2 hops + 2.
  EXPECT_EQ(h.status2(), 0x2064) << "phase 1, 3 units, unit field hops + 2";
  EXPECT_EQ(h.b->mode, k_comm_mode_master_running);
  EXPECT_EQ(h.b->memory[k_comm_mem_unit_count], 2);
  EXPECT_EQ(h.b->memory[k_comm_mem_hops], 3);
  for (const uint8_t* bank : h.b->bank) {
    EXPECT_EQ(bank[k_comm_bank_at_header + 1], 1) << "the master word";
    EXPECT_EQ(bank[k_comm_bank_at_header + 3], 2);
    EXPECT_EQ(bank[k_comm_bank_at_header + 5], 3);
  }

  // Running: three units' blocks gathered every field.
  ring.fill_blocks(3);
  h.fields(1);
  EXPECT_EQ(h.b->mode, k_comm_mode_master_running);
  EXPECT_EQ(ring.asked_units, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(h.memory_word(k_comm_mem_cycles), 1);
  // Blocks of 1024 bytes follow each other from base + 0x100: unit 0 at 0x500, unit 1 at 0x900,
  // and unit 2 from 0xD00 to 0x10FF. The area is 0x1000 - 0x0400 = 0xC00 bytes long, just the
  // three blocks, so 0x1100 stays clear.
  EXPECT_EQ(h.firmware()[0x500], 0x10);
  EXPECT_EQ(h.firmware()[0x900], 0x20);
  EXPECT_EQ(h.firmware()[0xD00], 0x30);
  EXPECT_EQ(h.firmware()[0x10FF], 0x30);
  EXPECT_EQ(h.firmware()[0x1100], 0x00);
}

TEST(CommBoardScripted, MasterRestartsWhenTheRingEndsWhileForming) {
  // Two answers with one result: a ring that ended, although its token looks good, and a ready
  // token of a foreign kind. Both carry 5 hops, yet the new call goes out with 1, so the received
  // hops are not kept.
  for (std::pair<int, token> answer : {std::pair<int, token>{k_ring_ended, marked(k_comm_kind_count, 5, 1)},
                                       std::pair<int, token>{k_ring_ready, marked(0x42, 5, 1)}}) {
    scripted_ring ring;
    board_holder h(&ring.ops);
    h.set_memory_word(k_comm_mem_master, 1);
    h.start();
    h.command(0xF000);
    ASSERT_EQ(h.status0(), 1);
    ring.script = {answer};
    h.fields(1);
    EXPECT_EQ(ring.sends.back(), (token{0x00, 0x90, 0x68, 0x00, 1, 0, 1, 0})) << "a call from cleared hops";
    EXPECT_EQ(h.status2() & 0xFF, 6);
    EXPECT_EQ(h.b->status0 & 0xFF, 2);
    EXPECT_EQ(h.b->mode, k_comm_mode_master_forming);
  }
}

// The master of a formed ring of three, and what ends it.
struct master_end_case {
  const char* name;
  int token_answer;     // what the token receive answers
  int unit_count_byte;  // the formation's units - 1
  int block_answer;     // unit 1's block
  uint16_t phase;
};

class CommBoardMasterEnds : public testing::TestWithParam<master_end_case> {};

TEST_P(CommBoardMasterEnds, GivesUpWithItsPhase) {
  const master_end_case& c = GetParam();
  scripted_ring ring;
  board_holder h(&ring.ops);
  h.set_memory_word(k_comm_mem_master, 1);
  h.start();
  h.command(0xF000);
  ASSERT_EQ(h.status0(), 1);
  ring.script = {{k_ring_ready, marked(k_comm_kind_close, 2, uint8_t(c.unit_count_byte))}};
  h.fields(1);
  ASSERT_EQ(h.b->mode, k_comm_mode_master_running);
  // Kept to show that giving up rewrites only the top three bits; the units and the unit number
  // below them stay readable.
  uint16_t formed = h.status2();
  ring.fill_blocks(3);
  ring.block_answers = {k_ring_ready, c.block_answer, k_ring_ready};
  ring.token_answer = c.token_answer;
  ring.others = 2;
  h.fields(1);
  EXPECT_EQ(h.b->mode, k_comm_mode_given_up);
  EXPECT_EQ(phase(h.status2()), c.phase);
  EXPECT_EQ(h.status2() & 0x1FFF, formed & 0x1FFF) << "only the phase changes";
  h.fields(5);
  EXPECT_EQ(h.b->mode, k_comm_mode_given_up) << "it stays given up";
  EXPECT_EQ(phase(h.status2()), c.phase);
}

// A master gives up in the very field where a token or block is missing, while a slave that misses
// a block holds on until the next field. For tokens and blocks alike, a wait leads to the lost
// phase and an ended answer to the ended phase.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommBoardMasterEnds,
    testing::Values(master_end_case{"NoTokenLosesTheRing", k_ring_wait, 2, k_ring_ready, k_comm_phase_lost},
                    master_end_case{"EndedTokenEndsIt", k_ring_ended, 2, k_ring_ready, k_comm_phase_ended},
                    master_end_case{"MissingBlockLosesIt", k_ring_ready, 2, k_ring_wait, k_comm_phase_lost},
                    master_end_case{"EndedBlockEndsIt", k_ring_ready, 2, k_ring_ended, k_comm_phase_ended},
                    // 41 units are more than an exchange takes: it is refused
                    // and the ring ends, instead of being tried every field.
                    master_end_case{"RefusedExchangeEndsIt", k_ring_ready, 40, k_ring_ready, k_comm_phase_ended}),
    [](const testing::TestParamInfo<master_end_case>& info) { return std::string(info.param.name); });

TEST(CommBoardScripted, RefusedExchangeAsksForNoBlock) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  h.set_memory_word(k_comm_mem_master, 1);
  h.start();
  h.command(0xF000);
  ASSERT_EQ(h.status0(), 1);
  ring.script = {{k_ring_ready, marked(k_comm_kind_close, 2, 32)}};
  // The first field takes the close and forms a ring of 33 units. The second refuses the exchange
  // before a block is sent or asked for.
  h.fields(2);
  EXPECT_EQ(ring.block_sends, 0);
  EXPECT_TRUE(ring.asked_units.empty());
  EXPECT_EQ(h.b->ended, 0u) << "the ring itself did not end";
  EXPECT_EQ(phase(h.status2()), k_comm_phase_ended);
}

TEST(CommBoardScripted, SlaveGathersEveryUnitsBlockInTurn) {
  scripted_ring ring;
  ring.others = 2;
  board_holder h(&ring.ops);
  h.set_memory_word(k_comm_mem_area_base, 0x0400);
  // The length is 3 * 1024 + 101 = 0xC65 bytes, so the area runs from 0x500 to 0x1164. After the
  // third block, gathering starts again with unit 0 and fills 0x1100 to 0x1164 from it.
  h.set_memory_word(k_comm_mem_area_end, 0x0400 + 3 * 1024 + 101);  // three blocks and 100 bytes more
  form_slave(h);
  ASSERT_EQ(h.status2(), 0x2061);
  ring.fill_blocks(3);
  // This odd byte turns up at 0x505 and again at 0x1105, which shows that the tail begins with the
  // first byte of unit 0's block.
  ring.blocks[0][5] = 0xEE;
  // The field swaps the banks, so both get the marker and the check holds for whichever one is
  // gathered into.
  std::memset(h.b->bank[0], 0x99, k_comm_bank_bytes);
  std::memset(h.b->bank[1], 0x99, k_comm_bank_bytes);
  h.fields(1);
  EXPECT_EQ(ring.asked_units, (std::vector<int>{0, 1, 2}));
  const uint8_t* bank = h.firmware();
  struct byte_case {
    uint32_t offset;
    uint8_t value;
  };
  for (const byte_case& c :
       {byte_case{0x4FF, 0x99}, byte_case{0x500, 0x10}, byte_case{0x505, 0xEE}, byte_case{0x8FF, 0x10},
        byte_case{0x900, 0x20}, byte_case{0xD00, 0x30}, byte_case{0x1100, 0x10}, byte_case{0x1105, 0xEE},
        byte_case{0x1164, 0x10}, byte_case{0x1165, 0x99}}) {
    EXPECT_EQ(bank[c.offset], c.value) << std::hex << "bank offset " << c.offset;
  }
}

TEST(CommBoardScripted, GatheringStopsAtTheBanksEnd) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  h.set_memory_word(k_comm_mem_area_base, 0xFE00);
  // 0xFE00 + 0x801 wraps to 0x0601, yet end less base in 16 bits is still 0x801. Gathering starts
  // at 0xFF00, so 0x100 bytes fit before the bank ends and the rest are dropped.
  h.set_memory_word(k_comm_mem_area_end, uint16_t((0xFE00 + 0x801) & 0xFFFF));  // 2 KB from 0xFF00, wrapped
  form_slave(h);
  ring.fill_blocks(1);
  h.fields(1);
  EXPECT_EQ(h.firmware()[0xFFFF], 0x10);
  EXPECT_EQ(h.firmware()[0x0000], 0x00) << "nothing wraps to the bank's start";
  EXPECT_EQ(h.memory_word(k_comm_mem_cycles), 1);
}

TEST(CommBoardScripted, SlaveMissingABlockGathersNothingAndGivesUpNextField) {
  scripted_ring ring;
  ring.others = 1;
  board_holder h(&ring.ops);
  h.set_memory_word(k_comm_mem_area_base, 0x0400);
  h.set_memory_word(k_comm_mem_area_end, 0x0C00);
  form_slave(h);
  ring.fill_blocks(2);
  // Unit 0's block is ready and unit 1's is not. Copying must wait until every block is in, or the
  // game would see half an exchange, so even unit 0's place at 0x500 keeps its 0x99.
  ring.block_answers = {k_ring_ready, k_ring_wait};
  std::memset(h.b->bank[0], 0x99, k_comm_bank_bytes);
  h.fields(1);
  EXPECT_EQ(ring.asked_units, (std::vector<int>{0, 1}));
  EXPECT_EQ(h.firmware()[0x500], 0x99) << "nothing gathered";
  EXPECT_EQ(h.b->missed, 1u);
  EXPECT_EQ(h.b->mode, k_comm_mode_slave_running);
  EXPECT_EQ(phase(h.status2()), k_comm_phase_formed);
  h.fields(1);
  EXPECT_EQ(h.b->mode, k_comm_mode_given_up);
  EXPECT_EQ(phase(h.status2()), k_comm_phase_lost);
}

TEST(CommBoardScripted, SlaveEndsAtOnceOnAnEndedToken) {
  scripted_ring ring;
  board_holder h(&ring.ops);
  form_slave(h);
  ring.token_answer = k_ring_ended;
  h.fields(1);
  EXPECT_EQ(h.b->mode, k_comm_mode_given_up);
  // 0x6021 is phase 3 over the old unit count and unit number. An ended token does not get the
  // extra field that a missing block gets.
  EXPECT_EQ(h.status2(), 0x6021);
  EXPECT_EQ(h.status0() & 0xFF, 0);
  EXPECT_EQ(ring.block_sends, 0) << "no exchange after an ended token";
}

TEST(CommBoardScripted, SlaveSendsBeforeItReceivesAndMasterAfter) {
  // On a ring that gives back what was sent, a slave's first receive finds
  // its own call and a master's finds nothing.
  for (int master : {0, 1}) {
    scripted_ring ring;
    board_holder h(&ring.ops);
    h.set_memory_word(k_comm_mem_master, uint16_t(master));
    h.start();
    h.command(0xF000);
    ASSERT_EQ(h.status0(), master);
    h.fields(1);
    EXPECT_EQ(h.status2() & k_comm_st2_no_token, master ? k_comm_st2_no_token : 0) << "master " << master;
    EXPECT_EQ(ring.sends.size(), 1u);
    EXPECT_EQ(ring.begins, 1);
    EXPECT_EQ(ring.ends, 1);
  }
}

// ---- the fitted board ---------------------------------------------------------------------------------

class CommBoardFitting : public testing::Test {
 protected:
  void SetUp() override {
    kt_test::reset_board();
    // The board reads its switch once and keeps the answer, so each test has to drop the earlier
    // one before it sets its own.
    comm_board_reset_for_tests();
  }
  void TearDown() override {
    // A switch outlives the test that set it and would reach the next one, so all four are removed
    // here, whether this test used them or not.
    kt_test::set_switch("KT_LINK", nullptr);
    kt_test::set_switch("KT_NETPLAY", nullptr);
    kt_test::set_switch("KT_LINK_FAULT_RAMTEST", nullptr);
    kt_test::set_switch("KT_LINK_TRACE", nullptr);
    comm_board_reset_for_tests();
  }
  // What the first probe logs.
  std::string probe() {
    // Useful for the first call after a reset; a later one logs nothing because the choice has
    // been made. The flush brings buffered text into the capture before it is read.
    testing::internal::CaptureStderr();
    (void)comm_board_runtime();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(CommBoardFitting, NoSwitchNoBoard) {
  EXPECT_EQ(probe(), "");
  EXPECT_EQ(comm_board_fitted(), 0);
  EXPECT_EQ(comm_board_link_unit(), 0);
  comm_board_vsync();  // nothing to step
}

TEST_F(CommBoardFitting, SwitchTexts) {
  struct switch_case {
    const char* link;
    bool netplay;
    const char* line;
  };
  // The host and join forms are well formed, but this test provides no session, so no board is
  // fitted. hostess and loop:2 check that a known word with something stuck to it is not taken for
  // the word itself.
  for (const switch_case& c : {
           switch_case{"loop", false, "[link] communication board fitted, ring: loop (unit 1 of 1)\n"},
           switch_case{"loop", true, "[link] KT_LINK and KT_NETPLAY exclude each other: no link board\n"},
           switch_case{"host", false, "[link] no session: playing alone, no link board\n"},
           switch_case{"join:127.0.0.1:17266", false, "[link] no session: playing alone, no link board\n"},
           switch_case{"online-host:4", false, "[link] no session: playing alone, no link board\n"},
           switch_case{"online-join", false, "[link] no session: playing alone, no link board\n"},
           switch_case{"hostess", false,
                       "[link] KT_LINK=hostess: unknown (this build knows loop, host[:N[:port]], join[:addr[:port]], "
                       "online-host[:N], online-join[:NAME]): no link board\n"},
           switch_case{"loop:2", false,
                       "[link] KT_LINK=loop:2: unknown (this build knows loop, host[:N[:port]], join[:addr[:port]], "
                       "online-host[:N], online-join[:NAME]): no link board\n"},
       }) {
    // Without the reset, each later case would still get the first one's answer.
    comm_board_reset_for_tests();
    kt_test::set_switch("KT_LINK", c.link);
    kt_test::set_switch("KT_NETPLAY", c.netplay ? "1" : nullptr);
    EXPECT_EQ(probe(), c.line) << c.link;
    // The expected state follows from the expected text: the fitted line contains this word and
    // the refusals do not.
    bool fitted = std::string(c.line).find("fitted") != std::string::npos;
    EXPECT_EQ(comm_board_fitted(), fitted ? 1 : 0) << c.link;
    EXPECT_EQ(comm_board_link_unit(), fitted ? 1 : 0) << c.link;
    EXPECT_EQ(probe(), "") << "the switch is read once";
  }
}

TEST_F(CommBoardFitting, LoopBoardAnswersTheGuestThroughTheDeviceMap) {
  kt_test::set_switch("KT_LINK", "loop");
  (void)probe();
  ASSERT_EQ(comm_board_fitted(), 1);
  bus_write32(k_base + k_comm_reg_start, 0xFFFFFFFF);
  EXPECT_EQ(__builtin_bswap32(bus_read32(k_base + k_comm_reg_status2)), 0xE000u);
  bus_write32(k_base + 0x100, 0xCAFEF00D);
  EXPECT_EQ(bus_read32(k_base + 0x100), 0xCAFEF00Du);
  // Guest byte 0x100 is bank byte 0x100 ^ 3 = 0x103, in bank 1 because select is still 0.
  EXPECT_EQ(comm_board_runtime()->bank[1][0x103], 0xCA);
  EXPECT_EQ(bus_read32(k_base + 0x10004), 0u);
  bus_write32(k_base + k_comm_reg_command, __builtin_bswap32(0xF000));
  EXPECT_EQ(__builtin_bswap32(bus_read32(k_base + k_comm_reg_command)) & 0xFFFF, 0u);
  // One vsync is one field, so 66 of them take the slave through its whole formation.
  for (int i = 0; i < 66; i++) comm_board_vsync();
  EXPECT_EQ(__builtin_bswap32(bus_read32(k_base + k_comm_reg_status2)) & 0xFFFF, 0x2021u);
}

TEST_F(CommBoardFitting, StandInWinsOverTheModel) {
  kt_test::set_switch("KT_LINK", "loop");
  (void)probe();
  static int stand_in_reads;
  // A static local keeps its value when the test is repeated in the same process, so it is zeroed
  // here.
  stand_in_reads = 0;
  static constexpr comm_board_stand_in k_stand_in = {[](uint32_t, int) -> uint32_t {
                                                       stand_in_reads++;
                                                       return 0x5A5A5A5A;
                                                     },
                                                     [](uint32_t, uint32_t, int) {}, nullptr};
  comm_board_set_stand_in(&k_stand_in);
  EXPECT_EQ(comm_board_bus_read(k_base + 0x100, 4), 0x5A5A5A5Au);
  EXPECT_EQ(stand_in_reads, 1);
  uint64_t tick = comm_board_runtime()->tick;
  comm_board_vsync();
  EXPECT_EQ(comm_board_runtime()->tick, tick) << "the model does not step under a stand-in";
  EXPECT_EQ(comm_board_link_unit(), 0);
  comm_board_set_stand_in(nullptr);
  EXPECT_EQ(comm_board_bus_read(k_base + 0x100, 4), 0u);
}

TEST_F(CommBoardFitting, FaultSwitchFailsTheRamTest) {
  kt_test::set_switch("KT_LINK", "loop");
  // Set before the probe so that the fitting picks it up: fault becomes 1 there, and code 1 then
  // returns 1 in status0.
  kt_test::set_switch("KT_LINK_FAULT_RAMTEST", "1");
  (void)probe();
  comm_board_state* b = comm_board_runtime();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->fault, 1u);
  comm_board_bus_write(k_base + k_comm_reg_start, 0xFFFFFFFF, 4);
  comm_board_bus_write(k_base + k_comm_reg_command, __builtin_bswap32(0x9000), 4);
  EXPECT_EQ(__builtin_bswap32(comm_board_bus_read(k_base + k_comm_reg_command, 4)), 1u);
}

TEST_F(CommBoardFitting, TraceLineWhenAStatusChanged) {
  kt_test::set_switch("KT_LINK", "loop");
  kt_test::set_switch("KT_LINK_TRACE", "1");
  (void)probe();
  comm_board_bus_write(k_base + k_comm_reg_start, 0xFFFFFFFF, 4);
  // Returns what a single field logs; an empty text means that the trace saw no change.
  auto field = [] {
    testing::internal::CaptureStderr();
    comm_board_vsync();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(field(), "[link] tick 1: status0 0000 status2 E000 (phase 7 units 0 unit 0) mode 0 count 0\n");
  EXPECT_EQ(field(), "") << "nothing changed";
  comm_board_bus_write(k_base + k_comm_reg_command, __builtin_bswap32(0xF000), 4);
  (void)comm_board_bus_read(k_base + k_comm_reg_status2, 4);
  // Tick 3 is the first forming field, so the sixty-sixth, which closes the ring, is tick 3 + 65 =
  // 68.
  EXPECT_EQ(field(), "[link] tick 3: status0 0001 status2 0000 (phase 0 units 0 unit 0) mode 2 count 0\n");
  // Runs ticks 4 to 67 and drops what they log.
  for (int i = 0; i < 64; i++) (void)field();
  EXPECT_EQ(field(), "[link] tick 68: status0 0042 status2 2021 (phase 1 units 1 unit 1) mode 4 count 0\n");
  // The first field after the ring has closed makes the first exchange, which takes the count to
  // 1.
  EXPECT_EQ(field(), "[link] tick 69: status0 0001 status2 2021 (phase 1 units 1 unit 1) mode 4 count 1\n");
}

}  // namespace
