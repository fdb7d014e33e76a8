// An SSP chip's effect DSP: the sound RAM's floating format, short programs
// written through the register map, and random programs held against a
// second, naive reading of the step format and the pass.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sound/ssp/chip.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_dsp_program.h"
#include "tests/support/sound/ssp_chip.h"

namespace {

using kt_test::ssp_chip;

// ---- program words ----

// A step's fields, each at its place in the four words.
struct fields {
  // The members follow the order of the four words, and designated initializers must name them in
  // this order. Anything left out is 0. This line is word 0.
  int tra = 0, twt = 0, twa = 0;
  int xsel = 0, ysel = 0, ira = 0, iwt = 0, iwa = 0;
  int table = 0, mwt = 0, mrd = 0, ewt = 0, ewa = 0, adrl = 0, frcl = 0, shift = 0, yrl = 0, negb = 0, zero = 0,
      bsel = 0;
  int nofl = 0, coef = 0, masa = 0, adreb = 0, nxadr = 0;
};

// Nothing is masked, so a value too wide for its field would spill into its neighbour. As an
// example, XSEL 1, YSEL 1 and IRA 32 give word 1 as 0x8000 | 0x2000 | 0x0800 = 0xA800.
std::array<uint16_t, 4> words_of(const fields& f) {
  return {uint16_t(f.tra << 8 | f.twt << 7 | f.twa),
          uint16_t(f.xsel << 15 | f.ysel << 13 | f.ira << 6 | f.iwt << 5 | f.iwa),
          uint16_t(f.table << 15 | f.mwt << 14 | f.mrd << 13 | f.ewt << 12 | f.ewa << 8 | f.adrl << 7 | f.frcl << 6 |
                   f.shift << 4 | f.yrl << 3 | f.negb << 2 | f.zero << 1 | f.bsel),
          uint16_t(f.nofl << 15 | f.coef << 9 | f.masa << 2 | f.adreb << 1 | f.nxadr)};
}

// Writes the program through the register map, the start word last.
void load_program(ssp_chip& chip, const std::vector<fields>& steps) {
  // Only the given steps are written. On a chip that already held a longer program, the later
  // steps stay in place.
  for (size_t k = 0; k < steps.size(); k++) {
    const std::array<uint16_t, 4> w = words_of(steps[k]);
    for (uint32_t i = 0; i < 4; i++) chip.put(0x800 + 8 * uint32_t(k) + 2 * i, w[i]);
  }
  // This address is also word 0 of step 126. Writing back what it holds starts the program and
  // marks it for decoding without altering that step.
  chip.put(0xBF0, chip.get(0xBF0));
}

// Inputs 0 to 31 are MEMS, 32 to 47 MIXS, and 48 and 49 EXTS; from 50 on the step is a stop.
constexpr int32_t k_in = 32;  // IRA of MIXS 0
// This is the largest positive 13-bit multiplier. Products are shifted right by 12, so it scales
// by 4,095 / 4,096, just under one.
constexpr uint16_t k_coef_4095 = 0x7FF8;  // 4,095 once shifted right by 3

// ---- the floating format ----

TEST(SspDsp, PackAndUnpackEdges) {
  struct Case {
    int32_t value;
    uint16_t word;
  };
  // Small values take exponent 12 and keep their low 11 bits: 0x123 becomes 0x6000 | 0x123. Zero
  // is therefore 0x6000, not 0.
  for (const Case& c : {Case{0, 0x6000}, Case{0x7FFFFF, 0x07FF}, Case{-0x800000, 0x8000}, Case{0x400000, 0x0000},
                        Case{-1, 0xE7FF}, Case{0x123, 0x6123}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dsp_pack(c.value), c.word);
  }
  // A word of 0 is not silence in this format, so cleared RAM reads as 0x400000. Packing 0x7FFFFF
  // and unpacking it gives 0x7FF800, as the low 11 bits are lost.
  EXPECT_EQ(dsp_unpack(0), 0x400000);
  EXPECT_EQ(dsp_unpack(0x8000), -0x800000);
  EXPECT_EQ(dsp_unpack(0x07FF), 0x7FF800);
}

// ---- short programs ----

TEST(SspDsp, AnAllZeroProgramClearsAndCountsAndAStoppedOneTouchesNothing) {
  ssp_chip chip;
  chip->st.efreg[3] = 7;
  chip->st.mixs[2] = 9;
  dsp_run(chip.get(), 0);  // stopped since reset
  EXPECT_EQ(chip->st.efreg[3], 7);
  EXPECT_EQ(chip->st.mixs[2], 9);
  EXPECT_EQ(chip->st.dec, 0);
  // With no steps the DSP still counts as started: a pass clears EFREG and MIXS and counts DEC
  // down.
  load_program(chip, {});
  EXPECT_EQ(chip->st.last_step, 0);
  dsp_run(chip.get(), 0);
  EXPECT_EQ(chip->st.efreg[3], 0);
  EXPECT_EQ(chip->st.mixs[2], 0);
  EXPECT_EQ(chip->st.dec, -1);
}

TEST(SspDsp, AStopStepEndsThePassWithItsStepsDone) {
  ssp_chip chip;
  chip.put(0x700, k_coef_4095);
  // Step 0 loads the accumulator and step 1 sends it, since a step's outputs use the result of the
  // step before. Step 2 stops the pass, so EFREG 1 is never written.
  load_program(chip, {{.xsel = 1, .ysel = 1, .ira = k_in},
                      {.ira = 1, .iwt = 1, .iwa = 3, .ewt = 1},
                      {.ira = 50},
                      {.ewt = 1, .ewa = 1}});
  chip->st.mixs[0] = 0x1000;
  chip->st.mems[3] = 77;
  dsp_run(chip.get(), 0);
  // MIXS enters shifted left by 4, so 0x1000 becomes 0x10000; times 4,095 / 4,096 that is 65,520,
  // and the top 16 bits sent are 255.
  EXPECT_EQ(chip->st.efreg[0], (0x10000 * 4095 >> 12) >> 8);
  EXPECT_EQ(chip->st.mems[3], 0);  // written back from the pass's inputs
  // A stop skips the end of the pass, which is where DEC counts down and MIXS is cleared.
  EXPECT_EQ(chip->st.dec, 0);
  EXPECT_EQ(chip->st.mixs[0], 0x1000);
}

TEST(SspDsp, MemoryStepsRunOnOddStepsOnly) {
  for (int read_at : {0, 1}) {
    SCOPED_TRACE(read_at);
    ssp_chip chip;
    chip.put(0x780, 0x0100);  // MADRS 0: word 0x100 of the ring
    chip.ram()[0x200] = 0x12;
    chip.ram()[0x201] = 0x34;
    // One step is added after the read, because the word read reaches MEMS through IWT in a later
    // step. Read at step 0, the access is skipped and IWT stores 0.
    std::vector<fields> program(size_t(read_at) + 2);
    program[size_t(read_at)] = {.mrd = 1, .nofl = 1};
    program[size_t(read_at) + 1] = {.iwt = 1, .iwa = 5};
    load_program(chip, program);
    dsp_run(chip.get(), 0);
    EXPECT_EQ(chip->st.mems[5], read_at ? 0x123400 : 0);
  }
}

TEST(SspDsp, ANoflWordOf0x8000IsPositiveThroughIwtAndNegativeThroughIra) {
  ssp_chip chip;
  chip.put(0x700, k_coef_4095);
  chip.ram()[0] = 0x80;
  // Step 2 writes MEMS 4 and reads it in the same step, so it gets the memory value directly,
  // still +0x800000. Step 3 reads the stored value, which is sign-extended from 24 bits to
  // -0x800000. Each product is written to TEMP one step later.
  load_program(chip, {{},
                      {.mrd = 1, .nofl = 1},
                      {.xsel = 1, .ysel = 1, .ira = 4, .iwt = 1, .iwa = 4, .zero = 1},
                      {.twt = 1, .twa = 10, .xsel = 1, .ysel = 1, .ira = 4, .zero = 1},
                      {.twt = 1, .twa = 11}});
  dsp_run(chip.get(), 0);
  constexpr int32_t k_product = int32_t((int64_t(0x800000) * 4095) >> 12);
  EXPECT_EQ(chip->st.temp[10], k_product);
  EXPECT_EQ(chip->st.temp[11], -k_product);
  EXPECT_EQ(chip->st.mems[4], 0x800000);
}

TEST(SspDsp, TheShifterClampsOnShift1AndWrapsOnShift2) {
  struct Case {
    int shift;
    int32_t temp;
  };
  for (const Case& c : {Case{0, 0x400000}, Case{1, 0x7FFFFF}, Case{2, -0x800000}, Case{3, 0x400000}}) {
    SCOPED_TRACE(c.shift);
    ssp_chip chip;
    // Step 0 puts TEMP 0 into the accumulator and step 1 stores it shifted. Doubling 0x400000
    // gives 0x800000, one above the 24-bit maximum: shift 1 clamps it to 0x7FFFFF and shift 2
    // wraps it to -0x800000. Shifts 0 and 3 do not double.
    load_program(chip, {{.tra = 0}, {.twt = 1, .twa = 1, .shift = c.shift}});
    chip->st.temp[0] = 0x400000;
    dsp_run(chip.get(), 0);
    EXPECT_EQ(chip->st.temp[1], c.temp);
  }
}

TEST(SspDsp, TwoEffectWritesAddAndWrapIn16Bits) {
  ssp_chip chip;
  load_program(chip, {{}, {.ewt = 1, .ewa = 3}, {.ewt = 1, .ewa = 3}});
  // Every step reloads the accumulator from TEMP 0, so both sends add 0x7FFF. The sum 0xFFFE is -2
  // as a signed 16-bit value.
  chip->st.temp[0] = 0x7FFF00;
  dsp_run(chip.get(), 0);
  EXPECT_EQ(chip->st.efreg[3], int16_t(0xFFFE));
}

TEST(SspDsp, NoPassRegisterCarriesIntoTheNext) {
  // Step 0 multiplies by FRC_REG, which step 2 loads: each pass starts it
  // from 0 again, so step 0 gives 0 in the second pass too.
  ssp_chip chip;
  load_program(chip, {{.xsel = 1, .ira = k_in, .zero = 1},
                      {.tra = 7, .twt = 1, .twa = 5},
                      {.frcl = 1}});
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    // TEMP addresses move with DEC, which is 0 in the first pass and -1 in the second, so TWA 5
    // lands on 5 and then on 4. The 123 placed there shows whether the write took place.
    const uint32_t written = (5u - uint32_t(pass)) & 127;
    chip->st.temp[written] = 123;
    // Step 2 loads 0x7FF800 >> 11 = 4,095 into FRC_REG. If that survived the pass, step 0 would
    // give 65,520 next time and not 0.
    chip->st.temp[(7 - pass) & 127] = 0x7FF800;
    chip->st.mixs[0] = 0x1000;
    dsp_run(chip.get(), 0);
    EXPECT_EQ(chip->st.temp[written], 0);
  }
}

TEST(SspDsp, AWordPastTheRamEndReadsAsAMissingWordAndTakesNoWrite) {
  for (int nofl : {0, 1}) {
    SCOPED_TRACE(nofl);
    ssp_chip chip(true, 0x1000);
    chip.put(0x780, 0x1000);  // word 0x1000: byte 0x2000, past the RAM
    load_program(chip, {{}, {.mwt = 1, .mrd = 1, .nofl = nofl}, {.iwt = 1, .iwa = 2}});
    chip->st.mems[2] = 5;
    dsp_run(chip.get(), 0);
    // The missing word reads as 0, which is 0 under NOFL but 0x400000 when unpacked. Neither
    // equals the 5 set before, so the store is seen to happen.
    EXPECT_EQ(chip->st.mems[2], nofl ? 0 : 0x400000);
  }
}

// ---- decoding ----

TEST(SspDsp, TheDecodedProgramsSummary) {
  ssp_chip chip;
  chip.put(0x780, 0x0010);
  chip.put(0x782, 0xFFFF);
  // The table accesses can reach from word 0x10 up to 0x10 + 0xFFF, since ADREB adds at most 12
  // bits. That is 0x1000 words, and the window is given in bytes. The effect write after the stop
  // at step 4 is still listed.
  load_program(chip, {{},
                      {.table = 1, .mrd = 1, .masa = 0, .nxadr = 1},
                      {.ewt = 1, .ewa = 9},
                      {.table = 1, .mwt = 1, .masa = 0, .adreb = 1},
                      {.ira = 60},
                      {.ewt = 1, .ewa = 2},
                      {.mrd = 1}});
  dsp_decode(chip.get());
  const sn_dsp_code& p = chip->prog;
  EXPECT_TRUE(p.plain);
  EXPECT_EQ(p.first_stop, 4);
  ASSERT_EQ(p.ewt_count, 2);
  EXPECT_EQ(p.ewt_step[0], 2);
  EXPECT_EQ(p.ewt_index[0], 9);
  EXPECT_EQ(p.ewt_step[1], 5);
  EXPECT_EQ(p.ewt_index[1], 2);
  EXPECT_EQ(p.window_start, 2u * 0x10);
  EXPECT_EQ(p.window_length, 2u * 0x1000);
  EXPECT_FALSE(p.ring_access);  // step 6 is even
  EXPECT_TRUE(chip->decoded);

  // MADRS 1 is 0xFFFF and NXADR adds 1, which wraps to word 0, so the window becomes the whole
  // 64K-word table space. FRCL in step 2 makes the program not plain, and step 3 is an odd ring
  // read.
  load_program(chip, {{}, {.table = 1, .mrd = 1, .masa = 1, .nxadr = 1}, {.frcl = 1}, {.mrd = 1}});
  EXPECT_FALSE(chip->decoded);
  dsp_decode(chip.get());
  EXPECT_FALSE(chip->prog.plain);
  EXPECT_EQ(chip->prog.window_start, 0u);
  EXPECT_EQ(chip->prog.window_length, 0x20000u);
  EXPECT_TRUE(chip->prog.ring_access);
}

// ---- a second reading of the pass ----

// The chip's DSP as the step format and the pass read, over the raw words:
// every field taken out of its word where it is used.
struct naive_dsp {
  std::array<uint16_t, 512> mpro{};
  std::array<uint16_t, 64> coef{};
  std::array<uint16_t, 32> madrs{};
  std::array<int32_t, 128> temp{};
  std::array<int32_t, 32> mems{};
  std::array<int32_t, 16> mixs{};
  std::array<int16_t, 16> efreg{};
  std::array<int16_t, 2> exts{};
  int32_t dec = 0;
  // RBP counts units of 4,096 words. RBL is in words and must be a power of two, as RBL - 1 serves
  // as the address mask.
  int32_t rbp = 0;
  int32_t rbl = 0x2000;
  int last_step = 0;
  std::vector<uint8_t> ram;

  // Keeps the low 24 bits and reads bit 23 as the sign: 0x800000 becomes -0x800000.
  static int32_t s24(int64_t x) {
    int64_t v = x & 0xFFFFFF;
    return int32_t(v >= 0x800000 ? v - 0x1000000 : v);
  }
  static int32_t s13(int64_t x) {
    int64_t v = x & 0x1FFF;
    return int32_t(v >= 0x1000 ? v - 0x2000 : v);
  }
  static int bit(uint16_t w, int b) { return (w >> b) & 1; }
  static int field(uint16_t w, int hi, int lo) { return (w >> lo) & ((1 << (hi - lo + 1)) - 1); }

  static uint16_t pack(int32_t v) {
    const int sign = (v >> 23) & 1;
    // A bit of t is set where two neighbouring bits of v differ, so its leading zeros count the
    // redundant sign bits, which become the exponent.
    const int64_t t = (int64_t(v) ^ (int64_t(v) * 2)) & 0xFFFFFF;
    int e = 0;
    while (e < 24 && !((t >> (23 - e)) & 1)) e++;
    if (t == 0) e = 12;
    int64_t m;
    if (e > 11) {
      e = 12;
      m = v & 0x7FF;
    } else {
      // For 0x100000 the exponent is 2; shifted up by 2 and down by 11, the mantissa is 0 and the
      // word is 0x1000.
      m = ((int64_t(v) << e) >> 11) & 0x7FF;
    }
    return uint16_t(sign << 15 | e << 11 | int(m));
  }
  static int32_t unpack(uint16_t w) {
    const int s = bit(w, 15);
    const int e = field(w, 14, 11);
    const int64_t m = w & 0x7FF;
    // Bit 22 is not stored but is the inverse of the sign. Word 0x1000 has exponent 2 and mantissa
    // 0, so it gives 0x400000 >> 2 = 0x100000. Above exponent 11 the bit equals the sign, and the
    // shift stays at 11.
    if (e <= 11) return s24(m << 11 | int64_t(1 - s) << 22 | int64_t(s) << 23) >> e;
    return s24(m << 11 | int64_t(s) << 22 | int64_t(s) << 23) >> 11;
  }

  // Runs one sample's pass. The order of the statements in the loop is part of the model: within a
  // step most values are read before the same step replaces them.
  void pass() {
    for (auto& e : efreg) e = 0;
    // The inputs are a working copy for the pass. IWT changes only this copy, so MEMS must be
    // written back at both exits.
    int32_t in[50];
    for (int i = 0; i < 32; i++) in[i] = mems[size_t(i)];
    for (int i = 0; i < 16; i++) in[32 + i] = int32_t(int64_t(mixs[size_t(i)]) * 16);
    in[48] = exts[0] * 256;
    in[49] = exts[1] * 256;
    int32_t acc = 0, memval = 0, yreg = 0, frc = 0, adrs = 0;
    for (int k = 0; k < last_step; k++) {
      const uint16_t w0 = mpro[size_t(4 * k)], w1 = mpro[size_t(4 * k + 1)], w2 = mpro[size_t(4 * k + 2)],
                     w3 = mpro[size_t(4 * k + 3)];
      const int ira = field(w1, 11, 6);
      // A stop returns before the end of the pass: MEMS is written back, but DEC and MIXS keep
      // their values.
      if (ira >= 50) {
        for (int i = 0; i < 32; i++) mems[size_t(i)] = in[i];
        return;
      }
      const int shift = field(w2, 5, 4);
      const int32_t r = in[ira];
      const int iwa = field(w1, 4, 0);
      if (bit(w1, 5)) in[iwa] = memval;
      // r was read before IWT stored, so a step that reads the register it writes takes the memory
      // value here, without the 24-bit sign extension.
      const int32_t inputs = bit(w1, 5) && iwa == ira ? memval : s24(r);
      const int32_t t = s24(temp[size_t((field(w0, 14, 8) + int64_t(dec)) & 127)]);
      int32_t y;
      switch (field(w1, 14, 13)) {
        case 0: y = frc; break;
        case 1: y = int16_t(coef[size_t(field(w3, 14, 9))]) >> 3; break;
        case 2: y = (yreg >> 11) & 0x1FFF; break;
        default: y = (yreg >> 4) & 0xFFF; break;
      }
      y = s13(y);
      int64_t b = bit(w2, 1) ? 0 : bit(w2, 0) ? acc : t;
      if (bit(w2, 2)) b = -b;
      // Y has already been chosen, so a newly latched YREG serves from the next step on.
      if (bit(w2, 3)) yreg = inputs;
      int64_t sh = shift == 1 || shift == 2 ? int64_t(acc) * 2 : acc;
      int32_t shifted;
      if (shift <= 1) {
        // Shifts 0 and 1 saturate to 24 bits, 2 and 3 wrap. The value shifted is the accumulator
        // left by the step before.
        shifted = int32_t(sh < -0x800000 ? -0x800000 : sh > 0x7FFFFF ? 0x7FFFFF : sh);
      } else {
        shifted = s24(sh);
      }
      const int64_t x = bit(w1, 15) ? inputs : t;
      // The sum goes through unsigned 32-bit arithmetic so that overflow wraps.
      const int32_t new_acc = int32_t(uint32_t(int64_t(uint32_t(b)) + ((x * y) >> 12)));
      if (bit(w0, 7)) temp[size_t((field(w0, 6, 0) + int64_t(dec)) & 127)] = shifted;
      if (bit(w2, 6)) frc = shift == 3 ? shifted & 0xFFF : (shifted >> 11) & 0x1FFF;
      if ((bit(w2, 13) || bit(w2, 14)) && (k % 2 == 1)) {
        const bool table = bit(w2, 15);
        int64_t a = madrs[size_t(field(w3, 6, 2))];
        // Ring addresses move with DEC and wrap at the ring length; table addresses stay fixed and
        // wrap at 64K words.
        if (!table) a += dec;
        if (bit(w3, 1)) a += adrs & 0xFFF;
        if (bit(w3, 0)) a += 1;
        a = table ? a & 0xFFFF : a & (rbl - 1);
        const int64_t byte = ((int64_t(rbp) * 4096 + a) * 2) % 0x100000;
        // Both bytes must lie inside the RAM; otherwise a read gives 0 and a write is dropped.
        const bool there = byte + 1 < int64_t(ram.size());
        // The read precedes the write, so a step with both gets the old word. IWT has already run,
        // so the value read can reach MEMS only from the next step on.
        if (bit(w2, 13)) {
          const int word = there ? ram[size_t(byte)] * 256 + ram[size_t(byte) + 1] : 0;
          memval = bit(w3, 15) ? word * 256 : unpack(uint16_t(word));
        }
        if (bit(w2, 14) && there) {
          const uint16_t word = bit(w3, 15) ? uint16_t((shifted >> 8) & 0xFFFF) : pack(shifted);
          ram[size_t(byte)] = uint8_t(word >> 8);
          ram[size_t(byte) + 1] = uint8_t(word & 0xFF);
        }
      }
      // Set after the address was formed, so ADREB uses the value latched by an earlier step.
      if (bit(w2, 7)) adrs = shift == 3 ? (shifted >> 12) & 0xFFF : inputs >> 16;
      if (bit(w2, 12)) {
        int16_t& e = efreg[size_t(field(w2, 11, 8))];
        // Sends to one register add up and wrap in 16 bits, which is why EFREG is cleared when the
        // pass begins.
        e = int16_t(uint16_t(e + (shifted >> 8)));
      }
      acc = new_acc;
    }
    for (int i = 0; i < 32; i++) mems[size_t(i)] = in[i];
    // Subtracted as unsigned so that the lowest value wraps without signed overflow.
    dec = int32_t(uint32_t(dec) - 1);
    for (auto& m : mixs) m = 0;
  }
};

TEST(SspDsp, RandomProgramsMatchASecondReadingOfThePass) {
  kt_test::rng_t rng(65110);
  for (int round = 0; round < 90; round++) {
    const kt_test::dsp_program_kind kind = kt_test::dsp_program_kind(round % 3);
    SCOPED_TRACE(round);
    ssp_chip chip;
    naive_dsp ref;
    for (auto& b : chip.ram()) b = uint8_t(rng.bits(8));
    // The ring at a random base and length.
    const uint16_t ring = uint16_t(rng.bits(2) << 7 | rng.bits(6));
    chip.put(0x402, ring);
    ref.rbp = ring & 0x3F;
    // The two length bits double the ring up to three times, from 0x2000 to 0x10000 words.
    ref.rbl = 0x2000 << (ring >> 7);
    for (uint32_t i = 0; i < 64; i++) {
      ref.coef[i] = uint16_t(rng.bits(16));
      chip.put(0x700 + 2 * i, ref.coef[i]);
    }
    for (uint32_t i = 0; i < 32; i++) {
      ref.madrs[i] = uint16_t(rng.bits(16));
      chip.put(0x780 + 2 * i, ref.madrs[i]);
    }
    const auto program = kt_test::random_dsp_program(rng, kind);
    for (size_t k = 0; k < program.size(); k++) {
      for (size_t i = 0; i < 4; i++) {
        ref.mpro[4 * k + i] = program[k][i];
        chip.put(uint32_t(0x800 + 8 * k + 2 * i), program[k][i]);
      }
    }
    chip.put(0xBF0, 0);
    ref.last_step = int(program.size());
    // Both sides must agree on the length before a comparison means anything.
    ASSERT_EQ(chip->st.last_step, ref.last_step);
    for (int i = 0; i < 128; i++) ref.temp[size_t(i)] = chip->st.temp[i] = int32_t(rng.bits(32));
    for (int i = 0; i < 32; i++) ref.mems[size_t(i)] = chip->st.mems[i] = int32_t(rng.bits(32));
    ref.dec = chip->st.dec = int32_t(rng.bits(32));
    // Copied once per round. After that each side writes its own RAM, so a stray write in any pass
    // shows up.
    ref.ram = chip.ram();
    for (int pass = 0; pass < 6; pass++) {
      SCOPED_TRACE(pass);
      for (int i = 0; i < 16; i++) ref.mixs[size_t(i)] = chip->st.mixs[i] = int32_t(rng.bits(24)) - 0x800000;
      for (int i = 0; i < 2; i++) ref.exts[size_t(i)] = chip->st.exts[i] = int16_t(rng.bits(16));
      dsp_run(chip.get(), 0);
      ref.pass();
      // Everything a pass can change is compared after each pass, so a failure names the first
      // pass and register that differ.
      for (int i = 0; i < 16; i++) ASSERT_EQ(chip->st.efreg[i], ref.efreg[size_t(i)]) << "EFREG " << i;
      for (int i = 0; i < 16; i++) ASSERT_EQ(chip->st.mixs[i], ref.mixs[size_t(i)]) << "MIXS " << i;
      for (int i = 0; i < 128; i++) ASSERT_EQ(chip->st.temp[i], ref.temp[size_t(i)]) << "TEMP " << i;
      for (int i = 0; i < 32; i++) ASSERT_EQ(chip->st.mems[i], ref.mems[size_t(i)]) << "MEMS " << i;
      ASSERT_EQ(chip->st.dec, ref.dec);
      ASSERT_TRUE(chip.ram() == ref.ram);
    }
  }
}

// ---- the pass in the sample ----

TEST(SspDsp, EachSampleRunsThePassAndAStoppedDspLetsTheSendsAddUp) {
  ssp_chip chip;
  chip.ramp(0, 0x1000, 10);
  chip.slot_put(0, 0x00, 0x0020);  // a loop
  chip.slot_put(0, 0x06, 0x0FFF);  // its end
  chip.slot_put(0, 0x08, 0x001F);  // AR 31
  chip.slot_put(0, 0x14, 0x0007);  // ISEL 0, IMXL 7
  chip.key(0, true);
  chip.sample();
  const int32_t first = chip->st.mixs[0];
  // A silent first sample would leave nothing to add up, and the next check would say nothing.
  ASSERT_NE(first, 0);
  chip.sample();
  EXPECT_NE(chip->st.mixs[0], first);  // stopped: the second sample's send added on
  EXPECT_EQ(chip->st.dec, 0);
  // An empty program is enough to start the DSP. The pass then runs after the sample's sends are
  // in, so MIXS ends at 0 and DEC at -1.
  load_program(chip, {});
  chip.sample();
  EXPECT_EQ(chip->st.mixs[0], 0);
  EXPECT_EQ(chip->st.dec, -1);
}

}  // namespace
