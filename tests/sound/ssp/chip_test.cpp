// An SSP chip: its register map, its tables, its voices on a ramp wave, its
// timers, interrupt lines and MIDI FIFO, and its saved block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sound/ssp/chip.h"
#include "sound/ssp/snd_tables.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_chip.h"

namespace {

using kt_test::ssp_chip;
using calls_t = std::vector<std::pair<int, int>>;

// ---- registers ----

struct RegisterCase {
  const char* what;
  std::function<void(ssp_chip&)> act;
  uint32_t read;
  uint16_t expect;
};

TEST(SspRegisters, WritesReadBackWithTheirEffects) {
  const RegisterCase cases[] = {
      {"a key execute reads back without KYONEX", [](ssp_chip& c) { c.put(0x000, 0x1800); }, 0x000, 0x0800},
      {"0x7C4 is the MADRS word at 0x784", [](ssp_chip& c) { c.put(0x7C4, 0x1234); }, 0x784, 0x1234},
      {"0x786 is the MADRS word at 0x7C6", [](ssp_chip& c) { c.put(0x786, 0x5678); }, 0x7C6, 0x5678},
      {"TEMP 0's high half at 0xC00",
       [](ssp_chip& c) {
         c->st.temp[0] = 0x12345678;
         c.put(0xC00, 0);
       },
       0xC00, 0x1234},
      {"TEMP 0's low half at 0xC02", [](ssp_chip& c) { c->st.temp[0] = 0x12345678; }, 0xC02, 0x5678},
      {"MIXS 1's high half at 0xE84", [](ssp_chip& c) { c->st.mixs[1] = -2; }, 0xE84, 0xFFFF},
      {"SCIPD written 0 stays", [](ssp_chip& c) { c->st.common[0x10] = 0x0108; c.put(0x420, 0); }, 0x420, 0x0108},
      {"SCIPD written 0x20 sets bit 5 only", [](ssp_chip& c) { c.put(0x420, 0xFFFF); }, 0x420, 0x0020},
      {"MSLC reads its bits as 0", [](ssp_chip& c) { c.put(0x408, 0xF800); }, 0x408, 0x0000},
      {"0x500 reads 0 after a write", [](ssp_chip& c) { c.put(0x500, 0xFFFF); }, 0x500, 0x0000},
      {"0xEE4 reads 0", [](ssp_chip& c) { c.put(0xEE4, 0xFFFF); }, 0xEE4, 0x0000},
      {"the 0x600 area stores", [](ssp_chip& c) { c.put(0x6FE, 0xBEEF); }, 0x6FE, 0xBEEF},
      {"an odd address names its word", [](ssp_chip& c) { c.put(0x6FF, 0xBEEF); }, 0x6FE, 0xBEEF},
      {"addresses wrap at 0x10000", [](ssp_chip& c) { c.put(0x10604, 0x4321); }, 0x604, 0x4321},
      {"EFREG is read only", [](ssp_chip& c) { c->st.efreg[2] = -3; c.put(0xEC4, 0); }, 0xEC4, 0xFFFD},
  };
  for (const RegisterCase& t : cases) {
    SCOPED_TRACE(t.what);
    ssp_chip chip;
    t.act(chip);
    EXPECT_EQ(chip.get(t.read), t.expect);
  }
}

// Writing 0xBF0 starts the DSP and counts the program's steps; any other
// program word leaves both as they are.
TEST(SspRegisters, TheStartWordRescansTheLastStep) {
  ssp_chip chip;
  chip.put(0x800 + 8 * 5 + 2, 1);
  EXPECT_EQ(chip->st.stopped, 1);
  chip.put(0xBF0, 0);
  EXPECT_EQ(chip->st.stopped, 0);
  EXPECT_EQ(chip->st.last_step, 6);
  chip->st.stopped = 1;
  chip.put(0x800 + 8 * 100, 7);
  EXPECT_EQ(chip->st.last_step, 6);
  EXPECT_EQ(chip->st.stopped, 1);

  ssp_chip empty;
  empty.put(0xBF0, 0);
  EXPECT_EQ(empty->st.last_step, 0);
  EXPECT_EQ(empty->st.stopped, 0);
}

TEST(SspRegisters, UnmappedWritesChangeNothing) {
  ssp_chip chip;
  const sn_state before = chip->st;
  for (uint32_t a : {0x430u, 0x500u, 0x5FEu, 0xC00u, 0xE00u, 0xE80u, 0xEC0u, 0xEE0u, 0xF00u}) chip.put(a, 0xFFFF);
  EXPECT_EQ(std::memcmp(&before, &chip->st, sizeof before), 0);
}

// Only slots 0-15 carry the return levels of the DSP's 16 outputs.
TEST(SspRegisters, SlotWord16SetsReturnLevelsBelowSlot16Only) {
  ssp_chip chip;
  chip.slot_put(20, 0x16, 0xE0E0);  // DISDL 7, EFSDL 7
  for (int i = 0; i < 16; i++) EXPECT_EQ(chip->return_left[i], 0) << i;
  EXPECT_EQ(chip->voice[20].left_level, 16384);
  chip.slot_put(3, 0x16, 0x00E0);
  EXPECT_EQ(chip->return_left[3], 16384);
  EXPECT_EQ(chip->return_right[3], 16384);
}

// A masked write reads the old word first, with its effects: 0x404 takes
// a byte from the MIDI FIFO.
TEST(SspRegisters, AMaskedWriteOfMibufTakesAFifoByte) {
  ssp_chip chip;
  sn_midi_in(chip.get(), 0x90);
  sn_midi_in(chip.get(), 0x40);
  sn_word_put(chip.get(), 0x404, 0xAB00, 0xFF00);
  EXPECT_EQ(chip->st.fifo_read, 1);
  EXPECT_EQ(chip->st.common[2], 0xAB90);
}

TEST(SspRegisters, ResetLeavesTheStatedState) {
  ssp_chip chip;
  const sn_state& s = chip->st;
  EXPECT_EQ(s.ring_words, 0x2000);
  EXPECT_EQ(s.stopped, 1);
  EXPECT_EQ(uint32_t(s.reserved), k_sn_reserved_word);
  for (int t = 0; t < 3; t++) EXPECT_EQ(s.counter[t], 0xFFFF);
  for (int n = 0; n < k_sn_slots; n++) {
    EXPECT_EQ(s.slots[n].number, n);
    EXPECT_EQ(s.slots[n].eg_state, k_eg_release);
  }
  chip.put(0x402, 0x0180 | 0x15);
  EXPECT_EQ(chip->st.rbp, 0x15);
  EXPECT_EQ(chip->st.ring_words, 0x10000);
}

// ---- tables ----

TEST(SspTables, KeyEntries) {
  build_tables();
  EXPECT_EQ(EG_TABLE[1023], 4096);
  EXPECT_EQ(EG_TABLE[0], 0);
  EXPECT_EQ(LPANTABLE[7 << 13], 16384);
  EXPECT_EQ(RPANTABLE[7 << 13], 16384);
  EXPECT_EQ(LPANTABLE[0x0F << 8 | 7 << 13], 0);
  EXPECT_EQ(RPANTABLE[0x1F << 8 | 7 << 13], 0);
  EXPECT_EQ(LPANTABLE[0x0A << 8 | 0x21], 0) << "SDL 0 sends nothing";
  EXPECT_EQ(ARTABLE[62], 0x4000000);
  EXPECT_EQ(ARTABLE[63], 0x4000000);
  EXPECT_EQ(ARTABLE[1], 0);
  EXPECT_EQ(DRTABLE[0], 0);
  EXPECT_EQ(PSCALES[0][0], 256);
  EXPECT_EQ(ASCALES[5][0], 256);
  for (int j = 0; j < 256; j++) {
    EXPECT_GE(PLFO_NOI[j], -127) << j;
    EXPECT_LE(PLFO_NOI[j], 126) << j;
    EXPECT_EQ(ALFO_NOI[j], 128 - PLFO_NOI[j]) << j;
  }
}

// ---- voices ----

constexpr uint16_t k_ar31_krs_off_dl31 = 0x3C00 | 0x03E0;  // word 0x0A: KRS 0xF, DL 31
constexpr int32_t k_constant = 64;  // a wave of constant bytes: 16,384 interpolated

// A voice over the wave at sa: one-shot or looping, attack in one sample,
// decay 1 holding the level (DL 31, D1R 0), full direct level, MVOL 15.
void voice(ssp_chip& c, int n, uint32_t sa, uint16_t lsa, uint16_t lea, bool loop, uint16_t pitch = 0) {
  c.put(0x400, 15);
  c.slot_put(n, 0x00, uint16_t((loop ? 0x20 : 0) | ((sa >> 16) & 0xF)));
  c.slot_put(n, 0x02, uint16_t(sa));
  c.slot_put(n, 0x04, lsa);
  c.slot_put(n, 0x06, lea);
  c.slot_put(n, 0x08, 31);
  c.slot_put(n, 0x0A, k_ar31_krs_off_dl31);
  c.slot_put(n, 0x10, pitch);
  c.slot_put(n, 0x16, 0xE000);
}

void constant_wave(ssp_chip& c, uint32_t at, uint32_t length) {
  for (uint32_t i = 0; i < length && at + i < c.ram().size(); i++) c.ram()[at + i] = k_constant;
}

// A one-shot wave ends where its position reaches the larger of LSA and
// LEA (the second interpolated sample reaching it first).
TEST(SspVoices, AOneShotEndsAtTheLargerOfItsLoopPoints) {
  struct Case {
    uint16_t lsa, lea;
    int samples;
  } cases[] = {{0x100, 0x80, 255}, {0x80, 0x100, 255}, {0x40, 0x40, 63}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "LSA " << t.lsa << " LEA " << t.lea);
    ssp_chip chip;
    chip.ramp(0, 0x200);
    voice(chip, 0, 0, t.lsa, t.lea, false);
    chip.key(0, true);
    int playing = 0;
    while (sn_active(chip.get()) && playing < 1000) {
      chip.sample();
      playing++;
    }
    EXPECT_EQ(playing, t.samples);
    EXPECT_EQ(chip.slot_get(0, 0x00) & 0x0800, 0) << "KYONB cleared";
  }
}

TEST(SspVoices, AStepAboveTheLoopLengthWrapsOnceASample) {
  ssp_chip chip;
  chip.ramp(0, 0x100);
  voice(chip, 0, 0, 0x10, 0x20, true, 4 << 11 | 0x200);  // 24 samples a step over a loop of 16
  chip.key(0, true);
  EXPECT_EQ(chip->st.slots[0].step, 24 << 12);
  chip.sample();
  EXPECT_EQ(chip.slot(0).cur >> 12, 24u);
  chip.sample();
  EXPECT_EQ(chip.slot(0).cur >> 12, 32u) << "48 wraps once, to LEA";
  EXPECT_EQ(chip.slot(0).nxt >> 12, 33u) << "49 wraps once too";
  EXPECT_TRUE(chip.slot(0).active);
}

// Past the sound RAM (0x80000) a wave is silent; past 0xFFFFF the address
// wraps to 0.
TEST(SspVoices, PastTheRamSilenceAndPastTwentyBitsAWrap) {
  ssp_chip past_ram;
  constant_wave(past_ram, 0x7FFFE, 2);
  voice(past_ram, 0, 0x7FFFE, 0, 0x100, false);
  past_ram.key(0, true);
  std::vector<int32_t> left;
  for (auto [l, r] : past_ram.samples(4)) left.push_back(l);
  EXPECT_EQ(left, (std::vector<int32_t>{16368, 16384, 0, 0}));

  ssp_chip wrap;
  constant_wave(wrap, 0, 4);
  voice(wrap, 0, 0xFFFFE, 0, 0x100, false);
  wrap.key(0, true);
  left.clear();
  for (auto [l, r] : wrap.samples(3)) left.push_back(l);
  EXPECT_EQ(left, (std::vector<int32_t>{0, 0, 16384}));
}

TEST(SspVoices, EnvelopeEdges) {
  // DL 0: decay 1 ends after its first sample.
  ssp_chip dl0;
  voice(dl0, 0, 0, 0, 0x1000, true);
  dl0.slot_put(0, 0x0A, 0x3C00);
  dl0.key(0, true);
  dl0.sample();
  EXPECT_EQ(dl0.slot(0).eg_state, k_eg_decay1);
  dl0.sample();
  EXPECT_EQ(dl0.slot(0).eg_state, k_eg_decay2);

  // D2R 0 holds decay 2 though key scaling gives its rate a step.
  for (uint16_t d2r : {0, 1}) {
    ssp_chip hold;
    voice(hold, 0, 0, 0, 0x1000, true);
    hold.slot_put(0, 0x08, uint16_t(d2r << 11 | 31));
    hold.slot_put(0, 0x0A, 0x0400);  // KRS 1, DL 0
    hold.key(0, true);
    hold.samples(2);
    ASSERT_EQ(hold.slot(0).eg_state, k_eg_decay2);
    const int32_t level = hold.slot(0).eg_level;
    EXPECT_NE(hold.slot(0).d2r, 0);
    hold.samples(500);
    if (d2r == 0) {
      EXPECT_EQ(hold.slot(0).eg_level, level);
    } else {
      EXPECT_LT(hold.slot(0).eg_level, level);
    }
  }
}

// With KRS 0xF, AR 31 is rate 62, full level at once (gain 4,092); AR 0
// holds the key-on level 0x17F (gain 1,532) until key off.
TEST(SspVoices, AttackRatesWithoutKeyScaling) {
  struct Case {
    uint16_t ar;
    int32_t first, later;
  } cases[] = {{31, 16368, 16384}, {0, 6128, 6128}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.ar);
    ssp_chip chip;
    constant_wave(chip, 0, 0x100);
    voice(chip, 0, 0, 0, 0x100, true);
    chip.slot_put(0, 0x08, t.ar);
    chip.key(0, true);
    EXPECT_EQ(chip.sample().first, t.first);
    chip.samples(1000);
    EXPECT_EQ(chip.sample().first, t.later);
  }
}

TEST(SspVoices, AKeyOnInDecayTwoIsIgnoredUntilAKeyOff) {
  ssp_chip chip;
  chip.ramp(0, 0x1000);
  voice(chip, 0, 0, 0, 0x1000, true);
  chip.slot_put(0, 0x0A, 0x3C00);  // DL 0: decay 2 from the second sample
  chip.key(0, true);
  chip.samples(10);
  ASSERT_EQ(chip.slot(0).eg_state, k_eg_decay2);
  chip.key(0, true);
  EXPECT_EQ(chip.slot(0).cur >> 12, 10u) << "not restarted";
  chip.key(0, false);
  EXPECT_EQ(chip.slot(0).eg_state, k_eg_release);
  chip.key(0, true);
  EXPECT_EQ(chip.slot(0).eg_state, k_eg_attack);
  EXPECT_EQ(chip.slot(0).cur, 0u);
}

TEST(SspVoices, PanAndMasterVolume) {
  struct Case {
    uint16_t pan, mvol;
    int32_t left, right;
  } cases[] = {
      {0x0F, 15, 0, 16384}, {0x1F, 15, 16384, 0}, {0x00, 15, 16384, 16384},
      {0x10, 15, 16384, 16384}, {0x00, 0, 0, 0}, {0x00, 7, 7645, 7645},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "PAN " << t.pan << " MVOL " << t.mvol);
    ssp_chip chip;
    constant_wave(chip, 0, 0x100);
    voice(chip, 0, 0, 0, 0x100, true);
    chip.slot_put(0, 0x16, uint16_t(0xE000 | t.pan << 8));
    chip.put(0x400, t.mvol);
    chip.key(0, true);
    chip.sample();
    const auto [l, r] = chip.sample();
    EXPECT_EQ(l, t.left);
    EXPECT_EQ(r, t.right);
  }
}

// The DSP's outputs come back at the return levels of slots 0-15 only.
TEST(SspVoices, EffectReturnsOfSlotsAbove15AreInert) {
  ssp_chip chip;
  chip.put(0x400, 15);
  for (int16_t& e : chip->st.efreg) e = 1000;
  chip.slot_put(20, 0x16, 0x00E0);
  EXPECT_EQ(chip.sample(), std::make_pair(0, 0));
  chip.slot_put(4, 0x16, 0x00E0);
  EXPECT_EQ(chip.sample(), std::make_pair(1000, 1000));
}

// Every wave reads as signed 8-bit bytes whatever PCM8B says, and SBCTL,
// SSCTL, EGHOLD, LPSLNK and the modulation words are only stored.
TEST(SspVoices, StoredOnlyFieldsChangeNoSample) {
  const auto play = [](const std::function<void(ssp_chip&)>& extra) {
    ssp_chip chip;
    chip.ramp(0, 0x400, -100);
    voice(chip, 0, 0, 0x10, 0x300, true, 0x1234 & 0x7BFF);
    chip.slot_put(0, 0x12, 0x1000 | 0x40 | 0x1A);  // both LFOs on
    extra(chip);
    chip.key(0, true);
    return chip.samples(300);
  };
  const auto plain = play([](ssp_chip&) {});
  const std::pair<const char*, std::function<void(ssp_chip&)>> variants[] = {
      {"PCM8B", [](ssp_chip& c) { c.slot_put(0, 0x00, c.slot_get(0, 0x00) | 0x10); }},
      {"SBCTL, SSCTL", [](ssp_chip& c) { c.slot_put(0, 0x00, c.slot_get(0, 0x00) | 0x0780); }},
      {"EGHOLD", [](ssp_chip& c) { c.slot_put(0, 0x08, c.slot_get(0, 0x08) | 0x20); }},
      {"LPSLNK", [](ssp_chip& c) { c.slot_put(0, 0x0A, c.slot_get(0, 0x0A) | 0x4000); }},
      {"STWINH, SDIR", [](ssp_chip& c) { c.slot_put(0, 0x0C, 0x0300); }},
      {"modulation", [](ssp_chip& c) { c.slot_put(0, 0x0E, 0xFFFF); }},
      {"LFORE", [](ssp_chip& c) { c.slot_put(0, 0x12, c.slot_get(0, 0x12) | 0x8000); }},
  };
  for (const auto& [what, extra] : variants) EXPECT_EQ(play(extra), plain) << what;
}

// Octaves +6 and +7 under the deepest pitch LFO pass 32 bits in the
// product; it is made in 64 and the step lands where the LFO puts it.
TEST(SspVoices, ThePitchLfoProductAtTheTopOctavesHoldsItsValue) {
  ssp_chip chip;
  voice(chip, 0, 0, 0, 0xFFFF, false, 7 << 11 | 0x3FF);
  chip.slot_put(0, 0x12, 0x1F << 10 | 1 << 8 | 7 << 5);  // LFOF 31, square, depth 7
  chip.key(0, true);
  const int64_t step = chip.slot(0).step;
  const int64_t depth = PSCALES[7][127 + 128];
  ASSERT_GT(step * (depth << 4), int64_t(INT32_MAX));
  chip.sample();
  EXPECT_EQ(int64_t(chip.slot(0).cur), (step * (depth << 4)) >> 12);
}

// ---- timers, interrupts and MIDI ----

// Samples until the timer's SCIPD bit is set, at most limit.
int samples_to_overflow(ssp_chip& c, uint16_t bit, int limit) {
  for (int i = 1; i <= limit; i++) {
    c.sample();
    if (c->st.common[0x10] & bit) return i;
  }
  return 0;
}

TEST(SspTimers, TheyOverflowAfter255LessTheCountPrescaled) {
  struct Case {
    uint32_t reg;
    uint16_t word, bit;
    int samples;
  } cases[] = {{0x41A, 0x03C6, 0x80, 456}, {0x418, 0x00FE, 0x40, 1}, {0x418, 0x0000, 0x40, 255},
               {0x41C, 0x0701, 0x100, 254 << 7}, {0x418, 0x00FF, 0x40, 0}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.reg << " := " << t.word);
    ssp_chip chip;
    chip.put(t.reg, t.word);
    EXPECT_EQ(samples_to_overflow(chip, t.bit, 40000), t.samples);
    if (t.samples) {
      EXPECT_EQ(chip.get(t.reg), t.word | 0xFF);
      EXPECT_EQ(chip->st.counter[(t.reg - 0x418) / 2], 0xFFFF);
    }
  }
  // 0xFF leaves a running timer running.
  ssp_chip chip;
  chip.put(0x418, 0x0000);
  chip.samples(100);
  chip.put(0x418, 0x00FF);
  EXPECT_EQ(sn_timer_left(chip.get(), 0), 155);
  // Timer A's overflow requests bit 6 of the main CPU's pending word.
  EXPECT_EQ(samples_to_overflow(chip, 0x40, 200), 155);
  EXPECT_EQ(chip.get(0x42C), 0x40);
  chip.put(0x42C, 0x20);
  chip.put(0x42A, 0x1234);
  EXPECT_EQ(chip.get(0x42C), 0x60);
  chip.put(0x42E, 0x40);
  EXPECT_EQ(chip.get(0x42C), 0x20);
  EXPECT_EQ(chip.get(0x42A), 0x1234);
}

TEST(SspInterrupts, ResettingAnOverflowedTimerSetsItsBitAgain) {
  ssp_chip chip;
  chip.put(0x424, 0x40);  // timer A at level 1
  chip.put(0x41E, 0x40);
  chip.put(0x418, 0x00FE);
  chip.sample();
  chip.put(0x422, 0x40);
  EXPECT_EQ(ssp_chip::irq_calls(), (calls_t{{1, 1}, {1, 0}}));
  EXPECT_EQ(chip->st.common[0x10] & 0x40, 0x40) << "pending again at once";
  chip.put(0x41E, 0x40);
  EXPECT_EQ(ssp_chip::irq_calls().back(), std::make_pair(1, 1));
}

TEST(SspInterrupts, TimerAOutranksMidiUntilItIsReset) {
  ssp_chip chip;
  chip.put(0x424, 0x08);  // MIDI at level 1
  chip.put(0x426, 0x40);  // timer A at level 2
  chip.put(0x41E, 0x48);
  sn_midi_in(chip.get(), 0x90);
  chip.put(0x418, 0x00FE);
  chip.sample();
  EXPECT_EQ(ssp_chip::irq_calls(), (calls_t{{1, 1}, {2, 1}}));
  chip.put(0x418, 0x0000);
  ssp_chip::irq_calls().clear();
  chip.put(0x422, 0x40);
  EXPECT_EQ(ssp_chip::irq_calls(), (calls_t{{2, 0}, {1, 1}}));
  // The CPU request outranks both.
  chip.put(0x428, 0x20);
  chip.put(0x41E, 0x68);
  chip.put(0x420, 0x20);
  EXPECT_EQ(ssp_chip::irq_calls().back(), std::make_pair(4, 1));
}

TEST(SspMidi, TheFifoHolds31BytesAndAnEmptyReadRepeatsTheOldByte) {
  ssp_chip chip;
  EXPECT_EQ(chip.get(0x404), 0x0000) << "empty from reset";
  EXPECT_EQ(ssp_chip::irq_calls(), (calls_t{{0, 0}})) << "the MIDI level withdrawn";
  for (int i = 1; i <= 31; i++) ASSERT_EQ(sn_midi_in(chip.get(), uint8_t(i)), 1) << i;
  EXPECT_EQ(sn_midi_in(chip.get(), 32), 0);
  EXPECT_EQ(chip.get(0x404) & 0xFF, 1);
  EXPECT_EQ(sn_midi_in(chip.get(), 32), 1);
  for (int i = 2; i <= 32; i++) ASSERT_EQ(chip.get(0x405) & 0xFF, i);
  EXPECT_EQ(chip.get(0x404) & 0xFF, 1) << "the byte 32 pushes earlier";
  EXPECT_EQ(chip->st.common[0x10] & 0x08, 0);
  chip.put(0x404, 0x8100);
  EXPECT_EQ(chip.get(0x404) >> 8, 0x81) << "the flags are what was written";
}

TEST(SspMidi, APushWithNothingEnabledSaysNoneIsPending) {
  ssp_chip chip;
  sn_midi_in(chip.get(), 0x90);
  EXPECT_EQ(ssp_chip::irq_calls(), (calls_t{{0, 0}}));
  chip.put(0x406, 0x12F0);
  EXPECT_EQ(ssp_chip::midi_out(), (std::vector<uint8_t>{0xF0}));
}

// SSP 2 stores its timer and interrupt registers and does nothing more.
TEST(SspInterrupts, Ssp2OnlyStores) {
  ssp_chip chip(false);
  chip.put(0x418, 0x00FE);
  chip.put(0x424, 0xFF);
  chip.put(0x41E, 0xFFFF);
  chip.put(0x422, 0xFFFF);
  chip.samples(300);
  EXPECT_EQ(sn_timer_left(chip.get(), 0), 0);
  EXPECT_EQ(chip->st.common[0x10], 0);
  EXPECT_EQ(chip->st.levels[0], 0);
  EXPECT_EQ(chip.get(0x418), 0x00FE);
}

// ---- saved state ----

// Random voices over random wave bytes, and random register traffic.
void seeded_voices(ssp_chip& c, kt_test::rng_t& rng) {
  for (uint8_t& b : c.ram()) b = uint8_t(rng.bits(8));
  c.put(0x400, uint16_t(8 + rng.bits(3)));
  for (int n = 0; n < k_sn_slots; n++) {
    if (rng.chance(0.3f)) continue;
    const uint32_t w0 = rng.bits(16) & ~0x1800u;
    c.slot_put(n, 0x00, uint16_t(w0));
    for (uint32_t w = 0x02; w < 0x20; w += 2) c.slot_put(n, w, uint16_t(rng.bits(16)));
    c.slot_put(n, 0x0A, uint16_t(rng.bits(16) & ~0x03E0u));  // DL 0: every slot reaches decay 2
    c.slot_put(n, 0x00, uint16_t(w0 | 0x0800));
  }
  c.put(0x41A, 0x0380);
  c.put(0x00, c.get(0x00) | 0x1000);
  for (int i = 0; i < 16; i++) c->st.efreg[i] = int16_t(rng.bits(16));
}

std::vector<uint16_t> register_reads(ssp_chip& c) {
  std::vector<uint16_t> words;
  for (uint32_t a = 0; a < 0x1000; a += 2) words.push_back(c.get(a));
  return words;
}

TEST(SspState, ASavedAndLoadedChipRunsAsTheUnsavedOne) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    kt_test::rng_t rng(seed);
    ssp_chip a;
    seeded_voices(a, rng);
    a.samples(int(rng.bits(10)));
    std::vector<uint8_t> block(sn_state_size());
    sn_state_save(a.get(), block.data());
    ssp_chip b;
    b.ram() = a.ram();
    sn_state_load(b.get(), block.data());
    for (int i = 0; i < 10000; i++) {
      ASSERT_EQ(a.sample(), b.sample()) << "sample " << i;
      if (i % 2500 == 1000) {
        const int n = int(rng.bits(5));
        a.key(n, i % 5000 == 1000);
        b.key(n, i % 5000 == 1000);
      }
    }
    EXPECT_EQ(register_reads(a), register_reads(b));
    for (int n = 0; n < k_sn_slots; n++) {
      const uint8_t* slot = block.data() + 48 + 144 * n;
      for (int off : {96, 104, 120, 128}) {
        uint64_t ref;
        std::memcpy(&ref, slot + off, 8);
        EXPECT_EQ(ref, 0u) << "slot " << n << " at " << off;
      }
    }
  }
}

// An LFO of depth 0 loads as its bytes stand; one with a depth is set up
// again from word 0x12.
TEST(SspState, ADepthZeroLfoLoadsUnrebuiltUntilWord12IsWritten) {
  ssp_chip a;
  a.slot_put(0, 0x12, 5 << 10 | 3 << 5 | 2);  // LFOF 5, PLFOS 3, ALFOS 2
  const int32_t lfof5 = a.slot(0).plfo_step;
  a.slot_put(0, 0x12, 20 << 10 | 2);  // PLFOS 0: the pitch LFO keeps LFOF 5
  EXPECT_EQ(a.slot(0).plfo_step, lfof5);
  const int32_t lfof20 = a.slot(0).alfo_step;
  std::vector<uint8_t> block(sn_state_size());
  sn_state_save(a.get(), block.data());
  sn_slot* saved = reinterpret_cast<sn_slot*>(block.data() + 48);
  saved->plfo_step = 777;
  saved->alfo_step = 888;
  ssp_chip b;
  sn_state_load(b.get(), block.data());
  EXPECT_EQ(b.slot(0).plfo_step, 777);
  EXPECT_EQ(b.slot(0).alfo_step, lfof20);
  b.slot_put(0, 0x12, 20 << 10 | 3 << 5);
  EXPECT_EQ(b.slot(0).plfo_step, lfof20);
}

// A block from a file is guest data: every index it holds is brought back
// within its table, and the chip then plays and reads within its memory.
TEST(SspState, ALoadedBlockOfNoiseStaysWithinTheChip) {
  kt_test::rng_t rng(7);
  for (int round = 0; round < 20; round++) {
    std::vector<uint8_t> block(sn_state_size());
    for (uint8_t& b : block) b = uint8_t(rng.bits(8));
    ssp_chip chip;
    sn_state_load(chip.get(), block.data());
    const sn_state& s = chip->st;
    EXPECT_LT(s.fifo_write, 32);
    EXPECT_LT(s.fifo_read, 32);
    EXPECT_LT(s.mslc, 32);
    EXPECT_LE(s.last_step, 128);
    EXPECT_GE(s.last_step, 0);
    EXPECT_LT(s.rbp, 64);
    EXPECT_TRUE(s.ring_words == 0x2000 || s.ring_words == 0x4000 || s.ring_words == 0x8000 ||
                s.ring_words == 0x10000);
    for (const sn_slot& slot : s.slots) {
      EXPECT_LT(slot.number, 32);
      EXPECT_LE(slot.eg_state, 3);
      EXPECT_LE(slot.eg_level, 0x3FF << 16);
      EXPECT_EQ(slot.plfo_wave_ref | slot.plfo_depth_ref | slot.alfo_wave_ref | slot.alfo_depth_ref, 0u);
    }
    chip.samples(2000);
    register_reads(chip);
  }
}

}  // namespace
