// The system commands' dispatch on a synthetic image: sequence starts by
// row and entry into the music and effect players, the sub-commands that
// do nothing, the system functions' bounds and targets, and the marker
// byte a3 is left on.
#include "sound/driver/program/system.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_an_rig.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;

// The sequence start table: rows 0 and 1 (row 1 of one entry); row 0's
// entry 0 a music sequence, entry 1 an effect of flag 0x95; row 1's entry
// 0 an effect of flag 0x85.
constexpr uint32_t k_starts = 0x609000;
constexpr uint32_t k_music = k_starts + 0x40;
constexpr uint32_t k_effect_95 = k_starts + 0x50;
constexpr uint32_t k_effect_85 = k_starts + 0x60;
constexpr uint32_t k_music_long = 0x11223344;

uint32_t player(uint32_t i) { return k_ram_players + k_player_bytes * i; }

class DriverSystem : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override {
    p.u32(k_rom_sequences, k_starts).u16(k_starts, 1).u16(k_starts + 2, 0x10).u16(k_starts + 4, 0x20);
    p.u16(k_starts + 0x10, 1).u16(k_starts + 0x12, 0x40).u16(k_starts + 0x14, 0x50);
    p.u16(k_starts + 0x20, 0).u16(k_starts + 0x22, 0x60);
    p.u8(k_music, 0x00).u8(k_music + 3, 0x60).u32(k_music + 4, k_music_long);
    p.u8(k_effect_95, 0x95).u8(k_effect_85, 0x85);
    for (uint32_t i = 0; i < 16; i++) p.u16(k_rom_an_offsets + 2 * i, 0x0100 + i);
    // The system functions: 0-7 to plain returns and 8 to a target no
    // routine stands at.
    p.u16(k_rom_sys_offsets, uint16_t(k_pc_h_rts602C78 - k_rom_sys_offsets));
    p.u16(k_rom_sys_offsets + 2 * 8, 0x00B2);
  }
  // Sound RAM below the stack, but the queue entry.
  std::vector<uint8_t> ram() {
    std::vector<uint8_t> bytes;
    for (uint32_t a = 0; a < 0x1000; a++) bytes.push_back(uint8_t(a >= k_entry && a < k_entry + 4 ? 0 : rd8(a)));
    return bytes;
  }
};

TEST_F(DriverSystem, AMusicStartFillsTheMusicPlayerAndEndsAFadeOutOnly) {
  for (uint32_t i = 0; i < 16; i++) snd_bus_wr8(player(0) + i, 0x5A);
  snd_bus_wr8(k_ram_fade_out, 5);
  snd_bus_wr8(k_ram_fade_in, 3);
  EXPECT_EQ(command(0xA0, 0x10, 0x00), k_return);
  EXPECT_EQ(rd8(player(0)), 0xE8u) << "routing 0x60, playing, music";
  EXPECT_EQ(rd16(player(0) + 2), 1u);
  EXPECT_EQ(rd32(player(0) + 4), k_music_long);
  EXPECT_EQ(rd32(player(0) + 8), k_music + 8);
  EXPECT_EQ(rd8(player(0) + 1) | rd32(player(0) + 12), 0u);
  EXPECT_EQ(rd8(k_ram_fade_out), 0u);
  EXPECT_EQ(rd8(k_ram_fade_in), 3u);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u) << "the closing instructions opened the interrupts";
  EXPECT_EQ(uint32_t(cpu_->a[3]), k_entry + 3);
  EXPECT_EQ(uint32_t(cpu_->d[7]), 0xFFFFu) << "clear_16's count";
}

// A row or an entry past the table's highest is ignored before the status
// register is touched.
TEST_F(DriverSystem, AStartPastTheTableIsIgnored) {
  cpu_->sr = 0x2000;
  const std::vector<uint8_t> before = ram();
  EXPECT_EQ(command(0xA0, 0x12, 0x00), k_return) << "row 2 of 0 and 1";
  EXPECT_EQ(command(0xA0, 0x11, 0x01), k_return) << "entry 1 of row 1's 0";
  EXPECT_EQ(ram(), before);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u);
}

// Flag 0x95 restarts the player of id 5, playing or not, and only without
// one takes the first free player; 0x85 always takes the first free one.
TEST_F(DriverSystem, AnEffectStartTakesThePlayerOfItsIdOrTheFirstFree) {
  struct Case {
    const char* what;
    uint32_t data1, data2;
    std::vector<uint8_t> flags, ids;  // players 1-7
    uint32_t taken;                   // 0: dropped
  } const cases[] = {
      {"0x95: the stopped player of id 5", 0x10, 1, {0x80, 0x00, 0x00}, {0, 5, 0}, 2},
      {"0x95: a playing one of id 5", 0x10, 1, {0x00, 0x80}, {0, 5}, 2},
      {"0x95 without id 5: the first free", 0x10, 1, {0x80, 0x00}, {1, 2}, 2},
      {"0x85: the first free, not the one of id 5", 0x11, 0, {0x00, 0x80}, {5, 5}, 1},
      {"all seven playing: dropped", 0x11, 0, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, {}, 0},
  };
  for (const Case& c : cases) {
    for (uint32_t i = 1; i <= k_effect_players; i++) {
      for (uint32_t b = 0; b < k_player_bytes; b++) snd_bus_wr8(player(i) + b, 0);
      if (i - 1 < c.flags.size()) snd_bus_wr8(player(i), c.flags[i - 1]);
      if (i - 1 < c.ids.size()) snd_bus_wr8(player(i) + 15, c.ids[i - 1]);
    }
    snd_bus_wr8(player(1) + 9, 0x77);  // cleared only when player 1 is taken
    const std::vector<uint8_t> before = ram();
    EXPECT_EQ(command(0xA0, c.data1, c.data2), k_return) << c.what;
    EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u) << c.what;
    if (!c.taken) {
      EXPECT_EQ(ram(), before) << c.what;
      continue;
    }
    const uint32_t p = player(c.taken);
    const uint32_t entry = c.data1 == 0x10 ? k_effect_95 : k_effect_85;
    EXPECT_EQ(rd8(p), 0x80u) << c.what;
    EXPECT_EQ(rd16(p + 2), 1u) << c.what;
    EXPECT_EQ(rd32(p + 4), entry + 1) << c.what;
    EXPECT_EQ(rd32(p + 8) | rd8(p + 1), 0u) << c.what;
    EXPECT_EQ(rd8(p + 15), 5u) << c.what;
  }
}

// Function 21 and up return at once, and sub-commands 2, 6, 12, 14 and 15
// do nothing; every sub-command leaves a3 on the marker and d2 on its
// table word.
TEST_F(DriverSystem, TheInertSubCommandsChangeNothingAndLeaveA3OnTheMarker) {
  struct Case {
    uint32_t data1, data2;
  } const cases[] = {{0x00, 0x15}, {0x00, 0x7F}, {0x00, 0x00}, {0x02, 0x11}, {0x06, 0x22},
                     {0x0C, 0x33}, {0x0E, 0x44}, {0x0F, 0x55}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = ram();
    EXPECT_EQ(command(0xA3, c.data1, c.data2, 0x80), k_return) << c.data1;
    EXPECT_EQ(ram(), before) << c.data1 << " " << c.data2;
    EXPECT_EQ(uint32_t(cpu_->a[3]), k_entry + 3);
    EXPECT_EQ(uint32_t(cpu_->d[2]) & 0xFFFF, 0x0100 + c.data1);
    EXPECT_EQ(uint32_t(cpu_->d[5]), 3u);
  }
}

// A negative function number has no translation; a target the table names
// where no routine stands says so and has none either.
TEST_F(DriverSystem, ANegativeFunctionOrAnUnknownTargetIsUntranslated) {
  cpu_->d[0] = 0x80;
  EXPECT_EQ(op0(cpu_), k_pc_untranslated);
  cpu_->d[0] = 8;
  kt_test::capture_log_begin();
  EXPECT_EQ(op0(cpu_), k_pc_untranslated);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] sys op target 602D00\n");
  EXPECT_EQ(uint32_t(cpu_->d[0]), 0x00B2u) << "the table word replaced d0's low word";
}

// Data 1 from 0x60 goes to the layer sets: here the volume of record 5,
// (2 x 0x10 + 1), with the command returning after the closing status
// write.
TEST_F(DriverSystem, AChannelCommandGoesToTheLayerSets) {
  EXPECT_EQ(command(0xA5, 0x75, 0x10), k_return);
  EXPECT_EQ(kt_test::rd8(k_ram_tracks + 16 * 5 + 5), 0x21u);
  EXPECT_EQ(kt_test::rd8(k_ram_set_cur), 0x50u);
  EXPECT_EQ(uint32_t(cpu_->sr) & 0x0700, 0u);
}

}  // namespace
