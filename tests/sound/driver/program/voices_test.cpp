// The note path's voice services on synthetic voice records, tone tables
// and a synthetic FNS table: the free-voice search and its rotation, the
// steal's choice, the tone lookup's tables and drops, the pitch word and
// the level and pan byte, with the cycles of their main paths counted by
// hand on a table of one cycle a halfword.
#include "sound/driver/program/voices.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/program/irq.h"
#include "tests/sound/driver/drv_rig.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::slot_high;
using kt_test::slot_word;
using kt_test::voice_at;

using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;

// FNS entry k is 0x100 + k, so a pitch word shows the index it read.
constexpr uint32_t fns(uint32_t k) { return 0x100 + k; }

class DriverVoices : public kt_test::DriverRig {
 protected:
  void program(kt_test::snd_program& p) override {
    for (uint32_t k = 0; k < 192; k++) p.u16(k_rom_fns + 2 * k, fns(k));
    p.cost_range(0x600A96, 0x601340, 1);
    p.u8(k_rom_ld, 4);
    p.u8(k_rom_tones + 60, 1);  // ROM tone 5 plays past the budget
  }
  // The voices' counters of the chip at base: free-class and kept-class
  // active, then the same started under the budget.
  void counts(uint32_t base, uint32_t active_free, uint32_t active_kept, uint32_t budget_free = 0,
              uint32_t budget_kept = 0) {
    snd_bus_wr32(base + k_ram_voice_counts, active_free << 24 | active_kept << 16 | budget_free << 8 | budget_kept);
  }
  void busy(uint32_t v, uint32_t flags, uint32_t age) {
    snd_bus_wr8(v + k_voice_flags, flags);
    snd_bus_wr8(v + k_voice_rank, age);
  }
};

// ---- the search ----

// The search starts at the stored record, wraps past the last one, takes
// the first free record and stores the one after it.
TEST_F(DriverVoices, TheSearchRotatesFromTheStoredRecordAndWraps) {
  struct Case {
    const char* what;
    uint32_t base, start;
    uint32_t free_slot;  // every other record busy
    uint32_t left;       // d7.w: the count left when it was found
  } const cases[] = {
      {"wraps from 0x07E0 to slot 0", 0, 0x07E0, 0, 30},
      {"slot 5 from slot 9", 0, 0x0520, 5, 3},
      {"slot 5 from slot 5", 0, 0x04A0, 5, 31},
      {"slot 5 from slot 6", 0, 0x04C0, 5, 0},
      {"SSP 2 wraps from 0x2007E0", k_bus_ram2_base, k_bus_ram2_base + 0x07E0, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snd_bus_wr32(k_chip_base, c.base);
    for (uint32_t k = 0; k < k_voices; k++) busy(voice_at(c.base, k), k == c.free_slot ? 0 : 0x40, 0);
    counts(c.base, 31, 0);
    snd_bus_wr8(k_ram_budget_off, 1);
    snd_bus_wr32(c.base + k_ram_free_search, c.start);
    cpu_->a[3] = int32_t(c.base);
    EXPECT_EQ(call(k_pc_h_find_free_voice), k_return);
    const uint32_t found = voice_at(c.base, c.free_slot);
    EXPECT_EQ(uint32_t(cpu_->a[4]), found);
    EXPECT_EQ(uint32_t(cpu_->d[0]), found + 32);
    EXPECT_EQ(rd32(c.base + k_ram_free_search), found + 32);
    EXPECT_EQ(uint32_t(cpu_->d[7]) & 0xFFFF, c.left);
  }
}

// 32 active voices, or the budget's voices all started, go to the steal;
// under the budget with none streamed it takes nothing.
TEST_F(DriverVoices, AFullChipOrASpentBudgetGoesToTheSteal) {
  struct Case {
    const char* what;
    uint32_t budget_off, active_free, active_kept, budget_free, budget_kept;
    bool steals;
  } const cases[] = {
      {"20 + 12 active", 1, 20, 12, 0, 0, true},
      {"3 + 1 of a budget of 4", 0, 4, 0, 3, 1, true},
      {"3 of a budget of 4", 0, 3, 0, 3, 0, false},
      {"the budget does not apply", 1, 4, 0, 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t k = 0; k < k_voices; k++) busy(voice_at(0, k), k < 31 ? 0x40 : 0, k);
    counts(0, c.active_free, c.active_kept, c.budget_free, c.budget_kept);
    snd_bus_wr8(k_ram_budget_off, c.budget_off);
    snd_bus_wr32(k_ram_free_search, voice_at(0, 0));
    cpu_->a[3] = 0;
    EXPECT_EQ(call(k_pc_h_find_free_voice), k_return);
    if (c.steals) {
      // Under the budget no voice is streamed: none taken. Otherwise
      // the oldest sounding voice, age 0, is killed.
      EXPECT_EQ(uint32_t(cpu_->a[4]), c.budget_off ? voice_at(0, 0) : 0u);
      EXPECT_EQ(uint32_t(cpu_->d[1]) & 0xFF, c.budget_off ? 0u : 32u);
    } else {
      EXPECT_EQ(uint32_t(cpu_->a[4]), voice_at(0, 31));
    }
  }
}

// Counters that say a record is free when none is: the search gives up
// after 32 records with a4 on the busy one after the last tried, and says
// so once.
TEST_F(DriverVoices, ASearchThatFindsNoFreeRecordReturnsOnABusyOneAndSaysSoOnce) {
  for (uint32_t k = 0; k < k_voices; k++) busy(voice_at(0, k), 0x40, k);
  counts(0, 30, 0);
  snd_bus_wr8(k_ram_budget_off, 1);
  snd_bus_wr32(k_ram_free_search, voice_at(0, 3));
  cpu_->a[3] = 0;
  kt_test::capture_log_begin();
  EXPECT_EQ(call(k_pc_h_find_free_voice), k_return);
  EXPECT_EQ(call(k_pc_h_find_free_voice), k_return);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(uint32_t(cpu_->a[4]), voice_at(0, 3)) << "32 records on from slot 3, wrapped";
  EXPECT_EQ(uint32_t(cpu_->d[7]) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(rd32(k_ram_free_search), voice_at(0, 3)) << "not moved";
  EXPECT_NE(log.find("[snd] find_free_voice"), std::string::npos);
  EXPECT_EQ(log.find("[snd]"), log.rfind("[snd]")) << "one line only";
}

// ---- the steal ----

// The oldest released voice goes first, else the oldest stealable one;
// ties go to the later record and kept-class voices are never taken.
TEST_F(DriverVoices, TheStealTakesTheOldestReleasedElseTheOldestVoice) {
  struct Voice {
    uint32_t slot, flags, age;
  };
  struct Case {
    const char* what;
    std::vector<Voice> voices;
    uint32_t budget_off;
    int killed;  // -1: none
    uint32_t d1, d6;  // the oldest ages found: stealable, released
  } const cases[] = {
      {"released 3 and 1, sounding 0", {{2, 0x61, 3}, {5, 0x61, 1}, {7, 0x40, 0}}, 1, 5, 0, 1},
      {"none released: the oldest", {{2, 0x40, 3}, {5, 0x40, 1}}, 1, 5, 1, 32},
      {"a tie goes to the later record", {{2, 0x40, 1}, {9, 0x40, 1}}, 1, 9, 1, 32},
      {"kept voices, released too, never", {{2, 0x61, 0x80}, {3, 0x48, 0x81}}, 1, -1, 32, 32},
      {"under the budget only streamed", {{2, 0x40, 0}, {6, 0x44, 4}}, 0, 6, 4, 32},
      {"under the budget, none streamed", {{2, 0x61, 0}}, 0, -1, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t k = 0; k < k_voices; k++) busy(voice_at(0, k), 0, 0);
    for (const Voice& v : c.voices) busy(voice_at(0, v.slot), v.flags, v.age);
    snd_bus_wr8(k_ram_budget_off, c.budget_off);
    cpu_->a[3] = 0x123456;
    EXPECT_EQ(call(k_pc_h_steal_voice), k_return);
    EXPECT_EQ(uint32_t(cpu_->d[1]) & 0xFF, c.d1);
    if (c.killed < 0) {
      EXPECT_EQ(uint32_t(cpu_->a[4]), 0u);
      EXPECT_EQ(uint32_t(cpu_->d[6]) & 0xFF, c.d6);
      EXPECT_EQ(uint32_t(cpu_->a[3]), 0x123456u) << "no released voice";
    } else {
      EXPECT_EQ(uint32_t(cpu_->a[4]), voice_at(0, uint32_t(c.killed)));
      EXPECT_EQ(rd16(voice_at(0, uint32_t(c.killed)) + k_voice_flags), 0x00FFu) << "killed";
      // The kill's rank loop leaves d6 at 0xFFFF.
      EXPECT_EQ(uint32_t(cpu_->d[6]) & 0xFFFF, 0xFFFFu);
      if (c.d6 != 32) {
        EXPECT_EQ(uint32_t(cpu_->a[3]), voice_at(0, uint32_t(c.killed)));
      }
    }
  }
}

// ---- the tone lookup ----

// ROM numbers ignore bits 10-14; RAM numbers index the chip's bank from its
// first number and drop past its last; a tone under the budget drops while
// the budget is 0.
struct ToneCase {
  const char* what;
  uint32_t number, budget_byte;
  bool dropped;
};

void tone_cases(kt_test::DriverRig& rig, snd_cpu* cpu, std::initializer_list<ToneCase> cases) {
  const uint32_t bank = k_bus_ram2_base + k_ram_tones;
  const uint32_t twenty = bank + 4 + 12 * 10;
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  snd_bus_wr16(bank, 10);
  snd_bus_wr16(bank + 2, 20);
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.what);
    snd_bus_wr8(twenty, c.budget_byte);
    snd_bus_wr32(k_ram_tone_ptr, 0);
    cpu->d[1] = int32_t(0xABCD0000 | c.number);
    const uint32_t back = rig.call(k_pc_h_tone_lookup);
    if (c.dropped) {
      EXPECT_EQ(back, kt_test::DriverRig::k_callers_return) << "the caller's caller resumes";
      continue;
    }
    const bool rom = c.number & 0x8000;
    const uint32_t record = rom ? k_rom_tones + 60 : twenty;
    EXPECT_EQ(back, kt_test::DriverRig::k_return);
    EXPECT_EQ(uint32_t(cpu->a[1]), record);
    EXPECT_EQ(rd32(k_ram_tone_ptr), record);
    EXPECT_EQ(rd8(k_ram_budget_off), rom ? 1u : c.budget_byte);
    EXPECT_EQ(uint32_t(cpu->d[1]), rom ? 60u : 120u) << "12 x the index";
  }
}

TEST_F(DriverVoices, TheToneLookupFindsTheRecordOrDropsTheNote) {
  tone_cases(*this, cpu_,
             {{"0x8005", 0x8005, 1, false},
              {"0x8405, the same", 0x8405, 1, false},
              {"bank number 20, the 11th", 20, 1, false},
              {"bank number 21", 21, 1, true},
              {"budget byte 0 with a budget", 20, 0, false}});
}

class DriverVoicesNoBudget : public DriverVoices {
 protected:
  void program(kt_test::snd_program& p) override {
    DriverVoices::program(p);
    p.u8(k_rom_ld, 0);
  }
};

TEST_F(DriverVoicesNoBudget, WithoutABudgetOnlyATonePastItPlays) {
  tone_cases(*this, cpu_, {{"budget byte 3", 20, 3, false}, {"budget byte 0", 20, 0, true}});
}

// ---- the pitch ----

TEST_F(DriverVoices, ThePitchWordFoldsIntoOneOctave) {
  struct Case {
    const char* what;
    uint32_t note, bend, fine, part_fine;
    uint32_t index, adjust, word;
  } const cases[] = {
      {"0x45 unbent", 0x45, 0x0000, 0, 0, 0xA0, 0, 0x2000 + fns(80)},
      {"0x45 bent +8 semitones", 0x45, 0x0800, 0, 0, 0x20, 0x0800, 0x2800 + fns(16)},
      {"0x30 bent -1 semitone: OCT 2", 0x30, 0xFF00, 0, 0, 0x160, 0xF800, 0x1000 + fns(176)},
      {"a fine sum of 0x80 is 8 semitones down", 0x45, 0x0000, 0x40, 0x40, 0x120, 0xF800, 0x1800 + fns(144)},
      {"fine parts of bend and voice add", 0x45, 0x0003, 0x02, 0xFF, 0xA8, 0, 0x2000 + fns(84)},
  };
  const uint32_t v = voice_at(k_bus_ram2_base, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snd_bus_wr8(v + k_voice_fine, c.fine);
    snd_bus_wr8(v + k_voice_part_fine, c.part_fine);
    cpu_->a[4] = int32_t(v);
    cpu_->d[2] = int32_t(0x11111100 | c.note);
    cpu_->d[5] = int32_t(0x22220000 | c.bend);
    cpu_->d[4] = cpu_->d[6] = int32_t(0x33333333);
    EXPECT_EQ(call(k_pc_h_compute_pitch), k_return);
    EXPECT_EQ(slot_word(1, 7, 0x10), c.word);
    EXPECT_EQ(uint32_t(cpu_->d[0]) & 0xFFFF, c.word);
    EXPECT_EQ(uint32_t(cpu_->d[4]), c.adjust);
    EXPECT_EQ(uint32_t(cpu_->d[5]), 0x22220000 | c.index);
    EXPECT_EQ(uint32_t(cpu_->d[6]), 0x33330000 | c.adjust);
    EXPECT_EQ(uint32_t(cpu_->d[3]) & 0xFFFF, fns(c.index / 2));
    EXPECT_EQ(uint32_t(cpu_->a[1]), k_rom_fns);
    EXPECT_EQ(uint32_t(cpu_->a[5]), kt_test::slot_at(1, 7));
  }
}

// ---- level and pan ----

TEST_F(DriverVoices, TheLevelIsMovedAndClampedAndMonoCentresThePan) {
  struct Case {
    uint32_t in, offset, mono;
    uint32_t out, fold;
  } const cases[] = {
      {0xE0, 0x00, 0, 0xE0, 0xEE}, {0xA7, 0x02, 0, 0xE7, 0xEE}, {0xA7, 0x05, 0, 0xE7, 0xEE},
      {0x3F, 0xFC, 0, 0x1F, 0xEE}, {0x9A, 0x00, 1, 0x80, 0x0A}, {0x80, 0x00, 1, 0x80, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    snd_bus_wr8(k_ram_level_adjust, c.offset);
    snd_bus_wr8(k_ram_mono, c.mono);
    snd_bus_wr8(k_ram_pan_fold, 0xEE);
    cpu_->d[0] = int32_t(0x12345600 | c.in);
    cpu_->a[5] = int32_t(kt_test::slot_at(0, 4));
    EXPECT_EQ(call(k_pc_h_pan_level), k_return);
    EXPECT_EQ(slot_high(0, 4, 0x16), c.out);
    EXPECT_EQ(uint32_t(cpu_->d[0]) & 0xFF, c.out);
    EXPECT_EQ(uint32_t(cpu_->d[3]) & 0xFF, c.in & 0x1F);
    EXPECT_EQ(rd8(k_ram_pan_fold), c.fold);
  }
}

// A slot address in neither window writes no chip register.
TEST_F(DriverVoices, ASlotOutsideTheWindowsTouchesNoChip) {
  const uint32_t before = slot_word(0, 4, 0x16) | slot_word(1, 4, 0x16) << 16;
  cpu_->d[0] = 0xE0;
  cpu_->a[5] = 0x500080;
  EXPECT_EQ(call(k_pc_h_pan_level), k_return);
  EXPECT_EQ(slot_word(0, 4, 0x16) | slot_word(1, 4, 0x16) << 16, before);
}

// ---- cycles, one a halfword of the table ----

TEST_F(DriverVoices, EachPathChargesItsInstructionsAndItsVaryingTimes) {
  int32_t cycles = 0;

  // Level 7 from 0xE0: runs of 3, 2, 2 and 5 and 2 halfwords, the two
  // shifts (1 + 10 each), the three branches taken, the rts.
  cpu_->d[0] = 0xE0;
  cpu_->a[5] = int32_t(kt_test::slot_at(0, 1));
  call(k_pc_h_pan_level, &cycles);
  EXPECT_EQ(cycles, 3 + 11 + 2 + 10 + 2 + 10 + 11 + 5 + 10 + 2 + 16) << "level and pan";

  // 0x45 unbent: the runs, lsr.w #8 (1 + 16), lsl.w #5 (1 + 10), lsl.w #7
  // (1 + 14), both fold branches taken, the rts.
  cpu_->a[4] = int32_t(voice_at(0, 1));
  cpu_->d[2] = 0x45;
  cpu_->d[5] = 0;
  call(k_pc_h_compute_pitch, &cycles);
  EXPECT_EQ(cycles, 3 + 17 + 17 + 11 + 1 + 10 + 3 + 10 + 10 + 15 + 8 + 16) << "pitch";

  // A free first record with the budget off: the budget branch taken, the
  // full test not, the wrap test and the free test taken.
  busy(voice_at(0, 0), 0, 0);
  counts(0, 0, 0);
  snd_bus_wr8(k_ram_budget_off, 1);
  snd_bus_wr32(k_ram_free_search, voice_at(0, 0));
  cpu_->a[3] = 0;
  call(k_pc_h_find_free_voice, &cycles);
  EXPECT_EQ(cycles, 2 + 10 + 6 + 8 + 3 + 3 + 10 + 2 + 10 + 5 + 16) << "search";

  // The steal under the budget with one sounding voice, not streamed: 32
  // records (the first busy, the rest free), then nothing taken.
  for (uint32_t k = 0; k < k_voices; k++) busy(voice_at(0, k), k == 0 ? 0x40 : 0, 0);
  snd_bus_wr8(k_ram_budget_off, 0);
  call(k_pc_h_steal_voice, &cycles);
  EXPECT_EQ(cycles, 9 + (2 + 8 + 2 + 8 + 3 + 10 + 2 + 10) + 30 * (2 + 10 + 2 + 10) + (2 + 10 + 2 + 14) +
                        (3 + 8 + 1 + 8 + 1 + 16))
      << "steal";

  // ROM tone 5 with its budget byte set: the ROM branch, its run of 8,
  // mulu #12 (2 + 4), the budget branch taken.
  cpu_->d[1] = 0x8005;
  call(k_pc_h_tone_lookup, &cycles);
  EXPECT_EQ(cycles, 1 + 10 + 8 + 6 + 6 + 10 + 16) << "tone lookup";
}

}  // namespace
