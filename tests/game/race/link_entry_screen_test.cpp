// The link-entry screen: the backdrop and the overlay, the five row calls
// with their registers and the unit's tint, and the countdown's digits and
// blinking tilesets.
#include <string>
#include <utility>
#include <vector>

#include "game/race/attract_screens.h"
#include "game/race/overlays_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_screens.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::blanked;
using kt_test::drawn;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::screen_ops;

constexpr uint32_t k_task = 0x180000;
constexpr uint32_t k_unit = 0x181000;

struct row_call {
  uint32_t r3, r16, r18, r17, r4, r20, r12, tint;
  float f15, f17, f18;
  bool operator==(const row_call&) const = default;
};
std::vector<row_call> g_rows;

void row_probe_abi() {
  g_rows.push_back({kt_ctx.r[3], kt_ctx.r[16], kt_ctx.r[18], kt_ctx.r[17], kt_ctx.r[4],
                    kt_ctx.r[20], kt_ctx.r[12], kt_r32(k_node_word3_flags),
                    float(kt_ctx.f[15]), float(kt_ctx.f[17]), float(kt_ctx.f[18])});
}

class LinkEntryScreen : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    kt_test::program_window().text(k_link_count_format, "%d").install();
    flow_ready();
    g_rows.clear();
    kt_test::add_routine(k_fn_link_entry_row, row_probe_abi, "row probe");
    plant32(k_link_overlay_home, 0x00070305);
    plant32(k_link_overlay_home + 4, 0xFFFF0000);
    plant32(k_link_overlay_export, 0x00080102);
    plant32(k_link_overlay_export + 4, 0x00090203);
    plant32(k_link_overlay_export + 8, 0xFFFF0000);
    plant32(k_link_lineup, k_unit);
  }
  static void frame() {
    kt_ctx.r[12] = k_task;
    kt_call(k_fn_link_entry_frame);
  }
};

// The five rows from the record at 0x771E8 down, k from 5 to 1, each with
// its words in the registers and the unit's tint in the texture offset;
// the offset is 0x20 after them.
TEST_F(LinkEntryScreen, EachRowIsCalledWithItsRegisters) {
  for (uint32_t k = 1; k <= 5; k++) {
    const uint32_t row = k_link_rows_last - 16 * (5 - k);
    plant32(row, 0x1000 * k);
    plant32(row + 4, (k << 24) | ((k + 10) << 16) | ((k + 20) << 8));
    plant_f32(row + 8, 100.0f + float(k));
    plant_f32(row + 12, float(k));
  }
  plant32(k_frame_counter, 0x100);  // the low byte 0: the phase steps
  for (uint8_t unit : {0, 7}) {
    g_rows.clear();
    plant8(k_car_number, unit);
    frame();
    const uint32_t tint = unit == 0 ? 0x20000000 : 0x21180000;
    std::vector<row_call> expect;
    for (uint32_t k = 5; k >= 1; k--) {
      expect.push_back({k_link_rows_last - 16 * (5 - k), k, 0x1000 * k, k, k + 10, k + 20, k_task,
                        tint, float(k), 100.0f + float(k), -float(k)});
    }
    EXPECT_EQ(g_rows, expect) << "unit " << int(unit);
    EXPECT_EQ(peek32(k_node_word3_flags), 0x20000000u);
  }
  EXPECT_EQ(kt_r16(k_task + k_task_counter), 2u);
}

// The countdown in seconds at the region's cell, and the first overlay row
// (region 0) or the first two drawn while the countdown has a bit of 0x18,
// blanked otherwise.
TEST_F(LinkEntryScreen, TheCountdownBlinksTheOverlay) {
  struct Case {
    uint8_t region;
    uint16_t count;
    const char* seconds;
    std::vector<kt_test::screen_op> expect;
  } cases[] = {
      {0, 0x88, "2", {drawn(7, k_tilemaps + 128 * 5 + 6)}},
      {0, 0x127, "5", {blanked(k_tilemaps + 128 * 5 + 6)}},
      {1, 0x10, "0", {drawn(8, k_tilemaps + 128 * 2 + 2), drawn(9, k_tilemaps + 128 * 3 + 4)}},
      {1, 0, "0", {blanked(k_tilemaps + 128 * 2 + 2), blanked(k_tilemaps + 128 * 3 + 4)}},
  };
  for (const Case& c : cases) {
    kt_test::command_list_reset();
    plant8(k_region, c.region);
    plant16(k_unit + k_unit_countdown, c.count);
    link_entry_time_draw();
    std::vector<kt_test::screen_op> ops;
    for (const kt_test::screen_op& op : screen_ops()) {
      if (op.kind == 'D' || op.kind == 'B') ops.push_back(op);
    }
    EXPECT_EQ(ops, c.expect) << int(c.region) << " " << c.count;
    const std::vector<kt_test::printed_text> text = kt_test::printed();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0].cell, c.region == 0 ? k_link_count_cell_home : k_link_count_cell);
    EXPECT_EQ(text[0].text, c.seconds);
  }
}

}  // namespace
