// The timer-B interrupt from its entry through its tail's rte: the timer
// re-armed, both chips' voices ramped under their own chip base, and the
// interrupted code's chip base and registers given back; the least form of
// timer A beside it.
#include "sound/driver/program/timer.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/reset.h"
#include "sound/driver/cpu/bus.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/snd_program.h"

namespace {

uint32_t rd8(uint32_t a) { return snd_bus_rd8(a); }
uint32_t rd16(uint32_t a) { return snd_bus_rd16(a); }
uint32_t rd32(uint32_t a) { return snd_bus_rd32(a); }

// SSP 1's common-register writes, in order.
std::vector<std::pair<uint32_t, uint32_t>> g_writes;
void note_write(int chip, uint32_t address, uint32_t value, uint32_t) {
  if (chip == 0 && address >= 0x418 && address < 0x430) g_writes.push_back({address, value});
}

class DriverTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The movem instructions' base costs, storing and loading.
    p_.own_routines().reset(k_ram_stack_top, k_pc_fg_entry).u16(k_rom_timer_a, 0x0280);
    p_.cost(k_pc_h_timer_b, 8).cost(0x600764, 12);
    cpu_ = p_.up();
    cpu_->a[7] = int32_t(k_ram_stack_top);
    g_writes.clear();
    snd_api_set_trace(note_write);
  }
  void TearDown() override {
    snd_api_set_trace(nullptr);
    kt_test::snd_program::down();
  }
  kt_test::snd_program p_;
  snd_cpu* cpu_ = nullptr;
};

// Idle voices: the entry's 48, the tail's set-ups, calls and restores, and
// per chip 32 records of two taken branches and a dbra, then the rts.
TEST_F(DriverTimer, AnInterruptRestoresTheChipBaseAndRegistersAndRearmsTheTimer) {
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  snd_bus_wr8(k_ram_busy, 1);
  const int32_t saved[] = {0x22, 0x66, 0x77, 0x111, 0x444};
  cpu_->d[2] = saved[0], cpu_->d[6] = saved[1], cpu_->d[7] = saved[2], cpu_->a[1] = saved[3], cpu_->a[4] = saved[4];
  const int32_t a7 = cpu_->a[7];
  const int32_t pass = 31 * 30 + 34 + 16;
  EXPECT_EQ(kt_test::snd_run_handler(cpu_, k_pc_h_timer_b),
            48 + 16 + 12 + 24 + 18 + pass + 16 + 24 + 18 + pass + 28 + 52 + 20);
  EXPECT_EQ(rd32(k_chip_base), k_bus_ram2_base);
  EXPECT_EQ(rd32(k_chip_base_saved), k_bus_ram2_base);
  EXPECT_EQ(rd8(k_ram_busy), 0u);
  const int32_t now[] = {cpu_->d[2], cpu_->d[6], cpu_->d[7], cpu_->a[1], cpu_->a[4]};
  for (int i = 0; i < 5; i++) EXPECT_EQ(now[i], saved[i]) << i;
  EXPECT_EQ(cpu_->a[7], a7);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x41A, 0x03C6}, {0x422, 0x0080}};
  EXPECT_EQ(g_writes, want);
  EXPECT_EQ(snd_timer_left(0, 1), 456) << "the next interrupt 456 samples on";
}

// Each chip's pass runs under its own base: a ramp on chip 0's slot 0 and
// a countdown on chip 1's voice 3 both take their tick.
TEST_F(DriverTimer, EachChipsVoicesTickUnderTheirOwnBase) {
  snd_bus_wr32(k_chip_base, k_bus_ram1_base);
  snd_bus_wr8(k_ram_voices + k_voice_flags, k_flag_ramp);
  snd_bus_wr32(k_ram_ramps, 0x05030000);
  const uint32_t v = k_bus_ram2_base + k_ram_voices + 3 * k_record_bytes;
  snd_bus_wr32(v, k_window_2 + 3 * k_record_bytes);
  snd_bus_wr8(v + k_voice_flags, k_flag_countdown);
  snd_bus_wr16(v + k_voice_countdown, 1);
  snd_bus_wr8(v + k_voice_rank, 0x81);
  snd_bus_wr8(k_bus_ram2_base + k_ram_voice_counts + k_count_limited, 2);
  (void)kt_test::snd_run_handler(cpu_, k_pc_h_timer_b);
  EXPECT_EQ(snd_reg_read(0, 0x600), 3u);
  EXPECT_EQ(snd_reg_read(1, 0x600), 0u);
  EXPECT_EQ(rd16(v + k_voice_flags), 0x00FFu);
  EXPECT_EQ(rd8(k_bus_ram2_base + k_ram_voice_counts + k_count_limited), 1u);
  EXPECT_EQ(rd8(k_ram_voice_counts + k_count_limited), 0u);
  EXPECT_EQ(rd32(k_chip_base), k_bus_ram1_base);
}

// On the board: the reset sets SSP 1's timer B to level 4 and enables it;
// each interrupt re-arms it, so they come 456 samples apart, a sample
// being one slice of the driver and then one of each chip.
TEST_F(DriverTimer, OnTheBoardTheInterruptsCome456SamplesApart) {
  kt_test::snd_program p;
  p.own_routines().reset(k_ram_stack_top, k_pc_h_reset).u32(k_rom_tone_table, 0x80000000);
  p.u32(k_rom_preset_table, 0x80000000).u32(k_rom_setup_table, 0x609000);
  // Setup 0 clears both DSPs and leaves the rest, its closing run where it
  // goes on.
  p.u16(0x609004, 8).words(0x609008, {0x8080, 0x0080, 0x8000, 0x8000}).words(k_pc_prog_end, {0x46FC, 0x2000, 0x4E75});
  p.autovector(4, k_pc_h_timer_b).cost(k_pc_h_timer_b, 8).cost(0x600764, 12);
  // TIMA, TIMB, TIMC, SCIEB (timer B), SCIPD, SCIRE, SCILV0-2 (timer B's
  // level 4), MCIEB.
  p.words(0x6002C4, {0x00FF, 0x03C6, 0x00FF, 0x0080, 0, 0, 0, 0, 0x0080, 0});
  p.up();
  std::vector<uint32_t> taken;
  uint64_t seen = 0;
  int32_t out[1][2] = {};
  for (uint32_t sample = 0; taken.size() < 4 && sample < 40000; sample++) {
    snd_driver_c()->run();
    snd_chip_sample(0, out, 0);
    snd_chip_sample(1, out, 0);
    if (snd_irq_count(4) != seen) seen = snd_irq_count(4), taken.push_back(sample);
  }
  ASSERT_EQ(taken.size(), 4u);
  // The first, pending since the reset, is taken inside a slice, and its
  // re-arm may fall in the next sample; from then on each is taken at a
  // slice's start.
  EXPECT_GE(taken[1] - taken[0], 456u);
  EXPECT_LE(taken[1] - taken[0], 457u);
  for (size_t i = 2; i < taken.size(); i++) EXPECT_EQ(taken[i] - taken[i - 1], 456u) << i;
  // The last handler runs on over some slices with the chip bases of its
  // passes; once it is done the reset's base is back.
  for (int sample = 0; sample < 64; sample++) {
    snd_driver_c()->run();
    snd_chip_sample(0, out, 0);
  }
  EXPECT_EQ(rd32(k_chip_base), k_bus_ram2_base) << "as setup 0's DSP clear of chip 1 left it";
}

}  // namespace
