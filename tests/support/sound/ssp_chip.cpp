/*
 * Wraps one sound chip and its RAM for tests, with helpers that key voices, draw samples, fill
 * registers at random and compare the DSP state of two chips. The chip's callbacks are plain
 * functions, so interrupts and MIDI bytes are logged in lists shared by every ssp_chip.
 * Constructing a chip empties those lists, so a test that builds a second one loses what the first
 * had logged.
 */
#include "tests/support/sound/ssp_chip.h"

#include <gtest/gtest.h>

namespace kt_test {

namespace {

std::vector<std::pair<int, int>> g_irq_calls;
std::vector<uint8_t> g_midi_out;

void record_irq(int level, int on) { g_irq_calls.push_back({level, on}); }
void record_midi(uint8_t byte) { g_midi_out.push_back(byte); }

}  // namespace

ssp_chip::ssp_chip(bool with_callbacks, uint32_t ram_size) : ram_(ram_size) {
  g_irq_calls.clear();
  g_midi_out.clear();
  // The chip is given a pointer into ram_, so that vector must not be resized while the chip
  // exists.
  chip_ = sn_create(ram_.data(), ram_size, with_callbacks ? record_irq : nullptr,
                    with_callbacks ? record_midi : nullptr);
}

// The destructor body runs before the members are destroyed, so the RAM still exists while the
// chip is torn down.
ssp_chip::~ssp_chip() { sn_destroy(chip_); }

// Values wrap as signed bytes: from 126 the ramp goes 126, 127, -128. It stops early at the end of
// RAM.
void ssp_chip::ramp(uint32_t at, uint32_t length, int8_t start) {
  for (uint32_t i = 0; i < length && at + i < ram_.size(); i++) ram_[at + i] = uint8_t(start + int(i));
}

void ssp_chip::key(int n, bool on) {
  const uint16_t word = slot_get(n, 0x00);
  // The word is read back first so that its other bits survive: 0x0025 becomes 0x1825 for on and
  // 0x1025 for off.
  slot_put(n, 0x00, uint16_t((on ? word | 0x0800 : word & ~0x0800) | 0x1000));
}

std::pair<int32_t, int32_t> ssp_chip::sample() {
  int32_t out[1][2] = {};
  sn_sample(chip_, out, 0);
  return {out[0][0], out[0][1]};
}

std::vector<std::pair<int32_t, int32_t>> ssp_chip::samples(int n) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int i = 0; i < n; i++) out.push_back(sample());
  return out;
}

std::vector<std::pair<int, int>>& ssp_chip::irq_calls() { return g_irq_calls; }
std::vector<uint8_t>& ssp_chip::midi_out() { return g_midi_out; }

void random_voice(ssp_chip& chip, rng_t& rng, int n, uint32_t sa, int long_points) {
  // The address is split over two registers: 0x12345 puts 1 here and 0x2345 in the next. It must
  // stay below 0x200000, or its top bits run into the random bits 5 and 6.
  chip.slot_put(n, 0x00, uint16_t(uint32_t(rng.bits(2)) << 5 | (sa >> 16)));
  chip.slot_put(n, 0x02, uint16_t(sa));
  // Half the time a short 8-bit value is drawn, otherwise one of long_points bits. The draws
  // follow a fixed order, so adding one changes all later values for a given seed.
  chip.slot_put(n, 0x04, uint16_t(rng.bits(rng.chance(0.5f) ? 8 : long_points)));
  chip.slot_put(n, 0x06, uint16_t(rng.bits(rng.chance(0.5f) ? 9 : long_points)));
  chip.slot_put(n, 0x08, uint16_t(rng.bits(16)));
  chip.slot_put(n, 0x0A, uint16_t(rng.bits(16)));
  chip.slot_put(n, 0x0C, uint16_t(rng.bits(8)));
  chip.slot_put(n, 0x10, uint16_t(rng.bits(16)));
  chip.slot_put(n, 0x12, uint16_t(rng.bits(16)));
  chip.slot_put(n, 0x14, uint16_t(rng.bits(7)));
  chip.slot_put(n, 0x16, uint16_t(rng.bits(16)));
  // Sets 0x0800 without the 0x1000 that key() adds.
  chip.slot_put(n, 0x00, uint16_t(chip.slot_get(n, 0x00) | 0x0800));
  chip.slot(n).plfo_phase = uint16_t(rng.bits(16));
  chip.slot(n).alfo_phase = uint16_t(rng.bits(16));
}

void random_plain_steps(ssp_chip& chip, rng_t& rng, uint32_t steps, int madrs_bits) {
  for (uint32_t i = 0; i < 64; i++) chip.put(0x700 + 2 * i, uint16_t(rng.bits(16)));
  for (uint32_t i = 0; i < 32; i++) chip.put(0x780 + 2 * i, uint16_t(rng.bits(madrs_bits)));
  for (uint32_t k = 0; k < steps; k++) {
    uint16_t w[4];
    for (uint16_t& word : w) word = uint16_t(rng.bits(16));
    // Bits 6 to 11 are replaced by a value from 0 to 49: a draw of 123 leaves 23, which is 0x05C0
    // in place.
    w[1] = uint16_t((w[1] & ~0x0FC0) | (rng.bits(16) % 50) << 6);
    w[2] &= uint16_t(~0x00CC);  // no NEGB, FRCL, YRL or ADRL
    // Four words make a step of eight bytes, so step 2 starts at 0x810.
    for (uint32_t i = 0; i < 4; i++) chip.put(0x800 + 8 * k + 2 * i, w[i]);
  }
}

// Stops at the first difference, naming the register and index, but an ASSERT leaves only this
// function and the calling test goes on.
void expect_same_dsp(ssp_chip& a, ssp_chip& b) {
  for (int i = 0; i < 16; i++) ASSERT_EQ(a->st.efreg[i], b->st.efreg[i]) << "EFREG " << i;
  for (int i = 0; i < 16; i++) ASSERT_EQ(a->st.mixs[i], b->st.mixs[i]) << "MIXS " << i;
  for (int i = 0; i < 128; i++) ASSERT_EQ(a->st.temp[i], b->st.temp[i]) << "TEMP " << i;
  for (int i = 0; i < 32; i++) ASSERT_EQ(a->st.mems[i], b->st.mems[i]) << "MEMS " << i;
  ASSERT_EQ(a->st.dec, b->st.dec);
  // Compared as a plain truth value, so a failure doesn't print the RAM contents.
  ASSERT_TRUE(a.ram() == b.ram());
}

}  // namespace kt_test
