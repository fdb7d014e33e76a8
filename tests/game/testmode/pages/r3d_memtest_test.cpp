// The 3D board's memory tests on the test chain: each passes on a perfect
// chain and reports code 1 with one bit of its memory's data register
// stuck, on both board forms; the mode words they leave; the addresses the
// texture and depth walks shift in; a fault found by each of the video
// test's walks; the video-ROM sums' screen over the sums of each bank.
#include "game/testmode/pages/r3d_memtest.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/game/testmode/pages/r3d_memtest_fixture.h"
#include "tests/support/runtime/jtag_chain.h"

namespace {

using kt_test::jtag_chain;
using kt_test::peek32;
using kt_test::plant32;

using R3dMemtest = kt_test::R3dMemtestTest;

void cull_quick() { (void)memtest_quick_port(memtest_cull_port(), 0, 1); }
void texture_quick() { (void)memtest_texture_port(memtest_texture_port(k_jtag_chip_e), 0, 1); }
void polygon_quick() { memtest_polygon(1); }
void fifo_quick() { memtest_polygon_fifo(1); }
void depth_quick() { memtest_depth(k_jtag_chip_g, 1); }
void video_quick() { memtest_video(k_jtag_chip_g, 1); }

struct memtest_case {
  const char* what;
  void (*run)();
  uint32_t chip;         // chip record
  uint32_t data_insn;    // the register whose bit sticks
  int bit, level;
  uint32_t mode_passed, mode_failed;
};

// The culling test starts with the chip's mode word at 0x1234 and leaves it so.
const memtest_case k_cases[] = {
    {"culling", cull_quick, k_jtag_chip_i, 0x13, 5, 1, 0x1234, 0x1234},
    {"texture", texture_quick, k_jtag_chip_e, 0x0B, 3, 1, 0x80, 0x80},
    {"polygon", polygon_quick, k_jtag_chip_h, 0x11, 7, 1, 0x6000, 0},
    {"FIFO", fifo_quick, k_jtag_chip_h, 0x15, 2, 0, 0x28000, 0x28000},
    {"depth", depth_quick, k_jtag_chip_g, 0x0B, 9, 1, 0x8000, 0x8000},
    {"video", video_quick, k_jtag_chip_g, 0x0D, 4, 0, 0x10000, 0x10000},
};

TEST_F(R3dMemtest, EachTestPassesOnAPerfectChainAndFailsOnOneStuckBit) {
  for (int configuration : {1, 2}) {
    for (const memtest_case& c : k_cases) {
      for (int stuck = 0; stuck < 2; stuck++) {
        SCOPED_TRACE(testing::Message() << c.what << " form " << configuration
                                        << (stuck ? " stuck" : " perfect"));
        jtag_chain model(configuration);
        model_up(model);
        (void)jtag_asic_modeword(0x77, 0x1234, k_jtag_chip_i, kt_ctx.r[1]);
        const int chip = chip_of(model, c.chip);
        ASSERT_GE(chip, 0);
        if (stuck) model.stuck.push_back({chip, c.data_insn, c.bit, c.level});
        g_reports.clear();
        c.run();
        EXPECT_EQ(report_kinds(), std::vector<uint32_t>{uint32_t(stuck)});
        EXPECT_EQ(model.chips[size_t(chip)].mode_word, stuck ? c.mode_failed : c.mode_passed);
      }
    }
  }
}

// The values a chip's register took, each cut to width bits.
std::vector<uint64_t> updates_of(const jtag_chain& model, int chip, uint64_t insn, int width) {
  std::vector<uint64_t> out;
  const uint64_t mask = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
  for (const kt_test::jtag_update& u : model.updates) {
    if (u.chip == chip && u.instruction == insn) out.push_back(u.value & mask);
  }
  return out;
}

TEST_F(R3dMemtest, TheTextureWalksLeaveBit11AloneAndWalkingZeroClearsItsFourBits) {
  jtag_chain model(1);
  model_up(model);
  const int chip = chip_of(model, k_jtag_chip_e);
  texture_quick();
  EXPECT_EQ(report_kinds(), std::vector<uint32_t>{0});
  // Walking one's writes and verifies, then walking zero's: 20 bits each.
  const std::vector<uint64_t> a = updates_of(model, chip, 0x0A, 24);
  ASSERT_EQ(a.size(), 80u);
  for (size_t i = 0; i < a.size(); i++) {
    SCOPED_TRACE(testing::Message() << i << std::hex << " " << a[i]);
    const bool write = i % 40 < 20;
    EXPECT_EQ(a[i] & 0x800000, write ? 0x800000u : 0u);  // the flag on writes alone
    if (i < 40) {
      EXPECT_EQ(__builtin_popcountll(a[i] & 0x7FFFFF), 1);
      EXPECT_EQ(a[i] & 0x000801, 0u);
    } else {
      // Bits 0, 11, 12 and 22 clear; of bits 1 to 21, only the walked one.
      EXPECT_EQ(a[i] & 0x401801, 0u);
      EXPECT_LE(__builtin_popcountll(~a[i] & 0x3FE7FE), 1);
    }
  }
  // The data register's upper word is written and expected as 0.
  for (uint64_t d : updates_of(model, chip, 0x0B, 64)) EXPECT_EQ(d >> 32, 0u);
}

TEST_F(R3dMemtest, TheDepthTestWritesTheUpperAreaAfterAFailedFirstStep) {
  // Data bit 3 stuck at 0: the first walk's fourth verify fails.
  jtag_chain model(1);
  model_up(model);
  const int chip = chip_of(model, k_jtag_chip_g);
  model.stuck.push_back({chip, 0x0B, 3, 0});
  depth_quick();
  EXPECT_EQ(report_kinds(), std::vector<uint32_t>{1});
  const std::vector<uint64_t> a = updates_of(model, chip, 0x0A, 22);
  ASSERT_EQ(a.size(), 19u + 4 + 6);
  EXPECT_EQ(a[19 + 3], 8u);
  // The upper area's six writes come last; nothing is verified after them.
  for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(a[23 + k], (1u << k) | 0x300000) << k;
  const std::vector<uint64_t> data = updates_of(model, chip, 0x0B, 32);
  ASSERT_GE(data.size(), 6u);
  for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(data[data.size() - 6 + k], (1u << k) | 0x200000) << k;
}

TEST_F(R3dMemtest, TheDepthTestsFirstBlockAloneFailsTheRun) {
  // Bit 31 of depth word 0 alone stuck at 0: of all the verifies, only the
  // first block's read it.
  jtag_chain model(1);
  model_up(model);
  const int chip = chip_of(model, k_jtag_chip_g);
  model.stuck.push_back({chip, 0x0B, 31, 0, 0});
  depth_quick();
  EXPECT_EQ(report_kinds(), std::vector<uint32_t>{1});
  const std::vector<uint64_t> a = updates_of(model, chip, 0x0A, 22);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back(), 0u);  // the run ended at the first block's verify
  EXPECT_EQ(std::count(a.begin(), a.end(), 0u), 1);
  // Every block was written first, each word with 0xFFFFFC00 less its base.
  EXPECT_EQ(std::count(a.begin(), a.end(), 0x17FC00u), 1);
  const std::vector<uint64_t> data = updates_of(model, chip, 0x0B, 32);
  EXPECT_EQ(std::count(data.begin(), data.end(), 0xFFFFFC00u - 0x7FC00), 10);
}

// A bit wrong in one word that only one of the video test's eight walks
// reads (its first step, c = 1) fails the run there: that verify is the
// last address shifted in.
TEST_F(R3dMemtest, AnyOfTheEightVideoWalksFailsTheRunAtItsDifference) {
  struct Walk {
    const char* what;
    uint32_t word;
    int bit;  // a bit the expected word has set
  } walks[] = {
      {"walking one, low area", 0x000001, 0},    {"walking one, high area", 0x100001, 0},
      {"walking one, first lines", 0x400001, 0}, {"walking one, next lines", 0x400201, 0},
      {"walking zero, low area", 0x07FFFE, 1},   {"walking zero, high area", 0x17FFFE, 1},
      {"walking zero, first lines", 0x40003E, 1}, {"walking zero, next lines", 0x40023E, 1},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    jtag_chain model(1);
    model_up(model);
    const int chip = chip_of(model, k_jtag_chip_g);
    model.stuck.push_back({chip, 0x0D, w.bit, 0, w.word});
    g_reports.clear();
    video_quick();
    EXPECT_EQ(report_kinds(), std::vector<uint32_t>{1});
    const std::vector<uint64_t> a = updates_of(model, chip, 0x0C, 23);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), w.word);
    EXPECT_EQ(model.chips[size_t(chip)].mode_word, 0x10000u);
  }
}

// Each bank's result word gives the sums 2i (low half) and 2i + 1 (high
// half), each compared as 16 bits: expected values swapped between sums 4
// and 5 show both as differing.
TEST_F(R3dMemtest, TheVideoRomSumsShowARowEachAndRestoreTheModeWord) {
  jtag_chain model(1);
  model_up(model);
  const int chip = chip_of(model, k_jtag_chip_h);
  (void)jtag_asic_modeword(0x77, 0x1234, k_jtag_chip_h, kt_ctx.r[1]);
  for (uint32_t i = 0; i < 8; i++) model.rom_sums[i] = (0xB000u + 2 * i + 1) << 16 | (0xB000u + 2 * i);
  constexpr uint32_t k_expected = 0x141000, k_names = 0x141100, k_texts = 0x141200;
  plant_text(k_diag_puts_format, "%s");
  plant_text(k_texts, "OK");
  plant_text(k_texts + 4, "NG");
  plant32(k_memtest_pass_word, k_texts);
  plant32(k_memtest_fail_word, k_texts + 4);
  for (uint32_t k = 0; k < 16; k++) {
    kt_test::plant16(k_expected + 2 * k, uint16_t(0xB000 + (k == 4 ? 5 : k == 5 ? 4 : k)));
    plant_text(k_texts + 16 + 8 * k, "ROM" + std::to_string(k));
    plant32(k_names + 4 * k, k_texts + 16 + 8 * k);
  }
  choices({0, 1});
  g_vblanks = 0;
  diag_rom_checksum(k_expected, k_names);
  EXPECT_EQ(peek32(k_diag_choice_index), 2u);
  EXPECT_GE(g_vblanks, 8u * 32);
  EXPECT_EQ(model.chips[size_t(chip)].mode_word, 0x1234u);
  EXPECT_TRUE(report_kinds().empty());
  const std::vector<kt_test::printed_text> p = kt_test::printed();
  ASSERT_EQ(p.size(), 32u);  // the sums themselves print nothing
  for (uint32_t k = 0; k < 16; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(p[2 * k].cell, 0xF10F8000 + 128 * (3 + k) + 2 * 15);
    EXPECT_EQ(p[2 * k].text, k == 4 || k == 5 ? "NG" : "OK");
    EXPECT_EQ(p[2 * k + 1].cell, 0xF10F8000 + 128 * (3 + k) + 2 * 20);
    EXPECT_EQ(p[2 * k + 1].text, "ROM" + std::to_string(k));
  }
}

}  // namespace
