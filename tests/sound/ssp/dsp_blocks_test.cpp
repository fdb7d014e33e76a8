// An SSP chip's DSP passes queued in blocks: every block size and the DSP's
// own thread give the output and the DSP state of one pass per sample, and
// the queue runs for the causes it must run for and no others.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/ssp/chip.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_chip.h"

namespace {

using kt_test::ssp_chip;

constexpr uint32_t k_field = 767;
constexpr uint16_t k_ring = 0x0083;  // RBP 3, RBL 16,384 words
constexpr uint32_t k_ring_start = 3 * 0x2000;
constexpr uint32_t k_ring_bytes = 2 * 0x4000;
constexpr uint16_t k_table_word = 0x200;
constexpr uint32_t k_table_byte = k_ring_start + 2 * k_table_word;

class SspDspBlocks : public ::testing::Test {
 protected:
  void TearDown() override {
    sn_dsp_async_stop();
    sn_dsp_block_set(1);
    sn_dsp_general(0);
  }
};

std::vector<uint64_t> flushes() {
  std::vector<uint64_t> out(sn_dsp_fl, sn_dsp_fl + k_sn_flush_reasons);
  out.push_back(sn_dsp_fl_passes);
  return out;
}

// The counts since `before`: six reasons, then the passes.
std::vector<uint64_t> since(const std::vector<uint64_t>& before) {
  std::vector<uint64_t> now = flushes();
  for (size_t i = 0; i < now.size(); i++) now[i] -= before[i];
  return now;
}

// A random plain program of 40 steps without a stop step: its memory steps
// address both the ring and a table, at offsets below 256 words, and a few
// steps send to EFREG. Two steps more write MIXS 0 into table word 0x200
// every pass (MIXS 1 at 4,095 / 4,096).
void load_random_program(ssp_chip& chip, kt_test::rng_t& rng) {
  chip.put(0x402, k_ring);
  kt_test::random_plain_steps(chip, rng, 40, 8);
  chip.put(0x700, 0x7FF8);  // COEF 0: 4,095
  chip.put(0x780 + 2 * 31, k_table_word);
  const uint16_t tail[8] = {0, 0x8000 | 33 << 6, 0x0002, 0, 0, 32 << 6, 0xC000, 31 << 2};
  for (uint32_t i = 0; i < 8; i++) chip.put(0x800 + 8 * 40 + 2 * i, tail[i]);
  chip.put(0xBF0, 0);
}

// Slot n playing a looping ramp from byte address sa, with a direct send,
// an effect send into MIXS n % 16 and slot n's effect return.
void play(ssp_chip& chip, int n, uint32_t sa, uint16_t pitch, uint16_t loop_end = 0x200) {
  chip.slot_put(n, 0x00, uint16_t(0x0020 | sa >> 16));
  chip.slot_put(n, 0x02, uint16_t(sa));
  chip.slot_put(n, 0x06, loop_end);
  chip.slot_put(n, 0x08, 0x001F);           // AR 31
  chip.slot_put(n, 0x10, pitch);
  chip.slot_put(n, 0x14, uint16_t((n % 16) << 3 | 6));
  chip.slot_put(n, 0x16, uint16_t(0xA000 | (n & 7) << 8 | 0x00E0 | (n & 0x1F)));
  chip.key(n, true);
}

struct outcome {
  std::vector<int32_t> out;  // every field's rows
  std::vector<uint32_t> seen;  // what the 68000 and the register reads saw
  std::vector<uint8_t> state;  // the chip's saved block at the end
  std::vector<uint8_t> ram;

  bool operator==(const outcome&) const = default;
};

// Three fields of two chips' worth of voices over one program, with 68000
// reads and writes of sound RAM, register reads, a COEF write and a state
// save in the middle of blocks.
outcome run_fields(int block, bool thread, bool started) {
  sn_dsp_block_set(block);
  if (thread) EXPECT_EQ(sn_dsp_async_start(), 0);
  kt_test::rng_t rng(65111);
  ssp_chip chip;
  sn_dsp_track(chip.get(), 1);
  chip.put(0x400, 0x000F);  // MVOL
  for (auto& b : chip.ram()) b = uint8_t(rng.bits(8));
  if (started) load_random_program(chip, rng);
  // The ring words written sweep down from 0x300 as DEC counts the passes,
  // over where slot 1 plays and the 68000 reads; in the second field slot
  // 0 plays the table word the program writes every pass; the other slots
  // play elsewhere.
  chip->st.dec = 0x300;
  for (int n = 1; n < 6; n++) {
    const uint32_t sa = n < 2 ? k_ring_start + 0x300 : 0x40000 + 0x1000 * uint32_t(n);
    play(chip, n, sa, uint16_t(0x0100 * uint32_t(n)));
  }
  outcome o;
  std::vector<uint8_t> saved(sn_state_size());
  int32_t rows[k_sn_out_rows][2];
  for (int field = 0; field < 3; field++) {
    for (auto& row : rows) row[0] = row[1] = 0;
    if (field == 1) play(chip, 0, k_table_byte, 0x0000, 2);
    if (field == 2) {
      chip.slot_put(0, 0x0A, 0x001F);  // RR 31
      chip.key(0, false);
    }
    for (uint32_t i = 0; i < k_field; i++) {
      sn_sample(chip.get(), rows, i);
      const uint32_t pick = rng.bits(8);
      if (pick < 48) {
        // A 68000 byte read or write: in the ring about half the time.
        const uint32_t at = (pick & 4) ? k_table_byte + rng.bits(1) : (pick & 1) ? k_ring_start + rng.bits(11) : rng.bits(19);
        sn_dsp_ram_touch(chip.get(), at);
        if (pick & 2) {
          chip.ram()[at] = uint8_t(rng.bits(8));
        } else {
          o.seen.push_back(chip.ram()[at]);
        }
      } else if (pick == 48) {
        o.seen.push_back(chip.get(0xEC0 + 2 * rng.bits(4)));  // an EFREG
      } else if (pick == 49) {
        chip.put(0x700, uint16_t(rng.bits(16)));  // the coefficient of MIXS 1
      } else if (pick == 50) {
        chip.put(0x400, uint16_t(rng.bits(4)));  // MVOL
      } else if (pick == 51) {
        chip.slot_put(1, 0x16, uint16_t(rng.bits(16)));  // slot 1's levels and return
      }
      if (i == 400) {
        sn_state_save(chip.get(), saved.data());
        o.seen.push_back(saved[6964]);  // EFREG 0's low byte
      }
    }
    sn_dsp_flush(chip.get());
    o.out.insert(o.out.end(), &rows[0][0], &rows[0][0] + 2 * k_field);
  }
  o.state.resize(sn_state_size());
  sn_state_save(chip.get(), o.state.data());
  o.ram = chip.ram();
  return o;
}

// The reference runs a pass per sample on the general pass; every other
// run on the translation of the program.
TEST_F(SspDspBlocks, EveryBlockSizeAndTheThreadSoundAsOnePassPerSample) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "a running program" : "a stopped DSP");
    sn_dsp_general(1);
    const outcome per_sample = run_fields(1, false, started);
    sn_dsp_general(0);
    struct Case {
      int block;
      bool thread;
    };
    for (const Case& c : {Case{1, false}, Case{4, false}, Case{16, false}, Case{64, false}, Case{64, true},
                          Case{2, true}}) {
      SCOPED_TRACE(testing::Message() << "block " << c.block << (c.thread ? " on the thread" : ""));
      const outcome o = run_fields(c.block, c.thread, started);
      EXPECT_TRUE(o.out == per_sample.out);
      EXPECT_TRUE(o.seen == per_sample.seen);
      EXPECT_TRUE(o.state == per_sample.state);
      EXPECT_TRUE(o.ram == per_sample.ram);
      sn_dsp_async_stop();
    }
  }
}

// A chip whose program writes the ring, with nothing playing.
void start_ring_program(ssp_chip& chip) {
  chip.put(0x402, k_ring);
  // Step 1 writes SHIFTED into the ring at MADRS 0; step 2 sends MIXS 0 to
  // EFREG 0.
  chip.put(0x808 + 4, 0x4000);
  chip.put(0x810 + 2, 32 << 6);
  chip.put(0x810 + 4, 0x1000);
  chip.put(0xBF0, 0);
}

TEST_F(SspDspBlocks, AFieldFlushesElevenTimesFullAndOnceAtItsEnd) {
  ssp_chip chip;
  sn_dsp_track(chip.get(), 1);
  start_ring_program(chip);
  int32_t rows[k_sn_out_rows][2] = {};
  struct Case {
    int block;
    std::vector<uint64_t> counts;  // field end, full, voice, 68000, register, other; passes
  };
  for (const Case& c : {Case{64, {1, 11, 0, 0, 0, 0, 767}}, Case{1, {0, 0, 0, 0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.block);
    sn_dsp_block_set(c.block);
    const std::vector<uint64_t> before = flushes();
    const int32_t dec = chip->st.dec;
    uint32_t pend_seen = 0;
    for (uint32_t i = 0; i < k_field; i++) {
      sn_sample(chip.get(), rows, i);
      pend_seen |= sn_dsp_pend;
    }
    sn_dsp_flush(chip.get());
    EXPECT_EQ(since(before), c.counts);
    EXPECT_EQ(pend_seen, c.block > 1 ? 1u : 0u);
    EXPECT_EQ(sn_dsp_pend, 0u);
    EXPECT_EQ(chip->st.dec, dec - int32_t(k_field));
  }
  // A flush with nothing queued counts nothing.
  sn_dsp_block_set(64);
  const std::vector<uint64_t> before = flushes();
  sn_dsp_flush(chip.get());
  EXPECT_EQ(since(before), std::vector<uint64_t>(7, 0));
}

TEST_F(SspDspBlocks, TheQueueRunsBeforeWhatItsProgramCanReachAndOnlyThen) {
  ssp_chip chip;
  start_ring_program(chip);
  sn_dsp_block_set(64);
  int32_t rows[k_sn_out_rows][2] = {};
  uint32_t row = 0;
  // A sample whose voices are worked at once: its pass is queued.
  auto queue_one = [&] {
    sn_sample(chip.get(), rows, row++);
    sn_voices_catch_up(chip.get());
    ASSERT_GT(chip->pending, 0);
  };
  struct Case {
    const char* what;
    void (*act)(ssp_chip&);
    int reason;  // -1: the queue stays
  };
  const Case cases[] = {
      {"a 68000 access outside the ring", [](ssp_chip& c) { sn_dsp_ram_touch(c.get(), 0x70000); }, -1},
      {"a 68000 access in the ring",
       [](ssp_chip& c) { sn_dsp_ram_touch(c.get(), k_ring_start + k_ring_bytes - 1); }, k_flush_68000},
      {"a slot's pitch", [](ssp_chip& c) { c.slot_put(20, 0x10, 0x1234); }, -1},
      {"slot 3's return levels", [](ssp_chip& c) { c.slot_put(3, 0x16, 0x00E5); }, k_flush_register},
      {"slot 16's word 0x16", [](ssp_chip& c) { c.slot_put(16, 0x16, 0x00E5); }, -1},
      {"MVOL", [](ssp_chip& c) { c.put(0x400, 0x000F); }, k_flush_register},
      {"a COEF", [](ssp_chip& c) { c.put(0x710, 0x0100); }, k_flush_register},
      {"a MEMS read", [](ssp_chip& c) { c.get(0xE00); }, k_flush_register},
      {"the timer register", [](ssp_chip& c) { c.put(0x418, 0x0000); }, -1},
      {"a state save",
       [](ssp_chip& c) {
         std::vector<uint8_t> out(sn_state_size());
         sn_state_save(c.get(), out.data());
       },
       k_flush_other},
      {"a reset", [](ssp_chip& c) { sn_reset(c.get()); }, k_flush_other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (chip->st.stopped) start_ring_program(chip);
    queue_one();
    const int32_t queued = chip->pending;
    const std::vector<uint64_t> before = flushes();
    c.act(chip);
    std::vector<uint64_t> want(7, 0);
    if (c.reason >= 0) {
      want[size_t(c.reason)] = 1;
      want[6] = uint64_t(queued);
    }
    EXPECT_EQ(since(before), want);
    EXPECT_EQ(chip->pending, c.reason >= 0 ? 0 : queued);
  }
}

TEST_F(SspDspBlocks, ASlotPlayingInTheRingFlushesEverySampleAndAStoppedDspTestsNothing) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "running" : "stopped");
    ssp_chip chip;
    chip.put(0x402, k_ring);
    if (started) start_ring_program(chip);
    play(chip, 0, k_ring_start + 0x100, 0x0000);
    play(chip, 1, 0x60000, 0x0000);
    sn_dsp_block_set(64);
    int32_t rows[k_sn_out_rows][2] = {};
    const std::vector<uint64_t> before = flushes();
    for (uint32_t i = 0; i < 10; i++) sn_sample(chip.get(), rows, i);
    EXPECT_EQ(since(before)[k_flush_voice], started ? 9u : 0u);
    sn_dsp_flush(chip.get());
  }
}

TEST_F(SspDspBlocks, ARowPastTheRecordTakesNothing) {
  ssp_chip chip;
  play(chip, 0, 0x1000, 0x0000);
  int32_t rows[k_sn_out_rows + 1][2] = {};
  for (const int block : {1, 64}) {
    sn_dsp_block_set(block);
    sn_sample(chip.get(), rows, k_sn_out_rows);
    sn_dsp_flush(chip.get());
    EXPECT_EQ(rows[k_sn_out_rows][0], 0);
    EXPECT_EQ(rows[k_sn_out_rows][1], 0);
  }
}

}  // namespace
