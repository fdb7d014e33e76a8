// The DSP programs on a synthetic table: program 3 with a three-entry,
// two-variant preset and program 2 with a two-entry preset whose parameter
// search runs far past its record. Uploads, the program kept when chosen
// again, the clear's marks, variants written into the chip the chip base
// names, effect parameters, output pans and the pan mode.
#include "sound/driver/program/dsp_programs.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_an_rig.h"

namespace {

using kt_test::rd8;
using kt_test::slot_word;

using kt_test::k_programs;
constexpr uint32_t k_block_2 = k_programs + 0x100;
constexpr uint32_t k_preset_2 = k_block_2 + 4;
constexpr uint32_t k_mark = 0x5555;

// N = 2: the search's count is 0xFFFF, so it examines entries 2 to 65,537;
// the one for parameter 3 stands at the last, the one for 4 just past.
void preset_2(kt_test::snd_program& p) {
  p.u16(k_programs + 2 + 2 * 2, k_block_2 - k_programs).u16(k_block_2, k_preset_2 - k_block_2).u8(k_block_2 + 2, 0xF0);
  p.u8(k_preset_2, 2).u8(k_preset_2 + 4, 0).u8(k_preset_2 + 5, 10).u8(k_preset_2 + 6, 6);
  p.words(k_preset_2 + 8, {0x0103, 0x3000, 0x0D00, 0x4000});
  p.words(k_preset_2 + 16, {0x0D00, 0x0E00, 0x0E01, 0x0000, 0x0444});
  p.words(k_preset_2 + 8 + 4 * 65537, {0x0103, 0x5000});
  p.words(k_preset_2 + 8 + 4 * 65538, {0x0104, 0x6000});
}

class DriverDspPrograms : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override {
    kt_test::dsp_program_3(p);
    preset_2(p);
    for (uint32_t i = 0; i < k_rom_coef_level_words; i++) p.u16(k_rom_coef_levels + 2 * i, 0x4000 + i);
    p.u16(k_rom_sys_offsets + 2 * 6, uint16_t(k_pc_h_sys6 - k_rom_sys_offsets));
    p.u16(k_rom_sys_offsets + 2 * 7, uint16_t(k_pc_h_sys7 - k_rom_sys_offsets));
  }
  void SetUp() override {
    AnRig::SetUp();
    snd_bus_wr8(k_bus_ram1_base + k_ram_dsp_loaded, 0xFF);
    snd_bus_wr8(k_bus_ram2_base + k_ram_dsp_loaded, 0xFF);
  }
  static uint32_t coef(int chip, uint32_t byte) { return snd_reg_read(chip, k_reg_dsp_first + byte); }
  static void mark(int chip, uint32_t byte) { snd_reg_write(chip, k_reg_dsp_first + byte, k_mark, 0xFFFF); }
  static uint32_t ret(int chip, uint32_t slot) { return slot_word(chip, slot, 0x16) & 0xFF; }
  static uint32_t loaded(uint32_t base) { return rd8(base + k_ram_dsp_loaded); }
  static uint32_t variant(uint32_t base) { return rd8(base + k_ram_dsp_variant); }
};

// The upload decodes the image and applies variant 0 at once; choosing the
// loaded program again uploads nothing and only sets the variant byte 0.
TEST_F(DriverDspPrograms, AnUploadAppliesVariantZeroAndTheLoadedProgramIsKept) {
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u);
  EXPECT_EQ(loaded(k_bus_ram1_base), 3u);
  EXPECT_EQ(variant(k_bus_ram1_base), 0u);
  struct Word {
    uint32_t byte, want;
  } const words[] = {{0x00, 0xABCD}, {0x02, 0x0100}, {0x04, 0x0A00}, {0x10, 0x0B01}, {0x12, 0x0B02},
                     {0x14, 0x0B03}, {0x88, 0x0110}, {0x8A, 0x0120}, {0x20, 0x0C00}, {0x06, 0}};
  for (const Word& w : words) EXPECT_EQ(coef(0, w.byte), w.want) << std::hex << w.byte;
  EXPECT_EQ(ret(0, 0), 0xA5u);
  EXPECT_EQ(ret(0, 1), 0x3Fu);
  EXPECT_EQ(coef(1, 0x00), 0u) << "chip 1 untouched";

  mark(0, 0x00);
  snd_bus_wr8(k_ram_dsp_variant, 1);
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(coef(0, 0x00), k_mark);
  EXPECT_EQ(variant(k_bus_ram1_base), 0u);
}

// A1 08 7F clears chip 1's DSP but marks chip 0's program gone: chip 0's
// program uploads again, chip 1's number stays and is not loaded again.
TEST_F(DriverDspPrograms, AClearOfChipOneMarksChipZerosProgramGone) {
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(command(0xA1, 0x08, 0x03), k_return);
  EXPECT_EQ(coef(1, 0x00), 0xABCDu);
  EXPECT_EQ(command(0xA1, 0x08, 0x7F), k_return);
  EXPECT_EQ(coef(1, 0x00), 0u);
  EXPECT_EQ(ret(1, 0), 0u);
  EXPECT_EQ(loaded(k_bus_ram1_base), 0xFFu);
  EXPECT_EQ(loaded(k_bus_ram2_base), 3u);
  mark(0, 0x00);
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(coef(0, 0x00), 0xABCDu);
  EXPECT_EQ(command(0xA1, 0x08, 0x03), k_return);
  EXPECT_EQ(coef(1, 0x00), 0u);
  EXPECT_EQ(command(0xA0, 0x08, 0x04), k_return) << "past the table's highest";
  EXPECT_EQ(loaded(k_bus_ram1_base), 3u);
}

// A0 0B reads chip 0's preset but writes its coefficients and ring
// addresses into the chip the chip base names, and its returns to chip 0;
// a variant past the highest does nothing.
TEST_F(DriverDspPrograms, AVariantWritesIntoTheChipTheChipBaseNames) {
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(command(0xA1, 0x08, 0x03), k_return);
  ASSERT_EQ(snd_bus_rd32(k_chip_base), k_bus_ram2_base);
  mark(0, 0x04);
  EXPECT_EQ(command(0xA0, 0x0B, 0x01), k_return);
  EXPECT_EQ(coef(1, 0x04), 0x1A00u);
  EXPECT_EQ(coef(1, 0x88), 0x0130u);
  EXPECT_EQ(coef(0, 0x04), k_mark);
  EXPECT_EQ(variant(k_bus_ram1_base), 1u);
  EXPECT_EQ(variant(k_bus_ram2_base), 0u);
  EXPECT_EQ(ret(0, 0), 0x61u);
  EXPECT_EQ(ret(0, 2), 0x82u);
  EXPECT_EQ(ret(1, 0), 0xA5u);
  EXPECT_EQ(command(0xA0, 0x0B, 0x02), k_return);
  EXPECT_EQ(variant(k_bus_ram1_base), 1u);
  EXPECT_EQ(coef(1, 0x04), 0x1A00u);
}

// The effect parameter search skips entries 0 and 1 and writes the level
// table's word for the value into both chips that have a program.
TEST_F(DriverDspPrograms, AnEffectParameterSearchesFromEntryTwo) {
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(command(0xA0, 0x09, 0x40), k_return) << "parameter 0 stands in entry 0 only";
  EXPECT_EQ(coef(0, 0x04), 0x0A00u);
  EXPECT_EQ(command(0xA2, 0x09, 0x40), k_return);
  EXPECT_EQ(coef(0, 0x20), 0x4040u);
  EXPECT_EQ(coef(1, 0x20), 0u) << "chip 1 has no program";
  EXPECT_EQ(command(0xA1, 0x08, 0x03), k_return);
  EXPECT_EQ(command(0xA2, 0x09, 0x7F), k_return);
  EXPECT_EQ(coef(0, 0x20), 0x407Fu);
  EXPECT_EQ(coef(1, 0x20), 0x407Fu);
}

TEST_F(DriverDspPrograms, WithTwoEntriesTheSearchExaminesSixtyFiveThousandFiveHundredThirtySix) {
  EXPECT_EQ(command(0xA0, 0x08, 0x02), k_return);
  EXPECT_EQ(coef(0, 0x30), 0x0D00u);
  EXPECT_EQ(coef(0, 0x42), 0x0E01u);
  EXPECT_EQ(ret(0, 4), 0x44u);
  mark(0, 0x50);
  mark(0, 0x60);
  EXPECT_EQ(command(0xA3, 0x09, 0x10), k_return);
  EXPECT_EQ(coef(0, 0x50), 0x4010u) << "the last entry examined";
  EXPECT_EQ(command(0xA4, 0x09, 0x10), k_return);
  EXPECT_EQ(coef(0, 0x60), k_mark) << "one past it";
  EXPECT_EQ(uint32_t(cpu_->d[7]), 0xFFFFu);
}

// The pan mode returns every listed output at full level and centre, and
// sub-command 10 does nothing under it; off again, the variant's returns
// come back and sub-command 10 sets an output's pan on both chips.
TEST_F(DriverDspPrograms, ThePanModeAndTheOutputPans) {
  EXPECT_EQ(command(0xA0, 0x08, 0x03), k_return);
  EXPECT_EQ(command(0xA1, 0x08, 0x03), k_return);
  EXPECT_EQ(command(0xA0, 0x00, 0x07), k_return);
  EXPECT_EQ(rd8(k_ram_mono), 1u);
  for (int chip : {0, 1}) {
    EXPECT_EQ(ret(chip, 0), 0xE0u);
    EXPECT_EQ(ret(chip, 1), 0xE0u);
  }
  EXPECT_EQ(command(0xA1, 0x0A, 0x7F), k_return);
  EXPECT_EQ(ret(0, 1), 0xE0u);
  EXPECT_EQ(command(0xA0, 0x00, 0x06), k_return);
  EXPECT_EQ(rd8(k_ram_mono), 0u);
  struct Case {
    uint32_t pan, want;
  } const cases[] = {{0x7F, 0x2F}, {0x00, 0x3F}, {0x40, 0x20}};
  for (const Case& c : cases) {
    EXPECT_EQ(command(0xA1, 0x0A, c.pan), k_return);
    for (int chip : {0, 1}) EXPECT_EQ(ret(chip, 1), c.want) << c.pan << " chip " << chip;
  }
  EXPECT_EQ(ret(0, 0), 0xA5u);
}

}  // namespace

namespace {

// A program that sends the DSP's input 0 times 4,095/4,096 to its effect
// output 0 (COEF 0 from the preset's one entry), and a variant that
// returns output 0 at full level, centre, and one that mutes it.
constexpr uint32_t k_echo_programs = 0x60C000;
constexpr uint32_t k_echo_block = k_echo_programs + 0x10;
constexpr uint32_t k_echo_preset = k_echo_block + 0x40;
constexpr uint32_t k_slot = 5;
constexpr uint32_t k_wave = 0x10000;
constexpr uint32_t k_field_samples = 735;

void echo_program(kt_test::snd_program& p) {
  p.u32(k_rom_dsp_programs, k_echo_programs).u16(k_echo_programs, 1).u16(k_echo_programs + 4, 0x10);
  // COEF 0-63 and MADRS 0-63 zero; step 0: X = input 0 (MIXS 0), Y =
  // COEF; step 1: EFREG 0 from the product; the other steps zero up to
  // and including step 126's first word, whose write sets the length.
  p.u16(k_echo_block, k_echo_preset - k_echo_block);
  p.words(k_echo_block + 2, {0x8F7F, 0x80E0, 0xA800, 0x8180, 0xE000, 0x63E0, 0x1000, 0x808F, 0xFF8F, 0xF0F0});
  p.u8(k_echo_preset, 1).u8(k_echo_preset + 4, 1).u8(k_echo_preset + 5, 6).u8(k_echo_preset + 6, 2);
  p.words(k_echo_preset + 8, {0x0100, 0x0000});
  p.words(k_echo_preset + 12, {0x7FF8, 0x0000, 0x00E0});
  p.words(k_echo_preset + 18, {0x7FF8, 0x0000, 0x0000});
}

class DriverEffectReturn : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override { echo_program(p); }
  // Slot 5 loops a sawtooth into the DSP's input 0 and nowhere else.
  void SetUp() override {
    AnRig::SetUp();
    snd_bus_wr8(k_ram_dsp_loaded, 0xFF);
    for (uint32_t i = 0; i < 0x1000; i++) snd_bus_wr8(k_wave + i, uint8_t(i * 4));
    const uint32_t slot = k_record_bytes * k_slot;
    snd_reg_write(0, slot + 0x00, 0x0020 | (k_wave >> 16), 0xFFFF);
    snd_reg_write(0, slot + 0x02, k_wave & 0xFFFF, 0xFFFF);
    snd_reg_write(0, slot + 0x06, 0x0FFF, 0xFFFF);
    snd_reg_write(0, slot + 0x08, 0x001F, 0xFFFF);
    snd_reg_write(0, slot + 0x14, 0x0007, 0xFFFF);
    snd_reg_write(0, slot + 0x16, 0x0000, 0xFFFF);
    snd_voice_key_exec(0, int(k_slot), 1);
    snd_reg_write(0, k_reg_master, 0x000F, 0xFFFF);  // MVOL 15
  }
  // A field of SSP 1's output: the left channel's RMS.
  static double field_rms() {
    double sum = 0;
    for (uint32_t i = 0; i < k_field_samples; i++) {
      int32_t out[1][2] = {};
      snd_chip_sample(0, out, 0);
      sum += double(out[0][0]) * double(out[0][0]);
    }
    return std::sqrt(sum / k_field_samples);
  }
};

// Silent while nothing returns the DSP's output; the upload's variant 0
// returns output 0 through slot 0 and the sawtooth is heard; variant 1
// mutes the return again.
TEST_F(DriverEffectReturn, AnUploadedProgramIsHeardThroughItsEffectReturn) {
  EXPECT_EQ(field_rms(), 0.0) << "the slot sends to the DSP only";
  EXPECT_EQ(command(0xA0, 0x08, 0x01), k_return);
  ASSERT_EQ(kt_test::slot_word(0, 0, 0x16) & 0xFF, 0xE0u);
  (void)field_rms();  // the pass's ring and input settle
  const double heard = field_rms();
  // The sawtooth's RMS through the pass and the return: about 4,000.
  EXPECT_GT(heard, 3000.0) << heard;
  EXPECT_LT(heard, 5000.0) << heard;
  EXPECT_EQ(command(0xA0, 0x0B, 0x01), k_return);
  EXPECT_EQ(field_rms(), 0.0);
}

}  // namespace
