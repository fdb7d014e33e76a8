// The automatic sound test's entry: the next page, the list index and the
// play timer cleared as whole words, and its page drawn on cleared layers.
#include "game/testmode/pages/sound_test.h"

#include <cstdint>
#include <vector>

#include "game/system/system_routines.h"
#include "game/testmode/testmode_map.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_layer0 = 0xF10F8000;

using SoundTest = kt_test::TestmodeTest;

TEST_F(SoundTest, TheAutomaticTestsEntryClearsItsWordsAndDrawsItsPage) {
  plant_text(k_sndtest_auto_title_format, "AUTO");
  plant_text(k_sndtest_auto_foot_format, "%s");
  plant_text(0x140800, "EXIT");
  plant32(k_exit_text_word, 0x140800);
  plant8(k_test_page, 0x2C);
  // The index, the drive test's countdown beside it, the timer and what
  // follows it.
  plant32(0x106A10, 0x00070002);
  plant32(0x106A18, 0x00000120);
  plant32(0x106A1C, 0x12345678);
  kt_call(k_fn_sndtest_auto_enter);
  EXPECT_EQ(peek8(k_test_page), 0x2D);
  EXPECT_EQ(peek32(0x106A10), 0u);
  EXPECT_EQ(peek32(0x106A18), 0u);
  EXPECT_EQ(peek32(0x106A1C), 0x12345678u);
  const std::vector<kt_test::screen_op> ops = kt_test::screen_ops();
  EXPECT_EQ(ops, (std::vector<kt_test::screen_op>{{'K', k_layer0, 0},
                                                  {'K', k_layer0 + 0x2000, 0},
                                                  {'K', k_layer0 + 0x4000, 0},
                                                  {'K', k_layer0 + 0x6000, 0},
                                                  {'T', k_layer0 + 128 * 3 + 40, k_fn_text_draw},
                                                  {'T', k_layer0 + 128 * 44 + 38, k_fn_text_draw}}));
  EXPECT_EQ(kt_test::printed().at(1).text, "EXIT");
}

}  // namespace
