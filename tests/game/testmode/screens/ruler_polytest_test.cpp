// The text ruler's labels and picture, and the polygon test's count of
// words sent, its send into polygon memory and its turning object.
#include "game/testmode/screens/ruler_polytest.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/func_table.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_layer0 = 0xF10F8000;

class RulerPolytest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    r3d_lists_init();              // the 3D board's lists as start-up leaves them
    kt_test::transfers_ready();  // and each frame sent through them
  }
  // The ruler's formats and texts: a title, a corner, row numbers after a
  // dash and each column's tens above its units.
  static void plant_ruler_texts() {
    plant_text(k_ruler_title_format, "%s%s");
    plant_text(k_ruler_corner_format, "%s+");
    plant_text(k_ruler_corner2_format, "%s");
    plant_text(k_ruler_row_format, "%s%d");
    plant_text(k_ruler_column_format, "%s%d\n%d");
    plant_text(k_ruler_row_text, "-");
    plant_text(k_ruler_title_text, "RULER");
    plant_text(k_ruler_corner_text, "123456789");
    plant_text(k_ruler_column_text, "");
  }
};

// The title, the corner, a label for each row from 20 and each column from
// 40; the last column's label is its tens 6 over its units 3.
TEST_F(RulerPolytest, TheRulerLabelsRowsFrom20AndColumnsFrom40) {
  plant_ruler_texts();
  plant8(k_test_page, 0x70);
  kt_call(k_fn_text_ruler_enter);
  EXPECT_EQ(peek8(k_test_page), 0x71);
  std::vector<kt_test::shown_text> expected = {
      {k_layer0 + 50, "-RULER"}, {k_layer0 + 128 * 30, "+"}, {k_layer0 + 128 * 30 + 2, "123456789"}};
  for (uint32_t r = 20; r <= 63; r++) expected.push_back({k_layer0 + 128 * r + 50, "-" + std::to_string(r)});
  for (uint32_t c = 40; c <= 63; c++) {
    expected.push_back({k_layer0 + 128 * 30 + 2 * c, std::to_string(c / 10) + "\n" + std::to_string(c % 10)});
  }
  EXPECT_EQ(kt_test::shown_texts(), expected);
  EXPECT_EQ(expected.size(), 3u + 44u + 24u);
  EXPECT_EQ(expected.back().text, "6\n3");
}

TEST_F(RulerPolytest, TheRulerPicture) {
  plant_ruler_texts();
  kt_call(k_fn_text_ruler_enter);
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = kt_test::page_picture({0, 0, 48}, &width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/text_ruler.ppm",
                                              picture.data(), width, height));
}

// The entry behind the prologue draws the same and reloads r16-r31 from
// the stack; the frame only checks for TEST.
TEST_F(RulerPolytest, TheRulerFrameEntryAndLeaveCheck) {
  plant_ruler_texts();
  const uint32_t sp = kt_ctx.r[1];
  for (uint32_t i = 0; i < 16; i++) plant32(sp + 4 * i, 0x1000 + i);
  kt_call(k_fn_text_ruler_enter_frame);
  EXPECT_EQ(kt_test::printed().size(), 71u);
  EXPECT_EQ(kt_ctx.r[16], 0x1000u);
  EXPECT_EQ(kt_ctx.r[31], 0x100Fu);
  EXPECT_EQ(kt_ctx.r[1], sp + 64);
  plant8(k_test_page, 0x71);
  plant32(k_switch_pressed, 0x10);
  kt_call(k_fn_text_ruler_frame);
  EXPECT_EQ(peek8(k_test_page), 0x71);
  plant32(k_switch_pressed, 0x4);
  kt_call(k_fn_text_ruler_frame);
  EXPECT_EQ(peek8(k_test_page), 60);
  EXPECT_EQ(kt_ctx.r[3], 60u);
}

// 16 words more a frame up to the whole image; a count past it stays
// there, a count that is not a multiple of 16 stops at it too, and a
// negative one counts as none sent.
TEST_F(RulerPolytest, TheCountGrows16AFrameUpToTheWholeImage) {
  struct Case {
    int32_t sent;
    uint32_t next;
  } cases[] = {
      {0, 16},           {16, 32},          {0xFFF0, 0x10000}, {0xFFF8, 0x10000}, {0x10000, 0x10000},
      {0x7FFFFFFF, 0x10000}, {-1, 16},      {-0x7FFFFFFF - 1, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(polytest_next_count(c.sent), c.next) << c.sent;
  for (uint32_t frames : {4096u, 5000u}) {
    int32_t sent = 0;
    for (uint32_t f = 0; f < frames; f++) sent = int32_t(polytest_next_count(sent));
    EXPECT_EQ(sent, 0x10000) << frames;
  }
}

TEST_F(RulerPolytest, TheEntryAndTheFirstFrameSend16Words) {
  kt_test::emulated_memories memories;
  plant_text(k_pt_format, "%d");
  plant8(k_test_page, 0x30);
  plant32(k_pt_sent, 77);
  plant32(k_polyanim_time, 5);
  kt_call(k_fn_polytest_enter);
  EXPECT_EQ(peek8(k_test_page), 0x31);
  EXPECT_EQ(peek32(k_pt_sent), 0u);
  EXPECT_EQ(peek32(k_polyanim_time), 0u);
  for (uint32_t k = 0; k < 17; k++) plant32(k_r3d_staging + 4 * k, 0x5A000000 + k);
  kt_test::command_list_reset();
  plant32(k_frame_counter, 3);
  plant32(k_switch_pressed, 0);
  kt_call(k_fn_polytest_frame);
  EXPECT_EQ(peek32(k_pt_sent), 16u);
  for (uint32_t k = 0; k < 16; k++) EXPECT_EQ(bus_read32(k_poly_base + 4 * k), 0x5A000000 + k) << k;
  EXPECT_NE(bus_read32(k_poly_base + 4 * 16), 0x5A000010u) << "the 17th word is not sent yet";
  EXPECT_EQ(kt_test::shown_texts(), (std::vector<kt_test::shown_text>{{k_layer0 + 128 * 28 + 34, "16"}}));
  // The turning object, then the frame end's own node.
  const std::vector<uint32_t> objects = kt_test::node_log(*rec).objects();
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects[0], 46u);
  EXPECT_EQ(rec->count(kt_test::scene_call::viewport_commit), 1u);
  EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
}

// At the whole image the count stays; a negative count sends 16 words,
// never a count past the image.
TEST_F(RulerPolytest, TheFrameSendsAtMostTheWholeImage) {
  plant_text(k_pt_format, "%d");
  for (const int32_t stored : {0x10000, 0xFFF9, -40}) {
    SCOPED_TRACE(stored);
    plant32(k_pt_sent, uint32_t(stored));
    polytest_frame();
    EXPECT_EQ(peek32(k_pt_sent), stored < 0 ? 16u : 0x10000u);
  }
  plant32(k_switch_pressed, 0x80000000);
  polytest_frame();
  EXPECT_EQ(peek8(k_test_page), 60);
}

}  // namespace
