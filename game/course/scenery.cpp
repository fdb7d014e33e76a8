// The scenery task: its start (the grid's set-up and the CROM table), the
// table path (node flag, course node, zone, layer lists and the whole-sky
// cache) and the live path (the fan cast through the cell grid).
//
// The whole-sky cache is the program's own, built from the guest's tables:
// every layer-0 offset of every zone, so that layer 0 draws the whole sky
// from any zone. It is kept for the sight table it was built from and
// dropped when a saved state is loaded, so that it is rebuilt from the
// loaded memory.
#include "game/course/scenery.h"

#include <cstdlib>
#include <cstring>

#include "game/cars/ground_patch.h"
#include "game/course/course_map.h"
#include "game/course/scenery_grid.h"
#include "game/race/race_flow.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "game/world/viewport.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/savestate.h"

namespace {

constexpr uint32_t k_sky_ids_most = 1024;
constexpr uint32_t k_sky_zones_most = 8192;
constexpr uint32_t k_sky_zone_own_most = 2047;  // a zone with more keeps its own ids

enum class sky_switch : uint8_t { unread, on, off };

struct sky_cache {
  bool built;
  uint32_t built_for;
  uint32_t n_ids;
  uint16_t ids[k_sky_ids_most];
  uint64_t seen[0x10000 / 64];
  sky_switch state;
};
sky_cache g_sky{};
// Whether a layer count past the slot table was logged.
bool g_layers_cut_told;

bool sky_seen(uint32_t offset) { return (g_sky.seen[offset >> 6] >> (offset & 63)) & 1; }
void sky_mark(uint32_t offset) { g_sky.seen[offset >> 6] |= uint64_t{1} << (offset & 63); }
void sky_clear() { std::memset(g_sky.seen, 0, sizeof g_sky.seen); }

// With both switches absent the cache is on.
bool sky_on() {
  if (g_sky.state == sky_switch::unread) {
    g_sky.state = sky_switch::on;
    if (const char* sky = kt_switch_text(kt_sw::KT_DEBUG_SKY)) {
      if (sky[0] == '0') g_sky.state = sky_switch::off;
    } else if (const char* every = kt_switch_value(kt_sw::KT_HASH_EVERY)) {
      if (std::atoi(every) >= 1) g_sky.state = sky_switch::off;
    }
  }
  return g_sky.state == sky_switch::on;
}

// A zone's layer lists: those of its sight class.
uint32_t zone_lists(uint32_t sight_table, uint32_t scenery_table, uint32_t zone) {
  const uint32_t sight_class = kt_r16(sight_table + 4 + 2 * zone);
  return kt_r32(scenery_table + 4 * sight_class);
}

void sky_build(uint32_t sight_table, uint32_t scenery_table) {
  g_sky.built = true;
  g_sky.built_for = sight_table;
  sky_clear();
  g_sky.n_ids = 0;
  uint32_t zones = kt_r32(sight_table);
  if (zones > k_sky_zones_most) zones = k_sky_zones_most;
  for (uint32_t z = 0; z < zones; z++) {
    const uint32_t list = zone_lists(sight_table, scenery_table, z);
    const uint32_t n = kt_r16(list);
    for (uint32_t i = 0; i < n && g_sky.n_ids < k_sky_ids_most; i++) {
      const uint32_t offset = kt_r16(list + 2 + 2 * i);
      if (sky_seen(offset)) continue;
      sky_mark(offset);
      g_sky.ids[g_sky.n_ids++] = static_cast<uint16_t>(offset);
    }
  }
  kt_log_write("[port] the whole sky: %u ground polygons, %u sky tiles in layer 0 of their lists "
               "(drawn every field)\n",
               zones, g_sky.n_ids);
}

void select_scenery_bank() {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_scenery_crom_bank, &old_bank, &word));
}

uint32_t course_word(uint32_t table, uint32_t record) {
  return kt_r32(table + 4 * kt_r8(record + k_scenery_course));
}

// The course's layer count, cut to the slot table's layers: a damaged
// program image or save state can hold any word there, and layers past the
// table would read the words after it as slots. The cut is logged once.
uint32_t layer_count(uint32_t record) {
  const uint32_t layers = course_word(k_scenery_layer_counts, record);
  if (layers <= k_scenery_layers_most) return layers;
  if (!g_layers_cut_told) {
    g_layers_cut_told = true;
    kt_log_write("[scenery] course %u has %u layers, more than the %u of the slot table: %u drawn\n",
                 kt_r8(record + k_scenery_course), layers, k_scenery_layers_most, k_scenery_layers_most);
  }
  return k_scenery_layers_most;
}

// The guest bytes [address, address + bytes) when they lie whole in RAM,
// else null (the callers then read word by word through the bounds-checked
// accessors).
const uint8_t* ram_span(uint32_t address, uint32_t bytes) {
  if (address >= k_ram_size || bytes > k_ram_size - address) return nullptr;
  return kt_ram_base + address;
}

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The ids of one layer list at the grid's list: at most the 2,048 the
// room between the list and the grid's model count holds. Answers the
// list's own count; *next is the list after it.
uint32_t copy_layer(uint32_t list, uint32_t* next) {
  const uint32_t n = kt_r16(list);
  const uint32_t base = kt_r32(k_word_104030);
  const uint32_t copied = n < k_scenery_ids_most ? n : k_scenery_ids_most;
  uint8_t* out = kt_ram_base + k_grid_list;
  if (const uint8_t* in = ram_span(list + 2, 2 * copied)) {
    for (uint32_t i = 0; i < copied; i++) {
      const uint32_t id = static_cast<uint32_t>(static_cast<int16_t>(be16(in + 2 * i))) + base;
      const uint32_t word = __builtin_bswap32(id);
      std::memcpy(out + 4 * i, &word, 4);
    }
  } else {
    for (uint32_t i = 0; i < copied; i++) {
      kt_w32(k_grid_list + 4 * i, static_cast<uint32_t>(kt_rs16(list + 2 + 2 * i)) + base);
    }
  }
  *next = list + 2 + 2 * n;
  return n;
}

void slot_draw(uint32_t slot) { scene_draw(slot); }

// Puts the live path's object and the grid's model list under a render
// state of their own.
void scenery_submit_live(uint32_t record) {
  const uint32_t saved = kt_r32(k_word_100064);
  kt_w32(k_word_100064, 0xFFFFFFFF);
  const uint32_t flags = kt_r32(k_render_flags);
  if (flags & k_dirty_viewport_open) {
    static_cast<void>(r3d_viewport_close());
  } else {
    kt_w32(k_render_flags, flags | k_dirty_viewport_open);
  }
  r3d_render_state_upload();
  const uint32_t object = course_word(k_scenery_live_objects, record);
  if (object != k_course_none) r3d_list_put_object(object);
  r3d_list_put_objects(k_grid_list, static_cast<int32_t>(kt_r32(k_grid_model_count)));
  kt_w32(k_word_100064, saved);
}

// The fan starts half a cell behind the camera, away from the fan's centre.
void scenery_find_seen() {
  grid_clear();
  const uint32_t camera = kt_r32(k_camera_director_word);
  const uint32_t heading = kt_r16(camera + k_director_heading);
  float sine = 0, cosine = 0;
  vorn_sincos(heading, &sine, &cosine);
  const float half_cell = kt_bits_float(kt_r32(k_grid_half_cell));
  const float x = kt_bits_float(kt_r32(camera + k_director_position));
  const float z = kt_bits_float(kt_r32(camera + k_director_position + 8));
  grid_cast_fan(heading, x + half_cell * sine, z + half_cell * cosine);
}

}  // namespace

// ---- the start ---------------------------------------------------------------------------

void scenery_init(uint32_t record) {
  kt_w32(record + k_cobj_routine, k_fn_scenery_draw_live);
  kt_w8(record + k_scenery_course, kt_r8(k_course));
  static_cast<void>(scenery_find_table(record));
  grid_set_up();
}

uint32_t scenery_find_table(uint32_t record) {
  select_scenery_bank();
  const uint32_t table = kt_r32(k_scenery_crom_tables + 4 * kt_r8(k_course));
  if (table == k_course_none) return 0;
  kt_w32(k_scenery_cells_word, table);
  kt_w32(record + k_cobj_routine, k_fn_scenery_draw_table);
  return 1;
}

// ---- the table path ----------------------------------------------------------------------

void scenery_draw_table(uint32_t record) {
  scenery_node_flag(record);
  scenery_course_node(record);
  static_cast<void>(scenery_track_camera(record));
  scenery_draw_layers(record, slot_draw);
}

void scenery_node_flag(uint32_t record) {
  const uint32_t rule = course_word(k_scenery_flag_rules, record);
  if (rule == k_course_none) return;
  const uint32_t node = kt_r16(kt_r32(k_player_car) + k_car_path_node);
  const uint32_t flag = rule != 0 && node - k_scenery_flag_first_node > k_scenery_flag_nodes;
  kt_w32(k_vp_flag_bit2, flag);
  kt_w32(k_render_flags, kt_r32(k_render_flags) | k_dirty_vp_flags);
}

void scenery_course_node(uint32_t record) {
  const uint32_t object = course_word(k_scenery_course_nodes, record);
  if (object != k_course_none) r3d_list_put_object(object);
}

uint32_t scenery_track_camera(uint32_t record) {
  const uint32_t camera = kt_r32(k_camera_director_word);
  uint32_t flag_half = 0, surface = 0;
  const int32_t polygon = ground_polygon_at(kt_rf32(camera + k_director_position),
                                            kt_rf32(camera + k_director_position + 4),
                                            kt_rf32(camera + k_director_position + 8),
                                            &flag_half, &surface);
  if (polygon < 0) surface |= k_zone_keep_no_polygon;
  if (surface & k_zone_keep_no_polygon) return 0;
  if (kt_r8(k_state_running) == k_state_race && (surface & k_zone_keep_in_race)) return 1;
  kt_w16(record + k_scenery_zone, static_cast<uint32_t>(polygon));
  return 1;
}

void scenery_draw_layers(uint32_t record, void (*slot_runner)(uint32_t slot)) {
  select_scenery_bank();
  const uint32_t saved = kt_r32(k_word_100064);
  kt_w32(k_word_100064, 0xFFFFFFFF);
  const uint32_t sight_table = kt_r32(k_sight_table_word);
  const uint32_t scenery_table = kt_r32(k_scenery_cells_word);
  uint32_t list = zone_lists(sight_table, scenery_table, kt_r16(record + k_scenery_zone));
  const uint32_t layers = layer_count(record);
  for (uint32_t j = 0; j < layers; j++) {
    const uint32_t slot = kt_r32(k_scenery_layer_slots + 4 * j);
    if (slot != k_course_none) slot_runner(slot);
    const uint32_t here = list;
    uint32_t count = copy_layer(here, &list);
    if (j == 0 && sky_on() && sight_table != 0 && scenery_table != 0) {
      count = scenery_sky_apply(sight_table, scenery_table, here + 2, count);
    }
    if (count > k_scenery_ids_most) count = k_scenery_ids_most;
    if (count != 0) r3d_list_put_objects(k_grid_list, static_cast<int32_t>(count));
  }
  kt_w32(k_word_100064, saved);
}

// ---- the whole sky -------------------------------------------------------------------------

uint32_t scenery_sky_apply(uint32_t sight_table, uint32_t scenery_table, uint32_t list,
                           uint32_t count) {
  if (!g_sky.built || g_sky.built_for != sight_table) {
    sky_build(sight_table, scenery_table);
  }
  if (g_sky.n_ids == 0 || count > k_sky_zone_own_most) return count;
  sky_clear();
  if (const uint8_t* in = ram_span(list, 2 * count)) {
    for (uint32_t i = 0; i < count; i++) sky_mark(be16(in + 2 * i));
  } else {
    for (uint32_t i = 0; i < count; i++) sky_mark(kt_r16(list + 2 * i));
  }
  const uint32_t base = kt_r32(k_word_104030);
  uint32_t total = count;
  for (uint32_t i = 0; i < g_sky.n_ids && total < k_scenery_ids_most; i++) {
    if (sky_seen(g_sky.ids[i])) continue;
    kt_w32(k_grid_list + 4 * total, static_cast<uint32_t>(static_cast<int16_t>(g_sky.ids[i])) + base);
    total++;
  }
  return total;
}

void scenery_sky_reset() {
  g_sky = {};
  g_layers_cut_told = false;
}

namespace {
// A loaded state may hold other tables under the same sight table.
void sky_drop() { g_sky.built = false; }
__attribute__((constructor)) void sky_load_reg() { static_cast<void>(kt_state_on_loaded(sky_drop)); }
}  // namespace
uint32_t scenery_sky_count() { return g_sky.n_ids; }
uint32_t scenery_sky_built_for() { return g_sky.built ? g_sky.built_for : 0; }

// ---- the live path -----------------------------------------------------------------------

void scenery_draw_live(uint32_t record) {
  scenery_find_seen();
  scenery_draw_cells(record);
}

void scenery_draw_cells(uint32_t record) {
  grid_sort_cells();
  static_cast<void>(grid_cells_to_models());
  scenery_submit_live(record);
}

COURSE_SCENERY_ROUTINES(KT_ROUTINE_FORMS)
