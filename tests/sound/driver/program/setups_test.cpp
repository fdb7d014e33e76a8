// Tone sets and sound setups on synthetic tables: the records a set
// repoints and the copies it makes, the undo in record order, the copy's
// bound, and a setup's master, programs with the variant read from where
// the choice left a0, and part images.
#include "sound/driver/program/setups.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_an_rig.h"

namespace {

using kt_test::part_at;
using kt_test::rd32;
using kt_test::rd8;

constexpr uint32_t k_sets = 0x60B000;
constexpr uint32_t k_area = 0x40000;
constexpr uint32_t k_setups = 0x60D000;
constexpr uint32_t k_records = k_ram_tones + 4;

// Tone sets 2 (records 0 and 6), 3 (records 0, 2 and 5) and 4 (record 1).
void tone_sets(kt_test::snd_program& p) {
  p.u32(k_rom_tone_sets, k_sets).u32(k_rom_tone_set_area, k_area).u16(k_sets, 4);
  p.u16(k_sets + 2 + 2 * 2, 0x40).words(k_sets + 0x40, {0x0001, 0, 6});
  p.u16(k_sets + 2 + 2 * 3, 0x20).words(k_sets + 0x20, {0x0002, 0, 2, 5});
  p.u16(k_sets + 2 + 2 * 4, 0x30).words(k_sets + 0x30, {0x0000, 1});
}

// Setups 0-5: master bytes, programs for chip 0 and 1, tone sets, parts.
void setups(kt_test::snd_program& p) {
  p.u32(k_rom_setup_table, k_setups).u16(k_setups, 5);
  const std::vector<std::vector<uint8_t>> records = {
      {0x3F, 0x03, 0x00, 0x80, 0x80, 0x00, 0x80, 0},  // 0: master 0x7F; chip 0 program 3; chip 1 cleared
      {0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0},  // 1: both DSPs cleared
      {0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 2},  // 2: two part images
      {0x80, 0x03, 0x00, 0x80, 0x03, 0x00, 0x80, 0},  // 3: program 3 on both chips
      {0x80, 0x05, 0x00, 0x80, 0x80, 0x00, 0x80, 0},  // 4: program 5, past the table
      {0x80, 0x80, 0x00, 0x03, 0x80, 0x00, 0x04, 0},  // 5: tone sets 3 and 4
  };
  for (uint32_t s = 0; s < records.size(); s++) {
    const uint32_t at = 0x20 + 0x40 * s;
    p.u16(k_setups + 4 + 2 * s, at);
    for (uint32_t i = 0; i < records[s].size(); i++) p.u8(k_setups + at + i, records[s][i]);
  }
  const uint32_t images = k_setups + 0x20 + 0x40 * 2 + 8;
  p.u8(images, k_part_kept).u8(images + 1, 9).u8(images + 3, 0x80).u8(images + 15, 0x5A);
  p.u8(images + 16, 0x04).u8(images + 17, 10).u8(images + 19, 0x80);
}

uint32_t record(uint32_t base, uint32_t r) { return base + k_records + 12 * r; }

class DriverSetups : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override {
    tone_sets(p);
    setups(p);
    kt_test::dsp_program_3(p);
  }
  void SetUp() override {
    AnRig::SetUp();
    snd_bus_wr8(k_ram_master_scale, 64);
    for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      snd_bus_wr8(base + k_ram_dsp_loaded, 0xFF);
      snd_bus_wr8(base + k_ram_tone_set, k_tone_set_none);
      // Records 0-6 with their samples in RAM 1 at 0x10000 + 0x100 r, each
      // byte its record's mark and index.
      const uint32_t lengths[] = {5, 2, 6, 3, 3, 4, 3};
      for (uint32_t r = 0; r < 7; r++) {
        const uint32_t source = 0x10000 + 0x100 * r;
        snd_bus_wr32(record(base, r), source);
        snd_bus_wr32(record(base, r) + 4, lengths[r]);
        snd_bus_wr32(record(base, r) + 8, source + lengths[r]);
        for (uint32_t i = 0; i < 16; i++) snd_bus_wr8(source + i, 0x10 * (r + 1) + i);
      }
    }
  }
  static uint32_t coef(int chip, uint32_t byte) { return snd_reg_read(chip, k_reg_dsp_first + byte); }
};

// Set 3 repoints records 0, 2 and 5 to the area, each even-aligned after
// the last: length 5 copies 3 words, 6 copies 4 (its extra 2 bytes under
// the next sample's), 4 copies 3. Loaded again it does nothing.
TEST_F(DriverSetups, AToneSetRepointsItsRecordsAndCopiesTheirSamples) {
  EXPECT_EQ(command(0xA0, 0x05, 0x03), k_return);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u);
  struct Want {
    uint32_t r, start, end, saved;
  } const wants[] = {{0, k_area, k_area + 5, 0x10000}, {2, k_area + 6, k_area + 12, 0x10200},
                     {5, k_area + 12, k_area + 16, 0x10500}};
  for (uint32_t i = 0; i < 3; i++) {
    const Want& w = wants[i];
    EXPECT_EQ(rd32(record(0, w.r)), 0x80000000 | w.start) << w.r;
    EXPECT_EQ(rd32(record(0, w.r) + 8), w.end) << w.r;
    EXPECT_EQ(rd32(k_ram_tone_saves + 4 * i), w.saved) << w.r;
  }
  EXPECT_EQ(rd32(record(0, 1)), 0x10100u) << "not in the set";
  EXPECT_EQ(rd8(k_ram_tone_count), 3u);
  EXPECT_EQ(rd8(k_ram_tone_set), 3u);
  const std::vector<uint32_t> area = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x30, 0x31, 0x32, 0x33,
                                      0x34, 0x35, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x00};
  for (uint32_t i = 0; i < area.size(); i++) EXPECT_EQ(rd8(k_area + i), area[i]) << i;
  snd_bus_wr8(k_area, 0xEE);
  EXPECT_EQ(command(0xA0, 0x05, 0x03), k_return);
  EXPECT_EQ(rd8(k_area), 0xEEu) << "loaded already";
  EXPECT_EQ(rd8(k_ram_tone_count), 3u);
}

// Another set first gives the three records back their addresses and
// ends; 0x7F leaves the chip without a set.
TEST_F(DriverSetups, TheNextSetUndoesTheLoadedOneAndNoneLeavesNone) {
  EXPECT_EQ(command(0xA1, 0x05, 0x03), k_return);
  EXPECT_EQ(rd32(record(k_bus_ram2_base, 2)), 0x80000000 | (k_bus_ram2_base + k_area + 6));
  EXPECT_EQ(rd8(k_bus_ram2_base + k_area), 0x10u);
  EXPECT_EQ(command(0xA1, 0x05, 0x04), k_return);
  for (uint32_t r : {0u, 2u, 5u}) {
    EXPECT_EQ(rd32(record(k_bus_ram2_base, r)), 0x10000 + 0x100 * r) << r;
    EXPECT_EQ(rd32(record(k_bus_ram2_base, r) + 8), 0x10000 + 0x100 * r + rd32(record(k_bus_ram2_base, r) + 4)) << r;
  }
  EXPECT_EQ(rd32(record(k_bus_ram2_base, 1)), 0x80000000 | (k_bus_ram2_base + k_area));
  EXPECT_EQ(rd8(k_bus_ram2_base + k_ram_tone_count), 1u);
  EXPECT_EQ(command(0xA1, 0x05, 0x7F), k_return);
  EXPECT_EQ(rd32(record(k_bus_ram2_base, 1)), 0x10100u);
  EXPECT_EQ(rd8(k_bus_ram2_base + k_ram_tone_count), 0u);
  EXPECT_EQ(rd8(k_bus_ram2_base + k_ram_tone_set), k_tone_set_none);
  EXPECT_EQ(rd8(k_ram_tone_set), k_tone_set_none) << "chip 0 untouched";
}

// A sample longer than the load copies has no translation; the records
// repointed before it stay so.
TEST_F(DriverSetups, ACopyPastItsBoundIsUntranslated) {
  snd_bus_wr32(record(0, 6) + 4, 2 * k_tone_copy_words_max + 2);
  snd_bus_wr32(k_chip_base, 0);
  cpu_->d[0] = 2;
  EXPECT_EQ(effect_select(cpu_), k_pc_untranslated);
  EXPECT_EQ(rd32(record(0, 0)), 0x80000000 | k_area);
  EXPECT_EQ(rd8(k_ram_tone_count), 2u);
  snd_bus_wr32(record(0, 6) + 4, 2 * k_tone_copy_words_max - 1);
  snd_bus_wr8(k_ram_tone_set, k_tone_set_none);
  snd_bus_wr32(record(0, 0), 0x10000);
  snd_bus_wr8(k_ram_tone_count, 0);
  EXPECT_EQ(effect_select(cpu_), k_pc_tone_set_end) << "40,000 words are copied";
}

// Setup 0: the master byte 0x3F gives base and master 0x7F without
// re-levelling voices; chip 0 uploads program 3 and applies the variant
// the high byte of COEF 1 holds (where the walk left a0), chip 1's clear
// marks chip 0's program gone. Setup 1 clears chip 0 and applies no
// variant. A number past the table does nothing.
TEST_F(DriverSetups, ASetupSetsTheMasterAndEachChipsProgram) {
  snd_reg_write(0, k_record_bytes * 3 + 0x0C, 0x0077, 0x00FF);
  snd_bus_wr8(kt_test::voice_at(0, 3) + k_voice_flags, k_flag_keyed);
  EXPECT_EQ(command(0xA0, 0x07, 0x00), k_return);
  EXPECT_EQ(rd8(k_ram_master_base), 0x7Fu);
  EXPECT_EQ(rd8(k_ram_master_volume), 0x7Fu);
  EXPECT_EQ(snd_reg_read(0, k_record_bytes * 3 + 0x0C) & 0xFF, 0x77u);
  EXPECT_EQ(coef(0, 0x00), 0xABCDu);
  EXPECT_EQ(rd8(k_ram_dsp_variant), 1u);
  EXPECT_EQ(coef(0, 0x04), 0x1A00u);
  EXPECT_EQ(snd_reg_read(0, 0x16) & 0xFF, 0x61u);
  EXPECT_EQ(rd8(k_ram_dsp_loaded), 0xFFu);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u);

  snd_bus_wr8(k_ram_dsp_variant, 0x33);
  EXPECT_EQ(command(0xA0, 0x07, 0x01), k_return);
  EXPECT_EQ(coef(0, 0x00), 0u);
  EXPECT_EQ(snd_reg_read(0, 0x16) & 0xFF, 0u);
  EXPECT_EQ(rd8(k_ram_dsp_variant), 0x33u);
  EXPECT_EQ(rd8(k_ram_master_volume), 0x7Fu) << "byte 0x80 leaves the master";

  EXPECT_EQ(command(0xA0, 0x07, 0x06), k_return);
  EXPECT_EQ(rd8(k_ram_dsp_variant), 0x33u);
}

// The variant comes from wherever the choice left a0: a program loaded
// already or an upload that gave up leave the chip's base, so the byte at
// base + 2 (chip 0) or 0x200005 (chip 1) is the variant.
TEST_F(DriverSetups, TheVariantIsReadFromWhereTheChoiceLeftA0) {
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(command(0xA1, 0x08, 0x03), k_return);
  snd_bus_wr8(0x000002, 1);
  snd_bus_wr8(0x200005, 1);
  EXPECT_EQ(command(0xA0, 0x07, 0x03), k_return);
  for (int chip : {0, 1}) {
    const uint32_t base = chip ? k_bus_ram2_base : k_bus_ram1_base;
    EXPECT_EQ(rd8(base + k_ram_dsp_variant), 1u) << chip;
    EXPECT_EQ(coef(chip, 0x04), 0x1A00u) << chip;
    EXPECT_EQ(coef(chip, 0x00), 0xABCDu) << chip << ": not uploaded again";
  }
  EXPECT_EQ(command(0xA0, 0x0B, 0x00), k_return);
  ASSERT_EQ(rd8(k_ram_dsp_variant), 0u);
  ASSERT_EQ(rd8(k_ram_dsp_loaded), 3u);
  EXPECT_EQ(command(0xA0, 0x07, 0x04), k_return) << "program 5: the upload gives up";
  EXPECT_EQ(rd8(k_ram_dsp_variant), 1u);
  EXPECT_EQ(coef(0, 0x04), 0x1A00u);
}

// Two part images: every part without flag bit 0 freed first, then parts
// 0 and 1 written whole, over a kept part too; their effective volumes
// from 255 for a kept part and the master for the other.
TEST_F(DriverSetups, PartImagesReplaceTheFirstPartsAndFreeTheOthers) {
  snd_bus_wr8(k_ram_master_volume, 0x7F);
  for (uint32_t b = 0; b < 32; b++) snd_bus_wr8(part_at(0) + b, 0xC0 | b);
  snd_bus_wr8(part_at(0), k_part_kept);
  snd_bus_wr8(part_at(5), k_part_kept);
  snd_bus_wr8(part_at(5) + 1, 7);
  snd_bus_wr8(part_at(6), 0x04);
  EXPECT_EQ(command(0xA0, 0x07, 0x02), k_return);
  EXPECT_EQ(rd8(part_at(0)), k_part_kept);
  EXPECT_EQ(rd8(part_at(0) + 1), 9u);
  EXPECT_EQ(rd8(part_at(0) + 15), 0x5Au);
  for (uint32_t b = 16; b < 32; b += 4) EXPECT_EQ(rd32(part_at(0) + b), 0u) << b;
  EXPECT_EQ(rd8(part_at(0) + part_record::pvolume), 0x80u);
  EXPECT_EQ(rd8(part_at(1) + part_record::pchannel), 10u);
  EXPECT_EQ(rd8(part_at(1) + part_record::pvolume), 0x40u);
  EXPECT_EQ(rd8(part_at(5)), k_part_kept);
  EXPECT_EQ(rd8(part_at(5) + 1), 7u);
  EXPECT_EQ(rd8(part_at(6)), 0u);
}

TEST_F(DriverSetups, ASetupLoadsEachChipsToneSet) {
  EXPECT_EQ(command(0xA0, 0x07, 0x05), k_return);
  EXPECT_EQ(rd8(k_ram_tone_set), 3u);
  EXPECT_EQ(rd8(k_bus_ram2_base + k_ram_tone_set), 4u);
  EXPECT_EQ(rd32(record(k_bus_ram2_base, 1)), 0x80000000 | (k_bus_ram2_base + k_area));
  EXPECT_EQ(rd8(k_bus_ram2_base + k_area + 1), 0x21u);
}

}  // namespace
