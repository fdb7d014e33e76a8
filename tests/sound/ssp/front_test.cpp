// The register front end: its addressing of slot and common words and
// bytes, the trace of every write, the replay log's reads, and chip
// numbers that name no chip.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "sound/board/replay.h"
#include "sound/diag/dsp_diag.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"

namespace {

using write_t = std::tuple<int, uint32_t, uint32_t, uint32_t>;
// The trace callback has no context argument, so it appends to this global. Each row is chip,
// register address, value and mask; the mask tells a byte write from a word write.
std::vector<write_t> g_writes;
void trace(int chip, uint32_t address, uint32_t value, uint32_t mask) {
  g_writes.push_back({chip, address, value, mask});
}

// The replay log as the board's start-up installs it.
int replaying() { return snd_rl_mode() == k_rl_replaying; }
// The third entry is a function, not a stored flag, so a test may change the replay mode after
// SetUp has installed this row. SetUp passes its address, and static storage keeps that valid
// across tests.
const snd_reg_log_row k_replay_log = {snd_rl_reg_read, snd_rl_reg_log, replaying};

// Gives each test two freshly reset chips with 512 KB of zeroed RAM apiece, an empty write list
// and the replay log's row installed.
class SndApi : public testing::Test {
 protected:
  void SetUp() override {
    snd_api_reset();
    snd_rl_reset();
    ram1_.assign(0x80000, 0);
    ram2_.assign(0x80000, 0);
    ASSERT_EQ(snd_api_init(ram1_.data(), ram2_.data(), 0x80000, nullptr, nullptr), 1);
    g_writes.clear();
    snd_api_set_trace(trace);
    snd_api_set_reg_log(&k_replay_log);
  }
  void TearDown() override {
    snd_rl_reset();
    snd_api_reset();
  }
  static sn_chip* chip(int n) { return snd_api_chip_for_test(n); }

  // The fixture owns the sound RAM and chip 0 points straight into it, so these vectors must not
  // be resized after snd_api_init. TearDown resets the API before they are destroyed.
  std::vector<uint8_t> ram1_, ram2_;
};

TEST_F(SndApi, TheChipsGetTheirDspBits) {
  EXPECT_EQ(chip(0)->dsp_bit, 1u);
  EXPECT_EQ(chip(1)->dsp_bit, 2u);
  EXPECT_EQ(chip(0)->ram, ram1_.data());
  EXPECT_EQ(chip(1)->irq, nullptr);
}

// reg >> 8 of 1 names a byte: odd the low byte, even the high byte.
TEST_F(SndApi, VoiceRegistersAreBytesOrWords) {
  // A slot spans 0x20 bytes, so slot 1 with register 0x0D gives address 0x20 + 0x0D = 0x2D. The
  // odd byte keeps its value in place under mask 0x00FF.
  snd_voice_put(0, 1, 0x10D, 0xAB);
  snd_voice_put(0, 2, 0x20C, 0x1234);
  snd_voice_put(0, 3, 0x00C, 0x5678);
  // An even byte register lands in the high half: 0x9A is traced as 0x9A00 under mask 0xFF00, at 4
  // * 0x20 + 0x0C = 0x8C.
  snd_voice_put(0, 4, 0x10C, 0x9A);
  EXPECT_EQ(g_writes, (std::vector<write_t>{{0, 0x2D, 0xAB, 0x00FF},
                                            {0, 0x4C, 0x1234, 0xFFFF},
                                            {0, 0x6C, 0x5678, 0xFFFF},
                                            {0, 0x8C, 0x9A00, 0xFF00}}));
  EXPECT_EQ(chip(0)->st.slots[1].regs[6], 0x00AB);
  EXPECT_EQ(snd_voice_get(0, 2, 0x10C), 0x12u);
  EXPECT_EQ(snd_voice_get(0, 2, 0x10D), 0x34u);
  EXPECT_EQ(snd_voice_get(0, 3, 0x00C), 0x5678u);
  snd_common_put(0, 0x100, 0x0F);
  EXPECT_EQ(snd_common_get(0, 0x000), 0x0F00u);
}

TEST_F(SndApi, TheVoiceOperationsWriteTheirFields) {
  // 0x1F cut to 0xF and shifted by 11 gives 0x7800; 0x7FF cut to 10 bits gives 0x3FF; together
  // they make 0x7BFF.
  snd_voice_pitch(0, 2, 0x1F, 0x7FF);
  EXPECT_EQ(chip(0)->st.slots[2].regs[8], 0x7BFF) << "OCT cut to 4 bits and FNS to 10";
  // Both arguments are wider than their fields, and the expected 0x007F shows that neither spills
  // past the low seven bits.
  snd_voice_effect(0, 2, 0x1F, 0xF);
  EXPECT_EQ(chip(0)->st.slots[2].regs[10], 0x007F);
  snd_voice_pan(0, 2, 0xE5);
  snd_voice_release(0, 2, 0x3F);
  snd_voice_tl(0, 2, 0x40);
  snd_voice_lfo(0, 2, 0x8421);
  const sn_slot& s = chip(0)->st.slots[2];
  EXPECT_EQ(s.regs[11], 0xE500);
  EXPECT_EQ(s.regs[5], 0x003F);
  EXPECT_EQ(s.regs[6], 0x0040);
  EXPECT_EQ(s.regs[9], 0x8421);
  snd_voice_key(0, 2, 1);
  EXPECT_EQ(s.regs[0], 0x0800);
  // The execute acts on the key bit already set in register 0, so snd_voice_key has to come first.
  // The execute bit itself does not stay in the register.
  snd_voice_exec(0, 2);
  EXPECT_EQ(s.eg_state, k_eg_attack) << "the key execute kept KYONB";
  EXPECT_EQ(s.regs[0], 0x0800);
  snd_voice_key_exec(0, 2, 0);
  EXPECT_EQ(s.eg_state, k_eg_release);
  snd_timer_b(0, 0x03C6);
  EXPECT_EQ(chip(0)->st.common[0x0D], 0x03C6);
  snd_monitor_select(0, 31);
  EXPECT_EQ(chip(0)->st.mslc, 31);
}

// Replaying, every read comes from the log and no write happens.
TEST_F(SndApi, ReplayingAKeyExecuteTakesOneLoggedReadAndWritesNothing) {
  snd_rl_open_for_test();
  snd_rl_push_for_test(k_rl_register, 0x0800);
  // The second entry is a marker: if the exec took no entry or two, the next read would not return
  // 0x1234. The read after that finds the log empty, returns 0 and counts one miss.
  snd_rl_push_for_test(k_rl_register, 0x1234);
  snd_rl_set_mode(k_rl_replaying);
  snd_voice_exec(0, 3);
  EXPECT_TRUE(g_writes.empty());
  EXPECT_EQ(chip(0)->st.slots[3].regs[0], 0);
  EXPECT_EQ(snd_reg_read(0, 0x400), 0x1234u) << "the exec took one entry";
  EXPECT_EQ(snd_rl_missed(), 0);
  EXPECT_EQ(snd_reg_read(0, 0x400), 0u);
  EXPECT_EQ(snd_rl_missed(), 1);
  uint16_t program[512] = {1};
  snd_dsp_program(0, program);
  snd_reg_write(1, 0x400, 0xF, 0xF);
  EXPECT_TRUE(g_writes.empty());
  EXPECT_EQ(chip(0)->st.mpro[0], 0);
}

// A logged MIBUF read is served again by the replay without the FIFO.
TEST_F(SndApi, ALoggedMibufReadReplaysWithoutTheFifo) {
  snd_rl_open_for_test();
  snd_rl_set_mode(k_rl_logging);
  ASSERT_EQ(snd_midi_in(0x90), 1);
  EXPECT_EQ(snd_midi_in_byte(0), 0x90u);
  ASSERT_EQ(snd_rl_count_for_test(), 1u);
  EXPECT_EQ(snd_rl_entry_for_test(0).kind, k_rl_register);
  EXPECT_EQ(snd_rl_entry_for_test(0).value, 0x0090);
  // A second byte waits in the FIFO so that a replay wrongly reading the chip would return 0x80
  // instead of the logged 0x90. fifo_read stays at 1, from the logged read alone.
  ASSERT_EQ(snd_midi_in(0x80), 1);
  snd_rl_rewind_for_test();
  snd_rl_set_mode(k_rl_replaying);
  EXPECT_EQ(snd_midi_in_byte(0), 0x90u);
  EXPECT_EQ(chip(0)->st.fifo_read, 1) << "the FIFO still holds 0x80";
  EXPECT_EQ(chip(1)->st.fifo_write, 0) << "SSP 2's FIFO never takes a byte";
}

TEST_F(SndApi, OtherChipNumbersTouchNothing) {
  // Logging is on so that a read for an absent chip would show up as an entry if it reached the
  // log.
  snd_rl_open_for_test();
  snd_rl_set_mode(k_rl_logging);
  snd_reg_write(2, 0x400, 0xF, 0xF);
  snd_voice_key_exec(-1, 0, 1);
  EXPECT_EQ(snd_reg_read(7, 0x404), 0u);
  EXPECT_EQ(snd_chip_active(2), 0);
  int32_t out[1][2] = {};
  snd_chip_sample(2, out, 0);
  EXPECT_TRUE(g_writes.empty());
  EXPECT_EQ(snd_rl_count_for_test(), 0u);
}

TEST_F(SndApi, ASaveAndLoadPassesTheWholeBlock) {
  // The value is written to chip 1 and the block loaded into chip 0, whose slot 5 was never
  // written, so only the load can put 0x1234 there.
  snd_voice_lfo(1, 5, 0x1234);
  std::vector<uint8_t> block(snd_chip_state_size(1));
  snd_chip_state_save(1, block.data());
  snd_chip_state_load(0, block.data());
  EXPECT_EQ(chip(0)->st.slots[5].regs[9], 0x1234);
  EXPECT_EQ(sn_dsp_capture_chips("none", 0), -1) << "a capture of no passes is refused";
}

// Without the board's row the chips know no replay: a write is applied and
// a read answered by the chip, whatever the replay log's mode.
TEST_F(SndApi, TheNullRegisterLogReadsAndWritesTheChips) {
  snd_api_set_reg_log(nullptr);
  snd_rl_open_for_test();
  for (const int mode : {k_rl_live, k_rl_logging, k_rl_replaying}) {
    SCOPED_TRACE(mode);
    snd_rl_set_mode(mode);
    // Each mode writes a different word, so a value left from the previous mode cannot satisfy the
    // checks.
    const uint32_t word = 0x1200 + uint32_t(mode);
    snd_voice_lfo(1, 5, word);
    EXPECT_EQ(chip(1)->st.slots[5].regs[9], word);
    EXPECT_EQ(snd_voice_get(1, 5, 0x12), word);
    EXPECT_EQ(snd_rl_count_for_test(), 0u) << "nothing logged";
  }
  snd_rl_set_mode(k_rl_live);
}

}  // namespace
