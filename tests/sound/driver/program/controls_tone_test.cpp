// The controllers that edit the program table: the tone records of the
// parts' last notes and the parameter block of the first part's program,
// entered at the handler as the queue dispatch leaves them.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/program/controls.h"
#include "tests/sound/driver/drv_controls_rig.h"

namespace {

using kt_test::part_at;
using kt_test::rd16;
using kt_test::rd8;
using kt_test::slot_high;

class ControlsTone : public kt_test::ControlsRig {
 protected:
  // Tone records the parts' last notes used, in RAM 1's program table area.
  static constexpr uint32_t k_tone_a = 0x4600;
  static constexpr uint32_t k_tone_b = 0x4640;

  void SetUp() override {
    ControlsRig::SetUp();
    // Program 0 a 0x80 program: its header, then the block.
    block_ = program_record(0, {0x80, 0x00}) + 2;
    program_record(1, {0x00, 0x61});  // a layered program without a block
  }
  void tone(uint32_t part, uint32_t record, uint16_t word6, uint16_t word8) {
    snd_bus_wr16(part_at(part) + part_record::pnote_word, record);
    snd_bus_wr16(record + 6, word6);
    snd_bus_wr16(record + 8, word8);
  }
  uint32_t block_ = 0;
};

// ---- the tone records ----

TEST_F(ControlsTone, TheEnvelopeControllersEditEachAnsweringPartsLastTone) {
  struct Case {
    uint32_t controller, value;
    uint32_t word6, word8;  // after, from 0xFFFF and 0xFFFF
  } const cases[] = {
      {48, 40, 0xFFFF, 0xFFFF}, {48, 3, 0xFFE3, 0xFFFF},  // AR
      {49, 0, 0xFFFF, 0x7C1F},  {49, 10, 0xFFFF, 0x7D5F},  // DL, bit 15 cleared
      {50, 5, 0xF97F, 0xFFFF},                            // D1R
      {51, 6, 0x37FF, 0xFFFF},                            // D2R
      {52, 40, 0xFFFF, 0xFFFF}, {52, 4, 0xFFFF, 0xFFE4},  // RR
  };
  part(3, 6);
  part(10, 6);
  for (const Case& c : cases) {
    tone(3, k_tone_a, 0xFFFF, 0xFFFF);
    tone(10, k_tone_b, 0xFFFF, 0xFFFF);
    EXPECT_EQ(send(6, c.controller, c.value), k_return);
    for (uint32_t record : {k_tone_a, k_tone_b}) {
      EXPECT_EQ(rd16(record + 6), c.word6) << c.controller << " " << c.value;
      EXPECT_EQ(rd16(record + 8), c.word8) << c.controller << " " << c.value;
    }
  }
  // From zero, to see the clamp: value 40 is rate 31 in both records.
  tone(3, k_tone_a, 0, 0);
  tone(10, k_tone_b, 0, 0);
  EXPECT_EQ(send(6, 52, 40), k_return);
  EXPECT_EQ(rd16(k_tone_a + 8), 0x001Fu);
  EXPECT_EQ(rd16(k_tone_b + 8), 0x001Fu);
  EXPECT_EQ(send(6, 49, 0x7F), k_return);
  EXPECT_EQ(rd16(k_tone_a + 8), 0x03FFu);
}

TEST_F(ControlsTone, ByteTwoTakesTheValueLessSixtyFour) {
  part(2, 1);
  tone(2, k_tone_a, 0, 0);
  struct Case {
    uint32_t value, stored;
  } const cases[] = {{0, 0xC0}, {127, 0x3F}, {64, 0x00}};
  for (const Case& c : cases) {
    EXPECT_EQ(send(1, 54, c.value), k_return);
    EXPECT_EQ(rd8(k_tone_a + 2), c.stored) << c.value;
  }
}

// A part that has played no note ends the scan: a later part with a tone
// record is left alone, and nothing at all changes.
TEST_F(ControlsTone, APartWithoutANoteEndsTheToneScan) {
  part(1, 4);
  part(5, 4);
  tone(5, k_tone_b, 0x1234, 0x5678);
  snd_bus_wr16(part_at(1) + part_record::pnote_word, 0);
  const std::vector<uint8_t> before = snapshot();
  EXPECT_EQ(send(4, 48, 9), k_return);
  EXPECT_EQ(snapshot(), before);
}

// ---- the parameter block ----

// The block of a part's program: a1 on it, or the caller abandoned.
TEST_F(ControlsTone, TheBlockIsFoundOnlyBehindItsHeader) {
  part(3, 0);
  cpu_->a[0] = int32_t(part_at(3));
  EXPECT_EQ(call(k_pc_h_ppp), k_return);
  EXPECT_EQ(uint32_t(cpu_->a[1]), block_);
  EXPECT_EQ(uint32_t(cpu_->d[1]), 0x8000u) << "the header, above the offset's zero word";
  snd_bus_wr8(part_at(3) + part_record::pprogram, 1);
  EXPECT_EQ(call(k_pc_h_ppp), k_callers_return);
  EXPECT_EQ(uint32_t(cpu_->d[1]), 0x0061u);
}

TEST_F(ControlsTone, TheBlockControllersEditTheirFields) {
  struct Case {
    uint32_t controller, value, offset, before, after;
  } const cases[] = {
      {66, 0x7F, 12, 0x0055, 0x3FD5}, {65, 0x2A, 12, 0x3FD5, 0x3FAA}, {66, 0x00, 12, 0xFFFF, 0x007F},
      {68, 0x01, 14, 0x0000, 0x0080}, {67, 0x7F, 14, 0x8000, 0x807F},
      {69, 0x1F, 10, 0x5F00, 0xF800}, {70, 1, 10, 0x0000, 0x0800}, {70, 0, 10, 0xFF00, 0xF700},
      {71, 0, 11, 0x00FF, 0x007F},    {71, 9, 11, 0x0000, 0x0080}, {72, 0x15, 11, 0x0080, 0x0095},
      {73, 1, 16, 0x0000, 0x8000},    {74, 0x33, 16, 0x8011, 0xB311}, {75, 0, 17, 0xFFFF, 0xFF7F},
      {76, 0x44, 17, 0x0080, 0x00C4},
  };
  part(6, 2);
  for (const Case& c : cases) {
    snd_bus_wr16(block_ + c.offset - (c.offset & 1), c.before);
    EXPECT_EQ(send(2, c.controller, c.value), k_return) << c.controller;
    EXPECT_EQ(rd16(block_ + c.offset - (c.offset & 1)), c.after) << c.controller << " " << c.value;
  }
  // The tone number's low byte only below the ROM's bound.
  snd_bus_wr16(block_ + 4, 0x0312);
  EXPECT_EQ(send(2, 77, k_tone_bound), k_return);
  EXPECT_EQ(rd16(block_ + 4), 0x0312u);
  EXPECT_EQ(send(2, 77, k_tone_bound - 1), k_return);
  EXPECT_EQ(rd16(block_ + 4), 0x0300u | (k_tone_bound - 1));
}

// Two channels play the program: an edit from one changes the block both
// read, and only the first channel's sounding voices hear it at once.
TEST_F(ControlsTone, AnEditReachesOnlyTheFirstChannelsVoicesAtOnce) {
  part(4, 3);
  part(9, 8);
  snd_bus_wr8(block_ + 10, 0x00);
  voice(1, 5, 0x40, 4, 3);
  voice(0, 6, 0x40, 9, 8);
  EXPECT_EQ(send(3, 69, 0x0A), k_return);
  EXPECT_EQ(rd8(block_ + 10), 0xA0u);
  EXPECT_EQ(slot_high(1, 5, 0x0E), 0xA0u);
  EXPECT_EQ(slot_high(0, 6, 0x0E), 0x00u);
  EXPECT_EQ(send(8, 69, 0x03), k_return);
  EXPECT_EQ(rd8(block_ + 10), 0x30u) << "the other channel edits the same block";
  EXPECT_EQ(slot_high(1, 5, 0x0E), 0xA0u);
  EXPECT_EQ(slot_high(0, 6, 0x0E), 0x30u);
}

// The first part's program has no block, or no part answers: nothing
// changes and no voice is updated.
TEST_F(ControlsTone, NoBlockNoEdit) {
  part(1, 5);
  part(2, 5);  // its program has a block, but it is not the first
  snd_bus_wr8(part_at(1) + part_record::pprogram, 1);
  voice(0, 3, 0x40, 1, 5);
  snd_voice_put(0, 3, 0x100 | 0x0E, 0x66);
  const std::vector<uint8_t> before = snapshot();
  for (uint32_t controller = 65; controller <= 77; controller++) {
    EXPECT_EQ(send(5, controller, 0x11), k_return) << controller;
    EXPECT_EQ(send(12, controller, 0x11), k_return) << controller;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(slot_high(0, 3, 0x0E), 0x66u);
}

}  // namespace
