// An SSP chip for the tests: made over a sound RAM of its own, with its
// interrupt and MIDI-out callbacks recorded (SSP 1) or absent (SSP 2), and
// helpers that set up a slot by its register words and run samples.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "sound/ssp/chip.h"
#include "tests/support/runtime/rng.h"

namespace kt_test {

class ssp_chip {
 public:
  // with_callbacks: SSP 1 (timers, interrupts, MIDI out); else SSP 2.
  explicit ssp_chip(bool with_callbacks = true, uint32_t ram_size = 0x80000);
  ~ssp_chip();
  ssp_chip(const ssp_chip&) = delete;
  ssp_chip& operator=(const ssp_chip&) = delete;

  sn_chip* operator->() const { return chip_; }
  sn_chip* get() const { return chip_; }
  std::vector<uint8_t>& ram() { return ram_; }

  void put(uint32_t address, uint16_t word) { sn_word_put(chip_, address, word, 0xFFFF); }
  uint16_t get(uint32_t address) { return sn_word_get(chip_, address); }
  // Slot n's word w (0x00-0x1E).
  void slot_put(int n, uint32_t w, uint16_t word) { put(uint32_t(n) * 32 + w, word); }
  uint16_t slot_get(int n, uint32_t w) { return get(uint32_t(n) * 32 + w); }
  sn_slot& slot(int n) const { return chip_->st.slots[n]; }

  // A ramp wave of signed bytes at byte address at: byte i is start + i.
  void ramp(uint32_t at, uint32_t length, int8_t start = 0);
  // A key execute with slot n's KYONB on or off; the others' as they are.
  void key(int n, bool on);
  // One sample's output pair, from zero.
  std::pair<int32_t, int32_t> sample();
  // Every sample's pair, n samples.
  std::vector<std::pair<int32_t, int32_t>> samples(int n);

  // The interrupt callback's calls (level, on) and the MIDI output's bytes,
  // of the chip made last with callbacks.
  static std::vector<std::pair<int, int>>& irq_calls();
  static std::vector<uint8_t>& midi_out();

 private:
  std::vector<uint8_t> ram_;
  sn_chip* chip_;
};

// Slot n sounding with random registers (loops either way round or a
// one-shot wave, its points 8 bits or long_points, every envelope rate and
// level, both LFOs, sends and pan) from byte address sa, keyed on at the
// next key execute, its LFO phases anywhere (they are never reset).
void random_voice(ssp_chip& chip, rng_t& rng, int n, uint32_t sa, int long_points);
// COEF and MADRS at random (MADRS below 1 << madrs_bits) and steps plain
// program steps from 0 on, every input below the stop value.
void random_plain_steps(ssp_chip& chip, rng_t& rng, uint32_t steps, int madrs_bits);

// The effect DSP's results of two chips equal, with a gtest failure at
// the first that differs: EFREG, MIXS, TEMP, MEMS, DEC and the sound RAM.
void expect_same_dsp(ssp_chip& a, ssp_chip& b);

}  // namespace kt_test
