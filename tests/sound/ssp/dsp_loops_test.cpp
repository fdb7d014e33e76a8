// The effect DSP's fast loops against the general pass on random plain
// programs, and the choice of a compiled program: by its key, only for
// plain programs that run to LastStep, and only on the compiled loop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/ssp/chip.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_chip.h"
#include "tests/support/sound/ssp_dsp_program.h"

namespace {

using kt_test::expect_same_dsp;
using kt_test::ssp_chip;

// The loop choice, the general override and the registered programs belong to the process, not to
// a chip, so a test that changes them would leak into the next one. TearDown puts back the
// defaults, and gtest runs it even after a failed ASSERT.
class SspDspLoops : public ::testing::Test {
 protected:
  void TearDown() override {
    sn_dsp_loop_set(k_loop_compiled);
    sn_dsp_general(0);
    sn_dsp_progs_set_for_test(nullptr, 0);
  }
};

// The chip's registers and RAM made equal to another's, its program to be
// decoded again.
void copy_chip(ssp_chip& to, ssp_chip& from) {
  // The registers are copied as a block, past the register map, so nothing else would tell the
  // target that its decoded program is stale. Clearing the flag makes its next run decode the
  // copied words.
  to->st = from->st;
  to.ram() = from.ram();
  to->decoded = false;
}


// A random chip: RAM, ring, COEF, MADRS, TEMP, MEMS, DEC and the program.
void random_chip(ssp_chip& chip, kt_test::rng_t& rng, const std::vector<std::array<uint16_t, 4>>& program) {
  for (auto& b : chip.ram()) b = uint8_t(rng.bits(8));
  chip.put(0x402, uint16_t(rng.bits(2) << 7 | rng.bits(6)));
  for (uint32_t i = 0; i < 64; i++) chip.put(0x700 + 2 * i, uint16_t(rng.bits(16)));
  for (uint32_t i = 0; i < 32; i++) chip.put(0x780 + 2 * i, uint16_t(rng.bits(16)));
  // All 128 steps are written, with zeros past the program's end, so no earlier step can survive
  // behind it.
  for (uint32_t k = 0; k < 128; k++) {
    for (uint32_t i = 0; i < 4; i++) chip.put(0x800 + 8 * k + 2 * i, k < program.size() ? program[k][i] : 0);
  }
  // 0xBF0 is word 0 of step 126 (0x800 + 8 * 126). Writing it starts the program, so it comes
  // last, and writing back the value just read leaves the step unchanged.
  chip.put(0xBF0, chip.get(0xBF0));
  // TEMP, MEMS and DEC get full 32-bit values directly in the state, wider than the 24 bits a pass
  // works on, so the loops must also agree on how they narrow them.
  for (int32_t& t : chip->st.temp) t = int32_t(rng.bits(32));
  for (int32_t& m : chip->st.mems) m = int32_t(rng.bits(32));
  chip->st.dec = int32_t(rng.bits(32));
}

TEST_F(SspDspLoops, EveryLoopGivesTheGeneralPassOnRandomPlainPrograms) {
  kt_test::rng_t rng(65119);
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(round);
    const kt_test::dsp_program_kind kinds[3] = {kt_test::k_dsp_plain, kt_test::k_dsp_forwarding,
                                                 kt_test::k_dsp_neighbours};
    const kt_test::dsp_program_kind kind = kinds[round % 3];
    ssp_chip general;
    random_chip(general, rng, kt_test::random_dsp_program(rng, kind));
    // One chip for each fast loop, because a pass changes TEMP, MEMS and RAM and the next pass
    // must start from that loop's own results. Loop indices 1 to 5 map to elements 0 to 4.
    ssp_chip loops[5];
    for (ssp_chip& c : loops) copy_chip(c, general);
    for (int pass = 0; pass < 5; pass++) {
      SCOPED_TRACE(pass);
      // A full pass clears MIXS, so each pass needs new inputs. They span the signed 24-bit range,
      // -0x800000 to 0x7FFFFF, and are copied so that every chip starts the pass alike.
      for (int i = 0; i < 16; i++) general->st.mixs[i] = int32_t(rng.bits(24)) - 0x800000;
      for (int i = 0; i < 2; i++) general->st.exts[i] = int16_t(rng.bits(16));
      for (ssp_chip& c : loops) {
        std::memcpy(c->st.mixs, general->st.mixs, sizeof c->st.mixs);
        std::memcpy(c->st.exts, general->st.exts, sizeof c->st.exts);
      }
      dsp_run(general.get(), k_loop_general);
      for (int loop = k_loop_plain; loop <= k_loop_pairm32; loop++) {
        SCOPED_TRACE(sn_dsp_loop_name(loop));
        ssp_chip& c = loops[loop - 1];
        dsp_run(c.get(), loop);
        // Checked after the run, because running is what decodes the program; the comparison is
        // meant for plain programs only.
        ASSERT_TRUE(c->prog.plain);
        expect_same_dsp(c, general);
      }
    }
  }
}

// ---- compiled programs ----

// A plain program of 126 steps: an input into TEMP, coefficient steps on
// COEF 5 (YSEL 1) and COEF 6 (YSEL 0), ring memory steps on MADRS 3 and
// none on MADRS 4, and an effect output.
std::vector<std::array<uint16_t, 4>> program_126() {
  std::vector<std::array<uint16_t, 4>> p(126, std::array<uint16_t, 4>{0x0080, 0x2000 | 32 << 6, 0x0000, 5 << 9});
  for (size_t k = 0; k < p.size(); k++) {
    // Step k reads TEMP k and writes TEMP k + 1, so neighbouring steps depend on each other. The
    // highest address is 126 at step 125, which still fits the 7-bit field.
    p[k][0] = uint16_t(k << 8 | 0x80 | (k + 1));
    // Only odd steps can access memory, so the even ones carry no memory bits. The table bit stays
    // clear, which makes these ring accesses.
    if (k % 2) p[k][2] = 0x6000;  // MRD and MWT on the ring
    // Every third step names COEF 6 but takes YSEL 0 below, so it never reads that coefficient.
    // This is what lets a test change COEF 6 without changing the key.
    p[k][3] = uint16_t((k % 3 ? 5 : 6) << 9 | 3 << 2);
    if (k % 3 == 0) p[k][1] = 32 << 6;  // YSEL 0
  }
  // This replaces the memory bits that odd step 125 received in the loop.
  p[125][2] = 0x1000 | 2 << 8;  // EWT into EFREG 2
  return p;
}

void load(ssp_chip& chip, const std::vector<std::array<uint16_t, 4>>& program) {
  // The cases that change COEF 5 or MADRS 3 restore exactly these values, so the two places must
  // stay in step.
  chip.put(0x402, 0x0002);
  chip.put(0x700 + 2 * 5, 0x2000);
  chip.put(0x780 + 2 * 3, 0x0040);
  for (uint32_t k = 0; k < program.size(); k++) {
    for (uint32_t i = 0; i < 4; i++) chip.put(0x800 + 8 * k + 2 * i, program[k][i]);
  }
  chip.put(0xBF0, chip.get(0xBF0));
}

// The key of the chip's program as the registry holds it.
std::vector<sn_dsp_key_row> key_of(ssp_chip& chip) {
  // The coefficients and offsets come from the decoded steps, so the decode must precede the key.
  dsp_decode(chip.get());
  std::vector<sn_dsp_key_row> key(size_t(chip->st.last_step));
  for (size_t k = 0; k < key.size(); k++) {
    const sn_dsp_step& d = chip->prog.step[k];
    for (int i = 0; i < 4; i++) key[k].word[i] = chip->st.mpro[4 * k + size_t(i)];
    // A coefficient counts only under YSEL 1 and an offset only on a memory step; otherwise the
    // row holds 0. Registers the program does not read therefore cannot break a match.
    key[k].coef = uint32_t(d.ysel == 1 ? d.coef : 0);
    key[k].offset = uint32_t((d.flags & k_ds_memory) ? d.offset : 0);
  }
  return key;
}

// A global, since the registry takes a plain function pointer that can carry no state. Tests zero
// it before they count.
int g_compiled_calls;
// A compiled pass: the fwd loop's results, counted.
int counted_pass(sn_chip* chip) {
  g_compiled_calls++;
  return dsp_loop_fwd(chip);
}
// A compiled pass that is wrong: it only counts DEC down.
int wrong_pass(sn_chip* chip) {
  // TEMP, EFREG and RAM stay as they were, which gives the self-test a difference to find.
  chip->st.dec--;
  return 0;
}

// The chip as SSP 1 with the 126-step program loaded.
ssp_chip& keyed(ssp_chip& chip) {
  sn_dsp_track(chip.get(), 1);
  load(chip, program_126());
  return chip;
}

// Owns the arrays that its rows point into. It must outlive every decode that uses the rows, and a
// copy would still point into the original.
struct registry {
  std::vector<sn_dsp_key_row> key;
  std::array<uint16_t, 64> coef{};
  std::array<uint16_t, 32> madrs{};
  sn_dsp_prog rows[2];

  explicit registry(ssp_chip& chip) : key(key_of(chip)) {
    std::memcpy(coef.data(), chip->st.coef, sizeof chip->st.coef);
    std::memcpy(madrs.data(), chip->st.madrs, sizeof chip->st.madrs);
    // Both rows have the same key and differ only in the pass, so a match alone cannot tell them
    // apart. The 126 has to equal the number of key rows.
    rows[0] = {126, key.data(), counted_pass, "synthetic", coef.data(), madrs.data()};
    rows[1] = {126, key.data(), wrong_pass, "wrong", coef.data(), madrs.data()};
  }
};

TEST_F(SspDspLoops, AKeyedProgramRunsItsCompiledPassOnlyWhileItMatchesAndOnTheCompiledLoop) {
  ssp_chip chip;
  // keyed() loads the program and returns the same chip, so the constructor reads the key of a
  // loaded program.
  registry reg(keyed(chip));
  sn_dsp_progs_set_for_test(&reg.rows[0], 1);
  dsp_decode(chip.get());
  struct Case {
    const char* what;
    void (*change)(ssp_chip&);
    void (*undo)(ssp_chip&);
    int loop;
    bool compiled;
  };
  // Each change is undone before the next case. COEF 5 goes from 0x2000 to 0x2008 because the low
  // three bits are shifted out: 1,024 becomes 1,025. Step 60 is a multiple of 3, so its own word 1
  // is 32 << 6, the value its undo writes.
  const Case cases[] = {
      {"as keyed", nullptr, nullptr, k_loop_compiled, true},
      {"COEF 5 off by one", [](ssp_chip& c) { c.put(0x70A, 0x2008); }, [](ssp_chip& c) { c.put(0x70A, 0x2000); },
       k_loop_compiled, false},
      {"COEF 6, read under YSEL 0 only", [](ssp_chip& c) { c.put(0x70C, 0x1234); },
       [](ssp_chip& c) { c.put(0x70C, 0); }, k_loop_compiled, true},
      {"MADRS 4, on no memory step", [](ssp_chip& c) { c.put(0x788, 0x0777); }, [](ssp_chip& c) { c.put(0x788, 0); },
       k_loop_compiled, true},
      {"MADRS 3 moved", [](ssp_chip& c) { c.put(0x786, 0x0041); }, [](ssp_chip& c) { c.put(0x786, 0x0040); },
       k_loop_compiled, false},
      {"a stop step at 60", [](ssp_chip& c) { c.put(0x800 + 8 * 60 + 2, 50 << 6); },
       [](ssp_chip& c) { c.put(0x800 + 8 * 60 + 2, 32 << 6); }, k_loop_compiled, false},
      {"an extended step", [](ssp_chip& c) { c.put(0x800 + 8 * 10 + 4, 0x0004); },
       [](ssp_chip& c) { c.put(0x800 + 8 * 10 + 4, 0); }, k_loop_compiled, false},
      {"the plain loop", nullptr, nullptr, k_loop_plain, false},
      {"the pairm32 loop", nullptr, nullptr, k_loop_pairm32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sn_dsp_loop_set(c.loop);
    if (c.change) c.change(chip);
    ssp_chip reference;
    // Copied after the change, so both chips run the altered program from the same state.
    copy_chip(reference, chip);
    g_compiled_calls = 0;
    for (int pass = 0; pass < 3; pass++) {
      for (int i = 0; i < 16; i++) chip->st.mixs[i] = reference->st.mixs[i] = 0x1000 * (i + pass);
      dsp_run(chip.get(), sn_dsp_loop_now());
      dsp_run(reference.get(), k_loop_general);
      expect_same_dsp(chip, reference);
    }
    EXPECT_EQ(g_compiled_calls, c.compiled ? 3 : 0);
    // The index is the matching row, or -1 for none. It is checked only on the compiled loop, the
    // one that selects by key.
    if (c.loop == k_loop_compiled) EXPECT_EQ(chip->comp_index, c.compiled ? 0 : -1);
    if (c.undo) {
      c.undo(chip);
      // Restoring the register does not select anything by itself; the index is renewed when the
      // next run decodes.
      dsp_run(chip.get(), k_loop_compiled);
      EXPECT_EQ(chip->comp_index, 0) << "set back, the key matches again";
    }
  }
  // With the general loop forced every pass interprets.
  sn_dsp_loop_set(k_loop_compiled);
  // The general override wins over the loop set just before it, even though the key still matches.
  sn_dsp_general(1);
  g_compiled_calls = 0;
  dsp_run(chip.get(), sn_dsp_loop_now());
  EXPECT_EQ(g_compiled_calls, 0);
}

TEST_F(SspDspLoops, TheSelectionCountsAndHashesWholeValuesAndLastStepZeroNothing) {
  ssp_chip chip;
  registry reg(keyed(chip));
  sn_dsp_progs_set_for_test(&reg.rows[0], 1);
  // The counters keep running across tests, so only their growth is compared.
  const uint64_t found = sn_dsp_comp_selects[0], none = sn_dsp_comp_selects[1];
  dsp_decode(chip.get());
  EXPECT_EQ(sn_dsp_comp_selects[0], found + 1);
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const sn_dsp_key_row& row : reg.key) {
    // Each value enters the hash whole, in one xor and multiply, not byte by byte. With six values
    // in each of 126 rows that makes 756 rounds, and their order matters.
    for (uint32_t v : {row.word[0], row.word[1], row.word[2], row.word[3], row.coef, row.offset}) {
      hash = (hash ^ v) * 0x100000001B3ull;
    }
  }
  EXPECT_EQ(chip->dsp_hash, hash);
  sn_dsp_progs_set_for_test(nullptr, 0);
  dsp_decode(chip.get());
  EXPECT_EQ(sn_dsp_comp_selects[1], none + 1);
  EXPECT_EQ(chip->comp_index, -1);

  ssp_chip empty;
  sn_dsp_track(empty.get(), 2);
  // Starting with no steps written gives a last step of 0. There is nothing to look up, so neither
  // counter moves and the hash is 0, not the seed used above.
  empty.put(0xBF0, 0);
  ASSERT_EQ(empty->st.last_step, 0);
  dsp_decode(empty.get());
  EXPECT_EQ(sn_dsp_comp_selects[0], found + 1);
  EXPECT_EQ(sn_dsp_comp_selects[1], none + 1);
  EXPECT_EQ(empty->dsp_hash, 0u);
  EXPECT_EQ(empty->log_countdown, 0);
}

TEST_F(SspDspLoops, TheSelfTestCountsTheCompiledPassesThatAgree) {
  ssp_chip chip;
  load(chip, program_126());
  registry reg(chip);
  std::vector<uint8_t> buffer(512 * 1024);
  struct Case {
    const char* what;
    int first, count;
    int agree;
  };
  // first and count choose which rows are registered. With both registered the first match wins,
  // so the wrong pass never runs and one agreement is counted.
  for (const Case& c : {Case{"a right pass", 0, 1, 1}, Case{"a wrong pass", 1, 1, 0},
                        Case{"a second row of the same key, never selected", 0, 2, 1}, Case{"none", 0, 0, 0}}) {
    SCOPED_TRACE(c.what);
    sn_dsp_progs_set_for_test(&reg.rows[c.first], c.count);
    EXPECT_EQ(sn_dsp_comp_selftest(200, 96525006u, buffer.data(), uint32_t(buffer.size())), c.agree);
  }
}

TEST_F(SspDspLoops, TheLoopsByNameAndIndex) {
  struct Case {
    const char* name;
    int index;
  };
  // Lookup is by exact case, and an unknown, empty or null name gives -1.
  for (const Case& c : {Case{"general", 0}, Case{"plain", 1}, Case{"fwd", 2}, Case{"pair", 3}, Case{"mul32", 4},
                        Case{"pairm32", 5}, Case{"compiled", 6}, Case{"translated", 7}, Case{"Compiled", -1}, Case{"", -1}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sn_dsp_loop_find(c.name), c.index);
    if (c.index >= 0) EXPECT_STREQ(sn_dsp_loop_name(c.index), c.name);
  }
  EXPECT_EQ(sn_dsp_loop_find(nullptr), -1);
  EXPECT_STREQ(sn_dsp_loop_name(8), "?");
  EXPECT_EQ(sn_dsp_loop_get(), k_loop_compiled);
  // Only 2 is a valid index here. The two settings after it, one past the end and one negative,
  // are ignored and leave the loop at 2.
  sn_dsp_loop_set(2);
  sn_dsp_loop_set(8);
  sn_dsp_loop_set(-1);
  EXPECT_EQ(sn_dsp_loop_get(), 2);
}

}  // namespace
