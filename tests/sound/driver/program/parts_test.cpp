// The part records' routines and the program change and pitch bend on
// synthetic parts, voices and program tables: the part scan and its
// abandon, the pan code, the per-voice passes with the registers they
// leave, the held notes' release, the channel's kill, the bend word and
// the program kinds, with the cycles of the main paths counted by hand on
// a table of one cycle a halfword.
#include "sound/driver/program/parts.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_rig.h"

namespace {

using kt_test::part_at;
using kt_test::slot_high;
using kt_test::slot_word;
using kt_test::voice_at;

using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;

constexpr uint32_t k_programs = 0x4000;  // the program table, in RAM 1
constexpr uint32_t k_data = 0x4800;      // a queued message's data bytes
constexpr uint32_t k_block = 0x4900;     // a parameter block

class DriverParts : public kt_test::DriverRig {
 protected:
  void program(kt_test::snd_program& p) override {
    p.u32(k_rom_program_table, k_programs);
    for (uint32_t k = 0; k < 192; k++) p.u16(k_rom_fns + 2 * k, 0x100 + k);
    // The two loops' closing pair: the status register to 0x2000, rts.
    p.words(k_pc_release_tail, {0x46FC, 0x2000, 0x4E75});
    p.words(k_pc_free_tail, {0x46FC, 0x2000, 0x4E75});
    p.cost_range(0x60120A, 0x601BBC, 1).cost_range(k_pc_abandon, k_pc_abandon + 2, 1);
  }
  void loop_over(int chip, int counter) {
    cpu_->a[4] = int32_t(voice_at(chip ? k_bus_ram2_base : k_bus_ram1_base, 0));
    cpu_->d[counter] = 31;
  }
  void expect_loop_end(int chip, int counter) {
    EXPECT_EQ(uint32_t(cpu_->a[4]), voice_at(chip ? k_bus_ram2_base : k_bus_ram1_base, 32)) << "a4 past the last";
    EXPECT_EQ(uint32_t(cpu_->d[counter]) & 0xFFFF, 0xFFFFu);
  }
};

// ---- the part scan, the tone word, the pan code ----

TEST_F(DriverParts, TheFirstAnsweringPartIsFoundElseTheCallersCallerResumes) {
  part(2, 3, 0x00);  // channel 3 but not in use
  part(5, 3);
  part(9, 3);
  cpu_->d[5] = 3;
  EXPECT_EQ(call(k_pc_h_find_part), k_return);
  EXPECT_EQ(uint32_t(cpu_->a[0]), 0x0CE0u);
  EXPECT_EQ(uint32_t(cpu_->d[7]), 14u);

  cpu_->d[5] = 4;
  EXPECT_EQ(call(k_pc_h_find_part), k_callers_return);
  EXPECT_EQ(uint32_t(cpu_->a[0]), 0x0EC0u);
  EXPECT_EQ(uint32_t(cpu_->d[7]), 0xFFFFu);
  EXPECT_EQ(uint32_t(cpu_->a[7]), k_ram_stack_top) << "both return addresses taken";

  cpu_->a[0] = int32_t(part_at(5));
  snd_bus_wr16(part_at(5) + part_record::pnote_word, 0x8123);
  EXPECT_EQ(call(k_pc_h_pptr), k_return);
  EXPECT_EQ(uint32_t(cpu_->d[1]), 0x8123u);
  EXPECT_EQ(uint32_t(cpu_->a[1]), 0xFFFF8123u);
  snd_bus_wr16(part_at(5) + part_record::pnote_word, 0);
  EXPECT_EQ(call(k_pc_h_pptr), k_callers_return) << "no tone yet";
}

TEST_F(DriverParts, MidiPansBecomeTheChipsPanCodes) {
  struct Case {
    uint32_t in, code;
  } const cases[] = {{0, 0x1F}, {63, 0x10}, {64, 0x00}, {127, 0x0F}, {100, 0x09}};
  for (const Case& c : cases) {
    cpu_->d[0] = int32_t(0x7654FF00 | c.in);
    EXPECT_EQ(call(k_pc_h_pan_decode), k_return);
    EXPECT_EQ(uint32_t(cpu_->d[0]), 0x7654FF00 | c.code) << c.in;
  }
}

// ---- the per-voice passes ----

// The level moves by the offset and is clamped; only the part's voices are
// written, sounding or not.
TEST_F(DriverParts, ThePanPassWritesThePartsVoicesLevelAndPan) {
  struct Case {
    uint32_t offset, out;
  } const cases[] = {{0x02, 0xE5}, {0xF8, 0x05}, {0x00, 0xE5}, {0xFA, 0x25}};
  snd_bus_wr8(part_at(3) + part_record::ppan, 0xE5);
  voice(1, 2, 0x40, 3, 0);
  voice(1, 9, 0x00, 3, 0);
  voice(1, 4, 0x40, 4, 0);
  for (const Case& c : cases) {
    snd_voice_put(1, 4, 0x100 | 0x16, 0x33);
    snd_bus_wr8(k_ram_level_adjust, c.offset);
    cpu_->a[0] = int32_t(part_at(3));
    cpu_->d[3] = 3;
    loop_over(1, 7);
    EXPECT_EQ(call(k_pc_h_pan_chip), k_return);
    EXPECT_EQ(slot_high(1, 2, 0x16), c.out) << c.offset;
    EXPECT_EQ(slot_high(1, 9, 0x16), c.out) << c.offset;
    EXPECT_EQ(slot_high(1, 4, 0x16), 0x33u) << "another part's voice";
    EXPECT_EQ(uint32_t(cpu_->d[1]) & 0xFF, 0x05u) << "d1 left with the pan bits";
    expect_loop_end(1, 7);
  }
}

// The LFO word goes to the part's voices on both chips with the reset bit
// clear.
TEST_F(DriverParts, TheLfoPassWritesThePartsWordWithoutItsResetBit) {
  snd_bus_wr16(part_at(6) + part_record::plfo, 0x8ABC);
  voice(0, 1, 0x40, 6, 0);
  voice(1, 30, 0x00, 6, 0);
  voice(1, 5, 0x40, 7, 0);
  snd_voice_put(1, 5, 0x200 | 0x12, 0x1111);
  cpu_->a[0] = int32_t(part_at(6));
  EXPECT_EQ(call(k_pc_h_lfo), k_return);
  EXPECT_EQ(slot_word(0, 1, 0x12), 0x0ABCu);
  EXPECT_EQ(slot_word(1, 30, 0x12), 0x0ABCu) << "a silent voice of the part too";
  EXPECT_EQ(slot_word(1, 5, 0x12), 0x1111u);
  EXPECT_EQ(uint32_t(cpu_->d[1]), 6u);
  expect_loop_end(1, 6);
}

// The modulation byte and the two stack words reach the sounding voices of
// the part's channel, each in its own chip's window.
TEST_F(DriverParts, TheModulationPassWritesEachVoicesStackWordsOnItsOwnChip) {
  part(2, 4);
  snd_bus_wr8(k_block + 10, 0x5A);
  snd_bus_wr16(k_block + 12, 0x1234);
  snd_bus_wr16(k_block + 14, 0x5678);
  voice(1, 7, 0x40, 2, 4);
  voice(0, 3, 0x00, 2, 4);  // silent
  voice(0, 9, 0x40, 1, 5);  // another channel
  cpu_->a[0] = int32_t(part_at(2));
  cpu_->a[1] = int32_t(k_block);
  EXPECT_EQ(call(k_pc_h_ppv), k_return);
  EXPECT_EQ(slot_high(1, 7, 0x0E), 0x5Au);
  EXPECT_EQ(snd_reg_read(1, 0x60E), 0x1234u);
  EXPECT_EQ(snd_reg_read(1, 0x64E), 0x5678u);
  EXPECT_EQ(snd_reg_read(0, 0x606) | snd_reg_read(0, 0x612), 0u) << "the others untouched";
  EXPECT_EQ(uint32_t(cpu_->a[5]), 0x30060Eu);
  EXPECT_EQ(uint32_t(cpu_->d[4]), 0x30060Eu);
  EXPECT_EQ(uint32_t(cpu_->d[5]) & 0xFF, 4u);
  expect_loop_end(1, 7);
}

// ---- the held notes and the channel's voices ----

TEST_F(DriverParts, AHeldNoteReleasesWithTheShorterCountdown) {
  struct Case {
    uint32_t release, left;
    uint32_t release_after, left_after;
  } const cases[] = {{0, 77, 0, 1}, {40, 100, 40, 40}, {40, 30, 40, 30}, {40, 0, 40, 40}};
  for (const Case& c : cases) {
    const uint32_t v = voice(0, 8, 0x42, 0, 5);
    snd_bus_wr16(v + k_voice_release, c.release);
    snd_bus_wr16(v + k_voice_countdown, c.left);
    const uint32_t not_held = voice(0, 9, 0x40, 0, 5);
    const uint32_t other = voice(0, 10, 0x42, 0, 6);
    cpu_->d[5] = 5;
    loop_over(0, 7);
    EXPECT_EQ(call(k_pc_h_release_held), k_return) << "through the closing pair";
    EXPECT_EQ(rd16(v + k_voice_release), c.release_after) << c.release << "/" << c.left;
    EXPECT_EQ(rd16(v + k_voice_countdown), c.left_after) << c.release << "/" << c.left;
    EXPECT_EQ(rd8(v + k_voice_flags), 0x63u);
    EXPECT_EQ(rd8(not_held + k_voice_flags), 0x40u);
    EXPECT_EQ(rd8(other + k_voice_flags), 0x42u);
    EXPECT_EQ(uint32_t(cpu_->sr), 0x2000);
    expect_loop_end(0, 7);
  }
}

TEST_F(DriverParts, AChannelResetKillsTheChannelsActiveVoices) {
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  const uint32_t a = voice(1, 3, 0x40, 1, 5);
  const uint32_t b = voice(1, 20, 0x21, 2, 5);
  const uint32_t silent = voice(1, 4, 0x00, 1, 5);
  const uint32_t other = voice(1, 5, 0x40, 1, 6);
  cpu_->d[5] = 5;
  loop_over(1, 7);
  EXPECT_EQ(call(k_pc_h_free_part), k_return);
  EXPECT_EQ(rd16(a + k_voice_flags), 0x00FFu);
  EXPECT_EQ(rd16(b + k_voice_flags), 0x00FFu);
  EXPECT_EQ(rd16(silent + k_voice_flags), 0x0001u);
  EXPECT_EQ(rd16(other + k_voice_flags), 0x4001u);
  expect_loop_end(1, 7);
}

// ---- the pitch bend ----

TEST_F(DriverParts, TheBendWordScalesTheBendByTheFirstPartsRange) {
  struct Case {
    uint32_t value, range;
    uint32_t word;  // 0xAAAA: nothing stored
  } const cases[] = {
      {8192, 32, 0x0000}, {0, 32, 0xFFF1},    {16383, 32, 0x010F}, {16383, 192, 0x0B0F},
      {8191, 32, 0x0000}, {4096, 64, 0xFE00}, {16383, 0, 0xAAAA},
  };
  part(4, 2);
  for (const Case& c : cases) {
    snd_bus_wr8(part_at(4) + part_record::pbend_range, c.range);
    snd_bus_wr16(k_ram_bend_applied, 0xAAAA);
    snd_bus_wr16(k_ram_bends + 4, 0xAAAA);
    snd_bus_wr8(k_data, c.value & 0x7F);
    snd_bus_wr8(k_data + 1, c.value >> 7);
    cpu_->d[5] = 2;
    cpu_->a[3] = int32_t(k_data);
    EXPECT_EQ(call(k_pc_h_pitch_bend), k_return) << c.value;
    EXPECT_EQ(rd16(k_ram_bend_applied), c.word) << c.value << " range " << c.range;
    EXPECT_EQ(rd16(k_ram_bends + 4), c.word) << c.value << " range " << c.range;
    if (c.range) {
      EXPECT_EQ(uint32_t(cpu_->d[1]), 2u);
    }
  }
}

// Parts 1 and 3 answer channel 2 with ranges 32 and 64: the first scales
// the bend, and the sounding voices of both, on both chips, are re-pitched.
TEST_F(DriverParts, ABendRepitchesTheChannelsSoundingVoicesOnBothChips) {
  part(1, 2);
  part(3, 2);
  snd_bus_wr8(part_at(1) + part_record::pbend_range, 32);
  snd_bus_wr8(part_at(3) + part_record::pbend_range, 64);
  const uint32_t a = voice(0, 3, 0x40, 1, 2);
  const uint32_t b = voice(1, 6, 0x40, 3, 2);
  const uint32_t silent = voice(1, 7, 0x00, 3, 2);
  const uint32_t other = voice(1, 8, 0x40, 5, 3);
  for (uint32_t v : {a, b, silent, other}) snd_bus_wr8(v + k_voice_pitch, 0x45);
  snd_bus_wr8(k_data, 0x7F);
  snd_bus_wr8(k_data + 1, 0x7F);
  cpu_->d[5] = 2;
  cpu_->a[3] = int32_t(k_data);
  EXPECT_EQ(call(k_pc_h_pitch_bend), k_return);
  EXPECT_EQ(rd16(k_ram_bends + 4), 0x010Fu);
  // 0x45 up 1 semitone and 15 sixteenths: index 6 x 32 + 30, entry 111.
  EXPECT_EQ(slot_word(0, 3, 0x10), 0x2000u + 0x100 + 111);
  EXPECT_EQ(slot_word(1, 6, 0x10), 0x2000u + 0x100 + 111);
  EXPECT_EQ(slot_word(1, 7, 0x10) | slot_word(1, 8, 0x10), 0u);
  EXPECT_EQ(rd32(k_chip_base), k_bus_ram2_base);
  expect_loop_end(1, 7);
}

// ---- the program change ----

TEST_F(DriverParts, AProgramChangeRecordsTheProgramsKindAndLfo) {
  // Highest program 4; 0 has no record; 1 is key-split; 2 a parameter-block
  // program; 3 layered with LFO byte 0x0A; 4 layered with 0x03.
  const uint16_t offsets[] = {0x8000, 0x0010, 0x0020, 0x0030, 0x0040};
  snd_bus_wr16(k_programs, 4);
  for (uint32_t i = 0; i < 5; i++) snd_bus_wr16(k_programs + 2 + 2 * i, offsets[i]);
  snd_bus_wr16(k_programs + 0x10, 0xFF00);
  snd_bus_wr32(k_programs + 0x20, 0x8000600D);
  snd_bus_wr16(k_programs + 0x30, 0x600A);
  snd_bus_wr16(k_programs + 0x40, 0x6003);
  struct Case {
    const char* what;
    uint32_t program;
    uint32_t flags, lfo, number;
  } const cases[] = {
      {"no record: the LFO byte is the table's 0x04", 0, 0x01, 0x7F18 | 0x80, 0},
      {"key-split", 1, 0x03, 0xFF18, 1},
      {"parameter block: LFO byte from byte 3", 2, 0x11, 0xFF18 | 0xA0, 2},
      {"layered, reset and depth 2", 3, 0x01, 0xFF18 | 0x40, 3},
      {"layered, depth 3", 4, 0x01, 0x7F18 | 0x60, 4},
      {"above the table: untouched", 5, 0x1F, 0xFFFF, 0x77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    part(7, 9, 0x1F);
    part(8, 10, 0x1F);
    snd_bus_wr16(part_at(7) + part_record::plfo, 0xFFFF);
    snd_bus_wr8(part_at(7) + part_record::pprogram, 0x77);
    snd_bus_wr8(k_data, c.program);
    cpu_->d[0] = 0x10;
    cpu_->d[5] = 9;
    cpu_->a[3] = int32_t(k_data);
    EXPECT_EQ(call(k_pc_h_prog_change), k_return);
    EXPECT_EQ(rd8(part_at(7) + part_record::pflags), c.flags);
    EXPECT_EQ(rd16(part_at(7) + part_record::plfo), c.lfo);
    EXPECT_EQ(rd8(part_at(7) + part_record::pprogram), c.number);
    EXPECT_EQ(rd8(part_at(8) + part_record::pflags), 0x1Fu) << "another channel's part";
    EXPECT_EQ(uint32_t(cpu_->d[1]), c.program);
    if (c.program <= 4) {
      EXPECT_EQ(uint32_t(cpu_->d[7]) & 0xFFFF, 0xFFFFu);
    }
  }
}

// ---- cycles, one a halfword of the table ----

TEST_F(DriverParts, EachPathChargesItsInstructionsAndItsVaryingTimes) {
  int32_t cycles = 0;
  const int32_t unused_part = 2 + 10 + 2 + 10;  // tested, branched past, a0 += 32, dbra

  part(5, 3);
  cpu_->d[5] = 3;
  call(k_pc_h_find_part, &cycles);
  EXPECT_EQ(cycles, 3 + 5 * unused_part + (2 + 8 + 2 + 10 + 16)) << "part 5 found";
  cpu_->d[5] = 4;
  call(k_pc_h_find_part, &cycles);
  EXPECT_EQ(cycles, 3 + 5 * unused_part + (2 + 8 + 2 + 8 + 2 + 10) + 13 * unused_part + (2 + 10 + 2 + 14) +
                        10 + 1 + 16)
      << "no part: bra.w, addq, rts";

  cpu_->d[0] = 64;
  call(k_pc_h_pan_decode, &cycles);
  EXPECT_EQ(cycles, (1 + 4) + 2 + 10 + 2 + 16) << "pan 64";
  cpu_->d[0] = 0;
  call(k_pc_h_pan_decode, &cycles);
  EXPECT_EQ(cycles, (1 + 4) + 2 + 8 + 2 + 16) << "pan 0";

  // Bend 16383 with range 32 on part 0, no voice of the channel: the scan's
  // first part, the arithmetic with its shifts and mulu, and two passes of
  // 32 voices that do not match.
  part(5, 0, 0);
  part(0, 2);
  snd_bus_wr8(part_at(0) + part_record::pbend_range, 32);
  snd_bus_wr8(k_data, 0x7F);
  snd_bus_wr8(k_data + 1, 0x7F);
  cpu_->d[5] = 2;
  cpu_->a[3] = int32_t(k_data);
  call(k_pc_h_pitch_bend, &cycles);
  const int32_t arithmetic = 4 + (1 + 14) + 1 + (1 + 10) + 3 + 10 + 3 + 8 + 2 + (1 + 16) + (1 + 16) + 3 +
                             (1 + 8) + 1 + 10 + (1 + 16) + 3 + 10 + 11 + (1 + 2) + 5 + 18;
  const int32_t pass = 31 * (2 + 10 + 2 + 10) + (2 + 10 + 2 + 14) + 16;
  EXPECT_EQ(cycles, 3 + (2 + 8 + 2 + 10) + arithmetic + pass + 8 + pass) << "bend";
}

// The per-voice passes with one voice (slot 0 of SSP 1) that they act on
// and 31 that they pass by, the tone word and one part's program change.
TEST_F(DriverParts, EachVoicePassChargesItsVoicesAndItsTail) {
  int32_t cycles = 0;
  const int32_t passed = 2 + 10 + 2 + 10;  // tested, branched past, a4 += 32, dbra
  const int32_t rest = 30 * passed + (2 + 10 + 2 + 14) + 16;  // 31 more, the last dbra 14, rts

  cpu_->a[0] = int32_t(part_at(2));
  snd_bus_wr16(part_at(2) + part_record::pnote_word, 0x0123);
  call(k_pc_h_pptr, &cycles);
  EXPECT_EQ(cycles, 3 + 12 + 1 + 16) << "a tone word";
  snd_bus_wr16(part_at(2) + part_record::pnote_word, 0);
  call(k_pc_h_pptr, &cycles);
  EXPECT_EQ(cycles, 3 + 10 + 1 + 16) << "none: beq.w, addq, rts";

  voice(0, 0, 0x40, 2, 4);
  cpu_->d[1] = 2;
  loop_over(0, 6);
  call(k_pc_h_lfo_chip, &cycles);
  EXPECT_EQ(cycles, (2 + 8 + 8 + 2 + 10) + rest) << "LFO";

  snd_bus_wr8(part_at(2) + part_record::ppan, 0xA5);
  cpu_->d[3] = 2;
  loop_over(0, 7);
  call(k_pc_h_pan_chip, &cycles);
  EXPECT_EQ(cycles, (2 + 8 + 7 + (1 + 10) + 2 + 10 + 2 + 10 + (1 + 10) + 5 + 2 + 10) + rest) << "pan";

  part(2, 4);
  snd_bus_wr8(k_block + 10, 1);
  cpu_->a[1] = int32_t(k_block);
  call(k_pc_h_ppv, &cycles);
  const int32_t modulated = 2 + 8 + 2 + 8 + 6 + (1 + 8) + 9 + 2 + 10;
  EXPECT_EQ(cycles, 5 + 18 + (modulated + rest) + 4 + (passed + rest)) << "modulation";

  const uint32_t v = voice(0, 0, 0x42, 2, 5);
  snd_bus_wr16(v + k_voice_release, 40);
  snd_bus_wr16(v + k_voice_countdown, 100);
  cpu_->d[5] = 5;
  loop_over(0, 7);
  call(k_pc_h_release_held, &cycles);
  const int32_t released = 2 + 8 + 3 + 12 + 7 + 8 + 2 + 8 + 2 + 8 + 2 + 10 + 6 + 2 + 10;
  EXPECT_EQ(cycles, released + rest - 16 + 2 + 16) << "release, then the closing pair";

  voice(0, 0, 0x00, 2, 5);
  loop_over(0, 7);
  call(k_pc_h_free_part, &cycles);
  EXPECT_EQ(cycles, passed + rest - 16 + 2 + 16) << "no voice to kill, then the closing pair";

  // Part 0 on channel 9 takes layered program 3 with the LFO reset.
  snd_bus_wr16(k_programs, 4);
  snd_bus_wr16(k_programs + 2 + 2 * 3, 0x0030);
  snd_bus_wr16(k_programs + 0x30, 0x600A);
  part(2, 0, 0);
  part(0, 9);
  snd_bus_wr8(k_data, 3);
  cpu_->d[0] = 0;
  cpu_->d[5] = 9;
  cpu_->a[3] = int32_t(k_data);
  call(k_pc_h_prog_change, &cycles);
  const int32_t changed = 2 + 8 + 2 + 8 + 10 + 8 + 3 + 10 + 2 + 10 + 7 + 8 + 3 + (1 + 10) + 2 + 2 + 2 + 10;
  EXPECT_EQ(cycles, 6 + 8 + 3 + changed + 18 * passed + (2 + 10 + 2 + 14) + 16) << "program change";
}

}  // namespace
