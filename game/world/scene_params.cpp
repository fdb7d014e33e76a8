// A scene slot's parameter blocks: filling, copying, sending into the render
// state, the per-field sun and fog adjustments, the explicit frustum and the
// registers the guest's upload leaves for the draw routines' adapters.
#include "game/world/scene_params.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "game/cars/car_map.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/camera.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "game/world/viewport.h"
#include "game/world/world_map.h"
#include "game/world/world_services.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

// The explicit frustum's edge angles in the render state, in its order
// (+x, -x, +y, -y edges).
constexpr uint32_t k_edge_pos_x = k_frustum_angles;
constexpr uint32_t k_edge_neg_x = k_frustum_angles + 4;
constexpr uint32_t k_edge_pos_y = k_frustum_angles + 8;
constexpr uint32_t k_edge_neg_y = k_frustum_angles + 12;

// The copy of everything from the draw word on moves whole groups of this
// many bytes.
constexpr int64_t k_copy_group_bytes = 16;
// The end of the full copy at most: the slot's words (through the fog cut)
// in whole groups.
constexpr int64_t k_copy_end_most =
    k_params_draw + (k_slot_bytes - k_params_draw + k_copy_group_bytes - 1) / k_copy_group_bytes * k_copy_group_bytes;
static_assert(k_copy_end_most == 308);

// The noise words' read positions: offsets within the window, even.
constexpr uint32_t k_noise_offset_mask = k_noise_window_bytes - 2;

// Angles: a quarter turn, the largest 16-bit difference.
constexpr int32_t k_quarter_turn = 0x4000;
constexpr int32_t k_along_flip = 0x7FFF;

// The viewport node image's projection scales (node words 8 and 9).
constexpr uint32_t k_image_px_word = 8;
constexpr uint32_t k_image_py_word = 9;

// r6 of the full upload leftovers: the next viewport id past one viewport.
constexpr uint32_t k_viewport_id_step = 58;

float f32_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }
void put_f32(uint32_t address, float v) { kt_w32(address, kt_float_bits(v)); }
void copy_word(uint32_t to, uint32_t from) { kt_w32(to, kt_r32(from)); }
void copy_words(uint32_t to, uint32_t from, uint32_t words) {
  for (uint32_t i = 0; i < words; i++) copy_word(to + 4 * i, from + 4 * i);
}
// A slot's float sent as the nearest integer (ties to even, saturating).
void put_rounded(uint32_t address, uint32_t from) {
  kt_w32(address, static_cast<uint32_t>(kt_round_i32(f32_at(from))));
}
void clear_dirty(uint32_t bits) { kt_w32(k_render_flags, kt_r32(k_render_flags) & ~bits); }

uint32_t course_index() { return kt_r8(k_course); }

// The noise word at an offset of the CROM window (bank 6 selected first,
// and left selected).
uint32_t noise_word(uint32_t offset) {
  static_cast<void>(crom_set_bank(k_noise_crom_bank, nullptr, nullptr));
  return kt_r16(k_noise_window + (offset & k_noise_offset_mask));
}

int32_t camera_heading() {
  return kt_rs16(kt_r32(k_camera_director_word) + k_director_heading);
}

bool g_fog_walk_logged;

// The entry of a fog-zone list that covers a path node: the first whose node
// is at or above it. A list without such an entry before the program
// image's end covers nothing (answers false).
bool fog_zone_entry(uint32_t list, uint32_t node, int32_t* kind) {
  for (uint64_t at = list; at + k_fog_zone_entry_bytes <= k_program_bytes;
       at += k_fog_zone_entry_bytes) {
    uint32_t a = static_cast<uint32_t>(at);
    if (kt_r16(a) >= node) {
      *kind = kt_rs16(a + 2);
      return true;
    }
  }
  if (!g_fog_walk_logged) {
    g_fog_walk_logged = true;
    kt_log_write("[scene] the fog-zone list at %08X has no entry for path node %u before the "
                 "program image's end: no cut\n",
                 list, node);
  }
  return false;
}

// The class of a value into FPSCR[FPRF] and its condition code into CR1.
void rsqrt_cr1(double v) {
  sc_fprf(v);
  kt_set_crf_bits(1, fprf_class(v, false) >> 12 & 0xF);
}

}  // namespace

// ---- filling and copying ---------------------------------------------------------------------

void scene_set_lighting(uint32_t slot, uint32_t block) {
  copy_words(slot + k_params_lighting, block + k_params_block_first, k_params_lighting_words);
}

void scene_get_lighting(uint32_t slot, uint32_t key) {
  copy_words(key + k_params_block_first, slot + k_params_lighting, k_params_lighting_words);
}

void scene_set_viewport(uint32_t slot, uint32_t block) {
  copy_words(slot + k_params_viewport, block + k_params_block_first, k_params_viewport_words);
}

void scene_set_state(uint32_t slot, uint32_t block) {
  const uint32_t from = block + k_params_block_first;
  copy_words(slot + k_params_flag_bit5, from, 4);             // T0..T3 from +16..+28
  copy_words(slot + k_params_level_36, from + 24, 2);         // T6, T7 from +40, +44
  copy_word(slot + k_params_lod_slot, from + 32);             // T8 from +48
}

void scene_copy_params(uint32_t destination, uint32_t source) {
  // The stride is a guest word that a save state can set to anything; the
  // copy ends with the group that holds the slot's last word (the fog cut),
  // so a wild stride no longer copies minutes' worth of guest RAM a field.
  const int64_t stride = std::min<int64_t>(kt_r32(destination + k_params_stride), k_copy_end_most);
  const int64_t span = stride - k_params_draw;
  const uint32_t draw = kt_r32(destination + k_params_draw);
  if (span > 0) {
    const int64_t words = 4 * (span / k_copy_group_bytes);
    for (int64_t i = 0; i < words; i++) {
      const uint32_t offset = k_params_draw + 4 * static_cast<uint32_t>(i);
      copy_word(destination + offset, source + offset);
    }
  }
  kt_w32(destination + k_params_draw, draw);
}

void scene_copy_viewport(uint32_t destination, uint32_t source) {
  copy_words(destination + k_params_viewport, source + k_params_viewport,
             k_params_viewport_words);
}

void scene_copy_lighting(uint32_t destination, uint32_t source) {
  copy_words(destination + k_params_lighting, source + k_params_lighting,
             k_params_lighting_words);
}

// ---- sending into the render state -------------------------------------------------------------

void scene_send_lighting(uint32_t slot) {
  render_dirty(k_dirty_fog_spot);
  render_dirty(k_dirty_sun_level);
  render_dirty(k_dirty_sun_dir);
  copy_word(k_ambient_level, slot + k_params_ambient);
  copy_word(k_fog_colour_level, slot + k_params_level_1);
  copy_word(k_sun_level, slot + k_params_sun_level);
  copy_words(k_sun_dir, slot + k_params_sun_dir, 3);
  put_rounded(k_fog_red, slot + k_params_fog_colour);
  put_rounded(k_fog_green, slot + k_params_fog_colour + 4);
  put_rounded(k_fog_blue, slot + k_params_fog_colour + 8);
  copy_word(k_fog_density, slot + k_params_fog_density);
  copy_word(k_spot_fog_level, slot + k_params_level_10);
  copy_word(k_fog_offset, slot + k_params_fog_start);
}

void scene_send_viewport(uint32_t slot) {
  port_vp_scene_set(static_cast<int>(kt_r8(slot + k_params_slot_number)));
  render_dirty(k_dirty_rect);
  copy_words(k_vp_rect, slot + k_params_rect, 4);
  if (kt_r32(slot + k_params_angle_pos_x) == k_params_symmetric) {
    clear_dirty(k_dirty_explicit_frustum);
    put_rounded(k_field_of_view, slot + k_params_angle_neg_x);
  } else {
    render_dirty(k_dirty_explicit_frustum);
    put_rounded(k_edge_neg_x, slot + k_params_angle_neg_x);
    put_rounded(k_edge_pos_x, slot + k_params_angle_pos_x);
    put_rounded(k_edge_neg_y, slot + k_params_angle_neg_y);
    put_rounded(k_edge_pos_y, slot + k_params_angle_pos_y);
  }
}

void scene_send_spot(uint32_t slot) {
  const uint32_t sp = slot + k_params_spot;
  render_dirty(k_dirty_fog_spot);
  copy_word(k_spot_colour, sp);
  copy_word(k_spot_fog_colour, sp + 4);
  put_rounded(k_spot_extent_x, sp + 8);
  put_rounded(k_spot_extent_y, sp + 12);
  copy_word(k_spot_x, sp + 16);
  copy_word(k_spot_y, sp + 20);
  copy_word(k_spot_depth, sp + 24);
  copy_word(k_spot_attenuation, sp + 28);
}

void scene_send_state(uint32_t slot) {
  copy_word(k_vp_lod_slot, slot + k_params_lod_slot);
  render_dirty(k_dirty_vp_flags);
  copy_word(k_vp_flag_bit5, slot + k_params_flag_bit5);
  copy_word(k_vp_priority, slot + k_params_priority);
  render_dirty(k_dirty_fog_spot);
  copy_word(k_vp_flag_bits8_9, slot + k_params_bits8_9);
  copy_word(k_word36_low_level, slot + k_params_level_36);
  copy_word(k_word32_low_level, slot + k_params_sky_fog);
}

// ---- the explicit frustum ----------------------------------------------------------------------

void scene_set_frustum(uint32_t n, uint32_t angle, float shift_x, float shift_y) {
  const uint32_t slot = scene_task(n);
  const double w = sub(f32_at(slot + k_params_rect + 8), f32_at(slot + k_params_rect));
  const double h = sub(f32_at(slot + k_params_rect + 12), f32_at(slot + k_params_rect + 4));
  const double aspect = quo(h, w);
  float s = 0, co = 0;
  vorn_sincos(static_cast<uint32_t>(static_cast<int32_t>(angle) >> 1), &s, &co);
  const float u = static_cast<float>(quo(co, s));
  const double one = f32_at(k_image_one);
  const double b = shift_x, c = shift_y;
  // Each y is formed in double precision and rounded once.
  const float y[4] = {
      static_cast<float>(-b - one),
      static_cast<float>(one - b),
      static_cast<float>((c - one) * aspect),
      static_cast<float>((one + c) * aspect),
  };
  static constexpr uint32_t k_targets[4] = {k_params_angle_neg_x, k_params_angle_pos_x,
                                            k_params_angle_neg_y, k_params_angle_pos_y};
  for (int i = 0; i < 4; i++) {
    // The arctangent's zero-vector answer does not arise: u is never zero
    // for a view angle below a full turn.
    const int32_t a = vorn_atan2(y[i], u, 0);
    put_f32(slot + k_targets[i], static_cast<float>(a));
  }
}

// ---- the per-field adjustments -------------------------------------------------------------------

void scene_sun_turn(uint32_t slot) {
  const uint32_t f = kt_r32(k_frame_counter);
  const uint32_t p = noise_word(f * 32);
  const uint32_t q = noise_word(k_noise_offset_mask - ((f * 8) & k_noise_offset_mask));
  mtx_saved saved = mtx_save();
  mtx_identity();
  mtx_rotate_y_neg((4 * p) & 0xFFFF);
  mtx_rotate_z_neg(q);
  const uint32_t at = slot + k_params_sun_dir;
  double d[3] = {kt_rf32(at), kt_rf32(at + 4), kt_rf32(at + 8)};
  mtx_apply_dir(d, d);
  for (uint32_t i = 0; i < 3; i++) kt_wf32(at + 4 * i, d[i]);
  mtx_restore(saved);
}

float scene_sun_level_noise(uint32_t slot) {
  const uint32_t f = kt_r32(k_frame_counter);
  const float level = vorn_sin(8 * noise_word(2 * f));
  put_f32(slot + k_params_sun_level, level);
  return level;
}

float scene_ambient_add_course(uint32_t slot) {
  const float term = f32_at(k_course_ambient + 4 * course_index());
  const float ambient = static_cast<float>(add(f32_at(slot + k_params_ambient), term));
  put_f32(slot + k_params_ambient, ambient);
  return ambient;
}

void scene_sun_glare(uint32_t slot) {
  const int32_t heading = camera_heading();
  float x = f32_at(slot + k_params_sun_dir);
  float z = f32_at(slot + k_params_sun_dir + 8);
  const float d = static_cast<float>(add(mul(x, x), mul(z, z)));
  if (d != 0) {
    const float r = vorn_rsqrtf_keep(d);
    x = static_cast<float>(mul(x, r));
    z = static_cast<float>(mul(z, r));
  }
  mtx_saved saved = mtx_save();
  mtx_identity();
  mtx_rotate_y_neg(static_cast<uint32_t>(heading));
  const double zero = f32_at(k_image_zero);
  const double forward[3] = {zero, zero, f32_at(k_image_one)};
  double fw[3];
  mtx_apply_point(forward, fw);
  mtx_restore(saved);
  const double g = add(mul(x, static_cast<float>(fw[0])), mul(z, static_cast<float>(fw[2])));
  if (g < 0) return;
  put_f32(slot + k_params_ambient,
          static_cast<float>(add(f32_at(slot + k_params_ambient), mul(g, f32_at(k_glare_gain)))));
}

void scene_fog_cut_clear(uint32_t slot) { copy_word(slot + k_params_fog_cut, k_image_zero); }

void scene_fog_zone_cut(uint32_t slot) {
  const uint32_t list = kt_r32(k_course_fog_zones + 4 * course_index());
  if (list == k_fog_zone_no_list) return;
  const uint32_t car = kt_r32(k_player_car);
  int32_t kind = k_fog_zone_none;
  if (!fog_zone_entry(list, kt_r16(car + k_car_path_node), &kind)) kind = k_fog_zone_none;
  const float density = f32_at(slot + k_params_fog_density);
  float target = f32_at(k_image_zero);
  if (kind != k_fog_zone_none) {
    const int32_t diff = static_cast<int16_t>(camera_heading() - int32_t(kt_r16(car + k_car_road_dir)));
    int32_t e = std::abs(diff);
    if (kind == k_fog_zone_along) e = k_along_flip - e;
    if (e - k_quarter_turn >= 0) {
      target = static_cast<float>(mul(vorn_sin(static_cast<uint32_t>(e - k_quarter_turn)), density));
    }
  }
  const float cut = f32_at(slot + k_params_fog_cut);
  float step = static_cast<float>(sub(target, cut));
  const float low = f32_at(k_fog_cut_step_min);
  const float high = f32_at(k_fog_cut_step_max);
  if (step < low) step = low;
  if (step > high) step = high;
  const float next = static_cast<float>(add(cut, step));
  put_f32(slot + k_params_fog_cut, next);
  put_f32(slot + k_params_fog_density, static_cast<float>(sub(density, next)));
}

void scene_sky_fog(uint32_t slot) {
  // The product of two singles is exact in double; the sum is rounded to
  // double, then to single.
  const double v = kt_fadd(kt_fmul(f32_at(k_sky_fog_gain), f32_at(slot + k_params_fog_density)),
                           f32_at(slot + k_params_fog_start));
  float level = static_cast<float>(v);
  const float zero = f32_at(k_image_zero);
  const float one = f32_at(k_image_one);
  if (level < zero) {
    level = zero;
  } else if (level >= one) {
    level = one;
  }
  put_f32(slot + k_params_sky_fog, level);
}

// ---- the upload leftovers ---------------------------------------------------------------------

double viewport_upload_rsqrt_arg(uint32_t dirty) {
  const float x0 = f32_at(k_vp_rect), y0 = f32_at(k_vp_rect + 4);
  const float w = f32_at(k_vp_rect + 8) - x0;
  const float h = f32_at(k_vp_rect + 12) - y0;
  const float px = kt_bits_float(__builtin_bswap32(kt_r32(k_vp_image + 4 * k_image_px_word)));
  const float py = kt_bits_float(__builtin_bswap32(kt_r32(k_vp_image + 4 * k_image_py_word)));
  return pixel_angle2((dirty & k_dirty_explicit_frustum) != 0, w, h, px, py, false);
}

double sun_dir_len2() {
  float d[3];
  return sun_dir_in_view(d);
}

void upload_live(uint32_t dirty, uint32_t viewport_id) {
  static_cast<void>(viewport_id);
  if (dirty & k_dirty_rect) rsqrt_cr1(viewport_upload_rsqrt_arg(dirty));
  if (dirty & k_dirty_view_matrix) invert_terms(&kt_ctx.f[9]);
  if (dirty & k_dirty_sun_dir) {
    const double length2 = sun_dir_len2();
    if (length2 != 0) rsqrt_cr1(length2);
    for (int i = 9; i <= 11; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
  }
  if (dirty & (k_dirty_rect | k_dirty_fog_spot)) {
    for (int i = 12; i <= 13; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
  }
  for (int i = 14; i <= 19; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

void upload_regs(uint32_t dirty, uint32_t viewport_id) {
  upload_live(dirty, viewport_id);
  if (dirty & k_dirty_fog_spot) {
    // The fog upload's own conversion: the single-precision product
    // truncated toward zero (before its limit to 16 bits), as the guest's
    // register holds it: the integer in the low word.
    const int32_t start = kt_sat_i32(mul(f32_at(k_fog_offset), f32_at(k_fog_offset_scale)));
    kt_ctx.f[0] = std::bit_cast<double>(uint64_t{0xFFF8000000000000} | uint32_t(start));
  }
  // The integer registers as the registered upload leaves them.
  render_state_upload_int_regs(viewport_id + k_viewport_id_step);
}

// ---- adapters ----------------------------------------------------------------------------------

namespace {
uint32_t slot_arg() { return kt_ctx.r[12]; }
}  // namespace

void scene_copy_lighting_abi() {
  scene_copy_lighting(kt_ctx.r[3], kt_ctx.r[4]);
  mtx_round_single();
}
void scene_sun_turn_abi() {
  scene_sun_turn(slot_arg());
  mtx_round_single();
}
void scene_sun_level_noise_abi() {
  kt_ctx.f[1] = scene_sun_level_noise(slot_arg());
  kt_ctx.r[0] = kt_ctx.lr;
}
void scene_ambient_add_course_abi() {
  const uint32_t offset = 4 * course_index();
  const float ambient = scene_ambient_add_course(slot_arg());
  kt_ctx.r[3] = k_course_ambient;
  kt_ctx.r[4] = offset;
  kt_ctx.f[1] = f32_at(k_course_ambient + offset);
  kt_ctx.f[2] = ambient;
  sc_fprf(ambient);
  kt_ctx.r[0] = kt_ctx.lr;
}
void scene_sun_glare_abi() {
  scene_sun_glare(slot_arg());
  mtx_round_single();
}

void scene_params_reset() { g_fog_walk_logged = false; }

WORLD_SCENE_PARAMS_ROUTINES(KT_ROUTINE_FORMS)
