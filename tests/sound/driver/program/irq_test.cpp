// The voice kill, the timer-B ramp pass and the MIDI-in interrupt on
// synthetic records in sound RAM: what a kill gives back and compacts, the
// countdowns and ramps tick by tick, and the messages the MIDI bytes make
// in the command queue.
#include "sound/driver/program/irq.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/cpu/bus.h"
#include "sound/driver/cpu/charge.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/snd_program.h"

namespace {

uint32_t rd8(uint32_t a) { return snd_bus_rd8(a); }
uint32_t rd16(uint32_t a) { return snd_bus_rd16(a); }
uint32_t rd32(uint32_t a) { return snd_bus_rd32(a); }

constexpr uint32_t voice(uint32_t base, uint32_t k) { return base + k_ram_voices + k_record_bytes * k; }

class DriverIrq : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.own_routines().reset(k_ram_stack_top, k_pc_fg_entry).u8(k_rom_bank_bits, 0x10);
    p_.cost(k_pc_h_midi_in, 8).cost(0x600660, 12);  // the movem instructions' base costs
    cpu_ = p_.up();
    cpu_->a[7] = int32_t(k_ram_stack_top);
    cpu_->slice_limit = 0x7FFFFFFF;  // the routines called natively end no slice
    // Every voice record names its slot, as the reset leaves them.
    for (uint32_t k = 0; k < k_voices; k++) {
      snd_bus_wr32(voice(k_bus_ram1_base, k), k_window_1 + k_record_bytes * k);
      snd_bus_wr32(voice(k_bus_ram2_base, k), k_window_2 + k_record_bytes * k);
    }
  }
  void TearDown() override { kt_test::snd_program::down(); }
  kt_test::snd_program p_;
  snd_cpu* cpu_ = nullptr;
};

sn_slot& slot(int chip, int n) { return snd_api_chip_for_test(chip)->st.slots[n]; }

// Killing the limited voice of rank 0x82, streaming on buffer 5, among
// 0x81, 0x83 and 0x84: its slot released at RR 31 with every other slot
// of the chip whose KYONB is clear, its stream and record given back, the
// group's ranks closed up and the ordinary ones left.
TEST_F(DriverIrq, AKillReleasesTheSlotGivesTheRecordBackAndClosesUpItsGroupsRanks) {
  const uint32_t base = k_bus_ram2_base;
  snd_bus_wr32(k_chip_base, base);
  const uint32_t ranks[] = {0x01, 0x81, 0x82, 0x83, 0x84, 0x03, 0x00};
  for (uint32_t k = 0; k < std::size(ranks); k++) snd_bus_wr8(voice(base, k) + k_voice_rank, ranks[k]);
  const uint32_t v = voice(base, 2);
  snd_bus_wr32(v + 4, 0x85FF0000 | 0x0503);
  snd_bus_wr8(v + k_voice_stream, 5);
  snd_bus_wr32(v + 12, 0x11223344);
  snd_bus_wr32(v + 16, 0x55667788);
  snd_bus_wr16(v + k_voice_to_stream, 0x1234);
  snd_bus_wr32(base + k_ram_stream_mask, 0x00000021);
  snd_bus_wr32(base + k_ram_voice_counts, 0x02040101);
  // Slot 3 playing with KYONB already clear, slot 4 keyed on, slot 2 on.
  for (int n : {2, 3, 4}) snd_voice_key_exec(1, n, 1);
  snd_voice_key(1, 3, 0);
  ASSERT_NE(slot(1, 3).eg_state, k_eg_release);
  cpu_->a[4] = int32_t(v);
  cpu_->d[2] = int32_t(0xABCDEF00);

  kt_test::snd_run_routine(cpu_, k_pc_h_voice_kill);

  struct Case {
    const char* what;
    uint32_t got, want;
  } cases[] = {
      {"ranks of voices 0-6", rd32(voice(base, 0) + 11) >> 24 << 24 | rd8(voice(base, 1) + 11) << 16 |
                                  rd8(voice(base, 3) + 11) << 8 | rd8(voice(base, 4) + 11),
       0x01818283},
      {"voice 5 (ordinary, above)", rd8(voice(base, 5) + 11), 0x03},
      {"the killed rank", rd8(v + 11), 0},
      {"flags and byte 5", rd16(v + 4), 0x00FF},
      {"bytes 9 and 13", rd8(v + 9) | rd8(v + 13), 0},
      {"the long at 14", rd32(v + 14), 0},
      {"byte 8 stays", rd8(v + 8), 5},
      {"the stream word", rd16(v + k_voice_to_stream), 0},
      {"the stream mask", rd32(base + k_ram_stream_mask), 0x00000001},
      {"the counters", rd32(base + k_ram_voice_counts), 0x02030100},
      {"chip 0's counters", rd32(k_ram_voice_counts), 0},
      {"a1 past the last rank", uint32_t(cpu_->a[1]), base + 0x80B},
      {"d6", uint32_t(cpu_->d[6]), 0x0000FFFF},
      {"a5, the slot", uint32_t(cpu_->a[5]), 0x300040},
      {"d2: the old rank in its low byte", uint32_t(cpu_->d[2]), 0xABCDEF82},
      {"slot 2's RR", snd_reg_read(1, 0x4A) & 0xFF, 0x1F},
      {"slot 2 released", uint32_t(slot(1, 2).eg_state), k_eg_release},
      {"slot 3 released with it", uint32_t(slot(1, 3).eg_state), k_eg_release},
      {"slot 4 keyed on still", uint32_t(slot(1, 4).eg_state == k_eg_release), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A record whose slot address lies in neither window changes its records
// and counters but touches no chip.
TEST_F(DriverIrq, AKillOfARecordOutsideTheWindowsTouchesNoChip) {
  const uint32_t v = voice(k_bus_ram1_base, 7);
  snd_bus_wr32(v, 0x5000E0);
  snd_bus_wr8(v + k_voice_rank, 0x01);
  snd_bus_wr8(k_ram_voice_counts, 1);
  const uint32_t before = snd_reg_read(0, 0xEA) | snd_reg_read(1, 0xEA) << 16;
  kt_test::capture_log_begin();
  ramp_iter(cpu_, v, 0);  // not armed: nothing
  snd_voice_kill(cpu_, v);
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(snd_reg_read(0, 0xEA) | snd_reg_read(1, 0xEA) << 16, before);
  EXPECT_EQ(rd8(k_ram_voice_counts), 0u);
  EXPECT_EQ(uint32_t(cpu_->a[5]), 0x5000E0u);
}

// Countdown 1 kills at the next tick; 0 counts through 0xFFFF first.
TEST_F(DriverIrq, AnArmedCountdownKillsAfterItsTicks) {
  struct Case {
    uint32_t countdown, ticks;
  } cases[] = {{1, 1}, {2, 2}, {0, 65536}};
  for (const Case& c : cases) {
    const uint32_t v = voice(k_bus_ram1_base, 9);
    snd_bus_wr8(v + k_voice_flags, k_flag_countdown);
    snd_bus_wr16(v + k_voice_countdown, c.countdown);
    snd_bus_wr8(v + k_voice_rank, 0x01);
    snd_bus_wr8(k_ram_voice_counts, 1);
    for (uint32_t t = 1; t < c.ticks; t++) ramp_iter(cpu_, v, 0);
    EXPECT_EQ(rd8(v + k_voice_flags), k_flag_countdown) << c.countdown << ": alive before its last tick";
    ramp_iter(cpu_, v, 0);
    EXPECT_EQ(rd16(v + k_voice_flags), 0x00FFu) << c.countdown;
    EXPECT_EQ(rd8(k_ram_voice_counts), 0u) << c.countdown;
  }
}

// A ramp's steps tick by tick on slot 6's word 0x60C: segments, the step
// reversed when the next step is 0, a last segment when it is not, and the
// end without an add. The word wraps at 16 bits.
TEST_F(DriverIrq, ARampAddsItsStepEachTickAndReversesOrEndsAtItsSegments) {
  struct Case {
    int chip;
    uint8_t state[4];
    uint32_t start;
    std::vector<int> adds;  // 99: the ramp ended, nothing added
  } cases[] = {
      {0, {3, 2, 3, 0}, 0xFFFF, {2, 2, -2, -2, -2, 2, 2, 2, -2}},
      {1, {2, 5, 4, 1}, 0x1000, {5, 1, 1, 1, 1, 99, 99}},
      {0, {2, 0xFF, 0, 0}, 0x0000, {-1, 99}},
  };
  for (const Case& c : cases) {
    const uint32_t base = c.chip ? k_bus_ram2_base : k_bus_ram1_base;
    snd_bus_wr32(k_chip_base, base);
    const uint32_t v = voice(base, 6);
    snd_bus_wr8(v + k_voice_flags, k_flag_ramp);
    for (uint32_t i = 0; i < 4; i++) snd_bus_wr8(base + k_ram_ramps + 4 * 6 + i, c.state[i]);
    snd_reg_write(c.chip, 0x60C, c.start, 0xFFFF);
    uint32_t word = c.start;
    for (size_t t = 0; t < c.adds.size(); t++) {
      cpu_->a[4] = int32_t(v);
      cpu_->d[7] = 0;
      kt_test::snd_run_routine(cpu_, k_pc_h_ramp);
      const bool ended = c.adds[t] == 99;
      if (!ended) word = (word + uint32_t(c.adds[t])) & 0xFFFF;
      EXPECT_EQ(snd_reg_read(c.chip, 0x60C), word) << c.chip << " tick " << t + 1;
      EXPECT_EQ(rd8(v + k_voice_flags) & k_flag_ramp, ended ? 0u : k_flag_ramp) << "tick " << t + 1;
      if (!ended) {
        EXPECT_EQ(uint32_t(int16_t(cpu_->d[2])), uint32_t(c.adds[t])) << "d2: the step";
        EXPECT_EQ(cpu_->d[6] & 0xFFFF, 12) << "d6: the register offset";
        EXPECT_EQ(uint32_t(cpu_->a[1]), base + k_window_offset + 0x600);
      }
    }
  }
}

TEST_F(DriverIrq, ThePassWalksItsRecordsAndItsLoopBodyGoesOnOrReturns) {
  cpu_->a[4] = int32_t(k_ram_voices);
  cpu_->d[7] = int32_t(0x12340000 | 31);
  kt_test::snd_run_routine(cpu_, k_pc_h_ramp);
  EXPECT_EQ(uint32_t(cpu_->a[4]), 0x800u);
  EXPECT_EQ(uint32_t(cpu_->d[7]), 0x1234FFFFu);

  // The loop body alone: back to the loop's top while the count was not 0,
  // else the pass's rts.
  cpu_->a[4] = int32_t(k_ram_voices);
  cpu_->d[7] = 1;
  EXPECT_EQ(snd2_step(cpu_, k_pc_h_ramp_77c), k_pc_h_ramp);
  EXPECT_EQ(uint32_t(cpu_->a[4]), 0x420u);
  snd_push32(cpu_, 0x600ABC);
  EXPECT_EQ(snd2_step(cpu_, k_pc_h_ramp_77c), 0x600ABCu);
  EXPECT_EQ(cpu_->d[7] & 0xFFFF, 0xFFFF);
}

// With a chip base that names no chip, the ramped register is no chip's:
// the write says so and is dropped.
TEST_F(DriverIrq, ARampRegisterOutsideTheWindowsIsDroppedAloud) {
  const uint32_t v = voice(k_bus_ram1_base, 1);
  snd_bus_wr8(v + k_voice_flags, k_flag_ramp);
  snd_bus_wr32(0x100F04, 0x05030000);
  kt_test::capture_log_begin();
  ramp_iter(cpu_, v, 0x100000);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] DSP write at 200602: not a chip window\n");
}

// ---- MIDI in ----

// Offers each byte to SSP 1's MIDI input and runs one interrupt for it:
// the cycles of the interrupts.
int32_t feed(snd_cpu* cpu, std::initializer_list<uint8_t> bytes) {
  int32_t cycles = 0;
  for (uint8_t b : bytes) {
    EXPECT_EQ(snd_midi_in(b), 1);
    cycles += kt_test::snd_run_handler(cpu, k_pc_h_midi_in);
  }
  return cycles;
}

std::vector<uint32_t> entries(uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; i++) out.push_back(rd32(k_ram_queue + 4 * i));
  return out;
}

TEST_F(DriverIrq, TheMidiBytesMakeOneQueueEntryAMessageWithRunningStatus) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> bytes;
    std::vector<uint32_t> want;
  } cases[] = {
      {"note on, then running status", {0x90, 0x3C, 0x7F, 0x3C, 0x00}, {0x903C7F00, 0x903C0000}},
      {"program change, then running status", {0xC5, 0x12, 0x13}, {0xC5120000, 0xC5130000}},
      {"data before any status", {0x3C, 0x7F}, {}},
      {"a system byte between the data bytes", {0x90, 0x3C, 0xF8, 0x7F}, {0x903C7F00}},
      {"a game command", {0xA0, 0x10, 0x00}, {0xA0100000}},
      {"a status interrupting a message", {0x90, 0x3C, 0xE1, 0x01, 0x02}, {0xE1010200}},
  };
  for (const Case& c : cases) {
    SetUp();
    snd_bus_wr8(k_ram_bank_pattern, 0x77);
    snd_bus_wr8(k_ram_busy, 1);
    const int32_t a7 = cpu_->a[7];
    const int32_t d0 = cpu_->d[0] = 0x11223344;
    // Each byte: the two movem of four registers and the rte.
    EXPECT_EQ(feed(cpu_, c.bytes), int32_t(c.bytes.size()) * (8 + 32 + 12 + 32 + 20)) << c.what;
    const uint32_t n = uint32_t(c.want.size());
    EXPECT_EQ(entries(n), c.want) << c.what;
    EXPECT_EQ(rd32(k_ram_queue + 4 * n), 0u) << c.what;
    EXPECT_EQ(rd8(k_ram_queue_count), n) << c.what;
    EXPECT_EQ(rd16(k_ram_queue_write), 4 * n) << c.what;
    EXPECT_EQ(rd8(k_ram_busy), n ? 0u : 1u) << c.what;
    EXPECT_EQ(rd8(k_ram_data_expected), 0u) << c.what;
    EXPECT_EQ(cpu_->a[7], a7) << c.what;
    EXPECT_EQ(cpu_->d[0], d0) << c.what;
    EXPECT_EQ(rd32(uint32_t(a7) - 6 - 16), uint32_t(d0)) << c.what << ": the save area below the frame";
  }
}

// The queue's 256 entries: the write offset counts on past 0x3FF and is
// used masked, so entry 64 goes to 0x900 and entry 256 back to 0x800 over
// the first; the 8-bit count wraps with it. The bank pattern turns one bit
// an entry.
TEST_F(DriverIrq, TheQueueWrapsAfter256EntriesAndThePatternTurnsAnEntry) {
  snd_bus_wr8(k_ram_bank_pattern, 0x77);
  const uint32_t patterns[] = {0x77, 0xEE, 0xDD, 0xBB, 0x77};
  feed(cpu_, {0xB0});
  for (uint32_t k = 1; k <= 257; k++) {
    feed(cpu_, {uint8_t(k & 0x7F), uint8_t(k >> 7)});
    if (k <= 4) {
      EXPECT_EQ(rd8(k_ram_bank_pattern), patterns[k]) << k;
    }
    if (k == 64) {
      EXPECT_EQ(rd16(k_ram_queue_write), 0x100u);
    }
    if (k == 65) {
      EXPECT_EQ(rd32(0x900), 0xB0410000u);
    }
    if (k == 256) {
      EXPECT_EQ(rd8(k_ram_queue_count), 0u);
    }
  }
  EXPECT_EQ(rd16(k_ram_queue_write), 257u * 4);
  EXPECT_EQ(rd32(0x800), 0xB0010200u) << "entry 257 over entry 1";
  EXPECT_EQ(rd32(0xBFC), 0xB0000200u) << "entry 256";
  EXPECT_EQ(rd8(k_ram_queue_count), 1u);
}

// With MIDI thru on every byte goes back out first, 0xFF too, which then
// leaves the interrupt for the warm restart with d0's low byte 0xFF and
// the save area still on the stack.
std::vector<uint32_t> g_echoed;
void note_echo(int chip, uint32_t address, uint32_t value, uint32_t) {
  if (chip == 0 && (address & 0xFFE) == 0x406) g_echoed.push_back(value & 0xFF);
}

TEST_F(DriverIrq, ThruEchoesEveryByteAnd0xFFLeavesForTheRestart) {
  snd_bus_wr8(k_ram_midi_thru, 1);
  g_echoed.clear();
  snd_api_set_trace(note_echo);
  feed(cpu_, {0x90});
  ASSERT_EQ(snd_midi_in(0xFF), 1);
  cpu_->d[0] = 0x12345600;
  const int32_t a7 = cpu_->a[7];
  EXPECT_EQ(snd2_step(cpu_, k_pc_h_midi_in), 0x600666u);
  EXPECT_EQ(uint32_t(cpu_->d[0]), 0x123456FFu);
  EXPECT_EQ(cpu_->a[7], a7 - 16);
  snd_api_set_trace(nullptr);
  EXPECT_EQ(g_echoed, (std::vector<uint32_t>{0x90, 0xFF}));
}

}  // namespace
