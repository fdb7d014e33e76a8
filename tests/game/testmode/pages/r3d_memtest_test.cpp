// The 3D board's memory tests on the board's own JTAG chain: each passes on
// a sound chain and reports code 1 with one bit of its memory's data
// register stuck; the mode words they leave; the addresses the texture and
// depth walks shift in; the video-ROM sums' screen; scripted runs of the
// memory test menu on both board forms.
#include "game/testmode/pages/r3d_memtest.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/game/testmode/pages/r3d_memtest_fixture.h"
#include "tests/support/runtime/jtag_chain.h"

namespace {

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
  int chip_index;        // of the published mode words
  uint32_t mode_passed, mode_failed;
};

// The culling test starts with the chip's mode word at 0x1234 and leaves it so.
const memtest_case k_cases[] = {
    {"culling", cull_quick, k_jtag_chip_i, 0x13, 5, 1, 0, 0x1234, 0x1234},
    {"texture", texture_quick, k_jtag_chip_e, 0x0B, 3, 1, 3, 0x80, 0x80},
    {"polygon", polygon_quick, k_jtag_chip_h, 0x11, 7, 1, 1, 0x6000, 0},
    {"FIFO", fifo_quick, k_jtag_chip_h, 0x15, 2, 0, 1, 0x28000, 0x28000},
    {"depth", depth_quick, k_jtag_chip_g, 0x0B, 9, 1, 2, 0x8000, 0x8000},
    {"video", video_quick, k_jtag_chip_g, 0x0D, 4, 0, 2, 0x10000, 0x10000},
};

TEST_F(R3dMemtest, EachTestPassesOnASoundChainAndFailsOnOneStuckBit) {
  for (const memtest_case& c : k_cases) {
    for (int stuck = 0; stuck < 2; stuck++) {
      SCOPED_TRACE(testing::Message() << c.what << (stuck ? " stuck" : " sound"));
      chain(1);
      (void)jtag_asic_modeword(0x77, 0x1234, k_jtag_chip_i, kt_ctx.r[1]);
      g_reports.clear();
      kt_test::jtag_stuck_bit fault(peek32(c.chip), peek32(c.chip + 4), c.data_insn, c.bit, c.level);
      if (stuck) fault.install();
      c.run();
      EXPECT_EQ(report_kinds(), std::vector<uint32_t>{uint32_t(stuck)});
      EXPECT_EQ(kt_jtag_modeword[c.chip_index], stuck ? c.mode_failed : c.mode_passed);
    }
  }
}

// The address register's updates of a port watched on a chip.
std::vector<uint32_t> addresses(const kt_test::jtag_stuck_bit& port, uint32_t insn, uint32_t width) {
  std::vector<uint32_t> out;
  for (const auto& u : port.updates) {
    if (u.instruction == insn) out.push_back(uint32_t(u.value & ((uint64_t(1) << width) - 1)));
  }
  return out;
}

TEST_F(R3dMemtest, TheTextureWalksLeaveBit11AloneAndWalkingZeroClearsItsFourBits) {
  chain(1);
  kt_test::jtag_stuck_bit watch(peek32(k_jtag_chip_e), peek32(k_jtag_chip_e + 4), 0x0B, 0, -1);
  watch.install();
  texture_quick();
  EXPECT_EQ(report_kinds(), std::vector<uint32_t>{0});
  // Walking one's writes and verifies, then walking zero's: 20 bits each.
  const std::vector<uint32_t> a = addresses(watch, 0x0A, 24);
  ASSERT_EQ(a.size(), 80u);
  for (size_t i = 0; i < a.size(); i++) {
    SCOPED_TRACE(testing::Message() << i << std::hex << " " << a[i]);
    const bool write = i % 40 < 20;
    EXPECT_EQ(a[i] & 0x800000, write ? 0x800000u : 0u);  // the flag on writes alone
    if (i < 40) {
      EXPECT_EQ(__builtin_popcount(a[i] & 0x7FFFFF), 1);
      EXPECT_EQ(a[i] & 0x000801, 0u);
    } else {
      // Bits 0, 11, 12 and 22 clear; of bits 1 to 21, only the walked one.
      EXPECT_EQ(a[i] & 0x401801, 0u);
      EXPECT_LE(__builtin_popcount(~a[i] & 0x3FE7FE), 1);
    }
  }
  // The data register's upper word is written and expected as 0.
  for (const auto& u : watch.updates) {
    if (u.instruction == 0x0B) EXPECT_EQ(u.value >> 32, 0u);
  }
}

TEST_F(R3dMemtest, TheDepthTestWritesTheUpperAreaAfterAFailedFirstStep) {
  // Data bit 3 stuck at 0: the first walk's fourth verify fails.
  chain(1);
  kt_test::jtag_stuck_bit fault(peek32(k_jtag_chip_g), peek32(k_jtag_chip_g + 4), 0x0B, 3, 0);
  fault.install();
  depth_quick();
  EXPECT_EQ(report_kinds(), std::vector<uint32_t>{1});
  const std::vector<uint32_t> a = addresses(fault, 0x0A, 22);
  ASSERT_EQ(a.size(), 19u + 4 + 6);
  EXPECT_EQ(a[19 + 3], 8u);
  // The upper area's six writes come last; nothing is verified after them.
  for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(a[23 + k], (1u << k) | 0x300000) << k;
  std::vector<uint32_t> data;
  for (const auto& u : fault.updates) {
    if (u.instruction == 0x0B) data.push_back(uint32_t(u.value));
  }
  ASSERT_GE(data.size(), 6u);
  for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(data[data.size() - 6 + k], (1u << k) | 0x200000) << k;
}

TEST_F(R3dMemtest, TheDepthTestsFirstBlockAloneFailsTheRun) {
  // Data bit 31 stuck at 0 only while the address register holds 0: of all
  // the verifies, only the first block's read there.
  chain(1);
  kt_test::jtag_stuck_bit fault(peek32(k_jtag_chip_g), peek32(k_jtag_chip_g + 4), 0x0B, 31, 0);
  fault.hold_only_after(0x0A, 22, 0);
  fault.install();
  depth_quick();
  EXPECT_EQ(report_kinds(), std::vector<uint32_t>{1});
  const std::vector<uint32_t> a = addresses(fault, 0x0A, 22);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back(), 0u);  // the run ended at the first block's verify
  EXPECT_EQ(std::count(a.begin(), a.end(), 0u), 1);
}

// Each bank's result word gives the sums 2i (low half) and 2i + 1 (high
// half): a result bit 16 stuck at 1 makes every odd sum 1.
TEST_F(R3dMemtest, TheVideoRomSumsShowARowEachAndRestoreTheModeWord) {
  chain(1);
  (void)jtag_asic_modeword(0x77, 0x1234, k_jtag_chip_h, kt_ctx.r[1]);
  kt_test::jtag_stuck_bit fault(peek32(k_jtag_chip_h), peek32(k_jtag_chip_h + 4), 0x16, 16, 1);
  fault.install();
  constexpr uint32_t k_expected = 0x141000, k_names = 0x141100, k_texts = 0x141200;
  plant_text(k_diag_puts_format, "%s");
  plant_text(k_texts, "OK");
  plant_text(k_texts + 4, "NG");
  plant32(k_memtest_pass_word, k_texts);
  plant32(k_memtest_fail_word, k_texts + 4);
  for (uint32_t k = 0; k < 16; k++) {
    kt_test::plant16(k_expected + 2 * k, k == 4 ? 1 : k == 5 ? 0 : k & 1);
    plant_text(k_texts + 16 + 8 * k, "ROM" + std::to_string(k));
    plant32(k_names + 4 * k, k_texts + 16 + 8 * k);
  }
  choices({0, 1});
  g_vblanks = 0;
  diag_rom_checksum(k_expected, k_names);
  EXPECT_EQ(peek32(k_diag_choice_index), 2u);
  EXPECT_GE(g_vblanks, 8u * 32);
  EXPECT_EQ(kt_jtag_modeword[1], 0x1234u);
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

TEST_F(R3dMemtest, ScriptedMenuRunsPassOnBothBoardForms) {
  // Each test's choice, then 0 to run it and 1 to leave it; the culling
  // menu's port test likewise, then -1 to leave its menu.
  struct Form {
    int configuration;
    std::vector<int32_t> tests;
  };
  const Form forms[] = {{2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {1, {0, 1, 2, 3, 5, 7, 8}}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.configuration);
    chain(f.configuration);
    std::vector<int32_t> script;
    for (int32_t t : f.tests) {
      if (t == 0) {
        script.insert(script.end(), {0, 0, 0, 1, -1});
      } else {
        script.insert(script.end(), {t, 0, 1});
      }
    }
    script.push_back(11);
    choices(script);
    g_reports.clear();
    memtest_menu();
    EXPECT_EQ(peek32(k_diag_choice_index), script.size());
    EXPECT_EQ(report_kinds(), std::vector<uint32_t>(f.tests.size(), 0));
  }
}

}  // namespace
