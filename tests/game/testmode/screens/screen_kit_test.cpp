// The developer screens' shared routines: the leave check's registers, the
// print blocks below the stack pointer, the guest-time charge and the
// render-state reset.
#include "game/testmode/screens/screen_kit.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

// A fixed guest stack pointer, so that the argument blocks below it have known addresses.
constexpr uint32_t k_sp = 0x1F0000;

class ScreenKit : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    kt_ctx.r[1] = k_sp;
    // The format takes three values whatever number a test passes. With fewer, the remaining %d
    // print words that lie beyond the values, so the text is compared only up to the values given.
    plant_text(0x140000, "%d %d %d");
  }
  // The words from r1 - 32 to r1 - 4.
  static std::vector<uint32_t> block() {
    std::vector<uint32_t> words;
    // Lowest address first, eight words: element 0 is at r1 - 32 and element 7 at r1 - 4.
    for (uint32_t a = k_sp - 32; a < k_sp; a += 4) words.push_back(peek32(a));
    return words;
  }
  static void clear_block() {
    // Starts 16 bytes lower than block() does, because the register-keeping print also saves four
    // registers from r1 - 48. The filler shows which words a print left alone.
    for (uint32_t a = k_sp - 48; a < k_sp; a += 4) plant32(a, 0xEEEEEEEE);
  }
};

// ---- the leave check ----------------------------------------------------------------------------

TEST_F(ScreenKit, TheLeaveCheckTakesEitherTestBitAndSetsItsRegisters) {
  struct Case {
    uint32_t edges;
    bool leaves;
  } cases[] = {{0x80000000, true}, {0x00000004, true}, {0x00000100, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    plant8(k_test_page, 0x45);
    plant32(k_switch_pressed, c.edges);
    // The summary overflow bit is set beforehand, since a compare copies it into the condition
    // field; the last check expects it there beside the result.
    kt_ctx.xer = k_xer_so;
    kt_call(k_fn_test_exit_check);
    EXPECT_EQ(peek8(k_test_page), c.leaves ? 60 : 0x45);
    EXPECT_EQ(kt_ctx.r[3], c.leaves ? 60u : c.edges);
    // On leaving, r0 holds 0x80000000, which is negative as a signed word and so gives "less
    // than"; otherwise it is 0 and gives "equal". r3 holds the new page or the untouched edges.
    EXPECT_EQ(kt_ctx.r[0], c.leaves ? 0x80000000u : 0u);
    EXPECT_EQ(kt_crf(0), (c.leaves ? k_cr_lt : k_cr_eq) | k_cr_so);
  }
}

// ---- printing -----------------------------------------------------------------------------------

TEST_F(ScreenKit, TheArgumentBlocksLieBelowTheStackPointer) {
  const uint32_t words[3] = {11, 22, 33};
  const uint32_t e = 0xEEEEEEEE;
  // Later values lie at lower addresses, followed upwards by two zero words and the old stack
  // pointer. The block is rounded up to 16 bytes: one value needs 4 words and starts at r1 - 16,
  // while two or three need 5 or 6 words and start at r1 - 32.
  struct Case {
    uint32_t count;
    std::vector<uint32_t> block;  // r1 - 32 to r1 - 4
    std::string text;
  } cases[] = {
      {1, {e, e, e, e, 11, 0, 0, k_sp}, "11 "},
      {2, {22, 11, 0, 0, k_sp, e, e, e}, "11 22 "},
      {3, {33, 22, 11, 0, 0, k_sp, e, e}, "11 22 33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    clear_block();
    kt_test::command_list_reset();
    (void)con_printf_args(0xF10F8000, 0x140000, c.count, words);
    EXPECT_EQ(block(), c.block);
    EXPECT_EQ(kt_ctx.r[1], k_sp);
    ASSERT_EQ(kt_test::printed().size(), 1u);
    EXPECT_EQ(kt_test::printed()[0].text.substr(0, c.text.size()), c.text);
  }
  // One value by the one-value print: the same block.
  clear_block();
  (void)test_printf1(0xF10F8000, 0x140000, 11);
  EXPECT_EQ(block(), (std::vector<uint32_t>{e, e, e, e, 11, 0, 0, k_sp}));
}

TEST_F(ScreenKit, TheRegisterKeepingPrintStoresR2AndR4AndKeepsR28ToR31) {
  const uint32_t words[2] = {5, 6};
  clear_block();
  kt_ctx.r[2] = 0x222;
  kt_ctx.r[4] = 0x444;
  // Each register gets its own value, so that one saved in the wrong slot or reloaded from it
  // would show.
  for (int i = 28; i < 32; i++) kt_ctx.r[i] = 0x2800 + i;
  const uint32_t next = con_printf_frame(0xF10F8000, 0x140000, uint32_t{2}, words);
  // Here the words above the values are r2 and r4 in place of the zeros, then the old stack
  // pointer.
  EXPECT_EQ(block(), (std::vector<uint32_t>{6, 5, 0x222, 0x444, k_sp, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE}));
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek32(k_sp - 48 + 4 * i), 0x2800 + 28 + i);
  for (int i = 28; i < 32; i++) EXPECT_EQ(kt_ctx.r[i], 0x2800u + i);
  EXPECT_EQ(kt_ctx.r[1], k_sp);
  EXPECT_EQ(kt_ctx.r[3], next);
  // Just past the two values, at the word where r2 was stored.
  EXPECT_EQ(kt_ctx.r[4], k_sp - 24);
  EXPECT_EQ(kt_ctx.r[5], 0x140000u);
  EXPECT_EQ(kt_ctx.r[11], next);
}

// ---- the frame end ------------------------------------------------------------------------------

// Both ways send the frame; only the charged one is a call of the frame
// end's routine, counted in its entry and made with the host-return link.
TEST_F(ScreenKit, TheFrameEndIsChargedOnlyWhenAsked) {
  r3d_lists_init();
  kt_test::transfers_ready();
  const kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(k_fn_r3d_frame_end));
  ASSERT_NE(entry, nullptr);
  for (bool charged : {false, true}) {
    SCOPED_TRACE(charged);
    rec->clear();
    // The counter runs on across both passes, so only its difference is compared; the recorder, by
    // contrast, is cleared each time.
    const uint64_t calls = entry->charged;
    // A link value that the charged call would overwrite, to show that it is put back afterwards.
    kt_ctx.lr = 0x12340;
    r3d_frame_begin();
    r3d_frame_end_pushed(charged);
    EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
    EXPECT_EQ(entry->charged - calls, charged ? 1u : 0u);
    EXPECT_EQ(kt_ctx.lr, 0x12340u);
    EXPECT_EQ(kt_ctx.r[1], k_sp);
  }
}

// ---- the guest-time charge ---------------------------------------------------------------------

TEST_F(ScreenKit, TheChargeGrowsWithTheTextPrinted) {
  struct Case {
    uint32_t advance, offset, insns, loops;
  } cases[] = {
      {0, 3, 100, 10},        // no text: the base alone
      {10, 8, 100 + 14, 10 + 2},
      {8, 10, 100, 10},       // below the offset: past 0x10000, none
      {0x10010, 0, 100, 10},  // too far: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advance);
    // The pointer has to be in place before pace_begin, because the charge is measured from where
    // the text buffer stood then; moving it afterwards stands for printed text.
    plant32(k_text_buffer_pointer, 0x120000);
    pace_begin();
    pace_add(40);
    plant32(k_text_buffer_pointer, 0x120000 + c.advance);
    kt_loop_n = 0;
    const uint64_t before = kt_guest_insns();
    // The 40 added earlier and 60 here make the base of 100. An advance of 10 less the offset 8
    // leaves 2 units, each costing 7 instructions and one loop: 114 and 12. An advance of 8 less
    // 10 wraps round as unsigned to a huge number and adds nothing.
    pace_settle(60, 10, c.offset);
    EXPECT_EQ(kt_guest_insns() - before, c.insns);
    EXPECT_EQ(kt_loop_n, c.loops);
  }
}

TEST_F(ScreenKit, TheChargeTicksAtEveryThousandTwentyFourthPass) {
  for (uint32_t loops : {4u, 5u}) {
    pace_begin();
    // The counter starts at 3067. Four loops bring it to 3071, short of a multiple of 1024; the
    // fifth reaches 3072 and kt_work changes.
    kt_loop_n = 3 * 1024 - 5;
    const uint64_t work = kt_work;
    pace_settle(0, loops, 0);
    EXPECT_EQ(kt_work != work, loops == 5) << loops;
  }
}

TEST_F(ScreenKit, TheUploadChargesTheDirtyFlagsAndViewport) {
  struct Case {
    uint32_t dirty, extra;
  } cases[] = {{0, 0}, {0x20000000, 46}, {0x10000000, 254}, {0x3F000000, 300}};
  // The last case sets both charged flags and four others, and still costs 46 + 254 = 300, so the
  // others add nothing.
  for (const Case& c : cases) {
    plant32(k_render_flags, c.dirty);
    pace_begin();
    pace_upload();
    EXPECT_EQ(pace_now().extra_insns, c.extra) << c.dirty;
  }
}

// ---- the render-state reset ---------------------------------------------------------------------

TEST_F(ScreenKit, TheResetTakesTheCornerOfTheLayout) {
  // Each layout word carries the low byte of its own address, so a wrong source shows in the
  // result: 0xC0DE0070 can only have come from 0x8B770.
  for (uint32_t at = 0x8B770; at <= 0x8B790; at += 4) plant32(at, 0xC0DE0000 + (at & 0xFF));
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    // The narrow case sets every bit except 0x2, which proves that this bit alone selects the
    // corner: the words at 0x70 and 0x74 when set, those at 0x78 and 0x7C when clear.
    plant32(k_layer_ctrl_shadow, wide ? 0x2 : 0xFFFFFFFD);
    // A flag outside the expected value, to show that the reset replaces the word and does not
    // merge into it.
    plant32(k_render_flags, 0x40000000);
    plant32(k_vp_flag_bit5, 7);
    kt_call(k_fn_render_state_reset);
    const uint32_t zero = peek32(k_image_zero), one = peek32(k_image_one), half = peek32(k_image_half);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {k_render_flags, 0x3F000000},
        {k_vp_flag_bit5, 0}, {k_vp_priority, 0}, {k_vp_flag_bits8_9, 0}, {k_vp_flag_bit2, k_host_return},
        {k_field_of_view, 0x4000}, {k_vp_rect, zero}, {k_vp_rect + 4, zero},
        {k_vp_rect + 8, wide ? 0xC0DE0070 : 0xC0DE0078}, {k_vp_rect + 12, wide ? 0xC0DE0074 : 0xC0DE007C},
        {k_sun_level, one}, {k_sun_dir, one}, {k_sun_dir + 4, 0xC0DE0080}, {k_sun_dir + 8, one},
        {k_ambient_level, half}, {k_fog_colour_level, one}, {k_los_pixel_y, zero}, {k_los_pixel_x, zero},
        {k_word36_low_level, zero}, {k_word32_low_level, zero}, {k_spot_extent_y, 0x10},
        {k_spot_extent_x, 0x10}, {k_spot_colour, 0}, {k_spot_fog_colour, 0}, {k_spot_y, 0xC0DE0088},
        {k_spot_x, 0xC0DE0084}, {k_spot_depth, 0xC0DE008C}, {k_spot_attenuation, 0xC0DE0090},
        {k_fog_red, 0xFF}, {k_fog_green, 0xFF}, {k_fog_blue, 0xFF}, {k_node_word3_flags, 0x20000000},
        {k_fog_density, zero}, {k_spot_fog_level, zero}, {k_fog_offset, zero},
        {k_view_matrix, one}, {k_view_matrix + 4, zero}, {k_view_matrix + 16, one}};
    for (const auto& [address, word] : expected) EXPECT_EQ(peek32(address), word) << std::hex << address;
  }
}

}  // namespace
