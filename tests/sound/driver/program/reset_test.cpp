// The driver program's reset on a synthetic program image whose header
// points at tables of the test's own: the state it leaves in both RAMs and
// chips, where its long delay and clear fall in slices, an interrupt
// pending when it lets interrupts in, and the warm restart that keeps one
// byte.
#include "sound/driver/program/reset.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/program/foreground.h"
#include "sound/driver/cpu/driver_hand.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/irq.h"
#include "tests/support/sound/drv_later.h"
#include "sound/driver/program/setups.h"
#include "sound/driver/cpu/bus.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/snd_program.h"

namespace {

constexpr uint32_t k_tones = 0x609000;
constexpr uint32_t k_setup = 0x609100;
constexpr uint32_t k_parts_offset = 0x10;
constexpr uint32_t k_setup_0 = 0x08;
constexpr uint32_t k_preset_table = 0x609200;
constexpr uint32_t k_track_list = 0x609300;
constexpr uint32_t k_preset_1 = 0x609400;
constexpr uint32_t k_copy_from = 0x609500;
constexpr uint32_t k_copy_to = 0x004000;
constexpr uint32_t k_bank = 0x10;

// The image: reset to the driver's entry, a tone table of three tones, a
// part block of three parts, tracks 0 and 2 on presets 1 and 0, a four-byte
// program block and a marked sine table.
kt_test::snd_program image(uint32_t ld = 2) {
  kt_test::snd_program p;
  p.own_routines().reset(k_ram_stack_top, k_pc_h_reset);
  p.u32(k_rom_tone_table, k_tones).u32(k_tones, 0x00010002);
  for (uint32_t i = 0; i < 9; i++) p.u32(k_tones + 4 + 4 * i, 0xA0000000 + i);
  p.u32(k_rom_setup_table, k_setup).u16(k_setup + 2, k_parts_offset).u16(k_setup + k_parts_offset, 3);
  // Setup 0, which the reset applies last, leaves the master, tone sets and
  // parts and clears both DSPs again, its closing run where it goes on.
  p.u16(k_setup + 4, k_setup_0).words(k_setup + k_setup_0, {0x8080, 0x0080, 0x8000, 0x8000});
  p.words(k_pc_prog_end, {0x46FC, 0x2000, 0x4E75});
  for (uint32_t i = 0; i < 48; i++) p.u8(k_setup + k_parts_offset + 2 + i, 0x40 + i);
  p.u32(k_rom_preset_table, k_preset_table).u32(k_rom_track_presets, k_track_list);
  p.words(k_track_list, {0x0180, 0x0080, 0x8080, 0x8080});
  p.u32(k_preset_table + 2 + 4, k_preset_1).u32(k_preset_table + 2, k_preset_1 + 0x10);
  p.u16(k_preset_1 + 2, 0x1234).u16(k_preset_1 + 0x12, 0x5678);
  p.u32(k_rom_copy_source, k_copy_from).u32(k_rom_copy_length, 3).u32(k_rom_copy_dest, k_copy_to);
  p.u32(k_copy_from, 0xC0FFEE42);
  p.u8(k_rom_bank_bits, k_bank).u8(k_rom_ld, ld);
  p.u16(k_rom_sine, 0x7FFF).u16(k_rom_sine + k_sine_bytes - 2, 0x8001);
  return p;
}

uint32_t rd8(uint32_t a) { return snd_bus_rd8(a); }
uint32_t rd16(uint32_t a) { return snd_bus_rd16(a); }
uint32_t rd32(uint32_t a) { return snd_bus_rd32(a); }

class DriverReset : public ::testing::Test {
 protected:
  void TearDown() override { kt_test::snd_program::down(); }
};

TEST_F(DriverReset, LeavesEveryRecordTableAndChipAsTheDriverStartsFrom) {
  kt_test::snd_program p = image();
  snd_cpu* cpu = p.up();
  // What the reset must clear or overwrite.
  snd_dsp_coef(0, 3, 0x1111);
  snd_dsp_mpro(1, 511, 0x2222);
  snd_bus_wr8(0x0C40, 0x99);
  snd_bus_wr32(0x26FFFC, 0xDEADBEEF);
  // Six bytes the game sent during the reset: its end drains four.
  for (uint8_t b : {0x90, 0x3C, 0x7F, 0x90, 0x3D, 0x7F}) ASSERT_EQ(snd_midi_in(b), 1);
  kt_test::capture_log_begin();
  (void)kt_test::snd_run_until(cpu, k_pc_h_reset, k_pc_fg_entry);
  EXPECT_EQ(kt_test::capture_log_end(), "") << "every call came back where it was made";

  struct Case {
    const char* what;
    uint32_t got, want;
  } cases[] = {
      {"chip 0's first stream record's monitor byte", rd8(0x1003), 0x08},
      {"chip 0's record 30", rd8(0x13C3), 0xF8},
      {"chip 0's record 31", rd8(0x13E3), 0x00},
      {"chip 1's record 0", rd8(0x201003), 0x08},
      {"chip 1's record 31", rd8(0x2013E3), 0x00},
      {"a stream record's other bytes", (rd32(0x1000) & 0xFFFFFF00) | rd32(0x1004) | rd32(0x2013FC), 0},
      {"chip 0's voice 0", rd32(0x400), 0x100000},
      {"chip 1's voice 5", rd32(0x2004A0), 0x3000A0},
      {"chip 1's voice 31", rd32(0x2007E0), 0x003003E0},
      {"chip 0's stream mask (LD 2)", rd32(0xED8), 0x3FFFFFFF},
      {"chip 1's stream mask", rd32(0x200ED8), 0x3FFFFFFF},
      {"the bank pattern", rd8(k_ram_bank_pattern), 0x77},
      {"chip 0's tone set", rd8(0xC18), 0x7F},
      {"chip 1's tone set", rd8(0x200C18), 0x7F},
      {"chip 1's DSP program", rd8(0x200EF1), 0xFF},
      {"the master scale", rd8(0xC19), 0x40},
      {"the OK word", rd16(0xC2A), 0x4F4B},
      {"the kept byte, cold", rd8(0xC04), 0},
      {"the free-voice search of chip 0", rd32(0xEE4), 0x400},
      {"the free-voice search of chip 1", rd32(0x200EE4), 0x200400},
      {"the master volume", rd8(0xEE9), 0xFF},
      {"below the parts", rd8(0xC40) | rd32(0xE5C), 0},
      {"part 0's copied bytes", rd32(0xE60), 0x40414243},
      {"part 0's zero half", rd32(0xE70) | rd32(0xE7C), 0},
      {"part 2's last copied byte", rd8(0xEAF), 0x40 + 47},
      {"part 2's last byte", rd8(0xEBF), 0},
      {"track 0: preset 1, its bytes 2 and 3, 0xFF", rd32(0x380) & 0x00FFFFFF, 0x00010012},
      {"track 0 +4, +5", rd16(0x384), 0x34FF},
      {"track 1 (bit 7: none)", rd32(0x390) | rd32(0x394), 0},
      {"track 2: preset 0", rd32(0x3A0) & 0x00FFFFFF, 0x00000056},
      {"track 2 +4, +5", rd16(0x3A4), 0x78FF},
      {"chip 0's tone table", rd32(0x3000), 0x00010002},
      {"chip 1's last tone long", rd32(0x203024), 0xA0000008},
      {"past the tones", rd32(0x203028), 0},
      {"the sine table's first word in RAM 2", rd16(0x202000), 0x7FFF},
      {"its last word in RAM 1", rd16(0x2FFE), 0x8001},
      {"the program block", rd32(k_copy_to), 0xC0FFEE42},
      {"past the program block", rd8(k_copy_to + 4), 0},
      {"chip 0's DSP ring", rd16(0x70000) | rd16(0x7FFFE) << 16, 0x60006000},
      {"chip 1's DSP ring", rd32(0x27FFFC), 0x60006000},
      {"RAM 2 below the ring", rd32(0x26FFFC), 0},
      {"the vectors", rd32(4), k_pc_h_reset},
      {"chip 0's coefficient", snd_reg_read(0, 0x706), 0},
      {"chip 1's last program step", snd_reg_read(1, 0xBFE), 0},
      {"chip 0's master volume", snd_reg_read(0, 0x400), 0x030F},
      {"chip 1's master volume", snd_reg_read(1, 0x400), 0x030F},
      {"chip 1's ring", snd_reg_read(1, 0x402), 0x0138},
      {"slot 31 of chip 1: RR 31, TL full", snd_reg_read(1, 0x3EA) & 0xFF, 0xFF},
      {"a6", uint32_t(cpu->a[6]), 0x1000},
      {"sr", snd_sr_word(cpu) & 0xFF00, 0x2000},
      {"MIDI bytes left in SSP 1's input", uint32_t(snd_api_chip_for_test(0)->st.fifo_write -
                                                     snd_api_chip_for_test(0)->st.fifo_read) & 0xFF, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The registers each called routine leaves, which its callers and the
// routines after it see.
TEST_F(DriverReset, EachInitialisationRoutineLeavesItsRegistersAsTheProgramDoes) {
  struct Reg {
    int index;  // 0-7 d, 8-15 a
    uint32_t mask, want;
  };
  struct Case {
    uint32_t pc;
    std::vector<Reg> set, want;
  } cases[] = {
      {k_pc_h_copy_vectors, {}, {{8, ~0u, 0x600100}, {9, ~0u, 0x100}, {7, ~0u, 0x0000FFFF}}},
      {k_pc_h_init_one_chip, {{8, ~0u, 0x300000}},
       {{8, ~0u, 0x300400}, {2, 0xFF, 0x80}, {6, 0xFFFF, 0xFFFF}, {7, 0xFFFF, 0xFFFF}, {1, ~0u, 0xFFFFFFFF}}},
      {k_pc_h_clear_stream_state, {{13, ~0u, 0x1234}},
       {{4, ~0u, 0x100240}, {7, 0xFFFF, 0xFFFF}, {13, ~0u, 0}}},
      {k_pc_h_fill_slot_ptrs, {{12, ~0u, 0x200400}, {0, ~0u, 0x300000}},
       {{12, ~0u, 0x200800}, {7, ~0u, 0x0000FFFF}, {0, ~0u, 0x300400}}},
      {k_pc_h_init_stream_ids, {}, {{2, 0xFF, 8}, {9, ~0u, 0x201400}, {7, ~0u, 0x0000FFFF}}},
      {k_pc_h_copy_program, {}, {{7, 0xFFFF, 0xFFFF}, {8, ~0u, k_copy_from + 4}, {9, ~0u, k_copy_to + 4}}},
  };
  for (const Case& c : cases) {
    kt_test::snd_program p = image();
    snd_cpu* cpu = p.up();
    cpu->a[7] = int32_t(k_ram_stack_top);
    for (const Reg& r : c.set) (r.index < 8 ? cpu->d[r.index] : cpu->a[r.index - 8]) = int32_t(r.want);
    (void)kt_test::snd_run_routine(cpu, c.pc);
    for (const Reg& r : c.want) {
      const uint32_t got = uint32_t(r.index < 8 ? cpu->d[r.index] : cpu->a[r.index - 8]);
      EXPECT_EQ(got & r.mask, r.want) << std::hex << c.pc << (r.index < 8 ? " d" : " a") << r.index % 8;
    }
  }
}

// The part block's records end at 0xEC0 whatever its count: 22 parts start
// them at 0xC00, over the kept byte and the chip base, as the program does.
TEST_F(DriverReset, APartCountAbove20StartsThePartRecordsBelowTheirArea) {
  kt_test::snd_program p = image();
  p.u16(k_setup + k_parts_offset, 22);
  snd_cpu* cpu = p.up();
  cpu->a[7] = int32_t(k_ram_stack_top);
  snd_bus_wr32(k_chip_base, 0x200000);
  snd_bus_wr8(0xBFF, 0x5A);
  // The sound setup it goes on to serves chips of its own.
  kt_test::snd_stand_in(k_pc_h_op7, snd_later_noted);
  (void)kt_test::snd_run_routine(cpu, k_pc_h_init_tracks);
  EXPECT_EQ(rd32(0xC00), 0x40414243u);
  EXPECT_EQ(rd32(k_chip_base), 0u);
  EXPECT_EQ(rd8(0xBFF), 0x5Au);
  EXPECT_EQ(uint32_t(cpu->a[2]), 0xEC0u);
}

// LD, the ROM's count of stream buffers, marks the top LD buffers free;
// the shift of 32 or more leaves none taken. A tone table pointer with
// bit 7 set copies nothing.
TEST_F(DriverReset, TheStreamMasksFollowLdAndAToneTableMarkedNoneIsNotCopied) {
  struct Case {
    uint32_t ld, mask;
    int32_t cycles;
  } cases[] = {{2, 0x3FFFFFFF, 4}, {0, 0xFFFFFFFF, 0}, {32, 0, 64}, {63, 0, 126}};
  for (const Case& c : cases) {
    kt_test::snd_program p = image(c.ld);
    snd_cpu* cpu = p.up();
    cpu->a[7] = int32_t(k_ram_stack_top);
    const int32_t cycles = kt_test::snd_run_routine(cpu, k_pc_h_init_voice_tables);
    EXPECT_EQ(rd32(0xED8), c.mask) << c.ld;
    EXPECT_EQ(rd32(0x200ED8), c.mask) << c.ld;
    // Two voice-table fills of 4 + 32 x (28 + dbra) + 16, the set-ups and
    // stores, the shift's 2 a bit and the rts.
    const int32_t fill = 4 + 32 * 28 + 31 * 10 + 14 + 16;
    EXPECT_EQ(cycles, 20 + 18 + fill + 42 + fill + 28 + c.cycles + 124 + 16) << c.ld;
  }
  kt_test::snd_program p = image();
  p.u32(k_rom_tone_table, 0x80000000 | k_tones);
  snd_cpu* cpu = p.up();
  cpu->a[7] = int32_t(k_ram_stack_top);
  EXPECT_EQ(kt_test::snd_run_routine(cpu, k_pc_h_copy_tone), 16 + 10 + 16);
  EXPECT_EQ(rd32(0x3000) | rd32(0x203000), 0u);
}

// The delay's 0x4001 turns and the clear's 4 x 0x7000 longs a RAM, by the
// slices in which the steps after them happen: a model of the slice ends
// over the charges (216 cycles, then 256; what passes the limit is lost).
struct slicer {
  int32_t cycles = 0, limit = 216;
  uint32_t slices = 0;
  void charge(int32_t n) {
    cycles += n;
    if (cycles >= limit) cycles = 0, limit = 256, slices++;
  }
  void loop(uint32_t turns, std::initializer_list<int32_t> body) {
    for (uint32_t i = 0; i < turns; i++) {
      for (int32_t n : body) charge(n);
      charge(i + 1 < turns ? 10 : 14);
    }
  }
};

TEST_F(DriverReset, TheDelayAndTheClearEndInTheSlicesTheirCyclesGive) {
  slicer s;
  for (int32_t n : {16, 88, 20, 20, 6, 16, 16}) s.charge(n);
  s.loop(0x4001, {24});
  const uint32_t ring_slice = s.slices + 1;  // chip 0's register 0x400 written
  for (int32_t n : {20, 20, 4, 4, 4, 4, 20, 20, 6, 24, 10, 8, 4}) s.charge(n);
  for (int ram = 0; ram < 2; ram++) {
    s.charge(4), s.charge(8);
    for (int quarter = 0; quarter < 4; quarter++) {
      s.charge(8);
      s.loop(0x7000, {20});
      for (int32_t n : {8, 12, 16, 16}) s.charge(n);
      s.charge(quarter < 3 ? 10 : 14);
    }
    s.charge(12), s.charge(ram == 0 ? 10 : 14);
  }
  s.charge(12);
  const uint32_t scale_slice = s.slices + 1;  // the master scale written

  kt_test::snd_program p = image();
  p.up();
  uint32_t ring_at = 0, scale_at = 0;
  for (uint32_t slice = 1; !scale_at && slice < 40000; slice++) {
    snd_driver_c()->run();
    if (!ring_at && snd_reg_read(0, 0x400) == 0x0300) ring_at = slice;
    if (rd8(0xC19) == 0x40) scale_at = slice;
  }
  EXPECT_EQ(ring_at, ring_slice);
  EXPECT_EQ(scale_at, scale_slice);
}

// An interrupt the game's board asserted during the reset waits until
// setup 0's program choice lowers the mask to 2, and is taken there,
// before the foreground loop's first visit.
struct seen_irq {
  uint32_t pc, a6, visits;
};
std::vector<seen_irq> g_irqs;
uint64_t g_fg_visits;
uint32_t note_irq(snd_cpu* cpu) {
  int clean = 0;
  const snd_cpu* outer = snd2_get_state(&clean);
  g_irqs.push_back({outer->pc, uint32_t(outer->a[6]), uint32_t(g_fg_visits)});
  snd_driver_c()->set_irq(0);
  return snd_rte(cpu);
}
int count_visits() {
  if (snd2_is_fg(snd_cpu_get()->pc)) g_fg_visits++;
  return g_fg_visits < 3;
}

TEST_F(DriverReset, ALevelPendingThroughTheResetIsTakenInSetupZeroBeforeTheLoop) {
  kt_test::snd_program p = image();
  constexpr uint32_t k_handler = 0x600400;
  p.vector(24 + 3, k_handler);
  p.up();
  // The image's own routines stand in the table; the handler joins them.
  std::vector<snd_hand_entry> rows;
  for (const snd_hand_entry* r = snd_hand_list(); r->routine; r++) rows.push_back(*r);
  rows.push_back({k_handler, note_irq});
  rows.push_back({0, nullptr});
  snd_driver_use_rows(rows.data());
  snd_driver_c()->reset();
  snd2_set_fg(snd_fg_program());
  g_irqs.clear();
  g_fg_visits = 0;
  snd_driver_c()->set_irq(3);
  snd_slice_hook = count_visits;
  snd_driver_c()->run();
  snd_slice_hook = nullptr;
  ASSERT_EQ(g_irqs.size(), 1u);
  EXPECT_EQ(g_irqs[0].pc, k_pc_h_prog_select);
  EXPECT_EQ(g_irqs[0].a6, 0u) << "taken at the status write, before a6 is set";
  EXPECT_EQ(g_irqs[0].visits, 0u);
  EXPECT_EQ(snd_irq_count(3), 1u);
}

// A byte 0xFF from the game restarts the driver warm: the reset runs again
// and keeps the byte at 0xC04 alone; the marker goes with the clear.
int until_loop_again() {
  snd_cpu* cpu = snd_cpu_get();
  if (cpu->pc == k_pc_h_reset) snd_driver_c()->set_irq(0);
  return !snd2_is_fg(cpu->pc);
}

TEST_F(DriverReset, AWarmRestartKeepsTheAdjustmentByteAndClearsTheMarker) {
  kt_test::snd_program p = image();
  p.vector(24 + 2, k_pc_h_midi_in);
  p.up();
  snd_slice_hook = until_loop_again;
  snd_driver_c()->run();
  ASSERT_EQ(rd8(0xC04), 0u);
  snd_bus_wr8(0xC04, 0x35);
  ASSERT_EQ(snd_midi_in(0xFF), 1);
  snd_driver_c()->set_irq(2);
  snd_driver_c()->run();  // the interrupt, the restart, the reset
  while (!snd2_is_fg(snd_cpu_get()->pc)) snd_driver_c()->run();
  snd_slice_hook = nullptr;
  EXPECT_EQ(rd8(0xC04), 0x35u);
  EXPECT_EQ(rd32(0xC08) | rd32(0xC0C), 0u);
  EXPECT_EQ(rd16(0xC2A), 0x4F4Bu);
  EXPECT_EQ(snd_irq_count(2), 1u);
}

}  // namespace
