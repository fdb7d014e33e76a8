// The system functions that stop, clear and pause on a synthetic image:
// which voices each stops on both chips, what the marker of a posted
// command keeps, the pitch bends and LFO depths the cleanup clears, the
// DSP reload, the pause and resume with the command words they post, and
// the switches.
#include "sound/driver/program/sysfuncs.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/program/ram_map.h"
#include "sound/ssp/front.h"
#include "tests/sound/driver/drv_an_rig.h"

namespace {

using kt_test::part_at;
using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;
using kt_test::voice_at;

constexpr uint32_t k_pause_word = 0x1234;
constexpr uint32_t k_resume_word = 0x5678;

// Each chip's voices 0-3: an ordinary one (rank 0x05, channel 2, part 1),
// a limited one (flags bit 3, rank 0x85, channel 3, part 2), a streaming
// one of no channel (flags bit 2, rank 0x06, channel 0x84, part 3) and a
// free record.
struct Voice {
  uint32_t flags, rank, channel, part;
};
constexpr Voice k_voices_set[] = {
    {k_flag_keyed, 0x05, 2, 1},
    {k_flag_keyed | k_flag_limited, 0x85, 3, 2},
    {k_flag_keyed | k_flag_streaming, 0x06, 0x84, 3},
    {0, 0, 0, 0},
};

class DriverSysFuncs : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override {
    kt_test::dsp_program_3(p);
    p.words(k_pc_sys2_end, {kt_test::k_op_sr, 0x2000, kt_test::k_op_rts});
    p.words(k_pc_sys3_end, {kt_test::k_op_sr, 0x2000, kt_test::k_op_rts});
    p.words(k_pc_sys4_end, {kt_test::k_op_rts});
    p.u32(k_rom_preset_table, 0x60B000);
    p.u16(k_rom_pause_cmd, k_pause_word).u16(k_rom_resume_cmd, k_resume_word);
    const uint32_t targets[][2] = {{1, k_pc_h_sys1},   {2, k_pc_h_sys2},   {3, k_pc_h_sys3},
                                   {4, k_pc_h_sys4},   {5, k_pc_h_sys5},   {12, k_pc_h_sys12},
                                   {13, k_pc_h_sys13}, {16, k_pc_h_sys16}, {19, k_pc_h_sys19},
                                   {20, k_pc_h_sys20}};
    for (const auto& t : targets) p.u16(k_rom_sys_offsets + 2 * t[0], uint16_t(t[1] - k_rom_sys_offsets));
  }
  void SetUp() override {
    AnRig::SetUp();
    populate();
  }
  // The voices, bends, counters, players, track records and parts every
  // case starts from.
  void populate() {
    for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      snd_bus_wr8(base + k_ram_dsp_loaded, 0xFF);
      snd_bus_wr32(base + k_ram_voice_counts, 0x01010101);
      for (uint32_t k = 0; k < 4; k++) {
        const uint32_t v = voice_at(base, k);
        snd_bus_wr8(v + k_voice_flags, k_voices_set[k].flags);
        snd_bus_wr8(v + k_voice_rank, k_voices_set[k].rank);
        snd_bus_wr8(v + k_voice_channel, k_voices_set[k].channel);
        snd_bus_wr8(v + k_voice_part, k_voices_set[k].part);
      }
      for (uint32_t c = 0; c < 16; c++) snd_bus_wr16(base + k_ram_bends + 2 * c, base ? 0x2222 : 0x1111);
    }
    for (uint32_t a = k_ram_players; a < k_ram_tracks; a++) snd_bus_wr8(a, 0x5A);
    for (uint32_t t = 0; t < k_tracks; t++) snd_bus_wr8(k_ram_tracks + k_track_bytes * t, 1);
    snd_bus_wr8(k_ram_track_byte, 1);
    for (uint32_t p = 0; p < k_parts_max; p++) {
      snd_bus_wr8(part_at(p) + part_record::pflags, 0x41);
      snd_bus_wr16(part_at(p) + part_record::plfo, 0xFFFF);
    }
  }
  static bool alive(uint32_t base, uint32_t k) { return rd8(voice_at(base, k) + k_voice_flags) != 0; }
  static bool bytes_are(uint32_t from, uint32_t to, uint32_t value) {
    for (uint32_t a = from; a < to; a++) {
      if (rd8(a) != value) return false;
    }
    return true;
  }
};

// Which voices each function stops (the same on both chips), what the
// game's marker 0 clears and a sequence's 0x80 keeps, and the cleanup of
// the stopped voices' channels and parts.
TEST_F(DriverSysFuncs, EachStopTakesItsVoicesAndClearsByTheMarker) {
  struct Case {
    const char* what;
    uint32_t function, marker;
    bool alive[3];              // voices 0-2
    bool music, effects, tracks;  // cleared
    uint32_t bend2, bend3;      // RAM 1's bends of channels 2 and 3
    uint32_t lfo1, lfo2;        // parts 1 and 2
  } const cases[] = {
      {"1 from the game", 1, 0, {false, false, false}, true, true, true, 0, 0, 0xFFFF, 0xFFFF},
      {"1 from a sequence", 1, 0x80, {false, false, false}, false, false, false, 0, 0, 0xFFFF, 0xFFFF},
      {"2 from the game", 2, 0, {false, true, false}, true, false, false, 0, 0x1111, 0x7F18, 0xFFFF},
      {"2 from a sequence", 2, 0x80, {false, true, false}, false, false, false, 0, 0x1111, 0x7F18, 0xFFFF},
      {"3 from the game", 3, 0, {true, false, true}, false, true, true, 0x1111, 0, 0xFFFF, 0x7F18},
      {"3 from a sequence", 3, 0x80, {true, false, true}, false, true, false, 0x1111, 0, 0xFFFF, 0x7F18},
      {"16", 16, 0, {true, true, false}, false, false, false, 0x1111, 0x1111, 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    populate();
    EXPECT_EQ(command(0xA0, 0x00, c.function, c.marker), k_return) << c.what;
    for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(alive(base, k), c.alive[k]) << c.what << " voice " << k;
    }
    EXPECT_EQ(bytes_are(k_ram_players, k_ram_players + 16, c.music ? 0 : 0x5A), true) << c.what;
    EXPECT_EQ(bytes_are(k_ram_players + 16, k_ram_tracks, c.effects ? 0 : 0x5A), true) << c.what;
    for (uint32_t t = 0; t < k_tracks; t++) {
      EXPECT_EQ(rd8(k_ram_tracks + k_track_bytes * t), c.tracks ? 0u : 1u) << c.what;
    }
    EXPECT_EQ(rd8(k_ram_track_byte), c.tracks ? 0u : 1u) << c.what;
    EXPECT_EQ(rd16(k_ram_bends + 4), c.bend2) << c.what;
    EXPECT_EQ(rd16(k_ram_bends + 6), c.bend3) << c.what;
    EXPECT_EQ(rd16(part_at(1) + part_record::plfo), c.lfo1) << c.what;
    EXPECT_EQ(rd16(part_at(2) + part_record::plfo), c.lfo2) << c.what;
    EXPECT_EQ(rd16(part_at(3) + part_record::plfo), 0xFFFFu) << c.what << ": no channel, no cleanup";
    EXPECT_EQ(rd8(part_at(0)), c.function == 1 ? 0x01u : 0x41u) << c.what << ": the hold flag";
    if (c.function != 16) {
      EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u) << c.what;
    }
  }
}

// The full stop clears each chip's counters and its own pitch bends: run on
// chip 1 alone it leaves RAM 1's bends as they were.
TEST_F(DriverSysFuncs, KillingAllOfChipOneClearsItsOwnCountersAndBends) {
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  cpu_->a[4] = int32_t(voice_at(k_bus_ram2_base, 0));
  cpu_->d[7] = 31;
  EXPECT_EQ(call(k_pc_h_kill_all_voices), k_return);
  for (uint32_t k = 0; k < 3; k++) EXPECT_FALSE(alive(k_bus_ram2_base, k));
  EXPECT_TRUE(alive(k_bus_ram1_base, 0));
  EXPECT_EQ(rd32(k_bus_ram2_base + k_ram_voice_counts), 0u);
  EXPECT_EQ(rd32(k_ram_voice_counts), 0x01010101u);
  EXPECT_TRUE(bytes_are(k_bus_ram2_base + k_ram_bends, k_bus_ram2_base + k_ram_bends + 32, 0));
  for (uint32_t c = 0; c < 16; c++) EXPECT_EQ(rd16(k_ram_bends + 2 * c), 0x1111u);
  EXPECT_EQ(uint32_t(cpu_->a[4]), k_bus_ram2_base + k_ram_bends + 0x1C);
  EXPECT_EQ(uint32_t(cpu_->d[7]), 0xFFFFu);
}

// Function 5 marks 0xEFE and stops as 1 does; the reload uploads chip 0's
// program again and leaves chip 1, which has none, alone.
TEST_F(DriverSysFuncs, FunctionFiveMarksAndReloadsTheLoadedPrograms) {
  snd_bus_wr8(k_ram_dsp_loaded, 3);
  snd_reg_write(0, k_reg_dsp_first, 0x1357, 0xFFFF);
  snd_reg_write(1, k_reg_dsp_first, 0x1357, 0xFFFF);
  EXPECT_EQ(command(0xA0, 0x00, 0x05), k_return);
  EXPECT_EQ(rd16(k_ram_reload_word), 0x8000u);
  EXPECT_EQ(snd_reg_read(0, k_reg_dsp_first), 0xABCDu);
  EXPECT_EQ(snd_reg_read(1, k_reg_dsp_first), 0x1357u);
  EXPECT_EQ(rd8(k_bus_ram2_base + k_ram_dsp_loaded), 0xFFu);
  EXPECT_EQ(rd32(k_chip_base), k_bus_ram2_base);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000u);
  EXPECT_FALSE(alive(k_bus_ram1_base, 0));
}

// A pause with the music playing keeps its bit in 0xED7, suspends the
// fade-out and sets SSCTL's high bit in chip 0's slots, which the chip
// only stores: a sounding slot sounds on. The resume gives everything
// back. Each posts its own ROM word as a system command.
TEST_F(DriverSysFuncs, PauseAndResumeKeepTheMusicAndPostTheirWords) {
  snd_bus_wr8(k_ram_players, k_player_playing | k_player_music);
  snd_bus_wr8(k_ram_fade_out, 6);
  snd_bus_wr16(midi_queue::wr, 0x3FC);
  snd_bus_wr8(midi_queue::count, 2);
  snd_voice_key_exec(0, 5, 1);
  const int sounding = snd_chip_active(0);
  ASSERT_GT(sounding, 0);

  EXPECT_EQ(command(0xA0, 0x00, 0x04), k_return);
  EXPECT_EQ(rd8(k_ram_pause), 0x80u);
  EXPECT_EQ(rd8(k_ram_players), k_player_music);
  EXPECT_EQ(rd8(k_ram_fade_out), 0u);
  EXPECT_EQ(rd8(k_ram_fade_paused), 6u);
  EXPECT_EQ(rd32(midi_queue::ring + 0x3FC), 0xA0123400u);
  EXPECT_EQ(rd16(midi_queue::wr), 0x400u);
  EXPECT_EQ(rd8(midi_queue::count), 3u);
  EXPECT_EQ(kt_test::slot_high(0, 5, 0x00), 0x09u) << "KYONB kept, SSCTL's high bit set";
  EXPECT_EQ(kt_test::slot_high(0, 6, 0x00), 0x01u);
  EXPECT_EQ(kt_test::slot_high(1, 5, 0x00), 0x00u) << "chip 1 untouched";
  EXPECT_EQ(snd_chip_active(0), sounding) << "the pause silences nothing";
  EXPECT_EQ(uint32_t(cpu_->d[4]), 1024u);
  EXPECT_EQ(uint32_t(cpu_->d[7]), 0xFFFFu);

  EXPECT_EQ(command(0xA0, 0x00, 0x04), k_return);
  EXPECT_EQ(rd8(k_ram_pause), 0u);
  EXPECT_EQ(rd8(k_ram_players), k_player_playing | k_player_music);
  EXPECT_EQ(rd8(k_ram_fade_out), 6u);
  EXPECT_EQ(rd32(midi_queue::ring), 0xA0567800u) << "the write offset wrapped";
  EXPECT_EQ(rd8(midi_queue::count), 4u);
  EXPECT_EQ(kt_test::slot_high(0, 5, 0x00), 0x08u);
  EXPECT_EQ(kt_test::slot_high(0, 6, 0x00), 0x00u);
}

// With no music playing the pause says so (0x10), and the resume leaves
// the music player stopped.
TEST_F(DriverSysFuncs, APauseWithoutMusicLeavesItStopped) {
  snd_bus_wr8(k_ram_players, k_player_music);
  EXPECT_EQ(command(0xA0, 0x00, 0x04), k_return);
  EXPECT_EQ(rd8(k_ram_pause), 0x10u);
  EXPECT_EQ(command(0xA0, 0x00, 0x04), k_return);
  EXPECT_EQ(rd8(k_ram_pause), 0u);
  EXPECT_EQ(rd8(k_ram_players), k_player_music);
}

// The music stop applies the master again: a part it does not keep gets
// its effective volume from the master byte.
TEST_F(DriverSysFuncs, TheMusicStopAppliesTheMaster) {
  snd_bus_wr8(k_ram_master_volume, 0x80);
  snd_bus_wr8(part_at(4) + part_record::pflags, 0x40);
  snd_bus_wr8(part_at(4) + part_record::plevel, 0x64);
  EXPECT_EQ(command(0xA0, 0x00, 0x03), k_return);
  EXPECT_EQ(rd8(part_at(4) + part_record::pvolume), 0u) << "function 3 leaves it";
  EXPECT_EQ(command(0xA0, 0x00, 0x02), k_return);
  EXPECT_EQ(rd8(part_at(4) + part_record::pvolume), 0x33u) << "0x64 x 0x80 >> 8, + 1";
  EXPECT_EQ(rd8(k_ram_master_volume), 0x80u);
}

// The switches write their bytes.
TEST_F(DriverSysFuncs, TheSwitchesWriteTheirBytes) {
  struct Case {
    uint32_t function, cell, want;
  } const cases[] = {{12, k_ram_no_wait, 0xFF}, {13, k_ram_no_wait, 0}, {19, k_ram_midi_thru, 1},
                     {20, k_ram_midi_thru, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(command(0xA0, 0x00, c.function), k_return) << c.function;
    EXPECT_EQ(rd8(c.cell), c.want) << c.function;
  }
}

class DriverSysFuncsNoPresets : public DriverSysFuncs {
 protected:
  void image(kt_test::snd_program& p) override {
    DriverSysFuncs::image(p);
    p.u32(k_rom_preset_table, 0x80000000);
  }
};

// Without a track preset table the game's function 3 keeps the track
// records and still clears the effect players.
TEST_F(DriverSysFuncsNoPresets, TheTrackRecordsStay) {
  EXPECT_EQ(command(0xA0, 0x00, 0x03), k_return);
  for (uint32_t t = 0; t < k_tracks; t++) EXPECT_EQ(rd8(k_ram_tracks + k_track_bytes * t), 1u);
  EXPECT_EQ(rd8(k_ram_track_byte), 1u);
  EXPECT_TRUE(bytes_are(k_ram_players + 16, k_ram_tracks, 0));
}

}  // namespace
