// The frame cycle of the 3D world and its state block.
#include "game/world/frame_cycle.h"

#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "game/world/frame_end.h"
#include "game/world/lod.h"
#include "game/world/viewport.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_default_field_of_view = 0x00004000;
constexpr uint32_t k_default_spot_extent = 0x00000010;
constexpr uint32_t k_default_fog_colour = 0x000000FF;
constexpr uint32_t k_default_node_flags = 0x20000000;
// The dirty bits the defaults set besides the view matrix and sun
// direction: everything but the open viewport and the explicit frustum.
constexpr uint32_t k_dirty_after_defaults = 0x37000000;

// The frame end's charges, in guest instructions.
constexpr uint32_t k_frame_end_entry_insns = 6;
constexpr uint32_t k_frame_end_upload_insns = 1;

// The zero that the identity of the defaults made, for the adapters' result
// class.
double g_identity_zero;

// Moves the raw 32-bit word, so a float constant reaches the state block bit for bit, with no
// conversion or rounding on the way.
void copy_word(uint32_t to, uint32_t from) { kt_w32(to, kt_r32(from)); }

bool viewport_open() { return kt_r32(k_render_flags) & k_dirty_viewport_open; }

// The upload as a guest call, the registers r16-r19 of the caller kept
// across it.
void upload_as_guest_call() {
  uint32_t kept[4];
  for (int i = 0; i < 4; i++) kept[i] = kt_ctx.r[16 + i];
  kt_dcall(k_fn_render_state_upload, [] { render_state_upload_abi(); });
  for (int i = 0; i < 4; i++) kt_ctx.r[16 + i] = kept[i];
}

// Builds the identity in the current matrix, which belongs to the caller, hence the save and
// restore around it. The zero must be read before mtx_restore puts the caller's matrix back. The
// sun direction is marked dirty here too, so sun_defaults sets no bit of its own.
void view_matrix_identity() {
  mtx_saved saved = mtx_save();
  mtx_identity();
  g_identity_zero = kt_ctx.f[k_mtx_first_reg + 1];
  render_dirty(k_dirty_view_matrix | k_dirty_sun_dir);
  mtx_store(k_view_matrix);
  mtx_restore(saved);
}

void viewport_defaults() {
  // The bound is inclusive: the word at k_vp_flag_bit7 is cleared as well.
  for (uint32_t at = k_vp_priority; at <= k_vp_flag_bit7; at += 4) kt_w32(at, 0);
  kt_w32(k_field_of_view, k_default_field_of_view);
  // The far corner: x1, y1 in wide display mode, else the pair after them.
  uint32_t other = kt_r16(k_display_mode) & k_display_wide ? 0 : k_default_rect_other;
  copy_word(k_vp_rect, k_image_zero);
  copy_word(k_vp_rect + 4, k_image_zero);
  // `other` is a byte offset into the constants: 0 picks the wide pair, k_default_rect_other the
  // pair used when the wide bit is clear. The near corner is zero in both modes.
  copy_word(k_vp_rect + 8, k_default_rect_x1 + other);
  copy_word(k_vp_rect + 12, k_default_rect_y1 + other);
}

void sun_defaults() {
  copy_word(k_sun_level, k_image_one);
  copy_word(k_sun_dir, k_image_one);
  copy_word(k_sun_dir + 4, k_default_sun_y);
  copy_word(k_sun_dir + 8, k_image_one);
}

// Marks nothing dirty itself; r3d_render_state_defaults sets the bits once all the groups are
// written.
void fog_spot_defaults() {
  copy_word(k_los_pixel_y, k_image_zero);
  copy_word(k_los_pixel_x, k_image_zero);
  copy_word(k_spot_y, k_default_spot_y);
  copy_word(k_spot_x, k_default_spot_x);
  kt_w32(k_spot_extent_y, k_default_spot_extent);
  kt_w32(k_spot_extent_x, k_default_spot_extent);
  copy_word(k_spot_attenuation, k_default_spot_attenuation);
  kt_w32(k_spot_colour, 0);
  kt_w32(k_spot_fog_colour, 0);
  copy_word(k_spot_depth, k_default_spot_depth);
  copy_word(k_ambient_level, k_image_half);
  copy_word(k_word36_low_level, k_image_zero);
  copy_word(k_word32_low_level, k_image_zero);
  kt_w32(k_fog_red, k_default_fog_colour);
  kt_w32(k_fog_green, k_default_fog_colour);
  kt_w32(k_fog_blue, k_default_fog_colour);
  copy_word(k_fog_density, k_image_zero);
  copy_word(k_spot_fog_level, k_image_zero);
  copy_word(k_fog_offset, k_image_zero);
  copy_word(k_fog_colour_level, k_image_one);
}

// What the set-up and the defaults leave: the zero and the spot attenuation
// they copied with, and the class of the identity's zero.
void leave_defaults() {
  // Needs view_matrix_identity to have run first, since the result class is taken from the zero it
  // recorded.
  double zero = kt_rf32(k_image_zero);
  for (int i = 1; i <= 3; i++) kt_ctx.f[i] = zero;
  kt_ctx.f[4] = kt_rf32(k_default_spot_attenuation);
  sc_fprf(g_identity_zero);
}

// Closes the open viewport (leaving its registers when asked, before the
// upload runs) or marks one open, then uploads the next.
void flush(bool leave_close) {
  // The open bit decides the path. r3d_frame_begin clears it, so the first flush of a frame has
  // nothing to close and only sets the bit; a later flush that finds it set closes that viewport
  // before the new state is uploaded.
  if (viewport_open()) {
    r3d_viewport_close();
    if (leave_close) viewport_close_leave();
  } else {
    render_dirty(k_dirty_viewport_open);
  }
  upload_as_guest_call();
}

}  // namespace

// Only adds bits; those already pending stay set.
void render_dirty(uint32_t bits) { kt_w32(k_render_flags, kt_r32(k_render_flags) | bits); }

// ---- set-up and defaults ------------------------------------------------------------------

void r3d_lists_init() {
  // Starting from 0 makes the first r3d_frame_begin switch the parity to 1.
  kt_w32(k_frame_parity, 0);
  kt_w32(k_cull_copy_base, k_guest_cull_hi_copy);
  // Slot 0 is filled by way of the current matrix, so the caller's matrix is saved and put back.
  mtx_saved saved = mtx_save();
  mtx_load(k_slot0_matrix);
  mtx_to_slot(0);
  mtx_restore(saved);
  r3d_lod_table_init();
  node_pool_init();
  for (uint32_t level = 0; level < k_list_levels; level++) {
    // r3d_frame_begin rewinds the list positions to these starts, so they have to be written
    // before the first frame.
    kt_w32(k_list_starts + 4 * level, k_list_level_starts[level]);
  }
  r3d_viewport_node_init();
  r3d_render_state_defaults();
}

void r3d_render_state_defaults() {
  view_matrix_identity();
  viewport_defaults();
  sun_defaults();
  fog_spot_defaults();
  kt_w32(k_node_word3_flags, k_default_node_flags);
  // The explicit frustum bit is dropped so that the default state applies, while an open viewport
  // bit keeps whatever value it had.
  uint32_t flags = kt_r32(k_render_flags) & ~k_dirty_explicit_frustum;
  kt_w32(k_render_flags, flags | k_dirty_after_defaults);
}

// ---- the frame ------------------------------------------------------------------------------

void r3d_frame_begin() {
  world_scene().frame_begin();
  // Alternates 1, 0, 1, 0; a value other than 1 also leads to 1.
  kt_w32(k_frame_parity, kt_r32(k_frame_parity) == 1 ? 0 : 1);
  kt_w32(k_cull_copy_base, k_guest_cull_hi_copy);
  kt_w32(k_list_depth, 0);
  // Viewports and nodes are handed out from the start of their pools again, so those of the
  // previous frame may be overwritten from here on.
  kt_w32(k_next_viewport, k_cull_viewports);
  kt_w32(k_next_node, k_cull_node_pool);
  kt_w32(k_next_view_slot, 1);
  kt_w32(k_next_node_slot, k_first_node_slot);
  kt_w32(k_group_top, k_group_stack);
  kt_w32(k_node_word1, 0);
  // The group stack is never empty: its top points at this bottom entry, which holds the constant
  // one.
  copy_word(k_group_stack, k_image_one);
  for (uint32_t level = 0; level < k_list_levels; level++) {
    copy_word(k_list_positions + 4 * level, k_list_starts + 4 * level);
  }
  // Without this, the first flush would try to close a viewport left over from the previous frame.
  kt_w32(k_render_flags, kt_r32(k_render_flags) & ~k_dirty_viewport_open);
}

void r3d_render_state_flush() { flush(false); }

void viewport_begin() { r3d_render_state_flush(); }

uint32_t r3d_frame_end() {
  kt_cyc += k_frame_end_entry_insns;
  // With no viewport open, the pending state has not been uploaded by a flush this frame, so it
  // goes up before the lists are closed and sent.
  if (!viewport_open()) {
    kt_charge_tp(k_frame_end_upload_insns);
    r3d_render_state_upload();
    kt_timing_point();
  }
  return frame_end_close_and_send();
}

// Does the work of r3d_frame_end inside a 16-byte guest stack frame, with the upload made as a
// guest call that keeps r16-r19. The stack pointer must be raised by the same 16 bytes before
// returning.
uint32_t r3d_frame_end_framed() {
  kt_ctx.r[1] -= 16;
  kt_cyc += k_frame_end_entry_insns;
  if (!viewport_open()) {
    kt_cyc += k_frame_end_upload_insns;
    upload_as_guest_call();
    kt_timing_point();
  }
  uint32_t last_position = frame_end_close_and_send();
  kt_ctx.r[1] += 16;
  return last_position;
}

void viewport_close_leave() {
  double u3 = kt_rf32(k_screen_term_3);
  kt_ctx.f[1] = u3;
  kt_ctx.f[2] = kt_rf32(k_screen_term_1);
  kt_ctx.f[3] = kt_rf32(k_screen_term_2);
  // The product is formed in double and rounded once to single; only its result class is kept, the
  // value itself is dropped.
  sc_fprf(static_cast<float>(u3 * kt_rf32(k_view_inverse_y_z)));
}

// ---- adapters ---------------------------------------------------------------------------------

void r3d_init_abi() {
  r3d_lists_init();
  kt_ctx.r[2] = kt_r32(k_render_flags);
  leave_defaults();
}

void render_state_defaults_abi() {
  r3d_render_state_defaults();
  leave_defaults();
}

void r3d_frame_begin_abi() {
  // The work runs first and the leftovers are written after it, so nothing it calls can overwrite
  // them.
  r3d_frame_begin();
  kt_ctx.r[2] = k_list_positions;
  kt_ctx.r[9] = 0;
  kt_ctx.f[10] = kt_rf32(k_image_one);
  kt_ctx.xer |= k_xer_ca;
  kt_set_cr0(0);
}

void r3d_frame_end_abi() {
  // Taken before the work, because a nested guest call may change lr.
  uint32_t return_address = kt_ctx.lr;
  uint32_t last_position = r3d_frame_end_framed();
  kt_ctx.r[0] = return_address;
  kt_ctx.r[4] = k_list_area_end;
  kt_ctx.r[7] = k_list_positions + 4 * k_last_list_level;
  kt_ctx.r[8] = k_list_positions;
  kt_ctx.r[9] = 0;
  kt_ctx.r[10] = k_last_list_level;
  kt_ctx.xer |= k_xer_ca;
  // An unsigned compare, as both operands are guest addresses.
  kt_set_crf_cmpl(0, last_position, k_list_area_end);
  viewport_close_leave();
}

void render_state_flush_abi() {
  uint32_t return_address = kt_ctx.lr;
  // Unlike r3d_render_state_flush, this asks for the close's registers, yet f1-f3 and the result
  // class are written only if a viewport was open.
  flush(true);
  kt_ctx.r[0] = return_address;
}

WORLD_FRAME_ROUTINES(KT_ROUTINE_FORMS)
