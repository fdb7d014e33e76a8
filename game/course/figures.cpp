// The figure task and its motions: the record's set-up from the figure
// definition, the motion streams' load, the first-frame decode and the
// sampling of the 63 channels (linear and cubic keys), the stepping from
// frame to frame and from motion to motion, and the per-field task that
// steps, poses and draws a figure and times itself.
//
// Channel arithmetic is single precision, each operation rounded in the
// order written. The streams are ROM data read through the guest
// accessors: their headers alone say how much a channel holds.
#include "game/course/figures.h"

#include "game/system/car_record_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The channel kinds of a motion header.
constexpr uint32_t k_kind_zero = 0;
constexpr uint32_t k_kind_constant = 1;
constexpr uint32_t k_kind_linear = 2;
// Key times above this frame count are u16s.
constexpr uint32_t k_narrow_frames = 255;
// A channel's first segment starts at frame 1 (8.8 fixed point).
constexpr uint32_t k_first_key_time = 0x100;
// The u32 at +66 up to which the first-frame decode stands in for sampling.
constexpr uint32_t k_first_frame_last = (1u << 16) | 0xFF;

uint32_t flags(uint32_t f) { return kt_r32(f + k_fig_flags); }
void flags_set(uint32_t f, uint32_t v) { kt_w32(f + k_fig_flags, v); }
bool keyframed(uint32_t f) { return flags(f) & k_fig_keyframed; }
uint32_t list_index(uint32_t f) { return kt_r8(f + k_fig_list_index); }
uint32_t motion_flags(uint32_t f) { return kt_r32(kt_r32(f + k_fig_flag_list) + 4 * list_index(f)); }
uint32_t frame_count(uint32_t f) { return kt_r16(f + k_fig_frame_count); }

uint32_t motion_entry(uint32_t motion) { return k_motion_directory + k_motion_entry_bytes * motion; }
uint32_t motion_header(uint32_t motion) { return kt_r32(motion_entry(motion)); }

// The prop slots' frames and timers start again with every motion.
void props_clear(uint32_t f) {
  for (uint32_t i = 0; i < k_fig_prop_bytes; i += 4) kt_w32(f + k_fig_prop_frames + i, 0);
}

// An angle channel: the nearest integer (ties to even, saturating), cut to
// 16 bits and sign-extended.
uint32_t angle_word(double v) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(kt_round_i32(v))));
}
void angles_to_words(uint32_t block) {
  for (uint32_t i = k_fig_first_angle; i < k_fig_channel_count; i++) {
    const uint32_t at = block + 4 + 4 * i;
    kt_w32(at, angle_word(kt_rf32(at)));
  }
}

// The bytes of values a keyed channel of n keys holds.
uint32_t keyed_value_bytes(uint32_t kind, uint32_t n) {
  return kind == k_kind_linear ? 4 * (n + 2) : 4 * (3 * n + 4);
}

// A key time in 8.8 fixed point: byte or u16 key i of the stream at k.
uint32_t key_time(uint32_t k, uint32_t i, bool wide) {
  return (wide ? kt_r16(k + 2 * i) : kt_r8(k + i)) << 8;
}

// One keyed channel at t: its segment by the key times, then the linear
// or cubic value in it, or a key's own value when t is on the key.
double keyed_value(uint32_t kind, uint32_t n, uint32_t v, uint32_t k, uint32_t t, uint32_t end,
                   bool wide) {
  const uint32_t step = kind == k_kind_linear ? 1 : 3;
  uint32_t from = k_first_key_time;
  uint32_t to = end;
  uint32_t i = 0;
  for (; i < n; i++) {
    const uint32_t key = key_time(k, i, wide);
    if (t < key) {
      to = key;
      break;
    }
    if (t == key) return kt_rf32(v + 4 * step * (i + 1));
    from = key;
  }
  const double d = kt_single(static_cast<double>(static_cast<int32_t>(t - from)));
  const double span = kt_single(static_cast<double>(static_cast<int32_t>(to - from)));
  const double u = kt_single(d / span);
  if (kind == k_kind_linear) {
    const double a = kt_rf32(v + 4 * i);
    const double b = kt_rf32(v + 4 * i + 4);
    return kt_fmadds(u, kt_single(b - a), a);
  }
  // The cubic Hermite curve between g and m, its tangents h and j scaled
  // by c a time unit.
  const uint32_t s = v + 12 * i;
  const double g = kt_rf32(s), h = kt_rf32(s + 4), j = kt_rf32(s + 8), m = kt_rf32(s + 12);
  const double one = kt_rf32(k_image_one);
  const double c = kt_rf32(k_tangent_scale_k);
  const double w = kt_single(u - one);
  const double a = kt_fmadds(kt_single(h * c), w, kt_single(kt_single(j * c) * u));
  const double curve = kt_single(kt_single(kt_single(a * w) * d) + g);
  const double ease = kt_single(kt_single(kt_single(2 * w) - one) * kt_single(g - m));
  return kt_single(curve + kt_single(kt_single(ease * u) * u));
}

// The walk over the 63 channels into the block: kind 0 the image's zero,
// kind 1 its value word, a keyed channel the word keyed(kind, n, v, k) of
// its n keys, its values at v and its key times at k; then the angles
// become integers.
template <class Keyed>
void channels_walk(uint32_t f, uint32_t block, bool wide, Keyed keyed) {
  const uint32_t w = kt_r32(f + k_fig_work);
  uint32_t counts = kt_r32(w + k_work_counts);
  uint32_t k = kt_r32(w + k_work_times);
  uint32_t v = kt_r32(w + k_work_values);
  for (uint32_t i = 0; i < k_fig_channel_count; i++) {
    const uint32_t kind = kt_r8(w + k_work_kinds + i);
    const uint32_t at = block + 4 + 4 * i;
    if (kind == k_kind_zero) {
      kt_w32(at, kt_r32(k_image_zero));
    } else if (kind == k_kind_constant) {
      kt_w32(at, kt_r32(v));
      v += 4;
    } else {
      const uint32_t n = kt_r8(++counts);
      kt_w32(at, keyed(kind, n, v, k));
      k += wide ? 2 * n : n;
      v += keyed_value_bytes(kind, n);
    }
  }
  angles_to_words(block);
}

// Steps 4 and 5 of the stepping: the next motion of the list (index 0 for
// the gear restart), and the start of a motion from its first frame, which
// the next motion and the restarted list play from too.
void next_motion(uint32_t f, uint32_t index) {
  kt_w8(f + k_fig_list_index, index);
  const uint32_t motion = kt_r16(kt_r32(f + k_fig_motion_list) + 2 * index);
  kt_w16(f + k_fig_motion, motion);
  if (keyframed(f)) {
    static_cast<void>(figure_keyframes_length(f));
  } else {
    static_cast<void>(figure_motion_begin(f, motion));
  }
}
void motion_restart(uint32_t f) {
  kt_w16(f + k_fig_frame, 1);
  props_clear(f);
  if (!keyframed(f)) figure_decode_first(f);
}

// The driver's gear restart: a gear change, the car's restart flag or a
// shift switch sends a list past its first motion back to it.
void gear_restart(uint32_t f) {
  if (kt_r8(f + k_fig_mode) != k_fig_mode_driver || (flags(f) & k_fig_no_restart)) return;
  const uint32_t car = kt_r32(k_player_car);
  const uint32_t car_flags = kt_r32(car + k_car_flags);
  bool asked = (car_flags & k_car_flag_gear_restart) != 0;
  const uint32_t gear = kt_r32(car + k_car_gear);
  if (gear != kt_r32(f + k_fig_gear)) {
    kt_w32(f + k_fig_gear, gear);
    asked = true;
  }
  if (kt_r32(k_fig_shift_switches) & k_fig_shift_bits) asked = true;
  if (!asked) return;
  kt_w32(car + k_car_flags, car_flags & ~k_car_flag_gear_restart);
  if (list_index(f) == 0) return;
  next_motion(f, 0);
  motion_restart(f);
}

// The work area of the task index; an index whose area would pass the
// last one is refused (the area would reach into the prop pool).
bool work_area(uint32_t f) {
  const uint32_t index = kt_r8(f + k_fig_task_index);
  if (index >= k_motion_work_areas) {
    static bool logged = false;
    if (!logged) {
      logged = true;
      kt_log_write("[figure] the figure at %08X has task index %u; only %u motion work areas exist, "
                   "so it is not started\n",
                   f, index, k_motion_work_areas);
    }
    return false;
  }
  kt_w32(f + k_fig_work, k_motion_work + k_motion_work_bytes * index);
  return true;
}

// Steps 2 to 7 of the field, the untimed entry's whole work.
void field(uint32_t f) {
  uint32_t v = (flags(f) & ~k_fig_motion_bits) | motion_flags(f);
  v &= ~k_fig_past_end;
  if (v & k_fig_stepping) {
    const uint32_t frame = (kt_r16(f + k_fig_frame) + 1) & 0xFFFF;
    kt_w16(f + k_fig_frame, frame);
    if (frame > frame_count(f)) v |= k_fig_past_end;
  }
  flags_set(f, v);
  figure_advance(f);
  if (!keyframed(f)) {
    const uint32_t r12 = kt_ctx.r[12];
    kt_ctx.r[12] = f;
    kt_dcall(k_fn_driver_pose, [f] { driver_pose(f); });
    kt_ctx.r[12] = r12;
  }
  flags_set(f, flags(f) | k_fig_stepping);
  keyframed(f) ? figure_draw_keyframed(f) : figure_draw(f);
  figure_props_draw(f);
}

// Settles guest time and stores the time since start in microseconds.
void duration_store(uint32_t start) {
  kt_idle(0);
  const uint32_t now = kt_timebase(k_spr_tbl_read);
  kt_w32(k_figure_duration, (now - start) / static_cast<uint32_t>(k_tb_per_us));
}

}  // namespace

// ---- the start and the field ---------------------------------------------------------------

void figure_init(uint32_t f) {
  const uint32_t d = kt_r32(k_figure_definitions + 4 * kt_r8(f + k_fig_kind));
  kt_w32(f + k_fig_definition, d);
  kt_w32(f + k_fig_motion_list, kt_r32(d + k_fig_def_motions));
  kt_w32(f + k_fig_flag_list, kt_r32(d + k_fig_def_flags));
  kt_w32(f + k_fig_prop_list, kt_r32(d + k_fig_def_props));
  driver_anim_rewind(f);
  kt_w16(f + k_fig_frame, 1);
  props_clear(f);
  const uint32_t ids = kt_r32(d + k_fig_def_ids) + 4;
  for (uint32_t i = 0; i < k_fig_id_words; i++) {
    kt_w32(f + k_fig_id_block + 4 * i, kt_r32(ids + 4 * i));
  }
  if (kt_r8(f + k_fig_kind) == k_fig_kind_crew_alt &&
      kt_r8(kt_r32(k_player_car) + k_car_link_place) == 0) {
    kt_w32(f + k_fig_part_ids + 4 * k_fig_alt_part_a, k_fig_alt_id_a);
    kt_w32(f + k_fig_part_ids + 4 * k_fig_alt_part_b, k_fig_alt_id_b);
  }
  const uint32_t offsets = kt_r32(d + k_fig_def_offsets) + 4;
  for (uint32_t i = 0; i < k_fig_offset_words; i++) {
    kt_w32(f + k_fig_offsets + 4 * i, kt_r32(offsets + 4 * i));
  }
  if (motion_flags(f) & k_fig_keyframed) {
    static_cast<void>(figure_keyframes_length(f));
  } else {
    if (!work_area(f)) return;
    const uint32_t motion = kt_r16(kt_r32(f + k_fig_motion_list) + 2 * list_index(f));
    kt_w16(f + k_fig_motion, motion);
    static_cast<void>(figure_motion_begin(f, motion));
  }
  kt_w32(f + k_fig_routine, k_fn_figure_task);
  figure_task(f);
}

void figure_task(uint32_t f) {
  const uint32_t start = kt_timebase(k_spr_tbl_read);
  kt_ctx.spr[k_spr_sprg0] = start;
  field(f);
  duration_store(start);
}

void figure_task_untimed(uint32_t f) {
  field(f);
  duration_store(kt_ctx.spr[k_spr_sprg0]);
}

// ---- the stepping --------------------------------------------------------------------------

void figure_advance(uint32_t f) {
  gear_restart(f);
  if (kt_r16(f + k_fig_frame) <= frame_count(f)) {
    if (keyframed(f)) return;
    const uint32_t time = kt_r32(f + k_fig_frame);
    if (time > k_first_frame_last) {
      driver_anim_sample_at(f, time >> 8, f + k_fig_work, frame_count(f) > k_narrow_frames);
    } else {
      figure_decode_first(f);
    }
    return;
  }
  const uint32_t v = flags(f);
  if (v & k_fig_travel) {
    kt_w32(f + k_fig_x, kt_r32(f + k_fig_travel_x));
    kt_w32(f + k_fig_z, kt_r32(f + k_fig_travel_z));
  }
  if (v & k_fig_loop) {
    motion_restart(f);
  } else if (!(v & k_fig_hold)) {
    next_motion(f, (list_index(f) + 1) & 0xFF);
    motion_restart(f);
  }
}

uint32_t figure_keyframes_length(uint32_t f) {
  const uint32_t entry = kt_r32(f + k_fig_motion_list) + 8 * list_index(f);
  const uint32_t n = kt_r32(entry + 4) & k_motion_count_bits;
  kt_w16(f + k_fig_frame_count, n);
  return n;
}

// ---- the motion streams --------------------------------------------------------------------

uint32_t figure_motion_length(uint32_t f, uint32_t motion) {
  const uint32_t n = kt_r16(motion_header(motion)) & k_motion_count_bits;
  kt_w16(f + k_fig_frame_count, n);
  return n;
}

uint32_t figure_motion_begin(uint32_t f, uint32_t motion) {
  const uint32_t n = figure_motion_length(f, motion);
  figure_motion_load(f);
  return n;
}

void figure_motion_load(uint32_t f) {
  const uint32_t entry = motion_entry(kt_r16(f + k_fig_motion));
  const uint32_t header = kt_r32(entry);
  const uint32_t w = kt_r32(f + k_fig_work);
  kt_w8(f + k_fig_selector_was, kt_r8(f + k_fig_selector));
  kt_w8(f + k_fig_selector, (kt_r16(header) & k_motion_limb_bit) ? k_limb_selector_alt : 0);
  kt_w32(w + k_work_counts, header + k_motion_counts - 1);
  kt_w32(w + k_work_times, kt_r32(entry + 4));
  kt_w32(w + k_work_values, kt_r32(entry + 8));
  for (uint32_t i = 0; i < 16; i++) {
    const uint32_t b = kt_r8(header + k_motion_head_kinds + i);
    for (uint32_t q = 0; q < 4; q++) kt_w8(w + k_work_kinds + 4 * i + q, (b >> (6 - 2 * q)) & 3);
  }
}

void figure_decode_first(uint32_t f) { motion_decode_first(f, f + k_fig_work); }

void motion_decode_first(uint32_t f, uint32_t block) {
  channels_walk(f, block, false, [](uint32_t, uint32_t, uint32_t v, uint32_t) { return kt_r32(v); });
}

// ---- sampling ------------------------------------------------------------------------------

void driver_anim_sample(uint32_t f) {
  driver_anim_sample_at(f, kt_r32(f + k_fig_frame) >> 8, f + k_fig_work,
                        frame_count(f) > k_narrow_frames);
}

void driver_anim_sample_at(uint32_t f, uint32_t t, uint32_t block, bool wide) {
  const uint32_t end = frame_count(f) << 8;
  channels_walk(f, block, wide, [t, end, wide](uint32_t kind, uint32_t n, uint32_t v, uint32_t k) {
    return kt_float_bits(static_cast<float>(keyed_value(kind, n, v, k, t, end, wide)));
  });
}

void driver_anim_rewind(uint32_t f) { kt_w32(f + k_fig_fraction, k_fig_rewind_word); }

// r12 the figure, r9 the time, r10 the channel block; the wide flag is
// condition field 0's greater-than bit, as the frame count's compare with
// 255 leaves it.
void driver_anim_sample_at_abi() {
  driver_anim_sample_at(kt_ctx.r[12], kt_ctx.r[9], kt_ctx.r[10], ((kt_ctx.cr >> 28) & k_cr_gt) != 0);
}

COURSE_FIGURE_ROUTINES(KT_ROUTINE_FORMS)
