// An SSP chip's voices worked in runs of samples, slot by slot, held to the
// sample-by-sample form on random voice states: one-shot waves and loops
// with their points either way round, waves past the RAM's end and past the
// 20-bit wrap, every envelope state, both LFOs, and in the middle of runs
// the register writes and reads, monitor reads and 68000 accesses a driver
// makes, over a stopped DSP, a program whose reach lies away from the waves
// and one whose ring the waves play in.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/ssp/chip.h"
#include "sound/ssp/snd_tables.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_chip.h"

namespace {

using kt_test::ssp_chip;

constexpr uint32_t k_field = 767;
constexpr uint32_t k_ring_start = 0x70000;  // RBP 0x38
constexpr uint16_t k_ring_word = 0x0038 | 1 << 7;  // RBL 16,384 words

class SspVoiceRuns : public ::testing::Test {
 protected:
  void SetUp() override { sn_dsp_block_set(64); }
  void TearDown() override {
    sn_voice_runs_set(1);
    sn_dsp_block_set(1);
  }
};

enum class dsp_kind { stopped, away, in_ring };

// A random plain program over the ring at 0x70000: memory steps on the
// ring and on table words near its start.
void load_program(ssp_chip& chip, kt_test::rng_t& rng) {
  chip.put(0x402, k_ring_word);
  kt_test::random_plain_steps(chip, rng, 48, 12);
  chip.put(0xBF0, 0);
}

// A slot with random registers, its wave near the waves' area, in the
// ring, past the RAM's end or across the 20-bit wrap, its loop points
// close enough for the runs to open beside a program.
void random_slot(ssp_chip& chip, kt_test::rng_t& rng, int n, dsp_kind dsp) {
  const uint32_t where = rng.bits(3);
  uint32_t sa = 0x20000 + rng.bits(16);
  if (where == 0) sa = 0x7F000 + rng.bits(12);  // runs past the RAM's end
  if (where == 1) sa = 0xFF800 + rng.bits(11);  // wraps to address 0
  if (where == 2 && dsp == dsp_kind::in_ring) sa = k_ring_start + rng.bits(14);
  kt_test::random_voice(chip, rng, n, sa, 12);
}

// One of two chips run side by side, the sample-by-sample one and the one
// in runs, with what its reads gave.
struct side {
  ssp_chip chip;
  bool runs;
  std::vector<uint32_t> seen;
  int32_t rows[k_sn_out_rows][2];
};

// A driver's work between samples, drawn once and done on both sides:
// once in a while a write, a read or a 68000 access, most often the
// monitor's select and read.
void driver_event(side* sides, kt_test::rng_t& rng, dsp_kind dsp) {
  const uint32_t pick = rng.bits(8);
  const int n = int(rng.bits(5));
  const uint16_t word = uint16_t(rng.bits(16));
  const bool on = rng.chance(0.6f);
  const uint32_t at = (pick & 1) ? 0x20000 + rng.bits(17) : (pick & 2) ? k_ring_start + rng.bits(15) : rng.bits(19);
  const uint32_t slot_seed = rng.bits(32);
  for (int i = 0; i < 2; i++) {
    side& d = sides[i];
    sn_voice_runs_set(d.runs ? 1 : 0);
    ssp_chip& chip = d.chip;
    if (pick < 40) {
      chip.put(0x408, uint16_t(n << 11));
      d.seen.push_back(chip.get(0x408));
    } else if (pick < 48) {
      d.seen.push_back(chip.get(0x408));
    } else if (pick < 56) {
      d.seen.push_back(chip.slot_get(n, 0x00));
    } else if (pick < 60) {
      chip.slot_put(n, 0x10, word);  // pitch
    } else if (pick < 62) {
      chip.slot_put(n, 0x12, word);  // LFOs
    } else if (pick < 64) {
      chip.slot_put(n, 0x0C, uint16_t(word & 0xFF));  // TL
    } else if (pick < 66) {
      chip.key(n, on);  // a key execute: some slots to release, some on
    } else if (pick < 68) {
      kt_test::rng_t slot_rng(slot_seed);
      random_slot(chip, slot_rng, n, dsp);
      chip.key(n, true);
    } else if (pick < 70) {
      chip.put(0x400, uint16_t(word & 0xF));  // MVOL
    } else if (pick < 110) {
      // A 68000 byte access: the waves, the ring or anywhere.
      sn_dsp_ram_touch(chip.get(), at);
      if (pick & 4) {
        chip.ram()[at] = uint8_t(word);
      } else {
        d.seen.push_back(chip.ram()[at]);
      }
    } else if (pick == 110) {
      d.seen.push_back(chip.get(0xEC0 + 2 * (word & 0xF)));  // an EFREG
    }
  }
}

// Four fields of both sides, some quiet (long runs), some busy: at the
// first read, row or block that differs, a failure says where.
void run_fields(dsp_kind dsp, uint32_t seed) {
  side sides[2] = {{ssp_chip(), false, {}, {}}, {ssp_chip(), true, {}, {}}};
  kt_test::rng_t setup(seed);
  std::vector<uint8_t> ram(0x80000);
  for (uint8_t& b : ram) b = uint8_t(setup.bits(8));
  for (side& d : sides) {
    sn_voice_runs_set(d.runs ? 1 : 0);
    kt_test::rng_t rng(seed);
    sn_dsp_track(d.chip.get(), 1);
    d.chip.ram() = ram;
    d.chip.put(0x400, 15);
    if (dsp != dsp_kind::stopped) load_program(d.chip, rng);
    for (int n = 0; n < k_sn_slots; n++) random_slot(d.chip, rng, n, dsp);
    d.chip.key(0, true);
  }
  kt_test::rng_t rng(seed + 1000);
  std::vector<uint8_t> blocks[2];
  int waited = 0;  // samples at which more than one waits in a run
  for (int field = 0; field < 4; field++) {
    for (side& d : sides) {
      for (auto& row : d.rows) row[0] = row[1] = 0;
    }
    const uint32_t rate = field % 2 ? 6 : 1;
    for (uint32_t i = 0; i < k_field; i++) {
      for (side& d : sides) {
        sn_voice_runs_set(d.runs ? 1 : 0);
        sn_sample(d.chip.get(), d.rows, i);
      }
      if (sides[1].chip->run_lag > 1) waited++;
      for (uint32_t e = rng.bits(4); e < rate; e++) {
        driver_event(sides, rng, dsp);
        ASSERT_EQ(sides[1].seen, sides[0].seen) << "field " << field << " sample " << i;
      }
    }
    for (int k = 0; k < 2; k++) {
      sn_voice_runs_set(sides[k].runs ? 1 : 0);
      sn_dsp_flush(sides[k].chip.get());
      blocks[k].resize(sn_state_size());
      sn_state_save(sides[k].chip.get(), blocks[k].data());
    }
    for (uint32_t i = 0; i < k_field; i++) {
      ASSERT_EQ(sides[1].rows[i][0], sides[0].rows[i][0]) << "field " << field << " row " << i;
      ASSERT_EQ(sides[1].rows[i][1], sides[0].rows[i][1]) << "field " << field << " row " << i;
    }
    for (size_t b = 0; b < blocks[0].size(); b++) {
      ASSERT_EQ(blocks[1][b], blocks[0][b]) << "field " << field << " saved byte " << b;
    }
  }
  EXPECT_TRUE(sides[1].chip.ram() == sides[0].chip.ram());
  EXPECT_EQ(sn_active(sides[1].chip.get()), sn_active(sides[0].chip.get()));
  // Runs open unless the waves lie where the program reaches.
  if (dsp != dsp_kind::in_ring) EXPECT_GT(waited, 100);
}

TEST_F(SspVoiceRuns, RunsSoundAsTheSampleBySampleFormOnRandomVoices) {
  struct Case {
    const char* name;
    dsp_kind dsp;
  };
  for (const Case& c : {Case{"a stopped DSP", dsp_kind::stopped}, Case{"a program away from the waves", dsp_kind::away},
                        Case{"waves in the program's ring", dsp_kind::in_ring}}) {
    for (uint32_t seed : {11u, 12u, 13u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      run_fields(c.dsp, seed);
    }
  }
}

// What the runs rely on of the tables: a pitch LFO's gain stays above 0
// and below twice unity (the pages a slot can read), and the gains and
// levels fit 16 bits (the products made eight at a time).
TEST_F(SspVoiceRuns, TheTablesKeepTheBoundsTheRunsRelyOn) {
  build_tables();
  auto within = [](const int32_t* table, size_t n, int32_t low, int32_t high) {
    for (size_t i = 0; i < n; i++) {
      if (table[i] < low || table[i] > high) return false;
    }
    return true;
  };
  EXPECT_TRUE(within(&PLFO_GAIN[0][0][0], sizeof PLFO_GAIN / sizeof(int32_t), 1, 2 * 4096 - 1));
  EXPECT_TRUE(within(&ALFO_GAIN[0][0][0], sizeof ALFO_GAIN / sizeof(int32_t), 0, 4096));
  EXPECT_TRUE(within(EG_TABLE, 1024, 0, 4096));
  EXPECT_TRUE(within(LPANTABLE, 0x10000, 0, 16384));
  EXPECT_TRUE(within(RPANTABLE, 0x10000, 0, 16384));
}

}  // namespace
