// The sample step of an SSP chip's voices held to a plain model of it on
// random voice states: every slot's registers drawn at random (one-shot and
// looping waves with their loop points either way round, waves past the
// RAM's end, every envelope rate and level, both LFOs in every waveform and
// depth from any phase, every octave), keys turned off and on, pitch and LFO words
// rewritten while the slots sound. The model works every value from the
// registers each sample, as the chip does not.
#include <gtest/gtest.h>

#include <cstdint>

#include "sound/ssp/chip.h"
#include "sound/ssp/snd_tables.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_chip.h"

namespace {

using kt_test::ssp_chip;

const int32_t* const k_plfo[4] = {PLFO_SAW, PLFO_SQR, PLFO_TRI, PLFO_NOI};
const int32_t* const k_alfo[4] = {ALFO_SAW, ALFO_SQR, ALFO_TRI, ALFO_NOI};

// One active slot's sample into the direct sums, the slot moved on.
void model_slot(sn_slot& s, const std::vector<uint8_t>& ram, int32_t& left, int32_t& right) {
  const uint32_t sa = uint32_t(s.regs[0] & 0xF) << 16 | s.regs[1];
  const uint32_t lsa = s.regs[2], lea = s.regs[3];
  const bool loop = ((s.regs[0] >> 5) & 3) != 0;
  const uint32_t plfos = (s.regs[9] >> 5) & 7, alfos = s.regs[9] & 7;
  auto byte = [&](uint32_t pos) {
    const uint32_t a = (sa + pos) & 0xFFFFF;
    return a < ram.size() ? int32_t(int8_t(ram[a])) : 0;
  };
  const int32_t frac = int32_t(s.cur & 0xFFF);
  int32_t step = s.step;
  if (plfos != 0) {
    s.plfo_phase = uint16_t(s.plfo_phase + uint32_t(s.plfo_step));
    const int32_t v = k_plfo[(s.regs[9] >> 8) & 3][s.plfo_phase >> 8];
    step = int32_t((int64_t(step) * (int64_t(PSCALES[plfos][v + 128]) << 4)) >> 12);
  }
  const int32_t s0 = byte(s.cur >> 12), s1 = byte(s.nxt >> 12);
  int32_t sample = ((4096 - frac) * (s0 << 8) + frac * (s1 << 8)) >> 12;
  s.cur += uint32_t(step);
  s.nxt = s.cur + 0x1000;
  bool ends = false;
  if (loop) {
    if ((s.cur >> 12) >= lea) s.cur += (lsa - lea) << 12;
    if ((s.nxt >> 12) >= lea) s.nxt += (lsa - lea) << 12;
  } else {
    ends = (std::max(s.cur, s.nxt) >> 12) >= std::max(lsa, lea);
  }
  if (alfos != 0) {
    s.alfo_phase = uint16_t(s.alfo_phase + uint32_t(s.alfo_step));
    const int32_t v = k_alfo[(s.regs[9] >> 3) & 3][s.alfo_phase >> 8];
    sample = (sample * (ASCALES[alfos][v] << 4)) >> 12;
  }
  int32_t gain;
  switch (s.eg_state) {
    case k_eg_attack:
      s.eg_level += s.ar;
      if (s.eg_level > 0x3FEFFFF) {
        s.eg_level = 0x3FF0000;
        s.eg_state = k_eg_decay1;
        gain = 4092;
      } else {
        gain = (s.eg_level >> 16) * 4;
      }
      break;
    case k_eg_decay1:
      s.eg_level = std::max(s.eg_level - s.d1r, 0);
      if ((s.eg_level >> 21) <= s.decay_level) s.eg_state = k_eg_decay2;
      gain = EG_TABLE[s.eg_level >> 16];
      break;
    case k_eg_decay2:
      if (((s.regs[4] >> 11) & 0x1F) != 0) s.eg_level = std::max(s.eg_level - s.d2r, 0);
      gain = EG_TABLE[s.eg_level >> 16];
      break;
    default:
      s.eg_level -= s.rr;
      if (s.eg_level <= 0) {
        s.eg_level = 0;
        ends = true;
      }
      gain = EG_TABLE[s.eg_level >> 16];
      break;
  }
  if (ends) {
    s.regs[0] &= uint16_t(~0x0800);
    s.active = 0;
  }
  sample = (sample * gain) >> 12;
  const uint32_t tl = s.regs[6] & 0xFF;
  const uint32_t direct = uint32_t((s.regs[11] >> 13) & 7) << 13 | uint32_t((s.regs[11] >> 8) & 0x1F) << 8 | tl;
  left += (LPANTABLE[direct] * sample) >> 12;
  right += (RPANTABLE[direct] * sample) >> 12;
}

// The moving part of a slot, which the step changes.
void expect_same_slot(const sn_slot& chip, const sn_slot& model, int n, int sample) {
  SCOPED_TRACE(testing::Message() << "slot " << n << " after sample " << sample);
  ASSERT_EQ(chip.cur, model.cur);
  ASSERT_EQ(chip.nxt, model.nxt);
  ASSERT_EQ(chip.eg_level, model.eg_level);
  ASSERT_EQ(chip.eg_state, model.eg_state);
  ASSERT_EQ(chip.plfo_phase, model.plfo_phase);
  ASSERT_EQ(chip.alfo_phase, model.alfo_phase);
  ASSERT_EQ(chip.active, model.active);
  ASSERT_EQ(chip.regs[0], model.regs[0]);
}

// Short loops or waves near their start, so that ends and wraps come
// within the run; a quarter of the starts past the RAM's end.
void random_slot(ssp_chip& chip, kt_test::rng_t& rng, int n) { kt_test::random_voice(chip, rng, n, rng.bits(20), 16); }

TEST(SspVoiceStep, TheChipsSampleStepIsThePlainModelsOnRandomVoices) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    kt_test::rng_t rng(seed);
    ssp_chip chip(false);
    for (uint8_t& b : chip.ram()) b = uint8_t(rng.bits(8));
    chip.put(0x400, 15);  // MVOL 15: the output is the direct sums >> 2
    for (int n = 0; n < k_sn_slots; n++) random_slot(chip, rng, n);
    chip.key(0, true);
    for (int i = 0; i < 900; i++) {
      if (i == 300 || i == 600) {
        // Keys off for a random half, then on again for every slot.
        for (int n = 0; n < k_sn_slots; n++) {
          const uint16_t word = chip.slot_get(n, 0x00);
          chip.slot_put(n, 0x00, uint16_t(i == 600 || rng.chance(0.5f) ? word | 0x0800 : word & ~0x0800));
        }
        chip.key(0, i == 600 || (chip.slot_get(0, 0x00) & 0x0800) != 0);
      }
      if (i == 450) {
        for (int n = 0; n < k_sn_slots; n += 3) {
          chip.slot_put(n, 0x10, uint16_t(rng.bits(16)));
          chip.slot_put(n, 0x12, uint16_t(rng.bits(16)));
        }
      }
      sn_slot model[k_sn_slots];
      int32_t left = 0, right = 0;
      for (int n = 0; n < k_sn_slots; n++) {
        model[n] = chip.slot(n);
        if (model[n].active) model_slot(model[n], chip.ram(), left, right);
      }
      const auto out = chip.sample();
      for (int n = 0; n < k_sn_slots; n++) expect_same_slot(chip.slot(n), model[n], n, i);
      ASSERT_EQ(out.first, left >> 2) << "sample " << i;
      ASSERT_EQ(out.second, right >> 2) << "sample " << i;
    }
  }
}

}  // namespace
