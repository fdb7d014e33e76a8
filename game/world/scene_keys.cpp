// Scene keys: the course key tables in backup RAM and their defaults, the
// loading of a course's keys into a slot's key buffer, the seek, weighing
// and blending of course keys, the key steps of the slot kinds that follow
// them, and the key scripts.
#include "game/world/scene_keys.h"

#include <algorithm>

#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/testmode/testmode_routines.h"
#include "game/world/scene_params.h"
#include "game/world/sun.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

// The instructions the guest spends writing both default tables.
constexpr uint32_t k_store_defaults_insns = 69524;
// The backup words a half-offset address reaches: 128 KB, 8 bytes a value.
constexpr uint32_t k_backup_value_mask = k_backup_size - 4;
// Key editor modes.
constexpr uint32_t k_keyedit_on_bit = 0x01;
constexpr uint32_t k_keyedit_mode_a = 3;
constexpr uint32_t k_keyedit_mode_b = 4;
// The frame the editor's guest call opens.
constexpr uint32_t k_keyedit_frame = 32;
// The condition register's field 0 EQ bit that the a-step leaves.
constexpr uint32_t k_cr0_eq = 0x20000000;
// Player car fields.
constexpr uint32_t k_car_flags = 0;
constexpr uint32_t k_car_backwards = 0x00000008;
constexpr uint32_t k_car_position = 28;
constexpr uint32_t k_car_path_node = 250;
constexpr uint32_t k_car_road_heading = 422;
// The course key's L11 (fog start), the last word the lighting blend takes.
constexpr uint32_t k_key_fog_start = k_key_payload + 4 * (k_key_lighting_words - 1);
// A fog-zone walk never takes more entries than there are path nodes.
constexpr uint32_t k_fog_zone_walk_limit = 1u << 16;

float f32(uint32_t address) { return static_cast<float>(kt_rf32(address)); }
float one() { return f32(k_image_one); }
float zero() { return f32(k_image_zero); }

uint32_t player_car() { return kt_r32(k_player_car); }
bool car_backwards(uint32_t car) { return (kt_r32(car + k_car_flags) & k_car_backwards) != 0; }

uint32_t key_at(uint32_t cursor, int32_t index) {
  return kt_r32(cursor + k_cursor_base) + 64u * static_cast<uint32_t>(index);
}
int32_t key_node(uint32_t key) { return static_cast<int32_t>(kt_r32(key + k_key_node)); }

// n, the index of the course's last key, as far as the key buffer holds
// keys: a save state can leave any count in the cursor, and the seek
// would walk as far as it says (minutes for 0x7FFFFFFE).
int32_t cursor_last(uint32_t cursor) {
  constexpr int64_t k_last_most = int64_t{k_key_buffer_records} - 3;
  int64_t n = static_cast<int32_t>(kt_r32(cursor + k_cursor_count));
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, k_last_most));
}

// What the a-step's leftovers need of the step that are gone by its end:
// the sky-fog level before its clamp (the sun's glare then moves L11).
struct a_step_note {
  float sky_level;
};
a_step_note g_a_note;

// ---- course blocks ------------------------------------------------------------------------

uint32_t source_read(const key_source& s, uint32_t offset) {
  return s.backup ? key_backup_read(s.base + offset) : kt_r32(s.base + offset);
}

// The default table that stands behind a backup table.
bool defaults_of(uint32_t table, key_source* out) {
  if (table == k_key_table_a) {
    *out = {k_key_defaults_a, false, k_key_table_a_bytes};
    return true;
  }
  if (table == k_key_table_b) {
    *out = {k_key_defaults_b, false, k_key_table_b_bytes};
    return true;
  }
  return false;
}

void copy_block(const key_source& s, uint32_t offset, uint32_t last, uint32_t buffer) {
  uint32_t values = (last + 3) * (k_scene_key_bytes / 4);
  uint32_t from = offset - k_scene_key_bytes;
  for (uint32_t i = 0; i < values; i++) kt_w32(buffer + 4 * i, source_read(s, from + 4 * i));
}

// Loads the course's block into the buffer; answers n.
uint32_t load_block(uint32_t table, uint32_t course, uint32_t buffer) {
  key_source stored{table, true, key_table_bytes(table)};
  uint32_t offset = 0;
  uint32_t last = 0;
  if (block_sound(stored, course, &offset, &last)) {
    copy_block(stored, offset, last, buffer);
    return last;
  }
  key_source image{};
  if (defaults_of(table, &image) && block_sound(image, course, &offset, &last)) {
    kt_log_write("[keys] key table %08X: course %u's block is broken: the defaults taken\n", table,
                 course);
    copy_block(image, offset, last, buffer);
    return last;
  }
  kt_log_write("[keys] key table %08X: course %u has no sound block: one blank key taken\n", table,
               course);
  key_block_write_empty(buffer);
  return 0;
}

// The first entry of the course's fog-zone list at or above the car's node;
// false when the course has no list.
bool fog_zone_kind(uint32_t car, int32_t* kind) {
  uint32_t list = kt_r32(k_course_fog_zones + 4 * kt_r8(k_course));
  if (list == k_fog_zone_no_list) return false;
  uint32_t node = kt_r16(car + k_car_path_node);
  uint32_t entry = list;
  for (uint32_t i = 0; i + 1 < k_fog_zone_walk_limit && kt_r16(entry) < node; i++) {
    entry += k_fog_zone_entry_bytes;
  }
  *kind = kt_rs16(entry + 2);
  return true;
}

}  // namespace

// ---- course blocks ------------------------------------------------------------------------

bool block_sound(const key_source& s, uint32_t course, uint32_t* offset, uint32_t* last) {
  if (course >= k_key_courses) return false;
  uint64_t off = source_read(s, 8 * course);
  uint64_t n = source_read(s, 8 * course + 4);
  if (n + 3 > k_key_buffer_records) return false;
  if (off % 4 != 0 || off < k_key_table_header + k_scene_key_bytes) return false;
  uint64_t end = off - k_scene_key_bytes + (n + 3) * k_scene_key_bytes;
  if (s.bytes != 0 && end > s.bytes) return false;
  uint32_t first = static_cast<uint32_t>(off - k_scene_key_bytes);
  uint32_t after = static_cast<uint32_t>(off + (n + 1) * k_scene_key_bytes);
  if (static_cast<int32_t>(source_read(s, first)) != k_key_wrap_before) return false;
  if (static_cast<int32_t>(source_read(s, after)) != k_key_wrap_after) return false;
  *offset = static_cast<uint32_t>(off);
  *last = static_cast<uint32_t>(n);
  return true;
}

void key_block_write_empty(uint32_t buffer) {
  for (uint32_t i = 0; i < 3 * k_scene_key_bytes / 4; i++) kt_w32(buffer + 4 * i, 0);
  kt_w32(buffer + k_key_node, static_cast<uint32_t>(k_key_wrap_before));
  kt_w32(buffer + 2 * k_scene_key_bytes + k_key_node, static_cast<uint32_t>(k_key_wrap_after));
}

uint32_t key_table_bytes(uint32_t table) {
  if (table == k_key_table_a) return k_key_table_a_bytes;
  if (table == k_key_table_b) return k_key_table_b_bytes;
  return 0;
}

// ---- backup words -------------------------------------------------------------------------

uint32_t key_backup_word(uint32_t half_address) {
  return k_backup_base + ((2 * half_address) & k_backup_value_mask);
}

uint32_t key_backup_read(uint32_t half_address) {
  uint32_t word = key_backup_word(half_address);
  uint32_t first = kt_r32(word);
  uint32_t second = kt_r32(word + 4);
  // Each word's first two bytes are a little-endian half.
  uint32_t high = (first >> 24) | ((first >> 8) & 0xFF00);
  uint32_t low = (second >> 24) | ((second >> 8) & 0xFF00);
  return high << 16 | low;
}

void key_backup_write(uint32_t half_address, uint32_t value) {
  uint32_t word = key_backup_word(half_address);
  uint32_t swapped = __builtin_bswap32(value);
  // Bytes W1 W0 W3 W2: the halves exchanged, each byte-reversed.
  kt_w32(word, swapped >> 16 | swapped << 16);
  kt_w32(word + 4, swapped);
}

// ---- defaults and loading -----------------------------------------------------------------

void scene_keys_store_defaults() {
  for (uint32_t at = 0; at < k_key_table_a_bytes; at += 4) {
    key_backup_write(k_key_table_a + at, kt_r32(k_key_defaults_a + at));
  }
  for (uint32_t at = 0; at < k_key_table_b_bytes; at += 4) {
    key_backup_write(k_key_table_b + at, kt_r32(k_key_defaults_b + at));
  }
  kt_cyc += k_store_defaults_insns;
}

void scene_keys_load(uint32_t slot) {
  uint32_t table = kt_r32(slot + k_key_slot_table);
  uint32_t buffer = kt_r32(slot + k_key_slot_buffer);
  uint32_t last = load_block(table, kt_r8(k_course), buffer);
  uint32_t cursor = slot + k_key_slot_course_cursor;
  kt_w32(cursor + k_cursor_base, buffer + k_scene_key_bytes);
  kt_w32(cursor + k_cursor_count, last);
  kt_w32(cursor + k_cursor_a, 0);
  kt_w32(cursor + k_cursor_b, 0);
}

void scene_keys_load_a(uint32_t slot) {
  kt_w32(slot + k_key_slot_table, k_key_table_a);
  kt_w32(slot + k_key_slot_buffer, k_key_buffer_a);
  kt_w32(slot + k_key_slot_pack, k_key_pack_area);
  scene_keys_load(slot);
  scene_fog_cut_clear(slot);
}

void scene_keys_load_b(uint32_t slot) {
  kt_w32(slot + k_key_slot_table, k_key_table_b);
  kt_w32(slot + k_key_slot_buffer, k_key_buffer_b);
  kt_w32(slot + k_key_slot_pack, k_key_pack_area);
  scene_keys_load(slot);
}

// ---- course keys --------------------------------------------------------------------------

void scene_keys_seek(uint32_t cursor) {
  uint32_t car = player_car();
  int32_t node = static_cast<int32_t>(kt_r16(car + k_car_path_node));
  int32_t last = cursor_last(cursor);
  // The wrap records (nodes -1 and 999) stop the walk on sound data; the
  // walk also stops on them by position, so a car beyond node 999 or a
  // cursor left elsewhere never leaves the buffer.
  int32_t b = static_cast<int32_t>(kt_r32(cursor + k_cursor_b));
  if (b < -1) b = -1;
  if (b > last + 1) b = last + 1;
  if (!car_backwards(car)) {
    if (node == 0) {
      b = 0;
    } else {
      while (b < last + 1 && key_node(key_at(cursor, b)) <= node) b++;
    }
  } else {
    if (node == 0) {
      b = last;
    } else {
      while (b > -1 && key_node(key_at(cursor, b)) >= node) b--;
    }
  }
  kt_w32(cursor + k_cursor_b, static_cast<uint32_t>(b));
}

float key_distance(uint32_t car, uint32_t key) {
  double dx = sub(f32(car + k_car_position), f32(key + k_key_position));
  double dy = sub(f32(car + k_car_position + 4), f32(key + k_key_position + 4));
  double dz = sub(f32(car + k_car_position + 8), f32(key + k_key_position + 8));
  double sum = add(add(mul(dx, dx), mul(dy, dy)), mul(dz, dz));
  return static_cast<float>(vorn_sqrt_keep(sum));
}

void scene_keys_weigh(uint32_t cursor) {
  uint32_t car = player_car();
  int32_t last = cursor_last(cursor);
  int32_t b = static_cast<int32_t>(kt_r32(cursor + k_cursor_b));
  int32_t a;
  if (!car_backwards(car)) {
    a = b - 1 < 0 ? last : b - 1;
  } else {
    a = b + 1 > last ? 0 : b + 1;
  }
  kt_w32(cursor + k_cursor_a, static_cast<uint32_t>(a));
  float d_b = key_distance(car, key_at(cursor, b));
  float d_a = key_distance(car, key_at(cursor, a));
  double sum = add(d_a, d_b);
  // A car at both keys at once (two keys in one place): key B's lighting.
  double w = sum == 0 ? 0.0 : quo(d_b, sum);
  kt_wf32(cursor + k_cursor_weight, w);
}

void blend_floats(uint32_t destination, uint32_t b, uint32_t a, uint32_t count, float w) {
  double rest = sub(one(), w);
  for (uint32_t i = 0; i < count; i++) {
    double from_b = mul(f32(b + 4 * i), rest);
    // A x w is kept whole and the sum rounded once.
    kt_wf32(destination + 4 * i, kt_fmadds(f32(a + 4 * i), w, from_b));
  }
}

void scene_keys_blend_lighting(uint32_t slot, uint32_t cursor) {
  float w = f32(cursor + k_cursor_weight);
  uint32_t key_a = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_a)));
  uint32_t key_b = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_b)));
  blend_floats(slot + k_params_lighting, key_b + k_key_payload, key_a + k_key_payload,
               k_key_lighting_words, w);
}

void scene_keys_follow(uint32_t slot) {
  uint32_t cursor = slot + k_key_slot_course_cursor;
  scene_keys_seek(cursor);
  scene_keys_weigh(cursor);
  scene_keys_blend_lighting(slot, cursor);
}

// ---- key steps ----------------------------------------------------------------------------

bool key_editor_on(uint32_t mode) {
  return (kt_r8(k_keyedit_switches) & k_keyedit_on_bit) != 0 && kt_r8(k_keyedit_mode) == mode;
}

void key_editor_asm(uint32_t slot) {
  kt_ctx.r[1] -= k_keyedit_frame;
  kt_ctx.r[12] = slot;
  kt_dcall(k_fn_keyedit_page, [] { keyedit_page_abi(); });
  kt_ctx.r[1] += k_keyedit_frame;
  kt_ctx.r[18] = player_car();
}

void scene_keys_a_step(uint32_t slot) {
  if (key_editor_on(k_keyedit_mode_a)) {
    key_editor_asm(slot);
    return;
  }
  scene_keys_follow(slot);
  scene_sun_glare(slot);
  scene_fog_zone_cut(slot);
  scene_sky_fog(slot);
  // Formed in double (the product of two singles is exact there), then
  // rounded to single, as the sky fog forms it.
  g_a_note.sky_level = static_cast<float>(
      kt_fadd(kt_fmul(f32(k_sky_fog_gain), f32(slot + k_params_fog_density)), f32(slot + k_params_fog_start)));
  sun_course_glare(slot);
}

void scene_keys_b_step(uint32_t slot) {
  if (key_editor_on(k_keyedit_mode_b)) {
    key_editor_asm(slot);
    return;
  }
  scene_keys_follow(slot);
  sun_course_glare(slot);
}

void keys_a_step_live(uint32_t slot) {
  uint32_t car = player_car();
  uint32_t cursor = slot + k_key_slot_course_cursor;
  if (!car_backwards(car)) {
    if (kt_r32(cursor + k_cursor_b) != 0) {
      kt_ctx.cr |= k_cr0_eq;
    } else {
      kt_ctx.cr &= ~k_cr0_eq;
    }
  }
  for (int i = 9; i <= 19; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
  // The sun glare's transform: the identity turned by the camera heading.
  int32_t heading = kt_rs16(kt_r32(k_camera_director_word) + k_director_heading);
  float s = 0;
  float c = 0;
  vorn_sincos(static_cast<uint32_t>(heading), &s, &c);
  kt_ctx.f[4] = zero();
  kt_ctx.f[5] = zero();
  kt_ctx.f[6] = one();
  kt_ctx.f[7] = mul(zero(), s);
  kt_ctx.f[8] = s;
  // The fog zone's turning term, as the zone scan leaves it.
  int32_t kind = 0;
  if (fog_zone_kind(car, &kind) && kind != k_fog_zone_none) {
    uint32_t road = kt_r16(car + k_car_road_heading);
    int32_t e = static_cast<int16_t>(static_cast<uint32_t>(heading) - road);
    if (e < 0) e = -e;
    if (kind == k_fog_zone_along) e = 0x7FFF - e;
    kt_ctx.r[17] = static_cast<uint32_t>(e - 0x4000);
  }
  float level = g_a_note.sky_level;
  float z = zero();
  kt_ctx.f[0] = sub(level > z ? level : z, one());
}

void keys_b_step_live(uint32_t slot) {
  uint32_t cursor = slot + k_key_slot_course_cursor;
  float w = f32(cursor + k_cursor_weight);
  double rest = sub(one(), w);
  uint32_t key_b = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_b)));
  kt_ctx.f[5] = w;
  kt_ctx.f[4] = rest;
  kt_ctx.f[0] = mul(rest, f32(key_b + k_key_fog_start));
  int top = sun_course(kt_r8(k_course)) ? 19 : 11;
  for (int i = 6; i <= top; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

// ---- scripts ------------------------------------------------------------------------------

namespace {

void script_start(uint32_t cursor, uint32_t script) {
  kt_w32(cursor + k_cursor_base, script);
  kt_w32(cursor + k_cursor_count, 0);
  kt_w32(cursor + k_cursor_a, 0);
  kt_w32(cursor + k_cursor_b, 0);
}

// Advance, weigh, the blend by guest call with r16 = the cursor (r16 put
// back afterwards), tick.
void script_step_by_call(uint32_t slot, uint32_t cursor, uint32_t blend) {
  scene_slot_advance(cursor);
  scene_slot_weigh(cursor);
  uint32_t saved = kt_ctx.r[16];
  kt_ctx.r[16] = cursor;
  kt_ctx.r[12] = slot;
  if (blend == k_fn_scene_spot_blend) {
    kt_dcall(k_fn_scene_spot_blend, [] { scene_spot_blend_abi(); });
  } else {
    kt_dcall(k_fn_scene_state_blend, [] { scene_state_blend_abi(); });
  }
  kt_ctx.r[16] = saved;
  scene_slot_tick(cursor);
}

}  // namespace

void scene_view_script_set(uint32_t slot, uint32_t script) {
  script_start(slot + k_key_slot_view_cursor, script);
}
void scene_spot_script_init(uint32_t slot) {
  script_start(slot + k_key_slot_spot_cursor, k_spot_script);
}
void scene_state_script_init(uint32_t slot) {
  script_start(slot + k_key_slot_state_cursor, k_state_script);
}

void scene_slot_advance(uint32_t cursor) {
  int32_t b = static_cast<int32_t>(kt_r32(cursor + k_cursor_b));
  int32_t counter = static_cast<int32_t>(kt_r32(cursor + k_cursor_count));
  if (key_node(key_at(cursor, b)) > counter) return;
  uint32_t next = key_at(cursor, b + 1);
  if (key_node(next) < 0) {
    kt_w32(cursor + k_cursor_base, kt_r32(next + k_key_next));
    kt_w32(cursor + k_cursor_count, 0);
    kt_w32(cursor + k_cursor_a, 0);
    kt_w32(cursor + k_cursor_b, 1);
    return;
  }
  kt_w32(cursor + k_cursor_a, static_cast<uint32_t>(b));
  kt_w32(cursor + k_cursor_b, static_cast<uint32_t>(b + 1));
}

void scene_slot_weigh(uint32_t cursor) {
  int32_t counter = static_cast<int32_t>(kt_r32(cursor + k_cursor_count));
  int32_t t_a = key_node(key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_a))));
  int32_t t_b = key_node(key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_b))));
  // The differences wrap as the guest's 32-bit subtractions do.
  float left = static_cast<float>(static_cast<int32_t>(uint32_t(t_b) - uint32_t(counter)));
  float span = static_cast<float>(static_cast<int32_t>(uint32_t(t_b) - uint32_t(t_a)));
  // Two keys at one time: the later one's payload.
  double w = span == 0 ? 0.0 : quo(left, span);
  kt_wf32(cursor + k_cursor_weight, w);
}

void scene_slot_tick(uint32_t cursor) {
  kt_w32(cursor + k_cursor_count, kt_r32(cursor + k_cursor_count) + 1);
}

void scene_view_script_step(uint32_t slot) {
  uint32_t cursor = slot + k_key_slot_view_cursor;
  scene_slot_advance(cursor);
  scene_slot_weigh(cursor);
  scene_view_blend(slot, cursor);
  scene_slot_tick(cursor);
}

void scene_spot_script_step(uint32_t slot) {
  script_step_by_call(slot, slot + k_key_slot_spot_cursor, k_fn_scene_spot_blend);
}

void scene_state_script_step(uint32_t slot) {
  script_step_by_call(slot, slot + k_key_slot_state_cursor, k_fn_scene_state_blend);
}

void scene_view_blend(uint32_t slot, uint32_t cursor) {
  float w = f32(cursor + k_cursor_weight);
  uint32_t key_a = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_a)));
  uint32_t key_b = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_b)));
  uint32_t words = k_key_view_words;
  if (kt_r32(key_a + k_key_view_v5) == k_params_symmetric) {
    kt_w32(slot + k_params_angle_pos_x, k_params_symmetric);
    words = k_key_view_short_words;
  }
  blend_floats(slot + k_params_viewport, key_b + k_key_payload, key_a + k_key_payload, words, w);
}

void scene_spot_blend(uint32_t slot, uint32_t cursor) {
  float w = f32(cursor + k_cursor_weight);
  uint32_t key_a = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_a)));
  uint32_t key_b = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_b)));
  kt_w32(slot + k_params_spot, kt_r32(key_a + k_key_payload));
  kt_w32(slot + k_params_spot + 4, kt_r32(key_a + k_key_payload + 4));
  blend_floats(slot + k_params_spot + 8, key_b + k_key_spot_floats, key_a + k_key_spot_floats,
               k_key_spot_blend_words, w);
}

void scene_state_blend(uint32_t slot, uint32_t cursor) {
  float w = f32(cursor + k_cursor_weight);
  uint32_t key_a = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_a)));
  uint32_t key_b = key_at(cursor, static_cast<int32_t>(kt_r32(cursor + k_cursor_b)));
  for (uint32_t i = 0; i < 4; i++) {
    kt_w32(slot + k_params_state + 4 * i, kt_r32(key_a + k_key_payload + 4 * i));
  }
  blend_floats(slot + k_params_blended, key_b + k_key_state_floats, key_a + k_key_state_floats,
               k_key_state_blend_words, w);
}

void scene_key_copy(uint32_t destination, uint32_t source) {
  for (uint32_t i = 0; i < k_scene_key_bytes / 4; i++) {
    kt_w32(destination + 4 * i, kt_r32(source + 4 * i));
  }
}

void scene_keys_reset() { g_a_note = {}; }

// ---- adapters -----------------------------------------------------------------------------

void scene_keys_a_step_abi() {
  uint32_t slot = kt_ctx.r[12];
  bool editor = key_editor_on(k_keyedit_mode_a);
  scene_keys_a_step(slot);
  if (!editor) keys_a_step_live(slot);
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_slot_tick KT_NATIVE(scene_slot_tick)
#define KT_ROUTINE_OF_slot_advance KT_NATIVE(scene_slot_advance)
#define KT_ROUTINE_OF_slot_weigh KT_NATIVE(scene_slot_weigh)
#define KT_ROUTINE_OF_key_copy KT_NATIVE(scene_key_copy)
WORLD_SCENE_KEY_ROUTINES(KT_ROUTINE_FORMS)
