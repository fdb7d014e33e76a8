// The frame cycle of the 3D world: set-up, render-state defaults, frame
// begin, the flush and the frame end's entry, with the registers their
// guest entries leave.
#include "game/world/frame_cycle.h"

#include <limits>
#include <memory>
#include <vector>

#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/point_log.h"
#include "tests/support/game/program_window.h"
#include "tests/support/r3d/scene_recorder.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::scene_call;

uint32_t bits(float v) { return kt_float_bits(v); }
uint8_t dirty_byte() { return kt_test::peek8(k_render_flags); }

class WorldFrameCycle : public kt_test::WorldTest {
 protected:
  // How many charged guest calls the render-state upload has had.
  static uint64_t uploads() {
    return kt_decomp_get(kt_hook_find(k_fn_render_state_upload))->charged;
  }
};

// ---- frame begin ---------------------------------------------------------------------------

TEST_F(WorldFrameCycle, FrameBeginTogglesTheParity) {
  struct Case {
    uint32_t before, after;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{7, 1}, Case{0xFFFFFFFF, 1}}) {
    plant32(k_frame_parity, c.before);
    r3d_frame_begin();
    EXPECT_EQ(peek32(k_frame_parity), c.after) << c.before;
  }
  plant32(k_frame_parity, 0);
  r3d_frame_begin();
  r3d_frame_begin();
  EXPECT_EQ(peek32(k_frame_parity), 0u);
}

TEST_F(WorldFrameCycle, FrameBeginResetsTheCountersAndEveryLevel) {
  for (uint32_t at = k_cull_copy_base; at < k_list_lasts; at += 4) plant32(at, 0xDEAD0000 + at);
  plant32(k_render_flags, 0xFF123456);
  plant32(k_node_word1, 5);
  plant32(k_group_top, 0x100520);
  r3d_frame_begin();
  EXPECT_EQ(rec->events().front().call, scene_call::frame_begin);
  EXPECT_EQ(peek32(k_cull_copy_base), 0xE0010u);
  EXPECT_EQ(peek32(k_list_depth), 0u);
  EXPECT_EQ(peek32(k_next_viewport), 0x800000u);
  EXPECT_EQ(peek32(k_next_node), 0x800B40u);
  EXPECT_EQ(peek32(k_next_view_slot), 1u);
  EXPECT_EQ(peek32(k_next_node_slot), 33u);
  EXPECT_EQ(peek32(k_group_top), 0x100504u);
  EXPECT_EQ(peek32(k_node_word1), 0u);
  EXPECT_EQ(peek32(k_group_stack), bits(1));
  // Each level's position is back at the start the state block holds.
  for (uint32_t level = 0; level < 16; level++) {
    EXPECT_EQ(peek32(k_list_positions + 4 * level), peek32(k_list_starts + 4 * level)) << level;
  }
  // Only the open viewport's bit is cleared.
  EXPECT_EQ(peek32(k_render_flags), 0x7F123456u);
}

TEST_F(WorldFrameCycle, FrameBeginEntryLeavesItsRegisters) {
  kt_ctx.xer = k_xer_so;
  kt_call(k_fn_r3d_frame_begin);
  EXPECT_EQ(kt_ctx.r[2], 0x10025Cu);
  EXPECT_EQ(kt_ctx.r[9], 0u);
  EXPECT_EQ(kt_ctx.f[10], 1.0);
  EXPECT_EQ(kt_ctx.cr >> 28, k_cr_eq | k_cr_so);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
}

// ---- defaults and set-up ---------------------------------------------------------------------

// After the defaults every change bit is set, so the first upload rewrites
// the whole viewport node; the open viewport's bit is kept, the explicit
// frustum's cleared, and the flags word's low bytes stay.
TEST_F(WorldFrameCycle, DefaultsSetEveryChangeBit) {
  struct Case {
    uint32_t before, after;
  };
  for (const Case& c : {Case{0x00000000, 0x3F000000}, Case{0x80ABCDEF, 0xBFABCDEF},
                        Case{0x40000001, 0x3F000001}, Case{0xFF000000, 0xBF000000}}) {
    plant32(k_render_flags, c.before);
    r3d_render_state_defaults();
    EXPECT_EQ(peek32(k_render_flags), c.after) << std::hex << c.before;
  }
}

TEST_F(WorldFrameCycle, DefaultsFillTheRenderState) {
  kt_test::program_window()
      .f32(0x5EF20, 496).f32(0x5EF24, 384).f32(0x5EF28, 400).f32(0x5EF2C, 300)
      .word(0x5EF30, 0x11).word(0x5EF34, 0x22).word(0x5EF38, 0x33).word(0x5EF3C, 0x44)
      .word(0x5EF40, 0x55)
      .install();
  for (uint32_t at = k_vp_priority; at < k_vp_image; at += 4) plant32(at, 0xEEEEEEEE);
  const std::array<float, 12> m = {2, 0, 0, 0, 3, 0, 0, 0, 4, 5, 6, 7};
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m[i];
  r3d_render_state_defaults();

  struct Word {
    uint32_t address, value;
  };
  const Word words[] = {
      {k_vp_priority, 0}, {k_vp_flag_bit5, 0}, {k_vp_flag_bits8_9, 0}, {k_vp_flag_bit2, 0},
      {k_vp_flag_bit7, 0}, {k_field_of_view, 0x4000},
      {k_vp_rect, bits(0)}, {k_vp_rect + 4, bits(0)}, {k_vp_rect + 8, bits(400)},
      {k_vp_rect + 12, bits(300)},  // display not wide: the second pair
      {k_sun_level, bits(1)}, {k_sun_dir, bits(1)}, {k_sun_dir + 4, 0x11}, {k_sun_dir + 8, bits(1)},
      {k_los_pixel_y, bits(0)}, {k_los_pixel_x, bits(0)}, {k_spot_y, 0x33}, {k_spot_x, 0x22},
      {k_spot_extent_y, 0x10}, {k_spot_extent_x, 0x10}, {k_spot_attenuation, 0x55},
      {k_spot_colour, 0}, {k_spot_fog_colour, 0}, {k_spot_depth, 0x44},
      {k_ambient_level, bits(0.5f)}, {k_word36_low_level, bits(0)}, {k_word32_low_level, bits(0)},
      {k_fog_red, 0xFF}, {k_fog_green, 0xFF}, {k_fog_blue, 0xFF}, {k_fog_density, bits(0)},
      {k_spot_fog_level, bits(0)}, {k_fog_offset, bits(0)}, {k_fog_colour_level, bits(1)},
      {k_vp_lod_slot, 0xEEEEEEEE},  // not a default
      {k_node_word3_flags, 0x20000000},
      // The view matrix is the identity with no translation.
      {k_view_matrix, bits(1)}, {k_view_matrix + 4, bits(0)}, {k_view_matrix + 16, bits(1)},
      {k_view_matrix + 32, bits(1)}, {k_view_matrix + 36, bits(0)}, {k_view_matrix + 44, bits(0)},
  };
  for (const Word& w : words) EXPECT_EQ(peek32(w.address), w.value) << std::hex << w.address;
  for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], m[i]) << i;

  // In the wide display mode the far corner is the first pair.
  kt_test::plant16(k_display_mode, k_display_wide);
  r3d_render_state_defaults();
  EXPECT_EQ(peek32(k_vp_rect + 8), bits(496));
  EXPECT_EQ(peek32(k_vp_rect + 12), bits(384));
}

TEST_F(WorldFrameCycle, DefaultsAndSetUpEntriesLeaveTheirRegisters) {
  kt_test::program_window().f32(0x5EF40, 2.5f).install();
  for (uint32_t entry : {k_fn_render_state_defaults, k_fn_r3d_init}) {
    kt_ctx.fpscr = 0xFFFFFFFF;
    kt_call(entry);
    EXPECT_EQ(kt_ctx.f[1], 0.0);
    EXPECT_EQ(kt_ctx.f[3], 0.0);
    EXPECT_EQ(kt_ctx.f[4], 2.5);
    EXPECT_EQ(kt_ctx.fpscr, (0xFFFFFFFFu & ~k_fprf_mask) | 0x2000u);
  }
  EXPECT_EQ(kt_ctx.r[2], peek32(k_render_flags));
}

TEST_F(WorldFrameCycle, SetUpStoresSlotZeroThePoolAndTheLevelStarts) {
  kt_test::program_window().word(0x5F054 + 4 * 5, 0x5555).install();
  const std::array<float, 12> m = {2, 0, 0, 0, 3, 0, 0, 0, 4, 5, 6, 7};
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m[i];
  kt_ctx.f[k_mtx_first_reg] = 0.1;  // saved and put back rounded
  plant32(k_frame_parity, 1);
  r3d_lists_init();

  EXPECT_EQ(peek32(k_frame_parity), 0u);
  EXPECT_EQ(peek32(k_cull_copy_base), 0xE0010u);
  EXPECT_EQ(kt_ctx.f[k_mtx_first_reg], static_cast<double>(0.1f));
  EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + 11], 7.0);

  // Slot 0 holds the image's matrix: translation first, then the rows.
  kt_test::scene_event slot = rec->of(scene_call::mtx_slot).at(0);
  EXPECT_EQ(slot.a, 0u);
  const kt_test::window_matrix& image = kt_test::k_window_slot0_matrix;
  const int order[12] = {9, 10, 11, 0, 3, 6, 1, 4, 7, 2, 5, 8};
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(cull_read(k_cull_matrix_table + i), bits(image[order[i]])) << i;
    EXPECT_EQ(slot.words[i], bits(image[order[i]])) << i;
  }

  // Every node of the pool holds the template, and the pool starts again.
  EXPECT_EQ(rec->last(scene_call::pool_init).words.at(5), 0x5555u);
  for (uint32_t n : {0u, 1u, 799u}) {
    for (uint32_t w = 0; w < 10; w++) {
      EXPECT_EQ(cull_read(k_cull_node_pool + 10 * n + w), peek32(0x5F054 + 4 * w)) << n << " " << w;
    }
  }
  EXPECT_EQ(peek32(k_next_node), k_cull_node_pool);
  const uint32_t starts[16] = {0x804DA8, 0x8058A8, 0x805BA8, 0x805CA8, 0x805CE8, 0x805D28,
                               0x805D68, 0x805DA8, 0x805DA8, 0x805DA8, 0x805DA8, 0x805DA8,
                               0x805DA8, 0x805DA8, 0x805DA8, 0x805DA8};
  for (uint32_t level = 0; level < 16; level++) {
    EXPECT_EQ(peek32(k_list_starts + 4 * level), starts[level]) << level;
  }
  EXPECT_EQ(dirty_byte(), 0x3F);
}

// ---- the flush and the frame end ------------------------------------------------------------

// The flush marks a viewport open, or closes the open one, and uploads the
// next as a charged guest call, keeping r16-r19.
TEST_F(WorldFrameCycle, FlushOpensOrClosesAndUploads) {
  r3d_frame_begin();
  for (int i = 0; i < 4; i++) kt_ctx.r[16 + i] = 0x1600 + i;
  kt_ctx.f[1] = 99;
  uint64_t before = uploads();
  kt_call(k_fn_render_state_flush);
  EXPECT_EQ(dirty_byte() & 0x80, 0x80);
  EXPECT_EQ(uploads(), before + 1);
  EXPECT_EQ(kt_ctx.f[1], 99.0);  // nothing closed
  for (int i = 0; i < 4; i++) EXPECT_EQ(kt_ctx.r[16 + i], 0x1600u + i);
  EXPECT_EQ(kt_ctx.r[0], k_host_return);  // the return address

  // The close reads the terms the first upload left.
  plant32(k_screen_term_3, bits(2)), plant32(k_screen_term_1, bits(3)), plant32(k_screen_term_2, bits(4));
  plant32(k_view_inverse_y_z, bits(-1));
  kt_call(k_fn_render_state_flush);
  EXPECT_EQ(dirty_byte() & 0x80, 0x80);
  EXPECT_EQ(uploads(), before + 2);
  EXPECT_EQ(kt_ctx.f[1], 2.0);
  EXPECT_EQ(kt_ctx.f[2], 3.0);
  EXPECT_EQ(kt_ctx.f[3], 4.0);
  EXPECT_EQ(kt_ctx.fpscr & k_fprf_mask, 0x8000u);  // 2 x -1
}

// The result class a viewport close leaves, from the single-precision
// product of the third screen-space term and the inverse view's y.z.
TEST_F(WorldFrameCycle, ViewportCloseLeavesTheProductsClass) {
  struct Case {
    float u3, px;
    uint32_t fprf;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {2, 3, 0x4000},           {-2, 3, 0x8000},
      {0, 3, 0x2000},           {-0.0f, 3, 0x12000},
      {1e-20f, 1e-20f, 0x14000},  // below the least normal float
      {1e-30f, 1e-30f, 0x2000},   // rounds to zero in single precision
      {inf, 1, 0x5000},         {inf, 0, 0x11000},
      {3e38f, -10, 0x9000},     // overflows in single precision
  };
  for (const Case& c : cases) {
    plant32(k_screen_term_3, bits(c.u3));
    plant32(k_view_inverse_y_z, bits(c.px));
    viewport_close_leave();
    EXPECT_EQ(kt_ctx.fpscr & k_fprf_mask, c.fprf) << c.u3 << " x " << c.px;
  }
}

// The entry's own share of a frame end: 6 instructions, and when no
// viewport was opened 1 more and an upload with a timing point before and
// after it (only after it in the guest entry, which uploads as a guest
// call). The first points of the frame end's own tell them apart:
// the close and send begins with 1 and then 4 instructions to a point.
TEST_F(WorldFrameCycle, FrameEndUploadsAViewportWhenNoneWasOpened) {
  struct Case {
    bool registered;
    bool open;
    std::vector<uint32_t> first_points;
    uint64_t uploads;
  };
  const Case cases[] = {
      {false, false, {7, 0, 1, 4}, 0},  // the native form uploads directly
      {false, true, {7, 4, 4, 13}, 0},
      // The run loop's point comes before the guest entry's own.
      {true, false, {0, 7, 1, 4}, 1},
      {true, true, {0, 7, 4, 4}, 0},
  };
  r3d_lists_init();
  kt_test::transfers_ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.registered << c.open);
    r3d_frame_begin();
    if (c.open) r3d_render_state_flush();
    rec->clear();
    uint64_t before = uploads();
    uint32_t viewport = peek32(k_next_viewport);
    kt_ctx.r[1] = 0x1EFF00;
    kt_test::point_log log;
    log.run([&] {
      if (c.registered) {
        kt_call(k_fn_r3d_frame_end);
      } else {
        r3d_frame_end();
      }
    });
    ASSERT_GE(log.points().size(), 4u);
    std::vector<uint32_t> own;
    kt_test::point_log::point last = log.at_start();
    for (size_t i = 0; i < 4; i++) {
      own.push_back(kt_test::point_log::own_between(last, log.points()[i]));
      last = log.points()[i];
    }
    EXPECT_EQ(own, c.first_points);
    EXPECT_EQ(uploads() - before, c.uploads);
    // One viewport either way: the one the flush opened or the frame end's.
    EXPECT_EQ(peek32(k_next_viewport), c.open ? viewport : viewport + 58);
    EXPECT_EQ(kt_ctx.r[1], 0x1EFF00u);
    EXPECT_EQ(rec->count(scene_call::frame_end), 1u);
    EXPECT_EQ(dirty_byte() & 0x80, c.open ? 0x80 : 0);  // the frame end does not set it
  }
}

// The registers the entry leaves: the checks' last compare (level 15's
// position with the list area's end) and what a viewport close leaves.
TEST_F(WorldFrameCycle, FrameEndEntryLeavesTheChecksRegisters) {
  r3d_lists_init();
  kt_test::transfers_ready();
  r3d_frame_begin();
  kt_ctx.r[1] = 0x1EFF00;
  kt_ctx.xer = 0;
  kt_call(k_fn_r3d_frame_end);
  EXPECT_EQ(kt_ctx.cr >> 28, k_cr_eq);  // level 15 holds nothing: its start is the end
  EXPECT_EQ(kt_ctx.r[4], 0x805DA8u);
  EXPECT_EQ(kt_ctx.r[7], 0x100298u);
  EXPECT_EQ(kt_ctx.r[8], 0x10025Cu);
  EXPECT_EQ(kt_ctx.r[9], 0u);
  EXPECT_EQ(kt_ctx.r[10], 15u);
  EXPECT_EQ(kt_ctx.r[0], k_host_return);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_ctx.f[1], double(kt_bits_float(peek32(k_screen_term_3))));
  EXPECT_EQ(kt_ctx.f[2], double(kt_bits_float(peek32(k_screen_term_1))));
  EXPECT_EQ(kt_ctx.f[3], double(kt_bits_float(peek32(k_screen_term_2))));
}

}  // namespace
