// The effect DSP's switches at start-up, the census of the programs run,
// the program log, the capture of a chip's passes, and the benchmark runs
// with their report.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sound/diag/dsp_diag.h"
#include "bench/support/dsp_diag_bench.h"
#include "sound/ssp/chip.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/ssp_chip.h"
#include "tests/support/sound/ssp_dsp_program.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::ssp_chip;

class DspDiag : public ::testing::Test {
 protected:
  // The chips reach the census, the program log and the capture through
  // the row the board's start-up installs.
  void SetUp() override { snd_dsp_diag_install(); }
  void TearDown() override {
    // The switches, registry, census and worker thread outlive a test, so each is put back here.
    // Without this a later test would inherit, say, a chosen loop or a registry row whose key has
    // gone out of scope.
    sn_dsp_diag_set(nullptr);
    sn_dsp_async_stop();
    // Tests that set no block size follow on from a size of 1 here, not from the 64 that
    // snd_dsp_loop_from_env gives when the switch is unset.
    sn_dsp_block_set(1);
    sn_dsp_loop_set(k_loop_compiled);
    sn_dsp_progs_set_for_test(nullptr, 0);
    sn_dsp_diag_reset_for_test();
  }
};

// The added newline pins the end of the line but not its start: a text followed by more words on
// the same line fails, while a prefix before it goes unnoticed.
bool has_line(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }

// ---- the switches ----

TEST_F(DspDiag, TheBlockSwitchIsClampedAndTextThatIsNoNumberGivesOne) {
  const std::string by_default = " (the default; KT_DSP_BLOCK=n, 1 = per sample)";
  struct Case {
    const char* value;
    int block;
    std::string line;
  };
  // The size is held to 1 to 64: 0 and -3 rise to 1 and 100 falls to 64, while text without a
  // number gives 1, as 0 does, and not the default.
  const Case cases[] = {
      {nullptr, 64, "blocks of 64 samples" + by_default},
      {"", 64, "blocks of 64 samples" + by_default},
      {"0", 1, "blocks of 1 sample (each sample's pass with it) (KT_DSP_BLOCK)"},
      {"-3", 1, "blocks of 1 sample (each sample's pass with it) (KT_DSP_BLOCK)"},
      {"x", 1, "blocks of 1 sample (each sample's pass with it) (KT_DSP_BLOCK)"},
      {"16", 16, "blocks of 16 samples (KT_DSP_BLOCK)"},
      {"100", 64, "blocks of 64 samples (KT_DSP_BLOCK)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    kt_test::scoped_switch sw("KT_DSP_BLOCK", c.value);
    kt_test::capture_log_begin();
    snd_dsp_loop_from_env();
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(sn_dsp_block_get(), c.block);
    EXPECT_TRUE(has_line(log, "[dsp] SSP DSP passes in " + c.line)) << log;
  }
}

TEST_F(DspDiag, TheLoopSwitchPicksALoopByNameAndAnUnknownNameKeepsTheLoop) {
  struct Case {
    const char* value;
    // The loop set ahead of the switch lets the unknown name prove that it keeps the current loop:
    // with pair before, a fall back to the default would show as compiled. Names are matched by
    // case, so Fwd is not fwd.
    int before, after;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, k_loop_compiled, k_loop_compiled,
       "[dsp] SSP DSP loop for plain programs: compiled (the default; KT_DSP_LOOP=<name> picks another)"},
      {"", k_loop_compiled, k_loop_compiled,
       "[dsp] SSP DSP loop for plain programs: compiled (the default; KT_DSP_LOOP=<name> picks another)"},
      {"fwd", k_loop_compiled, k_loop_fwd, "[dsp] SSP DSP loop for plain programs: fwd (KT_DSP_LOOP)"},
      {"Fwd", k_loop_pair, k_loop_pair,
       "[dsp] KT_DSP_LOOP=Fwd: no such loop (general, plain, fwd, pair, mul32, pairm32, compiled, translated); "
       "keeping pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    sn_dsp_loop_set(c.before);
    kt_test::scoped_switch sw("KT_DSP_LOOP", c.value);
    kt_test::capture_log_begin();
    snd_dsp_loop_from_env();
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(sn_dsp_loop_get(), c.after);
    EXPECT_TRUE(has_line(log, c.line)) << log;
  }
}

// ---- programs ----

using program = std::vector<std::array<uint16_t, 4>>;

// Three steps: COEF 5 under YSEL 1, a ring read at MADRS 3, and a TEMP and
// EFREG write; tail changes the last step's first word.
program small_program(uint16_t tail = 0x0081) {
  // The shifts give 0x2800 and 0x0A00 in step 0, 0x0800 and 0x000C in step 1, and 0x0840 in step
  // 2. small_census spells out these same words, so a change here needs one there.
  return {{0x0000, 0x2000 | 32 << 6, 0x0000, 5 << 9}, {0x0000, 32 << 6, 0x2000, 3 << 2}, {tail, 33 << 6, 0x1200, 0}};
}

// Writes the program through the chip's registers: COEF n at 0x700 + 2n, MADRS n at 0x780 + 2n,
// and word i of step k at 0x800 + 8k + 2i, so step 2 begins at 0x810. Steps past the end of p are
// not cleared: a shorter program loaded over a longer one would keep the old tail.
void load(ssp_chip& chip, const program& p, uint16_t coef5 = 0x2000) {
  chip.put(0x402, 0x0083);  // RBP 3, 16,384 words
  chip.put(0x700 + 2 * 5, coef5);
  chip.put(0x780 + 2 * 3, 0x0040);
  for (uint32_t k = 0; k < p.size(); k++) {
    for (uint32_t i = 0; i < 4; i++) chip.put(0x800 + 8 * k + 2 * i, p[k][i]);
  }
  // 0xBF0 is the first word of step 126 (0x800 + 8 x 126). Writing it starts the DSP, so it comes
  // after all the other words and puts back the value already there.
  chip.put(0xBF0, chip.get(0xBF0));
}

// Runs the DSP alone, without the voices. The sends repeat every seven passes: in pass 8, send 2
// is 0x100 x (2 + 1) = 0x300. The loop is asked for again at each pass, so a new selection takes
// effect at once.
void passes(ssp_chip& chip, int n) {
  for (int i = 0; i < n; i++) {
    for (int m = 0; m < 16; m++) chip->st.mixs[m] = 0x100 * (m + i % 7);
    dsp_run(chip.get(), sn_dsp_loop_now());
  }
}

// The census line of small_program(0x0081) with COEF 5 at 0x2000.
std::string small_census(uint64_t count) {
  // Each step gives its four words, then its coefficient and its ring address. Step 0 ends in 400,
  // which is COEF 5's 0x2000 shifted right by three, and step 1 ends in 40, the value of MADRS 3.
  std::string line = "P 3 0 2800 0 a00 400 0 0 800 2000 c 0 40 81 840 1200 0 0 0 C";
  // The tables that follow hold the raw register values, so COEF 5 reads 2000 here although the
  // step above shows it as 400.
  for (int i = 0; i < 64; i++) line += i == 5 ? " 2000" : " 0";
  line += " M";
  for (int i = 0; i < 32; i++) line += i == 3 ? " 40" : " 0";
  return line + " N " + std::to_string(count) + "\n";
}

// ---- the census ----

TEST_F(DspDiag, TheCensusKeepsOneRecordPerProgramAndAppendsThoseThatRan) {
  kt_test::scratch_dir dir("census");
  const std::string path = dir / "census.txt";
  {
    kt_test::scoped_switch sw("KT_DSP_CENSUS", path.c_str());
    kt_test::capture_log_begin();
    snd_dsp_loop_from_env();
    const std::string log = kt_test::capture_log_end();
    EXPECT_TRUE(has_line(log, "[dsp] KT_DSP_CENSUS: every distinct DSP program the chips load goes to " + path +
                                  " (tools/dsp_compile)"))
        << log;
  }
  sn_dsp_census((dir / "other.txt").c_str());  // the first path stays
  // Records go by program and not by chip: a and b load the same one and share a record, c differs
  // in one word and gets its own, and the fourth chip is never tracked, so its passes count
  // nowhere.
  ssp_chip a, b, c, untracked;
  sn_dsp_track(a.get(), 1);
  sn_dsp_track(b.get(), 2);
  sn_dsp_track(c.get(), 1);
  load(a, small_program());
  load(b, small_program());
  load(c, small_program(0x0082));
  load(untracked, small_program());
  passes(a, 5);
  passes(b, 2);
  // COEF 6 is in no step's key: the program selected again is the same one.
  b.put(0x700 + 2 * 6, 0x1234);
  passes(b, 1);
  passes(untracked, 4);
  // Decoding alone makes the record, with a count of 0. That is why there are two records below
  // but only one line in the file.
  dsp_decode(c.get());  // selected, never run
  ASSERT_EQ(sn_dsp_census_records(), 2);
  // 5 passes on a, then 2 and 1 on b, add up to 8; the 4 of the untracked chip are left out.
  EXPECT_EQ(sn_dsp_census_passes(a->census_index), 8u);
  EXPECT_EQ(b->census_index, a->census_index);
  EXPECT_EQ(sn_dsp_census_passes(c->census_index), 0u);
  EXPECT_EQ(untracked->census_index, -1);
  dsp_census_write();
  EXPECT_EQ(kt_test::file_bytes(path), small_census(8));
  // Each write appends the running total and not the passes since the last write: the second line
  // says 9, not 1.
  passes(a, 1);
  dsp_census_write();
  EXPECT_EQ(kt_test::file_bytes(path), small_census(8) + small_census(9)) << "appended";
  EXPECT_EQ(kt_test::file_bytes(dir / "other.txt"), "");
}

TEST_F(DspDiag, AFullCensusTakesNoFurtherPrograms) {
  kt_test::scratch_dir dir("census");
  sn_dsp_census((dir / "census.txt").c_str());
  ssp_chip chip;
  sn_dsp_track(chip.get(), 1);
  load(chip, small_program());
  // The bound is inclusive, so this selects one program more than the census can hold, and the
  // last one has to be turned away.
  for (int i = 0; i <= k_dsp_census_max; i++) {
    // The key drops a coefficient's low three bits, so a step smaller than 8 would repeat keys.
    // The values stay distinct only while i is below 8,192, where 8 x i wraps to 0 in 16 bits.
    chip.put(0x700 + 2 * 5, uint16_t(8 * i));  // a new key each time
    dsp_decode(chip.get());
  }
  EXPECT_EQ(sn_dsp_census_records(), k_dsp_census_max);
  EXPECT_EQ(chip->census_index, -1);
  // Nothing is checked after this pass: it runs the counting with an index of -1, which must not
  // be used to reach a record.
  passes(chip, 1);
}

// ---- the program log ----

std::string interpreted_line(const ssp_chip& chip, unsigned number) {
  // The step count and the loop's name are fixed in the text, so this fits only three-step
  // programs that have no registry row. The number counts from 0, while sn_dsp_track counts from
  // 1: the chip tracked as 1 is logged as chip 0.
  char text[160];
  std::snprintf(text, sizeof text, "[dsp] chip %u runs DSP program key %016llx (LastStep 3): INTERPRETED (loop translated)",
                number, (unsigned long long)chip->dsp_hash);
  return text;
}

size_t count_of(const std::string& log, const std::string& text) {
  size_t n = 0;
  // The search moves on by one character and not by the length of the text, so overlapping matches
  // would each count.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

TEST_F(DspDiag, TheProgramLogWritesAProgramAfter767PassesWithoutANewSelectionAndNeverTwice) {
  ssp_chip chip, other;
  sn_dsp_track(chip.get(), 1);
  sn_dsp_track(other.get(), 2);
  kt_test::capture_log_begin();
  load(chip, small_program());
  passes(chip, 500);
  // The write leaves the value and the key as they were, yet the count starts over. 500 + 766
  // passes are well past 767 in all, so the silence checked below shows that only passes since the
  // last selection count.
  chip.put(0x700 + 2 * 6, 0);  // a coefficient write selects again
  passes(chip, k_dsp_log_passes - 1);
  const std::string before = kt_test::capture_log_end();
  EXPECT_EQ(count_of(before, "[dsp] chip"), 0u) << before;
  kt_test::capture_log_begin();
  // This is the 767th pass in a row since the selection, the one that writes the line.
  passes(chip, 1);
  chip.put(0x700 + 2 * 6, 0);
  passes(chip, 2 * k_dsp_log_passes);
  load(other, small_program());
  // The log remembers programs across chips: a second chip running the same program for twice the
  // threshold adds no line.
  passes(other, 2 * k_dsp_log_passes);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(count_of(log, "[dsp] chip"), 1u) << log;
  EXPECT_TRUE(has_line(log, interpreted_line(chip, 0))) << log;
  // The logged count is 767, the passes since the last selection, although the chip has run 1,267
  // by then.
  const std::string census = small_census(uint64_t(k_dsp_log_passes));
  // The census text ends in a newline and has_line adds its own, so the last character is cut off.
  EXPECT_TRUE(has_line(log, "[dsp-census] " + census.substr(0, census.size() - 1))) << log;
}

TEST_F(DspDiag, TheProgramLogRemembers24ProgramsAndNamesACompiledOne) {
  ssp_chip chip;
  sn_dsp_track(chip.get(), 2);
  kt_test::capture_log_begin();
  // Two programs more than the log remembers, with first words 0x0081 to 0x009A in the last step,
  // so each has a key of its own. All run long enough to be logged, and the last two must stay
  // out.
  for (int i = 0; i < k_dsp_log_keys + 2; i++) {
    load(chip, small_program(uint16_t(0x0081 + i)));
    passes(chip, k_dsp_log_passes);
  }
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(count_of(log, "[dsp] chip 1 runs DSP program key"), size_t(k_dsp_log_keys)) << log;
  // The log's memory is full at this point; without the reset the compiled program below would not
  // be logged.
  sn_dsp_diag_reset_for_test();

  // A compiled program of 126 plain steps, named by its row.
  program p(126, std::array<uint16_t, 4>{0x0000, 32 << 6, 0x0000, 0});
  // k stays below 128, so it never touches bit 7, and the steps get the distinct words 0x0080 to
  // 0x00FD.
  for (size_t k = 0; k < p.size(); k++) p[k][0] = uint16_t(0x0080 | k);
  load(chip, p);
  dsp_decode(chip.get());
  std::vector<sn_dsp_key_row> key(128);
  ASSERT_EQ(sn_dsp_key_of(chip.get(), key.data()), 126);
  // The row only points at the key and at the chip's own tables, so both have to stay alive as
  // long as the registry uses it.
  const sn_dsp_prog row = {126, key.data(), dsp_loop_plain, "synthetic", chip->st.coef, chip->st.madrs};
  sn_dsp_progs_set_for_test(&row, 1);
  for (const int loop : {k_loop_compiled, k_loop_fwd}) {
    // Both rounds run the same program, and a program is logged once, so the memory is cleared
    // before each.
    sn_dsp_diag_reset_for_test();
    sn_dsp_loop_set(loop);
    kt_test::capture_log_begin();
    // The program is selected again so that the registry and the loop just set take effect.
    dsp_decode(chip.get());
    passes(chip, k_dsp_log_passes);
    log = kt_test::capture_log_end();
    EXPECT_TRUE(has_line(log, std::string("[dsp] chip 1 runs DSP program synthetic (LastStep 126): COMPILED "
                                          "(dsp_progs)") +
                                  (loop == k_loop_compiled ? "" : " -- not used: KT_DSP_LOOP picks another loop")))
        << log;
    // Only an interpreted program is followed by its census line; one with a registry row has
    // none, even when another loop runs it.
    EXPECT_EQ(count_of(log, "[dsp-census]"), 0u);
  }
}

// ---- the capture ----

// A 40-step plain program fed by five looping voices with effect sends.
void voiced_chip(ssp_chip& chip) {
  // The fixed seed gives each chip the same RAM, program and voices. The tests compare whole runs
  // with each other, so the order of the draws from rng matters as well.
  kt_test::rng_t rng(75111);
  for (auto& byte : chip.ram()) byte = uint8_t(rng.bits(8));
  chip.put(0x400, 0x000F);
  const program p = kt_test::random_dsp_program(rng, kt_test::k_dsp_plain);
  load(chip, p);
  for (int n = 0; n < 5; n++) {
    // Each voice starts 0x1000 bytes after the one before. For n = 2 the start is 0x42000, split
    // into 0x0024 (0x0020 with the high bits) and 0x2000.
    const uint32_t sa = 0x40000 + 0x1000 * uint32_t(n);
    chip.slot_put(n, 0x00, uint16_t(0x0020 | sa >> 16));
    chip.slot_put(n, 0x02, uint16_t(sa));
    chip.slot_put(n, 0x06, 0x0200);
    chip.slot_put(n, 0x08, 0x001F);
    chip.slot_put(n, 0x10, uint16_t(0x0100 * n));
    chip.slot_put(n, 0x14, uint16_t((n % 16) << 3 | 6));
    chip.slot_put(n, 0x16, uint16_t(0xA0E0 | n));
    // The voice is keyed last, once its registers are in place.
    chip.key(n, true);
  }
}

// The diagnostics watch the passes and change none: a voiced chip makes
// the same samples and ends in the same state with the null row, with the
// board's row idle, and with a census counting its passes.
TEST_F(DspDiag, NoRowOfTheDiagnosticsChangesTheChipsOutput) {
  kt_test::scratch_dir dir("rows");
  struct Case {
    const char* what;
    bool installed;
    bool census;
  };
  std::string first;
  for (const Case& c : {Case{"the null row", false, false}, Case{"the board's row, idle", true, false},
                        Case{"the board's row with a census", true, true}}) {
    SCOPED_TRACE(c.what);
    sn_dsp_diag_reset_for_test();
    // SetUp has already installed the board's row, and an earlier case may have too, so the null
    // case has to take it off.
    sn_dsp_diag_set(nullptr);
    if (c.installed) snd_dsp_diag_install();
    if (c.census) sn_dsp_census((dir / "census.txt").c_str());
    ssp_chip chip;
    sn_dsp_track(chip.get(), 1);
    voiced_chip(chip);
    std::vector<int32_t> out(2 * k_sn_out_rows * 2);
    for (int field = 0; field < 2; field++) {
      // Each field fills its own half of the buffer: the second starts 2 x k_sn_out_rows values
      // in, as a row holds two.
      auto* rows = reinterpret_cast<int32_t(*)[2]>(out.data() + 2 * k_sn_out_rows * field);
      for (uint32_t i = 0; i < k_sn_out_rows; i++) sn_sample(chip.get(), rows, i);
      // Passes may still be waiting in an unfinished block; the flush runs them before the samples
      // and the state are read.
      sn_dsp_flush(chip.get());
    }
    // This shows that each case really ran as named: the chip has a census record only where a
    // census was started.
    EXPECT_EQ(chip->census_index >= 0, c.census);
    std::string got(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(int32_t));
    // The state is compared byte by byte. census_index lies outside st, so it may differ between
    // the cases.
    got.append(reinterpret_cast<const char*>(&chip->st), sizeof chip->st);
    if (first.empty()) {
      first = got;
    } else {
      EXPECT_TRUE(got == first) << "the samples or the state differ";
    }
  }
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  // Reads the low byte first, going down from the highest address: the bytes 44 53 50 46 of "DSPF"
  // give 0x46505344. The caller must make sure that four bytes are there.
  for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
  return v;
}

// Seven words, then COEF (64 x 2 bytes), MADRS (32 x 2), the program (512 x 2), TEMP (128 x 4),
// MEMS (32 x 4) and one more word: 1,888 bytes before the RAM window's offset and length.
constexpr size_t k_header_fixed = 7 * 4 + 128 + 64 + 1024 + 512 + 128 + 4;

TEST_F(DspDiag, ACaptureOfNPassesHoldsNRecordsPerSampleInBlocksAndOnTheThread) {
  kt_test::scratch_dir dir("capture");
  constexpr int k_passes = 100;
  struct Case {
    const char* what;
    int block;
    bool thread;
  };
  std::string first;
  // The census counts the same passes beside the capture, whatever runs them.
  sn_dsp_census((dir / "census.txt").c_str());
  // The three cases load the same program and so share one record, whose count goes on from case
  // to case: 310, 620, 930.
  uint64_t counted = 0;
  for (const Case& c : {Case{"per sample", 1, false}, Case{"blocks of 64", 64, false}, Case{"the thread", 64, true}}) {
    SCOPED_TRACE(c.what);
    sn_dsp_block_set(c.block);
    if (c.thread) {
      ASSERT_EQ(sn_dsp_async_start(), 0);
    }
    ssp_chip chip;
    sn_dsp_track(chip.get(), 1);
    voiced_chip(chip);
    int32_t rows[k_sn_out_rows][2] = {};
    // Ten samples first, so that in the block cases the capture is asked for in the middle of a
    // block. It must still begin at the same pass as in the run per sample.
    for (uint32_t i = 0; i < 10; i++) sn_sample(chip.get(), rows, i);
    const std::string path = dir / (std::string(c.what) + ".bin");
    ASSERT_EQ(sn_dsp_capture(chip.get(), path.c_str(), k_passes), 0);
    EXPECT_EQ(sn_dsp_capture(chip.get(), path.c_str(), k_passes), -1) << "already capturing";
    // 300 more samples are three times what the capture wants, so it has to end and close its file
    // by itself.
    for (uint32_t i = 10; i < 310; i++) sn_sample(chip.get(), rows, i);
    sn_dsp_flush(chip.get());
    EXPECT_EQ(chip->capture_file, nullptr);
    sn_dsp_async_stop();
    counted += 310;
    EXPECT_EQ(sn_dsp_census_passes(chip->census_index), counted);
    const std::string bytes = kt_test::file_bytes(path);
    ASSERT_GT(bytes.size(), k_header_fixed + 8);
    EXPECT_EQ(u32_at(bytes, 0), 0x46505344u);
    EXPECT_EQ(bytes.substr(0, 4), "DSPF");
    EXPECT_EQ(u32_at(bytes, 4), 1u);
    EXPECT_EQ(u32_at(bytes, k_header_fixed), 3u << 13) << "RAM window offset";
    const uint32_t length = u32_at(bytes, k_header_fixed + 4);
    EXPECT_EQ(length, 0x20000u);
    // The window is followed by the number of passes, and the records start at 1,888 + 8 + 131,072
    // + 4 = 132,972.
    const size_t records = k_header_fixed + 8 + length + 4;
    // A record is one pass's 16 sends of 4 bytes each, 64 bytes, so 100 passes add 6,400.
    ASSERT_EQ(bytes.size(), records + 64 * k_passes);
    EXPECT_EQ(u32_at(bytes, records - 4), uint32_t(k_passes));
    // Without sound in the records, the comparison between the cases would hold for silence as
    // well.
    EXPECT_NE(bytes.substr(records), std::string(64 * k_passes, '\0')) << "the voices send";
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "the same passes whatever runs them";
  }
}

TEST_F(DspDiag, ACaptureIsRefusedWithoutPassesOrAFile) {
  kt_test::scratch_dir dir("capture");
  ssp_chip chip;
  EXPECT_EQ(sn_dsp_capture(chip.get(), (dir / "a.bin").c_str(), 0), -1);
  EXPECT_EQ(sn_dsp_capture(chip.get(), (dir / "no/such/folder.bin").c_str(), 5), -1);
  EXPECT_EQ(chip->capture_file, nullptr);
  // A RAM window past the RAM's end is given as empty.
  ssp_chip small(false, 0x4000);
  // The window would start at 3 << 13 = 0x6000, past this chip's 0x4000 bytes of RAM.
  small.put(0x402, 0x0003);  // RBP 3: byte 0x6000
  ASSERT_EQ(sn_dsp_capture(small.get(), (dir / "b.bin").c_str(), 2), 0);
  dsp_run(small.get(), k_loop_general);
  dsp_run(small.get(), k_loop_general);
  const std::string bytes = kt_test::file_bytes(dir / "b.bin");
  EXPECT_EQ(u32_at(bytes, k_header_fixed), 0u);
  EXPECT_EQ(u32_at(bytes, k_header_fixed + 4), 0u);
  // The 12 bytes are the window's offset and length, both 0, and the number of passes; the two
  // records follow directly.
  EXPECT_EQ(bytes.size(), k_header_fixed + 12 + 2 * 64);
}

// ---- the benchmarks ----

// A synthetic capture: a random plain program of 126 or 112 steps with its
// state, a window of noise at 0x70000 and 767 samples of sends.
struct synthetic_fx {
  std::array<uint16_t, 64> coef{};
  std::array<uint16_t, 32> madrs{};
  std::array<uint16_t, 512> mpro{};
  std::array<int32_t, 128> temp{};
  std::array<int32_t, 32> mems{};
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
  std::vector<int32_t> mixs = std::vector<int32_t>(767 * 16);
  // fx points into the arrays above. A copy of fx works as long as this object lives, but a copy
  // of the whole struct would still point at the first one's arrays.
  sn_dsp_fx fx{};

  synthetic_fx(uint32_t seed, int steps) {
    kt_test::rng_t rng(seed);
    for (auto& w : coef) w = uint16_t(rng.bits(16));
    for (auto& w : madrs) w = uint16_t(rng.bits(12));
    // Steps from this count on stay zero. The array holds 128 steps of four words, which is the
    // most that steps may be.
    for (int k = 0; k < steps; k++) {
      mpro[4 * size_t(k)] = uint16_t(rng.bits(16) | 1);
      // Bits 6 to 11 are cleared and filled with 0 to 49 instead, so this field never takes the
      // values 50 to 63 that six bits could hold.
      mpro[4 * size_t(k) + 1] = uint16_t((rng.bits(16) & ~0x0FC0u) | (rng.bits(16) % 50) << 6);
      mpro[4 * size_t(k) + 2] = uint16_t(rng.bits(16) & ~0x00CCu);
      mpro[4 * size_t(k) + 3] = uint16_t(rng.bits(16));
    }
    // Gives the signed 24-bit range, -0x800000 to 0x7FFFFF. The sends below get a signed 20-bit
    // range in the same way.
    for (auto& t : temp) t = int32_t(rng.bits(24)) - 0x800000;
    for (auto& m : mems) m = int32_t(rng.bits(24)) - 0x800000;
    for (auto& b : ram) b = uint8_t(rng.bits(8));
    for (auto& m : mixs) m = int32_t(rng.bits(20)) - 0x80000;
    fx = {0x38, 1, 0x1234, steps, coef.data(), madrs.data(), mpro.data(), temp.data(), mems.data(), 0x00100200,
          0x70000, 0x10000, ram.data(), 767, mixs.data()};
  }
};

TEST_F(DspDiag, TheLoopBenchGivesEveryLoopTheGeneralHashAndRefusesWhatItCannotRun) {
  synthetic_fx fx(75001, 126);
  std::vector<uint8_t> buffer(0x80000);
  uint64_t ticks = 0;
  const uint64_t general = sn_dsp_bench(&fx.fx, k_loop_general, 1000, buffer.data(), 0x80000, &ticks);
  // 0 is the answer to a refused run, so a reference of 0 would let refused loops pass as equal.
  EXPECT_NE(general, 0u);
  for (int loop = 1; loop < k_dsp_loop_count; loop++) {
    EXPECT_EQ(sn_dsp_bench(&fx.fx, loop, 1000, buffer.data(), 0x80000, &ticks), general) << sn_dsp_loop_name(loop);
  }
  // One pass fewer must change the hash, which shows that it depends on the work done.
  EXPECT_NE(sn_dsp_bench(&fx.fx, k_loop_general, 999, buffer.data(), 0x80000, &ticks), general);
  EXPECT_EQ(sn_dsp_bench(&fx.fx, k_dsp_loop_count, 1000, buffer.data(), 0x80000, &ticks), 0u);
  // The window ends at 0x70000 + 0x10000 = 0x80000, so a buffer one byte smaller is refused.
  EXPECT_EQ(sn_dsp_bench(&fx.fx, 0, 1000, buffer.data(), 0x7FFFF, &ticks), 0u) << "short of the window's end";
  // This changes the shared record, so it has to stay the last case.
  fx.fx.samples = 0;
  EXPECT_EQ(sn_dsp_bench(&fx.fx, 0, 1000, buffer.data(), 0x80000, &ticks), 0u);
}

TEST_F(DspDiag, TheBoardBenchSoundsTheSameAtEveryBlockSizeAndPutsTheSizeBack) {
  const synthetic_fx a(75002, 126), b(75003, 112);
  // These are shallow copies: a and b own the tables and must live through all the runs.
  const sn_dsp_fx fx[2] = {a.fx, b.fx};
  std::vector<uint8_t> ram[2] = {std::vector<uint8_t>(0x80000), std::vector<uint8_t>(0x80000)};
  uint8_t* const buffers[2] = {ram[0].data(), ram[1].data()};
  // A size set beforehand, so that the check further down can tell that the bench restores the
  // caller's size and does not leave its own 64.
  sn_dsp_block_set(4);
  uint64_t ticks = 0;
  const uint64_t one = sn_dsp_bench_board(fx, 2, 1, true, 16, 1000, buffers, 0x80000, standin, &ticks);
  EXPECT_NE(one, 0u);
  for (const int block : {4, 16, 64}) {
    EXPECT_EQ(sn_dsp_bench_board(fx, 2, block, true, 16, 1000, buffers, 0x80000, standin, &ticks), one) << block;
  }
  EXPECT_NE(sn_dsp_bench_board(fx, 2, 64, false, 16, 1000, buffers, 0x80000, standin, &ticks), one) << "stopped";
  EXPECT_EQ(sn_dsp_block_get(), 4);
  // None or five programs, or too small a buffer, are refused with 0.
  EXPECT_EQ(sn_dsp_bench_board(fx, 0, 1, true, 16, 1000, buffers, 0x80000, nullptr, &ticks), 0u);
  EXPECT_EQ(sn_dsp_bench_board(fx, 5, 1, true, 16, 1000, buffers, 0x80000, nullptr, &ticks), 0u);
  EXPECT_EQ(sn_dsp_bench_board(fx, 2, 1, true, 16, 1000, buffers, 0x3FFFF, nullptr, &ticks), 0u);
  standin_end();
}

TEST_F(DspDiag, TheBenchmarksReportEveryLoopAndBlockSizeAndAnEmptyRegistrySkipsTheSelfTest) {
  const synthetic_fx a(75004, 126), b(75005, 112);
  const sn_dsp_fx fx[2] = {a.fx, b.fx};
  // Neither is the default, so the two "running" marks counted below must follow the current
  // settings.
  sn_dsp_loop_set(k_loop_fwd);
  sn_dsp_block_set(16);
  kt_test::capture_log_begin();
  snd_dsp_bench_run(fx, 4000, 3, 0, 3);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(count_of(log, "[dsp] compiled DSP programs"), 0u);
  EXPECT_EQ(count_of(log, "[dsp-bench] the SSP DSP loops on the race's two programs (captured at field 4000: "
                          "LastStep 126 + 112), 3 fields x 767 samples, both chips, best of 2 rounds:\n"),
            1u)
      << log;
  // Seven loops equal to the general one, plus the reference line itself, account for the eight
  // loops.
  EXPECT_EQ(count_of(log, "= general, DIFFERS from the PC's"), 7u) << log;
  EXPECT_EQ(count_of(log, "(the reference), DIFFERS from the PC's\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "  <- running\n"), 2u) << log;  // fwd, and blocks of 16
  EXPECT_EQ(count_of(log, "DSP share"), 5u) << log;
  EXPECT_EQ(count_of(log, "= interleaved"), 3u) << log;
  EXPECT_EQ(count_of(log, "do not use"), 0u) << log;
  EXPECT_EQ(count_of(log, "in vornrace.env runs it"), 2u) << log;

  // fields 0: the self-test alone, which a registry row makes run.
  ssp_chip chip;
  load(chip, program(126, std::array<uint16_t, 4>{0x0081, 32 << 6, 0x0000, 0}));
  dsp_decode(chip.get());
  std::vector<sn_dsp_key_row> key(128);
  ASSERT_EQ(sn_dsp_key_of(chip.get(), key.data()), 126);
  const sn_dsp_prog row = {126, key.data(), dsp_loop_plain, "synthetic", chip->st.coef, chip->st.madrs};
  sn_dsp_progs_set_for_test(&row, 1);
  kt_test::capture_log_begin();
  snd_dsp_bench_run(fx, 4000, 3, 0, 0);
  const std::string selftest = kt_test::capture_log_end();
  // The text looked for stops in the middle of the line, so what the report prints after it may
  // vary; has_line would need the line's end.
  EXPECT_NE(selftest.find("[dsp] compiled DSP programs (dsp_progs): 1 of 1 = the general loop from pseudo-random "
                          "states (2,000 passes each; "),
            std::string::npos)
      << selftest;
  EXPECT_EQ(count_of(selftest, "[dsp-bench]"), 0u);
}

}  // namespace
