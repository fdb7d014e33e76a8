// The developer screens' shared routines and the render-state reset.
#include "game/testmode/screens/screen_kit.h"

#include "game/system/console.h"
#include "game/system/matrix.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The render-state reset's values: the spot's extents, the fog colour and
// the word ORed into every node.
constexpr uint32_t k_reset_spot_extent = 0x00000010;
constexpr uint32_t k_reset_fog_colour = 0x000000FF;
constexpr uint32_t k_reset_node_or_word = 0x20000000;

// What the registered leave check leaves in r0 when it leaves.
constexpr uint32_t k_leave_r0 = 0x80000000;

// The print blocks: 16 bytes for at most one value, 32 for more, and the
// call's own 16 below them.
constexpr uint32_t k_block_small = 16;
constexpr uint32_t k_block_large = 32;
constexpr uint32_t k_call_room = 16;
constexpr uint32_t k_print_words_most = 3;
constexpr uint32_t k_back_chain_offset = 8;

// The upload's extras, and the charge of one byte of formatted text.
constexpr uint32_t k_pace_flags_insns = 46;
constexpr uint32_t k_pace_viewport_insns = 254;
constexpr uint32_t k_pace_text_insns = 7;
constexpr uint32_t k_pace_advance_most = 0x10000;

pace g_pace;

uint32_t block_of(uint32_t count) { return count <= 1 ? k_block_small : k_block_large; }

// The values downward from P - 4, the pair at P and P + 4, the back chain at
// P + 8; answers P.
uint32_t block_lay_out(uint32_t count, const uint32_t* words, uint32_t pair_low, uint32_t pair_high) {
  const uint32_t sp = kt_ctx.r[1];
  const uint32_t args = sp - block_of(count) + 4 * count;
  for (uint32_t i = 0; i < count; i++) kt_w32(args - 4 - 4 * i, words[i]);
  kt_w32(args, pair_low);
  kt_w32(args + 4, pair_high);
  kt_w32(args + k_back_chain_offset, sp);
  return args;
}

// con_printf with r1 lowered by lowered around the call.
uint32_t print_lowered(uint32_t cell, uint32_t format, uint32_t args, uint32_t lowered) {
  const uint32_t sp = kt_ctx.r[1];
  kt_ctx.r[1] = sp - lowered;
  const uint32_t next = con_printf(cell, args, format, k_fn_text_draw, 0);
  kt_ctx.r[1] = sp;
  return next;
}

void reset_node_flags(uint32_t return_address) {
  render_dirty(k_dirty_vp_flags);
  kt_w32(k_vp_flag_bit5, 0);
  kt_w32(k_vp_priority, 0);
  kt_w32(k_vp_flag_bits8_9, 0);
  kt_w32(k_vp_flag_bit2, return_address);
}

void reset_viewport() {
  render_dirty(k_dirty_rect);
  kt_w32(k_field_of_view, k_screen_field_of_view);
  kt_w32(k_render_flags, kt_r32(k_render_flags) & ~k_dirty_explicit_frustum);
  copy_word(k_vp_rect, k_image_zero);
  copy_word(k_vp_rect + 4, k_image_zero);
  const uint32_t corner =
      kt_r32(k_layer_ctrl_shadow) & k_display_wide ? k_reset_rect_wide : k_reset_rect_narrow;
  copy_word(k_vp_rect + 8, corner);
  copy_word(k_vp_rect + 12, corner + 4);
}

void reset_sun() {
  render_dirty(k_dirty_sun_level);
  copy_word(k_sun_level, k_image_one);
  render_dirty(k_dirty_sun_dir);
  copy_word(k_sun_dir, k_image_one);
  copy_word(k_sun_dir + 8, k_image_one);
  copy_word(k_sun_dir + 4, k_reset_sun_y);
}

// Each line of the fog and spot words marks the fog bit again first.
void reset_fog_spot() {
  render_dirty(k_dirty_fog_spot);
  copy_word(k_ambient_level, k_image_half);
  copy_word(k_fog_colour_level, k_image_one);
  render_dirty(k_dirty_fog_spot);
  copy_word(k_los_pixel_y, k_image_zero);
  copy_word(k_los_pixel_x, k_image_zero);
  render_dirty(k_dirty_fog_spot);
  copy_word(k_word36_low_level, k_image_zero);
  copy_word(k_word32_low_level, k_image_zero);
  render_dirty(k_dirty_fog_spot);
  kt_w32(k_spot_extent_y, k_reset_spot_extent);
  kt_w32(k_spot_extent_x, k_reset_spot_extent);
  kt_w32(k_spot_colour, 0);
  kt_w32(k_spot_fog_colour, 0);
  copy_word(k_spot_y, k_reset_spot_y);
  copy_word(k_spot_x, k_reset_spot_x);
  copy_word(k_spot_depth, k_reset_spot_depth);
  copy_word(k_spot_attenuation, k_reset_spot_attenuation);
  render_dirty(k_dirty_fog_spot);
  kt_w32(k_fog_red, k_reset_fog_colour);
  kt_w32(k_fog_green, k_reset_fog_colour);
  kt_w32(k_fog_blue, k_reset_fog_colour);
  kt_w32(k_node_word3_flags, k_reset_node_or_word);
  copy_word(k_fog_density, k_image_zero);
  copy_word(k_spot_fog_level, k_image_zero);
  copy_word(k_fog_offset, k_image_zero);
}

}  // namespace

// ---- leaving and the render state ---------------------------------------------------------

void copy_word(uint32_t to, uint32_t from) { kt_w32(to, kt_r32(from)); }

uint32_t test_exit_check() {
  if ((kt_r32(k_switch_pressed) & k_sw_test) == 0) return 0;
  kt_w8(k_test_page, k_page_graphics_menu);
  return 1;
}

void render_state_reset(uint32_t return_address) {
  view_matrix_reset();
  reset_node_flags(return_address);
  reset_viewport();
  reset_sun();
  reset_fog_spot();
}

void viewport_open() { r3d_render_state_flush(); }

void test_lights(uint32_t x, uint32_t y, uint32_t z) {
  copy_word(k_ambient_level, k_image_half);
  copy_word(k_fog_colour_level, k_image_half);
  render_dirty(k_dirty_fog_spot);
  kt_w32(k_sun_dir, x);
  kt_w32(k_sun_dir + 4, y);
  kt_w32(k_sun_dir + 8, z);
  render_dirty(k_dirty_sun_dir);
  copy_word(k_sun_level, k_image_one);
  render_dirty(k_dirty_sun_level);
}

void view_matrix_reset() {
  mtx_identity();
  render_dirty(k_dirty_view_matrix | k_dirty_sun_dir);
  mtx_store(k_view_matrix);
}

// ---- printing ------------------------------------------------------------------------------

uint32_t test_printf1(uint32_t cell, uint32_t format, uint32_t value) {
  const uint32_t args = block_lay_out(1, &value, 0, 0);
  return print_lowered(cell, format, args, k_block_small);
}

uint32_t con_printf_args(uint32_t cell, uint32_t format, uint32_t count, const uint32_t* words) {
  if (count > k_print_words_most) count = k_print_words_most;
  const uint32_t args = block_lay_out(count, words, 0, 0);
  return print_lowered(cell, format, args, block_of(count) + k_call_room);
}

uint32_t con_printf_frame(uint32_t cell, uint32_t format, uint32_t count, const uint32_t* words) {
  if (count > k_print_words_most) count = k_print_words_most;
  const uint32_t sp = kt_ctx.r[1];
  const uint32_t args = block_lay_out(count, words, kt_ctx.r[2], kt_ctx.r[4]);
  const uint32_t saves = sp - block_of(count) - 16;
  for (uint32_t i = 0; i < 4; i++) kt_w32(saves + 4 * i, kt_ctx.r[28 + i]);
  kt_ctx.r[1] = saves;
  const uint32_t next = con_printf(cell, args, format, k_fn_text_draw, 0);
  for (uint32_t i = 0; i < 4; i++) kt_ctx.r[28 + i] = kt_r32(saves + 4 * i);
  kt_ctx.r[1] = kt_r32(args + k_back_chain_offset);
  kt_ctx.r[3] = next;
  kt_ctx.r[4] = args;
  kt_ctx.r[5] = format;
  kt_ctx.r[6] = k_fn_text_draw;
  kt_ctx.r[7] = 0;
  kt_ctx.r[11] = next;
  return next;
}

// ---- the frame end -------------------------------------------------------------------------

void r3d_frame_end_asm() {
  (void)kt_dcall(k_fn_r3d_frame_end, [] { return r3d_frame_end_framed(); });
}

void r3d_frame_end_pushed(bool charged) {
  if (charged) {
    r3d_frame_end_asm();
    return;
  }
  kt_idle(0);
  (void)r3d_frame_end();
}

// ---- the guest-time charge -------------------------------------------------------------------

void pace_begin() { g_pace = {0, 0, kt_r32(k_text_buffer_pointer)}; }

void pace_add(uint32_t insns) { g_pace.extra_insns += insns; }

void pace_upload() {
  const uint32_t dirty = kt_r32(k_render_flags);
  if (dirty & k_dirty_vp_flags) pace_add(k_pace_flags_insns);
  if (dirty & k_dirty_rect) pace_add(k_pace_viewport_insns);
}

void pace_settle(uint32_t base_insns, uint32_t base_loops, uint32_t offset) {
  uint32_t advance = kt_r32(k_text_buffer_pointer) - offset - g_pace.stamp;
  if (advance > k_pace_advance_most) advance = 0;
  kt_cyc += g_pace.extra_insns + base_insns + k_pace_text_insns * advance;
  kt_loop_passes(0, uint64_t{base_loops} + g_pace.extra_loops + advance);
}

const pace& pace_now() { return g_pace; }

void frame_pop() {
  const uint32_t sp = kt_ctx.r[1];
  for (uint32_t i = 0; i < 16; i++) kt_ctx.r[16 + i] = kt_r32(sp + 4 * i);
  kt_ctx.r[1] = sp + 64;
}

// ---- adapters -------------------------------------------------------------------------------

// Leaving: r3 the page, r0 the sign bit and field 0 less-than; staying: r3
// the edge word, r0 0 and equal; the summary overflow copied in both.
void test_exit_check_abi() {
  if (test_exit_check()) {
    kt_ctx.r[3] = k_page_graphics_menu;
    kt_ctx.r[0] = k_leave_r0;
  } else {
    kt_ctx.r[3] = kt_r32(k_switch_pressed);
    kt_ctx.r[0] = 0;
  }
  kt_set_cr0(static_cast<int32_t>(kt_ctx.r[0]));
}

void render_state_reset_abi() { render_state_reset(kt_ctx.lr); }

TESTMODE_SCREEN_KIT_ROUTINES(KT_ROUTINE_FORMS)
