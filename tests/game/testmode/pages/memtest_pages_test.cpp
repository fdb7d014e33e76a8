// The memory-test chain's pages: each advances the page, the runners start
// the 3D board's tests by guest address with their first scripted choice,
// and the sound-ROM sums are compared with the expected ones.
#include "game/testmode/pages/memtest_pages.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

// What a board test would find when it is started: the scripted choice index, the stack pointer in
// r1 and the first two arguments in r3 and r4.
struct seen_call {
  uint32_t index, r1, r3, r4;
  bool operator==(const seen_call&) const = default;
};
std::vector<seen_call> g_calls;
// Records the call and returns at once, so the pages run through without a real memory test. Both
// guest routines share it, and the order of g_calls tells them apart.
void r3d_test_abi() {
  g_calls.push_back({kt_test::peek32(k_diag_choice_index), kt_ctx.r[1], kt_ctx.r[3], kt_ctx.r[4]});
}

class MemtestPages : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    g_calls.clear();
    kt_test::add_routine(k_fn_memtest_menu, r3d_test_abi, "memtest_menu");
    kt_test::add_routine(k_fn_diag_rom_checksum, r3d_test_abi, "diag_rom_checksum");
    plant8(k_test_page, 20);
  }
};

TEST_F(MemtestPages, TheVideoPagesStartTheBoardsTestsWithTheirChoicesInTheirFrames) {
  const uint32_t sp = kt_ctx.r[1];
  // A value neither runner uses, so the 2 and the 0 seen below must have been written by the
  // runners before their calls.
  plant32(k_diag_choice_index, 9);
  memtest_video_ram();
  memtest_video_rom();
  EXPECT_EQ(peek8(k_test_page), 22);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].index, 2u);
  // Each test is entered 16 + 256 = 272 bytes below the caller's stack pointer, and r1 must be
  // back at its old value once both pages have returned.
  EXPECT_EQ(g_calls[0].r1, sp - 16 - 256);
  EXPECT_EQ(g_calls[1], (seen_call{0, sp - 16 - 256, 0xFFFFFFC0, 0x5F528}));
  EXPECT_EQ(kt_ctx.r[1], sp);
}

TEST_F(MemtestPages, SoundRomSumsPassWhereTheyMatch) {
  plant_text(k_srom_name_format, "%s");
  plant_text(k_srom_verdict_format, "%s");
  plant_text(0x141000, "S1");
  plant_text(0x141010, "OK");
  plant_text(0x141020, "NG");
  plant32(k_memtest_pass_word, 0x141010);
  plant32(k_memtest_fail_word, 0x141020);
  plant32(k_srom_count, 2);
  // A record is 8 bytes with the address of its name in the second word; both records share one
  // name, so only the verdicts differ.
  for (uint32_t i = 0; i < 2; i++) plant32(k_srom_records + 8 * i + 4, 0x141000);
  // No program ROM: the expected sums read 0.
  kt_test::plant16(k_srom_sums, 0);
  // The sums are 16-bit and lie two bytes apart: the first, 0, equals its expected sum and gives
  // OK, while 0x1234 differs and gives NG.
  kt_test::plant16(k_srom_sums + 2, 0x1234);
  memtest_sound_rom();
  EXPECT_EQ(peek8(k_test_page), 21);
  std::vector<std::string> texts;
  for (const auto& p : kt_test::printed()) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"", "S1", "OK", "S1", "NG"}));
  EXPECT_EQ(srom_sums(), 0x100180u);
}

TEST_F(MemtestPages, OpeningClearsTheSelectionByte) {
  // Starts from a nonzero value so that the clearing shows; the page goes from 20 to 22 because
  // opening and finishing each advance it by one.
  plant8(k_menu_selected, 7);
  memtest_open();
  memtest_done();
  EXPECT_EQ(peek8(k_test_page), 22);
  EXPECT_EQ(peek8(k_menu_selected), 0);
}

}  // namespace
