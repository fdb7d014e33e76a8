// The master volume and the part-wide settings through their system
// commands: the effective volumes and total levels the master gives, the
// saturated scale's multiplier, parts that ignore the master, the fade
// starts, the direct-level adjustment and the note shift.
#include "sound/driver/program/master.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_an_rig.h"

namespace {

using kt_test::part_at;
using kt_test::rd8;
using kt_test::slot_word;
using kt_test::voice_at;

class DriverMaster : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override {
    p.u16(k_rom_sys_offsets + 2 * 8, uint16_t(k_pc_h_sys8 - k_rom_sys_offsets));
    p.u16(k_rom_sys_offsets + 2 * 9, uint16_t(k_pc_h_sys9 - k_rom_sys_offsets));
  }
  void SetUp() override {
    AnRig::SetUp();
    snd_bus_wr8(k_ram_master_scale, k_master_unity);
  }
  // Part p on channel p + 2 with volume v, and voice k of each chip
  // sounding in it at level l, its total level marked.
  static void part_with_voices(uint32_t p, uint32_t flags, uint32_t v, uint32_t k, uint32_t l) {
    snd_bus_wr8(part_at(p) + part_record::pflags, flags);
    snd_bus_wr8(part_at(p) + part_record::pchannel, p + 2);
    snd_bus_wr8(part_at(p) + part_record::plevel, v);
    snd_bus_wr8(part_at(p) + part_record::pvolume, 0x33);
    for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      snd_bus_wr8(voice_at(base, k) + k_voice_flags, k_flag_keyed);
      snd_bus_wr8(voice_at(base, k) + k_voice_channel, p + 2);
      snd_bus_wr8(voice_at(base, k) + k_voice_level, l);
    }
    for (int chip : {0, 1}) snd_reg_write(chip, k_record_bytes * k + 0x0C, 0x0077, 0x00FF);
  }
  static uint32_t total_level(int chip, uint32_t k) { return slot_word(chip, k, 0x0C) & 0xFF; }
};

// The master follows sub-command 1 into every part's effective volume and
// its voices' total levels; a scale of 127 saturates the master byte but
// leaves 0x01FF in the multiplier, which carries a part of volume 128 to
// 256, that is 0.
TEST_F(DriverMaster, TheMasterSetsEffectiveVolumesAndTotalLevels) {
  struct Case {
    const char* what;
    uint32_t status, value, base;
    uint32_t volume, level;
    uint32_t master, scale, effective, total;
  } const cases[] = {
      {"A0 01 7F", 0xA0, 0x7F, 0, 255, 255, 0xFF, 64, 255, 0x00},
      {"A0 01 00", 0xA0, 0x00, 0x55, 255, 255, 0x00, 64, 0, 0xFF},
      {"A0 01 40: base 0x81", 0xA0, 0x40, 0, 200, 100, 0x81, 64, 101, (0xFF - 39) >> 1},
      {"A1 01 7F on base 255", 0xA1, 0x7F, 255, 128, 255, 0xFF, 127, 0, 0xFF},
      {"A1 01 20 on base 255: half", 0xA1, 0x20, 255, 255, 255, 0x7F, 32, 127, (0xFF - 126) >> 1},
  };
  for (const Case& c : cases) {
    snd_bus_wr8(k_ram_master_scale, k_master_unity);
    snd_bus_wr8(k_ram_master_base, c.base);
    part_with_voices(0, 0x04, c.volume, 3, c.level);
    part_with_voices(1, k_part_kept | 0x04, 255, 5, 255);
    snd_bus_wr8(voice_at(k_bus_ram1_base, 7) + k_voice_channel, 2);  // a silent voice of the channel
    snd_reg_write(0, k_record_bytes * 7 + 0x0C, 0x0077, 0x00FF);
    EXPECT_EQ(command(c.status, 0x01, c.value), k_return) << c.what;
    EXPECT_EQ(rd8(k_ram_master_volume), c.master) << c.what;
    EXPECT_EQ(rd8(k_ram_master_scale), c.scale) << c.what;
    EXPECT_EQ(rd8(part_at(0) + part_record::pvolume), c.effective) << c.what;
    EXPECT_EQ(total_level(0, 3), c.total) << c.what;
    EXPECT_EQ(total_level(1, 3), c.total) << c.what;
    EXPECT_EQ(total_level(0, 7), 0x77u) << c.what << ": not sounding";
    EXPECT_EQ(rd8(part_at(1) + part_record::pvolume), 0x33u) << c.what << ": the part ignores the master";
    EXPECT_EQ(total_level(0, 5), 0x77u) << c.what;
  }
}

TEST_F(DriverMaster, TheScaleSaturatesTheByteAndKeepsTheHighBits) {
  snd_bus_wr8(k_ram_master_scale, 127);
  cpu_->d[0] = 0xFF;
  (void)master_scale(cpu_);
  EXPECT_EQ(uint32_t(cpu_->d[0]), 0x01FFu);
  EXPECT_EQ(rd8(k_ram_master_base), 0xFFu);
}

// A fade starts only while none runs; a fade-out saves the master and
// halves it into the level, a fade-in aims at half the master from 0.
TEST_F(DriverMaster, AFadeStartsOnlyWhileNoneRuns) {
  snd_bus_wr8(k_ram_master_volume, 0xC8);
  snd_bus_wr8(k_ram_fade_in, 3);
  snd_bus_wr8(k_ram_fade_level, 0x11);
  EXPECT_EQ(command(0xAF, 0x03, 0x18), k_return);
  EXPECT_EQ(rd8(k_ram_fade_out), 0u) << "a fade-in runs";
  EXPECT_EQ(rd8(k_ram_fade_level), 0x11u);
  snd_bus_wr8(k_ram_fade_in, 0);
  EXPECT_EQ(command(0xAF, 0x03, 0x18), k_return);
  EXPECT_EQ(rd8(k_ram_fade_out), 0x18u);
  EXPECT_EQ(rd8(k_ram_fade_ticks), 0x18u);
  EXPECT_EQ(rd8(k_ram_fade_saved), 0xC8u);
  EXPECT_EQ(rd8(k_ram_fade_level), 0x64u);
  EXPECT_EQ(command(0xA0, 0x04, 0x05), k_return);
  EXPECT_EQ(rd8(k_ram_fade_in), 0u) << "a fade-out runs";
  snd_bus_wr8(k_ram_fade_out, 0);
  snd_bus_wr8(k_ram_fade_in_step, 9);
  EXPECT_EQ(command(0xA0, 0x04, 0x05), k_return);
  EXPECT_EQ(rd8(k_ram_fade_in), 5u);
  EXPECT_EQ(rd8(k_ram_fade_ticks), 5u);
  EXPECT_EQ(rd8(k_ram_fade_saved), 0x64u);
  EXPECT_EQ(rd8(k_ram_fade_level) | rd8(k_ram_fade_in_step), 0u);
  EXPECT_EQ(rd8(k_ram_master_volume), 0xC8u) << "the first step lowers it";
}

TEST_F(DriverMaster, TheDirectLevelAdjustmentKeepsToSevenEitherWay) {
  struct Case {
    uint32_t value, adjust;
  } const cases[] = {{0x00, 0xF9}, {0x7F, 0x07}, {0x40, 0x00}, {0x39, 0xF9}, {0x3A, 0xFA}, {0x46, 0x06}, {0x47, 0x07}};
  for (const Case& c : cases) {
    EXPECT_EQ(command(0xA0, 0x0D, c.value), k_return);
    EXPECT_EQ(rd8(k_ram_level_adjust), c.adjust) << c.value;
  }
}

// Nine downward shifts take a part of shift 0 to -9, free records too;
// a part with flag bit 0 keeps its shift. One up brings it to -8.
TEST_F(DriverMaster, TheNoteShiftMovesEveryPartButTheKeptOnes) {
  snd_bus_wr8(part_at(0) + part_record::pflags, 0x04);
  snd_bus_wr8(part_at(1) + part_record::pflags, k_part_kept);
  snd_bus_wr8(part_at(1) + part_record::ptranspose, 3);
  for (int i = 0; i < 9; i++) EXPECT_EQ(command(0xA0, 0x00, 0x09), k_return);
  EXPECT_EQ(rd8(part_at(0) + part_record::ptranspose), 0xF7u);
  EXPECT_EQ(rd8(part_at(19) + part_record::ptranspose), 0xF7u) << "a free record";
  EXPECT_EQ(rd8(part_at(1) + part_record::ptranspose), 3u);
  EXPECT_EQ(command(0xA0, 0x00, 0x08), k_return);
  EXPECT_EQ(rd8(part_at(0) + part_record::ptranspose), 0xF8u);
}

}  // namespace
