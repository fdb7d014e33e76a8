// The effect DSP's translated form against the general pass: pass for pass
// on random plain programs over random sound RAM, for every shape an
// operation takes, at the ring's edges, with what the translation leaves
// out, and block by block with each block's output mixed as a pass per
// sample mixes it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "sound/ssp/chip.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_chip.h"
#include "tests/support/sound/ssp_dsp_program.h"

namespace {

using kt_test::expect_same_dsp;
using kt_test::ssp_chip;
using program = std::vector<std::array<uint16_t, 4>>;

class SspDspTranslate : public ::testing::Test {
 protected:
  void TearDown() override {
    sn_dsp_loop_set(k_loop_compiled);
    sn_dsp_general(0);
  }
};

void copy_chip(ssp_chip& to, ssp_chip& from) {
  to->st = from->st;
  to.ram() = from.ram();
  to->decoded = false;
  std::memcpy(to->return_left, from->return_left, sizeof to->return_left);
  std::memcpy(to->return_right, from->return_right, sizeof to->return_right);
}


void load(ssp_chip& chip, const program& p) {
  for (uint32_t k = 0; k < 128; k++) {
    for (uint32_t i = 0; i < 4; i++) chip.put(0x800 + 8 * k + 2 * i, k < p.size() ? p[k][i] : 0);
  }
  chip.put(0xBF0, chip.get(0xBF0));
}

// TEMP either as passes leave it (24-bit values, sign-extended) or with any
// bits at all, which a pass reads sign-extended and must keep where it
// does not write.
void random_chip(ssp_chip& chip, kt_test::rng_t& rng, const program& p, bool raw_temp) {
  // Noise made once: filling each chip's RAM afresh costs more than its
  // passes.
  static const std::vector<uint8_t> noise = [] {
    kt_test::rng_t bytes(82040);
    std::vector<uint8_t> out(0x100000);
    for (auto& b : out) b = uint8_t(bytes.bits(8));
    return out;
  }();
  const size_t shift = rng.bits(16);
  for (size_t i = 0; i < chip.ram().size(); i++) chip.ram()[i] = noise[(i + shift) % noise.size()];
  chip.put(0x402, uint16_t(rng.bits(2) << 7 | rng.bits(6)));
  for (uint32_t i = 0; i < 64; i++) chip.put(0x700 + 2 * i, uint16_t(rng.bits(16)));
  for (uint32_t i = 0; i < 32; i++) chip.put(0x780 + 2 * i, uint16_t(rng.bits(16)));
  load(chip, p);
  for (int32_t& t : chip->st.temp) t = raw_temp ? int32_t(rng.bits(32)) : sext24(int32_t(rng.bits(32)));
  for (int32_t& m : chip->st.mems) m = int32_t(rng.bits(32));
  chip->st.dec = int32_t(rng.bits(32));
}

void random_inputs(kt_test::rng_t& rng, ssp_chip& a, ssp_chip& b) {
  for (int i = 0; i < 16; i++) a->st.mixs[i] = b->st.mixs[i] = int32_t(rng.bits(24)) - 0x800000;
  for (int i = 0; i < 2; i++) a->st.exts[i] = b->st.exts[i] = int16_t(rng.bits(16));
}

// Passes of both chips, the reference on the general pass: each pass's
// results equal.
void passes_alike(kt_test::rng_t& rng, ssp_chip& general, ssp_chip& translated, int passes) {
  for (int pass = 0; pass < passes; pass++) {
    SCOPED_TRACE(pass);
    random_inputs(rng, general, translated);
    dsp_run(general.get(), k_loop_general);
    dsp_run(translated.get(), k_loop_translated);
    ASSERT_TRUE(translated->prog.plain);
    expect_same_dsp(translated, general);
  }
}

TEST_F(SspDspTranslate, RandomPlainProgramsRunPassForPassAsTheGeneralPass) {
  kt_test::rng_t rng(82041);
  const kt_test::dsp_program_kind kinds[3] = {kt_test::k_dsp_plain, kt_test::k_dsp_forwarding,
                                               kt_test::k_dsp_neighbours};
  for (int round = 0; round < 150; round++) {
    SCOPED_TRACE(round);
    ssp_chip general, translated;
    random_chip(general, rng, kt_test::random_dsp_program(rng, kinds[round % 3]), round % 2 == 1);
    copy_chip(translated, general);
    passes_alike(rng, general, translated, 6);
    if (HasFatalFailure()) return;
  }
}

// ---- every shape ----

// The words of a step from its fields.
struct step_fields {
  bool xsel;
  uint32_t ysel;
  uint32_t ira;
  bool iwt;
  uint32_t iwa;
  bool bsel, zero;
  uint32_t shift;
  bool twt, ewt;
  bool mrd, mwt, table, nofl;
  uint32_t tra, twa, ewa, coef, masa;
};

std::array<uint16_t, 4> words_of(const step_fields& f) {
  std::array<uint16_t, 4> w{};
  w[0] = uint16_t(f.tra << 8 | (f.twt ? 0x80 : 0) | f.twa);
  w[1] = uint16_t((f.xsel ? 0x8000 : 0) | f.ysel << 13 | f.ira << 6 | (f.iwt ? 0x20 : 0) | f.iwa);
  w[2] = uint16_t((f.table ? 0x8000 : 0) | (f.mwt ? 0x4000 : 0) | (f.mrd ? 0x2000 : 0) | (f.ewt ? 0x1000 : 0) |
                  f.ewa << 8 | f.shift << 4 | (f.zero ? 2 : 0) | (f.bsel ? 1 : 0));
  w[3] = uint16_t((f.nofl ? 0x8000 : 0) | f.coef << 9 | f.masa << 2);
  return w;
}

// The shapes a plain program can give: a core stores SHIFTED only with a
// shifter, multiplies MEMVAL only under its IWT, and does something; a
// word past the RAM's end is only read.
std::set<int> reachable_shapes() {
  std::set<int> out;
  for (int p = 0; p < k_tp_count; p++) {
    for (int b = 0; b < k_tb_count; b++) {
      for (int s = 0; s < k_ts_count; s++) {
        for (int w = 0; w < k_tw_count; w++) {
          if (s == k_ts_none && (w & (k_tw_ewt | k_tw_twt))) continue;
          if (p == k_tp_memval && !(w & k_tw_iwt)) continue;
          if (p == k_tp_none && b == k_tb_acc && s == k_ts_none && w == 0) continue;
          out.insert(core_shape(p, b, s, w));
        }
      }
    }
  }
  for (int where = 0; where < k_tm_where_count; where++) {
    for (int access = 0; access < k_tm_access_count; access++) {
      if (where == k_tm_table_missing && access != k_tm_read) continue;
      for (const bool nofl : {false, true}) out.insert(memory_shape(where, access, nofl));
    }
  }
  out.insert(k_sn_dsp_end_shape);
  return out;
}

// A sound RAM of 64 KB: the ring of RBP 3 and 16,384 words fits, the one of
// RBP 63 does not.
constexpr uint32_t k_small_ram = 0x10000;

TEST_F(SspDspTranslate, EveryShapeOfStepRunsAsTheGeneralPass) {
  kt_test::rng_t rng(82042);
  std::set<int> seen;
  // The step under test is step 3, odd so that it may reach memory: step 0
  // makes an ACC from MIXS 1, step 1 reads a MEMVAL, step 2 leaves both,
  // step 4 shifts the ACC into TEMP and EFREG, step 5 stores MEMVAL.
  const step_fields setup0{true, 1, 33, false, 0, false, true, 0, false, false, false, false, false, false,
                           0, 0, 0, 1, 0};
  const step_fields setup1{false, 0, 0, false, 0, true, false, 0, false, false, true, false, false, false,
                           0, 0, 0, 0, 2};
  const step_fields keep2{false, 0, 0, false, 0, true, false, 0, false, false, false, false, false, false,
                          0, 0, 0, 0, 0};
  const step_fields reader4{false, 0, 0, false, 0, false, true, 2, true, true, false, false, false, false,
                            0, 9, 3, 0, 0};
  const step_fields reader5{false, 0, 0, true, 7, false, true, 0, false, false, false, false, false, false,
                            0, 0, 0, 0, 0};
  int cases = 0;
  for (int product = 0; product < 4; product++) {      // none (YSEL 0), INPUTS, TEMP, MEMVAL (IWT into IRA)
    for (int addend = 0; addend < 3; addend++) {       // zero, ACC, TEMP
      for (uint32_t shift = 0; shift < 4; shift++) {
        for (int stores = 0; stores < 8; stores++) {   // IWT, EWT, TWT
          for (int memory = 0; memory < 7; memory++) { // none, then ring or table x read, write, both
            for (const bool nofl : {false, true}) {
              if (memory == 0 && nofl) continue;
              step_fields f{};
              f.ysel = product == 0 ? 0 : 1;
              f.xsel = product == 1 || product == 3;
              f.coef = 2;
              f.ira = product == 3 ? 5 : 34;
              f.iwt = product == 3 || (stores & 1);
              f.iwa = product == 3 ? 5 : 11;
              f.bsel = addend == 1;
              f.zero = addend == 0;
              f.shift = shift;
              f.ewt = stores & 2;
              f.twt = stores & 4;
              f.tra = 4;
              f.twa = 4;
              f.ewa = 1;
              f.mrd = memory != 0 && (memory - 1) % 3 != 1;
              f.mwt = memory != 0 && (memory - 1) % 3 != 0;
              f.table = memory > 3;
              f.nofl = nofl;
              f.masa = 1;
              const program p = {words_of(setup0), words_of(setup1), words_of(keep2), words_of(f),
                                 words_of(reader4), words_of(reader5)};
              // The ring inside the RAM, then past its end (RBP 63, RBL
              // 65,536 words), where the table's word is missing too.
              for (const uint16_t ring : {uint16_t(0x0083), uint16_t(0x01BF)}) {
                ssp_chip general(true, k_small_ram), translated(true, k_small_ram);
                random_chip(general, rng, p, false);
                general.put(0x402, ring);
                general.put(0x780 + 2 * 1, uint16_t(ring == 0x01BF ? 0x1000 : rng.bits(16)));
                general.put(0x780 + 2 * 2, uint16_t(rng.bits(16)));
                copy_chip(translated, general);
                passes_alike(rng, general, translated, 3);
                if (HasFatalFailure()) return;
                for (int i = 0; i < translated->tr.ops + 1; i++) seen.insert(translated->tr.op[i].shape);
                cases++;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 4000);
  const std::set<int> want = reachable_shapes();
  for (int shape : want) EXPECT_TRUE(seen.count(shape)) << "shape " << shape << " never made";
  for (int shape : seen) EXPECT_TRUE(want.count(shape)) << "shape " << shape << " made, not foreseen";
}

// ---- what the translation leaves out ----

TEST_F(SspDspTranslate, StepsWhoseResultsNothingReadsMakeNoOperation) {
  kt_test::rng_t rng(82043);
  struct Case {
    const char* what;
    program p;
    int ops;  // the operations the translation keeps, the end's apart
  };
  const std::array<uint16_t, 4> zero{0, 0, 0, 0};
  // Step k of a run of zero steps makes ACC = TEMP[DEC]: only the last one's
  // matters, and only when a step reads it.
  const std::array<uint16_t, 4> shift_into_temp{0x0085, 0x0000, 0x0000, 0x0000};  // B = TEMP, TWT 5
  const std::array<uint16_t, 4> product_into_nothing{0x0000, 0xA800 | 1 << 6, 0x0002, 0x0400};
  const std::array<uint16_t, 4> read_into_nothing{0x0000, 0x0000, 0x2002, 0x0004};
  const std::array<uint16_t, 4> iwt_of_read{0x0000, 0x0023, 0x0002, 0x0000};
  const Case cases[] = {
      {"forty zero steps", program(40, zero), 0},
      {"zero steps, then a step that shifts their ACC", [&] {
         program p(40, zero);
         p.push_back(shift_into_temp);
         return p;
       }(), 2},
      {"a product that the next step drops", {product_into_nothing, {0, 0, 0x0002, 0}, shift_into_temp}, 2},
      {"a memory read no step takes", {zero, read_into_nothing, zero, zero}, 0},
      {"a memory read an IWT takes", {zero, read_into_nothing, iwt_of_read}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ssp_chip general, translated;
    random_chip(general, rng, c.p, false);
    copy_chip(translated, general);
    passes_alike(rng, general, translated, 4);
    if (HasFatalFailure()) return;
    EXPECT_EQ(translated->tr.ops, c.ops);
  }
}

// ---- the memory's format ----

TEST_F(SspDspTranslate, PackingAndUnpackingGiveTheGeneralPassesWords) {
  for (uint32_t w = 0; w < 0x10000; w++) ASSERT_EQ(dsp_tr_unpack(uint16_t(w)), dsp_unpack(uint16_t(w))) << w;
  for (int32_t v = -0x800000; v <= 0x7FFFFF; v++) ASSERT_EQ(dsp_tr_pack(v), dsp_pack(v)) << v;
}

// ---- the ring's edges ----

TEST_F(SspDspTranslate, TheRingAtTheRamsEndAndRoundTheWindowAndDecRoundItsWrap) {
  kt_test::rng_t rng(82044);
  struct Case {
    const char* what;
    uint32_t ram_size;
    uint16_t ring;  // register 0x402
    int32_t dec;
  };
  const Case cases[] = {
      {"the ring's last word the RAM's last", 0x80000, uint16_t(0x0180 | 0x30), 0},       // 384 KB + 128 KB
      {"one word more than the RAM holds", 0x80000, uint16_t(0x0180 | 0x31), 5},
      {"past the RAM's end altogether", 0x80000, uint16_t(0x0000 | 0x3F), -1},
      {"a 1 MB RAM with the ring high in it", 0x100000, uint16_t(0x0180 | 0x3F), 0x7FFFFFFF},
      {"DEC about to wrap", 0x80000, uint16_t(0x0080 | 0x02), int32_t(0x80000003)},
      {"a small RAM", 0x1001, uint16_t(0x0000), 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 10; round++) {
      SCOPED_TRACE(round);
      ssp_chip general(true, c.ram_size), translated(true, c.ram_size);
      random_chip(general, rng, kt_test::random_dsp_program(rng, kt_test::k_dsp_plain), false);
      general.put(0x402, c.ring);
      // Offsets at the ring's end, NXADR on them, and the table's last words.
      for (uint32_t i = 0; i < 8; i++) general.put(0x780 + 2 * i, uint16_t(0xFFFF - i));
      general->st.dec = c.dec;
      copy_chip(translated, general);
      passes_alike(rng, general, translated, 8);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(SspDspTranslate, ARingRegisterChangedUnderATranslationIsTakenUp) {
  kt_test::rng_t rng(82045);
  ssp_chip general, translated;
  random_chip(general, rng, kt_test::random_dsp_program(rng, kt_test::k_dsp_plain), false);
  general.put(0x402, 0x0083);
  copy_chip(translated, general);
  passes_alike(rng, general, translated, 2);
  for (const uint16_t ring : {uint16_t(0x01BF), uint16_t(0x0000), uint16_t(0x0141)}) {
    general.put(0x402, ring);
    translated.put(0x402, ring);
    passes_alike(rng, general, translated, 2);
    if (HasFatalFailure()) return;
  }
}

// ---- the board's programs ----

// The end-to-end test's program (step 0 takes MIXS 0 times COEF 0, step 1
// adds the result into EFREG 0) and the board benchmark's two (random
// plain programs of 126 and 112 steps with memory on the odd steps), over
// a field of passes.
TEST_F(SspDspTranslate, TheBoardsProgramsRunAFieldAsTheGeneralPass) {
  kt_test::rng_t rng(82046);
  program e2e = {{0x0000, 0xA800, 0x0002, 0x0000}, {0x0000, 0x0000, 0x1002, 0x0000}};
  auto bench_program = [&](int steps) {
    program p;
    p.resize(size_t(steps));
    for (auto& w : p) {
      const uint32_t ira = rng.bits(16) % 50;
      w = {uint16_t(rng.bits(16) | 1), uint16_t((rng.bits(16) & ~0x0FC0u) | ira << 6),
           uint16_t(rng.bits(16) & ~0x00CCu), uint16_t(rng.bits(16))};
    }
    return p;
  };
  for (const program& p : {e2e, bench_program(126), bench_program(112)}) {
    SCOPED_TRACE(p.size());
    ssp_chip general, translated;
    random_chip(general, rng, p, false);
    general.put(0x700, 0x7FF8);
    general.put(0x402, 0x0083);
    copy_chip(translated, general);
    passes_alike(rng, general, translated, 767);
    if (HasFatalFailure()) return;
  }
}

// ---- blocks ----

// The reference's output for a pass: EFREG at the return levels and the
// direct sums, at MVOL.
void mix_reference(const ssp_chip& c, int32_t (*out)[2], const sn_dsp_pos& q) {
  int32_t left = q.direct[0], right = q.direct[1];
  for (int i = 0; i < 16; i++) {
    left += (c->st.efreg[i] * c->return_left[i]) >> 12;
    right += (c->st.efreg[i] * c->return_right[i]) >> 12;
  }
  sn_dsp_out_add(out, q.row, left, right, c->st.common[0] & 0xF);
}

TEST_F(SspDspTranslate, ABlockOfPassesMixesAsAPassPerSample) {
  kt_test::rng_t rng(82047);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    const bool stopped = round % 8 == 7;
    ssp_chip general, translated;
    random_chip(general, rng, kt_test::random_dsp_program(rng, kt_test::k_dsp_plain), round % 4 == 1);
    // Return levels on the sixteen outputs, MVOL, and MIXS left from before.
    for (int n = 0; n < 16; n++) general.slot_put(n, 0x16, uint16_t(rng.bits(16)));
    general.put(0x400, uint16_t(rng.bits(4)));
    for (int32_t& m : general->st.mixs) m = int32_t(rng.bits(20)) - 0x80000;
    for (int16_t& e : general->st.efreg) e = int16_t(rng.bits(16));
    if (stopped) general->st.stopped = 1;
    copy_chip(translated, general);
    const int n = 1 + int(rng.bits(16) % 100);  // past 64 too: two blocks
    std::vector<sn_dsp_pos> pos(static_cast<size_t>(n));
    for (sn_dsp_pos& q : pos) {
      for (int32_t& s : q.send) s = int32_t(rng.bits(20)) - 0x80000;
      q.direct[0] = int32_t(rng.bits(20)) - 0x80000;
      q.direct[1] = int32_t(rng.bits(20)) - 0x80000;
      q.row = rng.bits(4) == 0 ? k_sn_out_rows + rng.bits(4) : rng.bits(10);
    }
    static int32_t want[k_sn_out_rows][2], got[k_sn_out_rows][2];
    std::memset(want, 0, sizeof want);
    std::memset(got, 0, sizeof got);
    for (const sn_dsp_pos& q : pos) {
      for (int i = 0; i < 16; i++) general->st.mixs[i] = int32_t(uint32_t(general->st.mixs[i]) + uint32_t(q.send[i]));
      dsp_run(general.get(), k_loop_general);
      mix_reference(general, want, q);
    }
    sn_dsp_loop_set(k_loop_translated);
    ASSERT_TRUE(dsp_tr_block(translated.get(), pos.data(), n, got));
    expect_same_dsp(translated, general);
    if (HasFatalFailure()) return;
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    EXPECT_EQ(std::memcmp(translated->st.efreg, general->st.efreg, sizeof general->st.efreg), 0);
  }
}

TEST_F(SspDspTranslate, TheBlockRunnerLeavesToThePassesWhatItDoesNotTake) {
  kt_test::rng_t rng(82048);
  ssp_chip chip;
  random_chip(chip, rng, kt_test::random_dsp_program(rng, kt_test::k_dsp_plain), false);
  sn_dsp_pos pos{};
  pos.row = k_sn_out_rows;
  struct Case {
    const char* what;
    int loop;
    bool general;
    bool taken;
  };
  for (const Case& c : {Case{"the compiled loop", k_loop_compiled, false, true},
                        Case{"the translated loop", k_loop_translated, false, true},
                        Case{"the plain loop", k_loop_plain, false, false},
                        Case{"the general pass forced", k_loop_compiled, true, false}}) {
    SCOPED_TRACE(c.what);
    sn_dsp_loop_set(c.loop);
    sn_dsp_general(c.general ? 1 : 0);
    EXPECT_EQ(dsp_tr_block(chip.get(), &pos, 1, nullptr), c.taken);
  }
  sn_dsp_loop_set(k_loop_compiled);
  sn_dsp_general(0);
  chip.put(0x800 + 4, 0x0004);  // NEGB: no longer plain
  EXPECT_FALSE(dsp_tr_block(chip.get(), &pos, 1, nullptr));
}

}  // namespace
