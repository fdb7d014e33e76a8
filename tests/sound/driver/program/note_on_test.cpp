// The note-on body over a synthetic program table, velocity curves, tone
// bank and key table: the tone record chosen or the note dropped, the
// total level, the slot's write order, the modulation with its stack words
// and ramp record, the exclusive groups and the steal among limited voices.
#include "sound/driver/program/note_on.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sound/drv_later.h"
#include "sound/driver/program/samples.h"
#include "sound/driver/program/voices.h"
#include "tests/sound/driver/drv_rig.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::part_at;
using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;
using kt_test::slot_word;
using kt_test::voice_at;

constexpr uint32_t k_curves = 0x607000;   // the velocity curves' table, in the ROM
constexpr uint32_t k_programs = 0x4000;   // the program table, in RAM 1
constexpr uint32_t k_split = 0x4100;      // key-split program, byte form: notes 36-47
constexpr uint32_t k_layered = 0x4300;    // layered program: upper notes 59, 71, 127
constexpr uint32_t k_modulated = 0x4400;  // layered program of one 18-byte record
constexpr uint32_t k_extended = 0x5000;   // key-split program, word form: up to 200
constexpr uint32_t k_key_byte = 0x4800;   // the message's key byte (a3)
constexpr uint32_t k_part = 3;
constexpr uint32_t k_channel = 6;

std::vector<uint32_t> g_writes;  // chip << 16 | register word of every slot write
// SSP 1's slot and DSP-ring writes with their values, in order.
struct reg_write {
  uint32_t address, value;
  bool operator==(const reg_write&) const = default;
};
std::vector<reg_write> g_ssp1_writes;

void traced(int chip, uint32_t address, uint32_t value, uint32_t) {
  if (address < 0x400) g_writes.push_back(uint32_t(chip) << 16 | address);
  if (chip == 0 && (address < 0x400 || (address >= 0x600 && address < 0x680))) {
    g_ssp1_writes.push_back({address, value});
  }
}

class DriverNoteOn : public kt_test::DriverRig {
 protected:
  void program(kt_test::snd_program& p) override {
    // Curve 0: twice the velocity; curve 2: all 255; curve 4: all 0.
    p.u32(k_rom_velocity, k_curves).u16(k_curves + 2, 0x10).u16(k_curves + 4, 0x90).u16(k_curves + 6, 0x110);
    for (uint32_t v = 0; v < 128; v++) p.u8(k_curves + 0x10 + v, 2 * v).u8(k_curves + 0x90 + v, 0xFF);
    p.u32(k_rom_program_table, k_programs).u8(k_rom_lc, 4).u8(k_rom_le, 2).u8(k_rom_ld, 2);
    for (uint32_t n = 0; n < 128; n++) p.u8(k_rom_keys + n, 0x30 | (n % 12));
    for (uint32_t k = 0; k < 192; k++) p.u16(k_rom_fns + 2 * k, 0x100 + k).u16(k_rom_rates + 2 * k, 0x4000);
    for (uint32_t r = 0; r < 32; r++) p.u16(k_rom_release_times + 2 * r, 100 + r);
  }
  void SetUp() override {
    DriverRig::SetUp();
    // The sample start only noted: the body's own work is what is seen.
    kt_test::snd_stand_in(k_pc_h_start_stream, snd_later_noted);
    g_writes.clear();
    snd_api_set_trace(traced);
    snd_bus_wr16(k_programs + 2, k_split - k_programs);
    snd_bus_wr16(k_programs + 4, k_layered - k_programs);
    snd_bus_wr16(k_programs + 6, k_extended - k_programs);
    snd_bus_wr16(k_programs + 8, 0x8000);
    snd_bus_wr16(k_programs + 10, k_modulated - k_programs);
    // The byte form: 12 records of 12 bytes, tone 1, note byte 0x40 + i.
    const uint8_t head[] = {0xFF, 0x00, 36, 48};
    for (uint32_t i = 0; i < 4; i++) snd_bus_wr8(k_split + i, head[i]);
    for (uint32_t i = 0; i < 12; i++) split_tone(k_split + 4 + 12 * i, 0x40 + i);
    // The word form: records 0-200.
    snd_bus_wr16(k_extended, 0xFF01);
    snd_bus_wr16(k_extended + 2, 200);
    for (uint32_t i = 0; i <= 200; i++) split_tone(k_extended + 4 + 12 * i, i & 0xFF);
    // Layered: three 10-byte records.
    const uint32_t upper[] = {59, 71, 127};
    for (uint32_t i = 0; i < 3; i++) {
      const uint32_t r = k_layered + 10 * i;
      snd_bus_wr8(r, upper[i]);
      snd_bus_wr8(r + 2, 0x11 * i);
      snd_bus_wr8(r + 3, 0);
      snd_bus_wr16(r + 4, 2);
    }
    // Layered with 18-byte records (the head's bit 7): one record up to
    // note 127, its modulation bytes from 10 on.
    snd_bus_wr8(k_modulated, 0x80);
    const uint32_t r = k_modulated + 2;
    snd_bus_wr8(r, 127);
    snd_bus_wr16(r + 4, 2);
    snd_bus_wr8(r + 10, 0x5A);        // modulation level
    snd_bus_wr16(r + 12, 0x1234);     // the two stack words
    snd_bus_wr16(r + 14, 0x5678);
    snd_bus_wr8(r + 16, 0x21);        // the ramp's step
    // The tone bank: numbers 0-3, resident looped samples.
    snd_bus_wr16(k_ram_tones, 0);
    snd_bus_wr16(k_ram_tones + 2, 3);
    snd_bus_wr16(k_bus_ram2_base + k_ram_tones, 0);
    snd_bus_wr16(k_bus_ram2_base + k_ram_tones + 2, 3);
    for (uint32_t t = 0; t < 4; t++) {
      for (uint32_t base : {0u, k_bus_ram2_base}) {
        snd_bus_wr32(base + k_ram_tones + 4 + 12 * t, 0x80010000);
        snd_bus_wr32(base + k_ram_tones + 8 + 12 * t, 0x80000800);
        snd_bus_wr32(base + k_ram_tones + 12 + 12 * t, 0x80010000);
      }
    }
    for (uint32_t base : {0u, k_bus_ram2_base}) snd_bus_wr32(base + k_ram_free_search, base + k_ram_voices);
    part(0x01, 0);
  }
  void TearDown() override {
    snd_api_set_trace(nullptr);
    DriverRig::TearDown();
  }
  static void split_tone(uint32_t r, uint32_t note_byte) {
    snd_bus_wr16(r, 1);
    snd_bus_wr8(r + 2, note_byte);
    snd_bus_wr8(r + 4, 0x90);
    snd_bus_wr8(r + 5, 0x23);
    snd_bus_wr8(r + 9, 5);
    snd_bus_wr8(r + 10, 5);
  }
  void part(uint32_t flags, uint32_t program, uint32_t chip_base = 0) {
    const uint32_t p = part_at(k_part);
    snd_bus_wr8(p + part_record::pflags, flags);
    snd_bus_wr8(p + part_record::pchannel, k_channel);
    snd_bus_wr8(p + part_record::pprogram, program);
    snd_bus_wr8(p + part_record::pvolume, 0xFF);
    snd_bus_wr8(p + part_record::ppan, 0x90);
    snd_bus_wr8(p + part_record::psend, 0x41);
    snd_bus_wr32(k_chip_base, chip_base);
  }
  // The body for one note of the part, as the note-on handler enters it.
  uint32_t note(uint32_t number, uint32_t velocity = 100, uint32_t key_byte = 0) {
    snd_later_forget();
    g_writes.clear();
    g_ssp1_writes.clear();
    snd_bus_wr16(k_note_key, key_byte << 8 | number);
    snd_bus_wr8(k_note_velocity, velocity);
    snd_bus_wr8(k_key_byte, key_byte);
    cpu_->a[0] = int32_t(part_at(k_part));
    cpu_->a[3] = int32_t(k_key_byte);
    cpu_->d[3] = int32_t(number);
    cpu_->d[5] = int32_t(k_channel);
    return call(k_pc_h_note_on);
  }
  // Whether the note went on into the sample start.
  static bool started() {
    snd_later_call calls[2];
    return snd_later_calls(calls, 2) == 1 && calls[0].pc == k_pc_h_start_stream;
  }
  static uint32_t chip_voice(uint32_t base, uint32_t k) { return voice_at(base, k); }
};

// The key-split byte form plays its notes 36-47 from record note - 36,
// the word form its extended notes up to its last; a note outside, or a
// program whose offset word has bit 15, starts nothing.
TEST_F(DriverNoteOn, TheProgramChoosesTheToneRecordOrDropsTheNote) {
  struct Case {
    uint32_t program, note, key_byte;
    uint32_t record;  // 0: dropped
  } const cases[] = {
      {0, 40, 0, k_split + 4 + 12 * 4},        {0, 36, 0, k_split + 4},
      {0, 47, 0, k_split + 4 + 12 * 11},       {0, 48, 0, 0},
      {0, 35, 0, 0},                            {2, 5, 1, k_extended + 4 + 12 * 133},
      {2, 73, 1, 0},                            {3, 40, 0, 0},
      {1, 60, 0, k_layered + 10},               {1, 59, 0, k_layered},
      {1, 127, 0, k_layered + 20},
  };
  for (const Case& c : cases) {
    part(c.program == 1 ? 0x01 : 0x03, c.program);
    snd_bus_wr32(k_ram_tone_record, 0);
    EXPECT_EQ(note(c.note, 100, c.key_byte), k_return);
    EXPECT_EQ(started(), c.record != 0) << c.program << "/" << c.note;
    EXPECT_EQ(rd32(k_ram_tone_record), c.record) << c.program << "/" << c.note;
    if (c.record) {
      EXPECT_EQ(rd16(part_at(k_part) + part_record::pnote_word), c.record & 0xFFFF);
    } else {
      EXPECT_TRUE(g_writes.empty()) << "no slot touched";
    }
  }
}

// A layered note is shifted by the part first: 60 - 70 is negative and
// dropped. The key table gives the voice's note byte.
TEST_F(DriverNoteOn, ALayeredNoteTakesThePartsShiftAndTheKeyTable) {
  part(0x01, 1);
  snd_bus_wr8(part_at(k_part) + part_record::ptranspose, uint8_t(-70));
  EXPECT_EQ(note(60), k_return);
  EXPECT_FALSE(started());
  snd_bus_wr8(part_at(k_part) + part_record::ptranspose, 2);
  EXPECT_EQ(note(60), k_return);
  ASSERT_TRUE(started());
  EXPECT_EQ(rd32(k_ram_tone_record), k_layered + 10);
  EXPECT_EQ(rd8(k_ram_note_byte), 0x30u | (62 % 12));
  const uint32_t v = uint32_t(cpu_->a[4]);
  EXPECT_EQ(rd8(v + k_voice_pitch), 0x30u | (62 % 12));
  EXPECT_EQ(rd16(v + k_voice_key), 60u);
  EXPECT_EQ(rd8(v + k_voice_channel), k_channel);
}

// The total level from the part's volume and the note's level through
// its curve, then in the pan mode the attenuation the level and pan left
// and 3 added, a carry giving 0xFF.
TEST_F(DriverNoteOn, TheTotalLevelFollowsTheCurveTheVolumeAndThePanMode) {
  struct Case {
    uint32_t curve, volume, velocity, mono, fold;
    uint32_t tl;
  } const cases[] = {
      {4, 0xFF, 100, 0, 0, 0xFF}, {2, 0xFF, 100, 0, 0, 0}, {0, 2, 64, 0, 0, 127},
      {0, 0xFF, 8, 1, 0x0F, 138}, {4, 0xFF, 100, 1, 0x0F, 0xFF}, {0, 0xFF, 8, 0, 0x0F, 120},
  };
  for (const Case& c : cases) {
    part(0x03, 0);
    snd_bus_wr8(part_at(k_part) + part_record::pvelcurve, c.curve);
    snd_bus_wr8(part_at(k_part) + part_record::pvolume, c.volume);
    snd_bus_wr8(k_ram_mono, c.mono);
    // The level and pan leaves the tone's pan bits as the attenuation.
    snd_bus_wr8(k_split + 4 + 12 * 4 + 4, 0x80 | c.fold);
    ASSERT_EQ(note(40, c.velocity), k_return);
    ASSERT_TRUE(started());
    const uint32_t v = uint32_t(cpu_->a[4]);
    const uint32_t k = (rd32(v + k_voice_slot) >> 5) & 31;
    EXPECT_EQ(slot_word(0, k, 0x0C) & 0xFF, c.tl) << c.curve << "/" << c.velocity << "/" << c.mono;
    EXPECT_EQ(rd8(v + k_voice_level), rd8(k_ram_note_level));
  }
}

// A key-split voice's slot takes its registers in the program's order,
// and the record what the sample start and the note off need.
TEST_F(DriverNoteOn, AKeySplitVoiceIsSetUpInTheProgramsOrder) {
  part(0x03, 0);
  EXPECT_EQ(note(40, 100, 0x07), k_return);
  ASSERT_TRUE(started());
  const uint32_t v = uint32_t(cpu_->a[4]);
  const uint32_t slot = rd32(v + k_voice_slot) & 0x3E0;
  std::vector<uint32_t> order;
  for (uint32_t w : g_writes) {
    if ((w & 0x3E0) == slot) order.push_back(w & 0x1F);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0x16, 0x15, 0x0D, 0x10, 0x12, 0x08, 0x0A, 0x0E}));
  EXPECT_EQ(rd16(v + k_voice_key), 0x0728u);
  EXPECT_EQ(rd8(v + k_voice_flags), k_flag_setup | k_flag_limited);
  EXPECT_EQ(rd8(v + k_voice_rank), k_rank_limited);
  EXPECT_EQ(rd8(v + k_voice_priority), 5u);
  EXPECT_EQ(rd16(v + k_voice_release), 105u);
  EXPECT_EQ(rd8(k_ram_voice_counts + k_count_limited), 1u);
  EXPECT_EQ(uint32_t(cpu_->a[2]), rd32(k_ram_tone_ptr)) << "the descriptor for the sample start";
  EXPECT_EQ(uint32_t(cpu_->d[2]) & 0xFFFF, 0x7FFFu) << "octave 4: the full rate word";
}

// A modulated part (flag bit 4) sets STWINH in slot byte 0x0C, the tone's
// modulation level in byte 0x0E and the slot's two stack words in the DSP
// ring, and with a nonzero tone byte 11 the slot's ramp record, whose
// third byte is 0 when the next step is the hold 0x80. An unmodulated part
// clears word 0x0E alone.
TEST_F(DriverNoteOn, AModulatedPartSetsTheStackWordsAndTheRamp) {
  const uint32_t r = k_modulated + 2;
  struct Case {
    const char* what;
    uint32_t flags, ticks, next_step;
    bool ramp;
    uint8_t record[4];
  } const cases[] = {
      {"ramp", 0x11, 7, 0x33, true, {7, 0x21, 7, 0x33}},
      {"ramp to the hold", 0x11, 7, 0x80, true, {7, 0x21, 0, 0x80}},
      {"no ramp", 0x11, 0, 0x33, false, {0xEE, 0xEE, 0xEE, 0xEE}},
      {"no modulation", 0x01, 7, 0x33, false, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t k = 0; k < 32; k++) {
      snd_reg_write(0, 32 * k + 0x0C, 0x5500, 0xFF00);
      snd_reg_write(0, 32 * k + 0x0E, 0x6666, 0xFFFF);
      snd_bus_wr32(k_ram_ramps + 4 * k, 0xEEEEEEEE);
    }
    part(c.flags, 4);
    snd_bus_wr8(r + 11, c.ticks);
    snd_bus_wr8(r + 17, c.next_step);
    ASSERT_EQ(note(60), k_return);
    ASSERT_TRUE(started());
    const uint32_t v = uint32_t(cpu_->a[4]);
    const uint32_t k = (rd32(v + k_voice_slot) >> 5) & 31;
    std::vector<reg_write> tail;
    for (const reg_write& w : g_ssp1_writes) {
      if ((w.address < 0x400 && (w.address & 0x3E0) == 32 * k && (w.address & 0x1F) >= 0x0C &&
           (w.address & 0x1F) <= 0x0E) ||
          w.address >= 0x600) {
        tail.push_back({w.address >= 0x600 ? w.address : w.address & 0x1F, w.value});
      }
    }
    const bool modulated = c.flags & k_part_modulated;
    if (modulated) {
      // After the envelope's words: 0x0C, 0x0E, then the stack words.
      ASSERT_GE(tail.size(), 4u);
      const std::vector<reg_write> last(tail.end() - 4, tail.end());
      EXPECT_EQ(last[0].address, 0x0Cu);
      EXPECT_EQ(last[1].address, 0x0Eu);
      EXPECT_EQ(last[2], (reg_write{0x600 + 2 * k, 0x1234}));
      EXPECT_EQ(last[3], (reg_write{0x640 + 2 * k, 0x5678}));
      EXPECT_EQ(slot_word(0, k, 0x0C) >> 8, 0x02u) << "STWINH set, SDIR clear";
      EXPECT_EQ(slot_word(0, k, 0x0E) >> 8, 0x5Au);
    } else {
      ASSERT_FALSE(tail.empty());
      EXPECT_EQ(tail.back().address, 0x0Eu);
      for (const reg_write& w : tail) EXPECT_LT(w.address, 0x600u) << "no stack word";
      EXPECT_EQ(slot_word(0, k, 0x0C) >> 8, 0x55u) << "byte 0x0C untouched";
      EXPECT_EQ(slot_word(0, k, 0x0E), 0u);
    }
    for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(rd8(k_ram_ramps + 4 * k + i), c.record[i]) << "ramp byte " << i;
    }
    EXPECT_EQ(rd8(v + k_voice_flags) & k_flag_ramp, c.ramp ? k_flag_ramp : 0u);
  }
}

// A tone of group 3 cuts the channel's voice of that group and takes its
// slot; a tone of group 0x83 is dropped while such a voice lives.
TEST_F(DriverNoteOn, AnExclusiveGroupCutsOrDrops) {
  for (uint32_t i = 0; i < 12; i++) snd_bus_wr8(k_split + 4 + 12 * i + 11, 0x83);
  part(0x02, 0);
  const uint32_t held = chip_voice(0, 7);
  snd_bus_wr8(held + k_voice_flags, 0x40);
  snd_bus_wr8(held + k_voice_channel, k_channel);
  snd_bus_wr8(held + k_voice_group, 3);
  EXPECT_EQ(note(40), k_return);
  EXPECT_FALSE(started());
  EXPECT_EQ(rd8(held + k_voice_flags), 0x40u);

  for (uint32_t i = 0; i < 12; i++) snd_bus_wr8(k_split + 4 + 12 * i + 11, 0x03);
  EXPECT_EQ(note(40), k_return);
  ASSERT_TRUE(started());
  EXPECT_EQ(uint32_t(cpu_->a[4]), held) << "the cut voice reused";
  EXPECT_EQ(rd16(held + k_voice_key), 40u);
  EXPECT_EQ(rd8(held + k_voice_group), 3u);
}

// Limited voices at LC: the one with the largest priority number, the
// oldest of two equal, gives way to a tone of at most that number; a
// tone of 6 is dropped. A part on SSP 2 counts and searches only SSP 2.
TEST_F(DriverNoteOn, TheStealTakesTheLimitedVoiceThatGivesWayFirst) {
  const uint32_t priorities[] = {2, 5, 5, 1};
  auto limited = [&](uint32_t base) {
    for (uint32_t i = 0; i < 4; i++) {
      const uint32_t v = chip_voice(base, 10 + i);
      snd_bus_wr8(v + k_voice_flags, 0x48);
      snd_bus_wr8(v + k_voice_rank, k_rank_limited | i);
      snd_bus_wr8(v + k_voice_priority, priorities[i]);
      snd_bus_wr8(v + k_voice_channel, 9);
    }
    snd_bus_wr8(base + k_ram_voice_counts + k_count_limited, 4);
  };
  limited(0);
  for (uint32_t i = 0; i < 12; i++) snd_bus_wr8(k_split + 4 + 12 * i + 10, 6);
  part(0x03, 0);
  EXPECT_EQ(note(40), k_return);
  EXPECT_FALSE(started()) << "priority 6 over 5";

  for (uint32_t i = 0; i < 12; i++) snd_bus_wr8(k_split + 4 + 12 * i + 10, 5);
  EXPECT_EQ(note(40), k_return);
  ASSERT_TRUE(started());
  EXPECT_EQ(uint32_t(cpu_->a[4]), chip_voice(0, 11));
  EXPECT_EQ(rd8(chip_voice(0, 12) + k_voice_flags), 0x48u) << "the younger of the two fives stays";

  snd_bus_wr8(k_bus_ram2_base + k_ram_voice_counts + k_count_limited, 4);
  part(0x23, 0, k_bus_ram2_base);
  EXPECT_EQ(note(40), k_return);
  EXPECT_FALSE(started()) << "SSP 2 has no limited voice to give";
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_NE(rd8(chip_voice(0, 10 + i) + k_voice_flags), 0u) << "SSP 1 untouched: " << i;
  }
}


uint32_t abandons_both(snd_cpu* cpu) {
  (void)snd_pop32(cpu);
  return snd_pop32(cpu);
}

// A call that hands back another pc ends the body with it; the pitch's
// call says so first.
TEST_F(DriverNoteOn, ACallReturningElsewhereEndsTheBody) {
  part(0x03, 0);
  kt_test::snd_stand_in(k_pc_h_compute_pitch, abandons_both);
  kt_test::capture_log_begin();
  EXPECT_EQ(note(40), k_return);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] 600BF2: unexpected return\n");
  EXPECT_FALSE(started());
}

}  // namespace
