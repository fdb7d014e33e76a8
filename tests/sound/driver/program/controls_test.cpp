// The control change handler and its controllers on synthetic parts,
// voices and program tables, each message entered at the handler as the
// queue dispatch leaves it: the dispatch and its inert numbers, volume,
// pan and the sends, the stored pitch settings, the LFO depths, the hold
// pedal and the channel reset, with the dispatch's cycles counted by hand
// on a table of one cycle a halfword.
#include "sound/driver/program/controls.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_controls_rig.h"

namespace {

using kt_test::part_at;
using kt_test::rd16;
using kt_test::rd8;
using kt_test::slot_high;
using kt_test::slot_word;

using Controls = kt_test::ControlsRig;
constexpr uint32_t k_message = Controls::k_message;
constexpr uint32_t k_programs = Controls::k_programs;

// ---- the dispatch ----

TEST_F(Controls, TheTableNamesTheThirtyFourControllersAndNoOther) {
  const std::vector<uint32_t> handled = {1,  2,  7,  10, 17, 18, 19, 20, 21, 24, 25, 42, 43, 48, 49, 50, 51,
                                         52, 54, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 80};
  ASSERT_EQ(handled.size(), 34u);
  for (uint32_t c = 0; c < 256; c++) {
    bool listed = false;
    for (uint32_t h : handled) listed |= h == c;
    EXPECT_EQ(snd_cc_routine(c) != nullptr, listed) << c;
  }
  EXPECT_EQ(snd_cc_routine(7), cc07);
  EXPECT_EQ(snd_cc_routine(80), cc80);
}

// 81 up: the compare, the taken branch and the return (4 + 10 + 16). An
// inert number below it: the compare, the untaken word branch, the seven
// halfwords to the table and the return (4 + 12 + 7 + 16), with the
// table's word read into d2 and a3 on the value.
TEST_F(Controls, InertControllersChargeTheirPathAndChangeNothing) {
  struct Case {
    uint32_t controller;
    int32_t cycles;
  } const cases[] = {{81, 30}, {127, 30}, {3, 39}, {0, 39}, {79, 39}};
  voice(0, 4, 0x40, 0, 2);
  part(0, 2, 0x04);
  const std::vector<uint8_t> before = snapshot();
  for (const Case& c : cases) {
    int32_t cycles = 0;
    EXPECT_EQ(send(2, c.controller, 0x40, &cycles), k_return) << c.controller;
    EXPECT_EQ(cycles, c.cycles) << c.controller;
    EXPECT_EQ(snapshot(), before) << c.controller;
    EXPECT_EQ(uint32_t(cpu_->a[3]), k_message + 2) << c.controller;
    if (c.controller == 3) {
      EXPECT_EQ(uint32_t(cpu_->d[0]), 0x40u);
      EXPECT_EQ(uint32_t(cpu_->d[2]), 0x00A2u) << "the jump table's word";
    }
  }
}

// A stored pitch setting on a channel no part answers: the dispatch (4 +
// 12 + 7), cc18's two instructions and its bra (4 + 10), part_byte's setup
// (3), 20 free records (the tst, the taken beq, the lea and a dbra: 23
// each, 27 for the last) and the rts.
TEST_F(Controls, AScanChargesEveryRecord) {
  int32_t cycles = 0;
  EXPECT_EQ(send(14, 18, 0, &cycles), k_return);
  EXPECT_EQ(cycles, 23 + 14 + 3 + 19 * 23 + 27 + 16);
  EXPECT_EQ(uint32_t(cpu_->a[0]), k_ram_parts_end);
}

// Reached by its pc instead of through the dispatcher, a controller
// returns through the stack as its rts does.
TEST_F(Controls, TheWrappersReturnThroughTheStack) {
  part(8, 4);
  cpu_->d[0] = 127;
  cpu_->d[5] = 4;
  EXPECT_EQ(call(k_pc_h_cc17), k_return);
  EXPECT_EQ(rd8(part_at(8) + part_record::ptranspose), 0x3Fu);
  EXPECT_EQ(uint32_t(cpu_->a[7]), k_ram_stack_top - 4) << "one return address taken";
  cpu_->d[0] = 0x20;
  cpu_->d[5] = 5;
  EXPECT_EQ(call(k_pc_h_cc65), k_return) << "no part: find_part ends the controller";
  EXPECT_EQ(uint32_t(cpu_->a[7]), k_ram_stack_top - 4);
}

// A controller byte with bit 7 set can only come from sequence data; no
// path of the program handles it.
TEST_F(Controls, AControllerByteWithBit7SetIsAnUntranslatedPath) {
  snd_bus_wr8(k_message + 1, 0x85);
  snd_bus_wr8(k_message + 2, 0x10);
  cpu_->d[5] = 1;
  cpu_->a[3] = int32_t(k_message + 1);
  EXPECT_EQ(control_change(cpu_), k_pc_untranslated);
}

// ---- volume ----

// Bytes 3 and 10 of the answering parts, and the total level of the
// channel's sounding voices of levels 255 and 1.
TEST_F(Controls, VolumeScalesByTheMasterUnlessThePartIsKept) {
  struct Case {
    uint32_t value, master, flags;
    uint32_t received, effective, tl_255, tl_1;
  } const cases[] = {
      {0, 255, 0x04, 0, 0, 0xFF, 0xFF},     {127, 255, 0x04, 255, 255, 0, 127},
      {1, 255, 0x04, 3, 3, 126, 127},       {100, 0, 0x04, 201, 0, 0xFF, 0xFF},
      {100, 0, 0x05, 201, 201, 27, 127},
  };
  part(6, 9);
  const uint32_t loud = voice(1, 12, 0x40, 6, 9);
  const uint32_t soft = voice(0, 3, 0x40, 6, 9);
  snd_bus_wr8(loud + k_voice_level, 255);
  snd_bus_wr8(soft + k_voice_level, 1);
  const uint32_t silent = voice(0, 8, 0x00, 6, 9);
  const uint32_t other = voice(0, 9, 0x40, 6, 10);
  for (const Case& c : cases) {
    snd_bus_wr8(part_at(6), c.flags);
    snd_bus_wr8(k_ram_master_volume, c.master);
    for (uint32_t v : {silent, other}) snd_voice_put(v >= k_bus_ram2_base, (v & 0x3FF) >> 5, 0x100 | 0x0D, 0x55);
    EXPECT_EQ(send(9, 7, c.value), k_return);
    EXPECT_EQ(rd8(part_at(6) + part_record::plevel), c.received) << c.value;
    EXPECT_EQ(rd8(part_at(6) + part_record::pvolume), c.effective) << c.value << " master " << c.master;
    EXPECT_EQ(slot_word(1, 12, 0x0C) & 0xFF, c.tl_255) << c.value;
    EXPECT_EQ(slot_word(0, 3, 0x0C) & 0xFF, c.tl_1) << c.value;
    EXPECT_EQ(slot_word(0, 8, 0x0C) & 0xFF, 0x55u) << "a silent voice keeps its level";
    EXPECT_EQ(slot_word(0, 9, 0x0C) & 0xFF, 0x55u) << "another channel's voice";
  }
}

// A kept part below and an ordinary one above: each part's byte 10 by its
// own rule, and every sounding voice of the channel, whichever part
// started it, takes the last part's.
TEST_F(Controls, EveryVoiceOfTheChannelTakesTheLastPartsVolume) {
  part(3, 5, 0x01);
  part(7, 5, 0x04);
  snd_bus_wr8(k_ram_master_volume, 128);
  const uint32_t a = voice(0, 1, 0x40, 3, 5);
  const uint32_t b = voice(1, 2, 0x40, 7, 5);
  snd_bus_wr8(a + k_voice_level, 200);
  snd_bus_wr8(b + k_voice_level, 200);
  EXPECT_EQ(send(5, 7, 64), k_return);
  EXPECT_EQ(rd8(part_at(3) + part_record::pvolume), 129u);
  EXPECT_EQ(rd8(part_at(7) + part_record::pvolume), 65u);
  EXPECT_EQ(slot_word(0, 1, 0x0C) & 0xFF, 102u);
  EXPECT_EQ(slot_word(1, 2, 0x0C) & 0xFF, 102u);
  EXPECT_EQ(uint32_t(cpu_->a[0]), part_at(7));
}

// Volume and pan make no voice pass for a channel without a part.
TEST_F(Controls, VolumeAndPanWithoutAPartTouchNoVoice) {
  part(2, 4, 0x00);  // channel 4, not in use
  voice(0, 5, 0x40, 2, 4);
  snd_voice_put(0, 5, 0x100 | 0x0D, 0x55);
  snd_voice_put(0, 5, 0x100 | 0x16, 0x66);
  const std::vector<uint8_t> before = snapshot();
  cpu_->a[4] = 0;
  EXPECT_EQ(send(4, 7, 100), k_return);
  EXPECT_EQ(send(4, 10, 100), k_return);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(slot_word(0, 5, 0x0C) & 0xFF, 0x55u);
  EXPECT_EQ(slot_high(0, 5, 0x16), 0x66u);
  EXPECT_EQ(uint32_t(cpu_->a[4]), 0u) << "no voice loop ran";
}

// ---- pan and the sends ----

// Both parts take the pan code with their level bits kept; only the last
// part's voices are written, with the level moved by the adjustment.
TEST_F(Controls, PanReachesTheLastAnsweringPartsVoices) {
  part(2, 3);
  part(8, 3);
  snd_bus_wr8(part_at(2) + part_record::ppan, 0x40);
  snd_bus_wr8(part_at(8) + part_record::ppan, 0xA0);
  snd_bus_wr8(k_ram_level_adjust, 0x01);
  voice(1, 6, 0x40, 8, 3);
  voice(0, 7, 0x40, 2, 3);
  snd_voice_put(0, 7, 0x100 | 0x16, 0x66);
  EXPECT_EQ(send(3, 10, 0), k_return);
  EXPECT_EQ(rd8(part_at(2) + part_record::ppan), 0x5Fu);
  EXPECT_EQ(rd8(part_at(8) + part_record::ppan), 0xBFu);
  EXPECT_EQ(slot_high(1, 6, 0x16), 0xDFu) << "level 5 + 1";
  EXPECT_EQ(slot_high(0, 7, 0x16), 0x66u) << "the lower part's voice keeps its pan";
  EXPECT_EQ(uint32_t(cpu_->d[3]) & 0xFFFF, 8u);

  // In pan mode the controller does nothing at all.
  snd_bus_wr8(k_ram_mono, 1);
  const std::vector<uint8_t> before = snapshot();
  EXPECT_EQ(send(3, 10, 127), k_return);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(slot_high(1, 6, 0x16), 0xDFu);
}

TEST_F(Controls, TheSendsStoreTheirFieldsAndWriteNoRegister) {
  struct Case {
    uint32_t controller, value;
    uint32_t field, before, after;
  } const cases[] = {
      {43, 0x13, part_record::psend, 0x85, 0x1D},   // input 3, level 5 kept, bit 7 cleared
      {43, 0x00, part_record::psend, 0x7F, 0x07},
      {42, 100, part_record::psend, 0xF8, 0x7F},    // level 7, input kept, bit 7 cleared
      {42, 2, part_record::psend, 0x1F, 0x1A},
      {25, 8, part_record::ppan, 0x15, 0xF5},       // direct level 7, pan kept
      {25, 3, part_record::ppan, 0xFF, 0x7F},
  };
  part(1, 6);
  part(4, 6);
  voice(0, 2, 0x40, 1, 6);
  for (const Case& c : cases) {
    snd_bus_wr8(part_at(1) + c.field, c.before);
    snd_bus_wr8(part_at(4) + c.field, c.before);
    snd_voice_put(0, 2, 0x100 | 0x16, 0x66);
    EXPECT_EQ(send(6, c.controller, c.value), k_return);
    EXPECT_EQ(rd8(part_at(1) + c.field), c.after) << c.controller << " " << c.value;
    EXPECT_EQ(rd8(part_at(4) + c.field), c.after) << c.controller << " " << c.value;
    EXPECT_EQ(slot_high(0, 2, 0x16), 0x66u);
  }
}

// ---- the stored pitch settings ----

TEST_F(Controls, PitchSettingsAreStoredInEveryAnsweringPart) {
  struct Case {
    uint32_t controller, value, field, stored;
  } const cases[] = {
      {17, 0, part_record::ptranspose, 0xC0},  {17, 64, part_record::ptranspose, 0x00},
      {17, 127, part_record::ptranspose, 0x3F}, {18, 0, part_record::pfine, 0xC0},
      {18, 127, part_record::pfine, 0x3F},     {19, 13, part_record::pbend_range, 0xC0},
      {19, 12, part_record::pbend_range, 0xC0}, {19, 2, part_record::pbend_range, 0x20},
  };
  part(0, 11);
  part(19, 11);
  part(5, 12);
  for (const Case& c : cases) {
    snd_bus_wr8(part_at(5) + c.field, 0x77);
    EXPECT_EQ(send(11, c.controller, c.value), k_return);
    EXPECT_EQ(rd8(part_at(0) + c.field), c.stored) << c.controller << " " << c.value;
    EXPECT_EQ(rd8(part_at(19) + c.field), c.stored) << c.controller << " " << c.value;
    EXPECT_EQ(rd8(part_at(5) + c.field), 0x77u) << "another channel's part";
    EXPECT_EQ(uint32_t(cpu_->d[7]) & 0xFFFF, 0xFFFFu) << "the whole scan";
  }
}

// ---- the LFO ----

// The modulation wheel's depth, limited by the program's LFO byte (largest
// depth in bits 7-5, base in bits 2-0), and the LFO word's way to the
// part's voice.
TEST_F(Controls, ModulationDepthFollowsTheProgramsLimitAndBase) {
  struct Case {
    uint32_t program, value, depth_bits;
  } const cases[] = {
      {0, 127, 0x80},  // limit 3, base 1: 4
      {0, 16, 0x40},   // 1 + 1
      {1, 127, 0xE0},  // limit 7, base 5: saturates at 7
      {1, 0, 0xA0},    // 0 + 5
      {2, 127, 0xE0},  // key-split: no limit
      {2, 40, 0x40},
  };
  program_record(0, {0x00, 0x61});
  program_record(1, {0x80, 0x00, 0x00, 0xE5});
  program_record(2, {0xFF, 0x00, 0x00, 0x00});
  part(9, 1);
  voice(1, 4, 0x40, 9, 1);
  for (const Case& c : cases) {
    snd_bus_wr8(part_at(9) + part_record::pprogram, c.program);
    snd_bus_wr16(part_at(9) + part_record::plfo, 0x8A1B);  // depth 0, every other field set
    EXPECT_EQ(send(1, 1, c.value), k_return);
    EXPECT_EQ(rd16(part_at(9) + part_record::plfo), 0x8A1Bu | c.depth_bits) << c.program << " " << c.value;
    EXPECT_EQ(slot_word(1, 4, 0x12), (0x0A1Bu | c.depth_bits)) << "the reset bit stays the note on's";
  }
}

// The scan ends at the first part whose depth is already the result, and
// at the first part whose program has no record; parts before keep their
// writes.
TEST_F(Controls, DepthScansEndEarly) {
  program_record(0, {0x00, 0xE0});
  snd_bus_wr16(k_programs + 2 + 2 * 3, 0x8000);  // program 3: none
  part(2, 7);
  part(6, 7);
  part(11, 7);
  snd_bus_wr8(part_at(2) + 9, 0x60);  // pitch depth 3 already
  snd_bus_wr8(part_at(6) + 9, 0x02);
  EXPECT_EQ(send(7, 1, 48), k_return);
  EXPECT_EQ(rd8(part_at(6) + 9), 0x02u) << "a later part with another depth is not written";
  EXPECT_EQ(send(7, 2, 0x20), k_return);
  EXPECT_EQ(rd8(part_at(2) + 9), 0x62u);
  EXPECT_EQ(rd8(part_at(6) + 9), 0x02u) << "the same amplitude depth ends the scan";
  EXPECT_EQ(rd8(part_at(11) + 9), 0x00u);

  snd_bus_wr8(part_at(6) + part_record::pprogram, 3);
  EXPECT_EQ(send(7, 1, 127), k_return);
  EXPECT_EQ(rd8(part_at(2) + 9), 0xE2u) << "written before the part without a record";
  EXPECT_EQ(rd8(part_at(6) + 9), 0x02u);
  EXPECT_EQ(rd8(part_at(11) + 9), 0x00u);
}

TEST_F(Controls, WaveformsAndFrequencyIgnoreValuesOutOfRange) {
  struct Case {
    uint32_t controller, value, word;
  } const cases[] = {
      {20, 2, 0x5655}, {20, 3, 0x5555}, {21, 3, 0x555D}, {21, 4, 0x5555},
      {24, 100, 0x7D55}, {24, 0, 0x0155}, {2, 0x7F, 0x5557},
  };
  part(13, 0);
  voice(0, 30, 0x00, 13, 0);
  for (const Case& c : cases) {
    snd_bus_wr16(part_at(13) + part_record::plfo, 0x5555);
    snd_voice_put(0, 30, 0x200 | 0x12, 0x5555);
    EXPECT_EQ(send(0, c.controller, c.value), k_return);
    EXPECT_EQ(rd16(part_at(13) + part_record::plfo), c.word) << c.controller << " " << c.value;
    EXPECT_EQ(slot_word(0, 30, 0x12), c.word) << "heard at once";
  }
}

// ---- the hold pedal and the channel reset ----

// Only the release value clears the hold flag; every value makes the passes
// that release the channel's held voices on both chips, part or none.
TEST_F(Controls, TheHoldPedalReleasesOnlyAtTheRomsValue) {
  struct Case {
    uint32_t value;
    bool held;
  } const cases[] = {{0x10, false}, {127, true}, {0, true}};
  part(4, 8, 0x04);
  for (const Case& c : cases) {
    const uint32_t a = voice(0, 2, 0x42, 4, 8);
    const uint32_t b = voice(1, 9, 0x42, 4, 8);
    const uint32_t other = voice(1, 10, 0x42, 4, 9);
    cpu_->sr = 0x2700;
    EXPECT_EQ(send(8, 64, c.value), k_return) << "through the closing pair";
    EXPECT_EQ(rd8(part_at(4)), c.held ? 0x44u : 0x04u) << c.value;
    EXPECT_EQ(rd8(a + k_voice_flags), 0x63u);
    EXPECT_EQ(rd8(b + k_voice_flags), 0x63u);
    EXPECT_EQ(rd8(other + k_voice_flags), 0x42u);
    EXPECT_EQ(cpu_->sr, 0x2000);
  }
  part(4, 8, 0x00);
  const uint32_t lone = voice(1, 3, 0x42, 4, 8);
  EXPECT_EQ(send(8, 64, 127), k_return);
  EXPECT_EQ(rd8(lone + k_voice_flags), 0x63u) << "no part: the passes still run";
}

// The reset ignores its value: hold, reset flag and depths cleared, the
// bend word cleared, the channel's voices killed on both chips; volume,
// pan, sends, frequency and waveforms kept.
TEST_F(Controls, TheChannelResetIgnoresItsValue) {
  std::vector<uint8_t> after[2];
  const std::vector<uint8_t> start = ram_image();
  for (uint32_t value : {0u, 0x7Fu}) {
    put_ram_image(start);
    part(5, 2, 0x45);
    for (uint32_t b = 2; b < 13; b++) snd_bus_wr8(part_at(5) + b, 0xB0 + b);
    snd_bus_wr16(part_at(5) + part_record::plfo, 0xFFFF);
    snd_bus_wr16(k_ram_bends + 4, 0x0123);
    snd_bus_wr16(k_ram_bends + 6, 0x0456);
    const uint32_t a = voice(0, 1, 0x40, 5, 2);
    const uint32_t b = voice(1, 1, 0x01, 5, 2);
    const uint32_t other = voice(1, 2, 0x40, 5, 3);
    cpu_->sr = 0x2300;
    EXPECT_EQ(send(2, 80, value), k_return);
    EXPECT_EQ(rd8(part_at(5)), 0x05u);
    EXPECT_EQ(rd16(part_at(5) + part_record::plfo), 0x7F18u);
    EXPECT_EQ(rd8(part_at(5) + part_record::pvolume), 0xBAu);
    EXPECT_EQ(rd8(part_at(5) + part_record::ppan), 0xB6u);
    EXPECT_EQ(rd16(k_ram_bends + 4), 0u);
    EXPECT_EQ(rd16(k_ram_bends + 6), 0x0456u);
    EXPECT_EQ(rd16(a + k_voice_flags), 0x00FFu);
    EXPECT_EQ(rd16(b + k_voice_flags), 0x00FFu);
    EXPECT_EQ(rd8(other + k_voice_flags), 0x40u);
    EXPECT_EQ(cpu_->sr, 0x2000);
    after[value != 0] = snapshot();
  }
  EXPECT_EQ(after[0], after[1]);
}

// Without a part the reset still clears the bend and kills the channel's
// voices.
TEST_F(Controls, TheChannelResetWithoutAPartStillActs) {
  snd_bus_wr16(k_ram_bends + 2 * 15, 0x0777);
  const uint32_t v = voice(1, 31, 0x40, 0, 15);
  EXPECT_EQ(send(15, 80, 0), k_return);
  EXPECT_EQ(rd16(k_ram_bends + 2 * 15), 0u);
  EXPECT_EQ(rd16(v + k_voice_flags), 0x00FFu);
}

}  // namespace
