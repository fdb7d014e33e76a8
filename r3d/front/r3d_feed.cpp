// The fast feed. The decoder turns the board's culling RAM into calls; the
// game recorded richer values for the same field (the viewport shadow, its
// LOD table, node records with identities). Each call is corrected from
// those records only where the board is seen to hold what the record says:
// any disagreement leaves the board's decode in force for that call, so a
// stale or missing record can never make the picture differ from the board.
#include "r3d/front/r3d_feed.h"

#include <cstring>

#include "r3d/base/r3d_dl_words.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/walk/r3d_static.h"
#include "r3d/walk/r3d_viewport.h"
#include "r3d/walk/r3d_walk.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/bits.h"

namespace {

using namespace r3d_dl_words;

// ---- what the rules compare ----

// Viewport words the board check compares with the game's image: words
// 4-11, 20, 23, 26 and 28-37. Word 0 is compared on its priority and
// not-walked bits alone.
constexpr uint64_t k_vp_checked_words = 0x3FF4900FF1ull;
constexpr uint32_t k_vp_word0_checked = 0x38;

// Flags each kind keeps once applied.
constexpr uint16_t k_keep_viewport = k_cf_vp_off;
constexpr uint16_t k_keep_lights = k_cf_valid;
constexpr uint16_t k_keep_lod_set = k_cf_valid;
constexpr uint16_t k_keep_node = 0x5FF;
constexpr uint16_t k_keep_lod_child = k_cf_level_present;

// The game's LOD table covers this many slots from the board's table.
constexpr uint32_t k_lod_table_last_slot = k_rec_lod_slots - 1;

constexpr uint32_t k_pool_end = k_cull_node_pool + k_cull_nodes * k_cull_node_words;

// ---- state ----

r3d_feed_stats_t g_stats;
uint32_t g_cur_lod_table;  // kept from build to build
uint32_t g_ap_lodt;        // its working copy during one apply
bool g_ovr_read;
bool g_ovr_fast = true;
// The decode of the last VIEWPORT call whose record was taken.
bool g_cur_ok;
uint32_t g_cur_addr;
r3d_vp_decoded_t g_cur_f;
bool g_seen[k_cull_nodes];  // node records some call reached this apply
bool g_matrix_checked[k_rec_matrix_slots];

// ---- the read set ----

uint32_t bounded(uint32_t count, uint32_t limit) { return count < limit ? count : limit; }

// The item a VIEWPORT or LIGHTS call names, or null when it has none.
r3d_dl_vp_t* item_of(r3d_stream_t* s, const r3d_call_t& call) {
  return call.vp_item < s->item_count ? &s->items[call.vp_item] : nullptr;
}

const r3d_vp_rec_t* find_viewport_record(const r3d_snap_set_t* set, uint32_t address) {
  for (uint32_t i = bounded(set->viewport_count, k_rec_viewports); i-- > 0;) {
    if (set->viewports[i].address == address) return &set->viewports[i];
  }
  return nullptr;
}

const r3d_node_rec_t* find_root_record(const r3d_snap_set_t* set, uint32_t address) {
  for (uint32_t i = bounded(set->root_count, k_rec_roots); i-- > 0;) {
    if (set->roots[i].address == address) return &set->roots[i];
  }
  return nullptr;
}

// The board holds the viewport the game committed: the checked words equal
// the game's image.
bool board_holds_viewport(uint32_t address, const r3d_vp_rec_t& rec) {
  const uint32_t* board = r3d_sc_cull(address, k_vp_read_words);
  if (!board) return false;
  if ((board[0] ^ rec.node[0]) & k_vp_word0_checked) return false;
  for (uint32_t i = 1; i < k_vp_read_words; i++) {
    if ((k_vp_checked_words >> i & 1) && board[i] != rec.node[i]) return false;
  }
  return true;
}

bool board_holds_node(uint32_t address, const r3d_node_rec_t& rec) {
  const uint32_t* board = r3d_sc_cull(address, k_cull_node_words);
  return board && std::memcmp(board, rec.words, sizeof rec.words) == 0;
}

// ---- viewports and lights ----

void clear_item_values(r3d_dl_vp_t* item) {
  item->light = r3d_lighting_t{};
  std::memset(item->camera, 0, sizeof item->camera);
}

// Takes the record's shadow when the board holds the same viewport.
void take_viewport_record(r3d_call_t& call, r3d_dl_vp_t* item) {
  const r3d_vp_rec_t* rec = find_viewport_record(r3d_snap_read(), call.address);
  if (!rec) {
    g_stats.vp_misses++;
    return;
  }
  if (!board_holds_viewport(call.address, *rec)) {
    g_stats.vp_foreign++;
    return;
  }
  r3d_vp_decoded_t decoded;
  r3d_sc_vp_from_words(rec->shadow, rec->rect_set != 0, rec->width_px, &decoded);
  const uint16_t not_walked = decoded.valid && (rec->shadow[0] & k_vp_off) ? k_cf_vp_off : 0;
  if (std::memcmp(&decoded.record, &item->record, sizeof decoded.record) != 0 ||
      (call.flags & k_cf_vp_off) != not_walked) {
    g_stats.vp_changed++;
  }
  item->record = decoded.record;
  call.flags = uint16_t((call.flags & ~k_cf_vp_off) | not_walked);
  g_cur_f = decoded;
  g_cur_addr = call.address;
  g_cur_ok = true;
}

// Takes the lighting values of the viewport decoded just before.
void take_lighting(const r3d_call_t& call, r3d_dl_vp_t* item) {
  if (!g_cur_ok || call.address != g_cur_addr) return;
  if ((g_cur_f.valid != 0) != ((call.flags & k_cf_valid) != 0)) {
    g_stats.lights_mismatch++;
    return;
  }
  if (!g_cur_f.valid) return;
  if (std::memcmp(&g_cur_f.light, &item->light, sizeof item->light) != 0) g_stats.lights_changed++;
  item->light = g_cur_f.light;
}

// ---- LOD slots ----

// The game's table slot of a LOD_SET call, or -1 when its address does not
// name one.
int64_t lod_table_slot(const r3d_call_t& call) {
  if (call.address < k_cull_lod_table) return -1;
  const uint32_t offset = call.address - k_cull_lod_table;
  if (offset % k_cull_lod_slot_words) return -1;
  const uint64_t slot = uint64_t(offset / k_cull_lod_slot_words) + call.slot;
  return slot <= k_lod_table_last_slot ? int64_t(slot) : -1;
}

bool lod_values_differ(const r3d_call_t& call, const float starts[4], const float scales[4]) {
  return std::memcmp(call.matrix, starts, 4 * sizeof(float)) != 0 ||
         std::memcmp(call.matrix + 4, scales, 4 * sizeof(float)) != 0;
}

void take_lod_values(r3d_call_t* call, const float starts[4], const float scales[4]) {
  if ((call->flags & k_cf_valid) && lod_values_differ(*call, starts, scales)) g_stats.lod_changed++;
  call->flags |= k_cf_valid;
  std::memcpy(call->matrix, starts, 4 * sizeof(float));
  std::memcpy(call->matrix + 4, scales, 4 * sizeof(float));
}

// ---- node records ----

// The record a node call may take: a root record the board holds as
// recorded, or a pool record of the read set's field; null (counted) for a
// miss or a foreign root, and for addresses that have no records.
const r3d_node_rec_t* node_record(uint32_t address, int32_t* pool_index) {
  const r3d_snap_set_t* set = r3d_snap_read();
  *pool_index = -1;
  if (address < k_cull_node_pool) {
    const r3d_node_rec_t* root = find_root_record(set, address);
    if (!root) {
      g_stats.node_misses++;
    } else if (!board_holds_node(address, *root)) {
      g_stats.node_foreign++;
      root = nullptr;
    }
    return root;
  }
  if (address >= k_pool_end) return nullptr;
  const uint32_t n = (address - k_cull_node_pool) / k_cull_node_words;
  const r3d_node_rec_t& rec = set->nodes[n];
  if (rec.generation == 0 || rec.generation != set->generation) {
    g_stats.node_misses++;
    return nullptr;
  }
  *pool_index = int32_t(n);
  return &rec;
}

// The board's node is the recorded one and so is its matrix.
bool fast_path_holds(const r3d_call_t& call, const r3d_node_rec_t& rec) {
  if (!board_holds_node(call.address, rec)) return false;
  if ((rec.words[0] & k_n0_translate) || !(rec.words[3] & k_n3_matrix_mask)) return true;
  const bool has_matrix = (call.flags & k_cf_matrix) != 0;
  if (has_matrix != (rec.has_matrix != 0)) return false;
  return !has_matrix || std::memcmp(call.matrix, rec.matrix, sizeof call.matrix) == 0;
}

// The call the decoder would have made from the record's words.
r3d_call_t rebuilt_call(uint32_t address, const r3d_node_rec_t& rec) {
  r3d_call_t c{};
  c.address = address;
  r3d_stream_node_fields(&c, rec.words, rec.has_matrix ? rec.matrix : nullptr);
  c.kind = k_call_group_begin;
  const uint32_t link = c.child;
  if ((link & (k_link_model | k_link_list)) == k_link_model && (link & k_address_mask)) {
    c.kind = k_call_instance;
    c.child = link & k_address_mask;
  }
  return c;
}

bool rebuilt_differs(const r3d_call_t& a, const r3d_call_t& b) {
  return a.kind != b.kind || a.page != b.page || a.slot != b.slot || a.flags != b.flags || a.tex_x != b.tex_x ||
         a.tex_y != b.tex_y || a.child != b.child || a.ctab != b.ctab ||
         kt_float_bits(a.scale) != kt_float_bits(b.scale) || kt_float_bits(a.radius) != kt_float_bits(b.radius) ||
         std::memcmp(a.matrix, b.matrix, sizeof a.matrix) != 0;
}

void take_identity(r3d_call_t* call, const r3d_node_rec_t& rec, int32_t pool_index) {
  if (pool_index >= 0) g_seen[pool_index] = true;
  call->identity = rec.identity;
  call->fresh = uint8_t(rec.fresh);
}

// The decoder has already decoded (or will decode) the node's children
// from the board's link, so a record that would change a group into an
// instance, or back, would leave the stream's groups unbalanced: the
// decoded call is kept whole.
void rebuild(r3d_call_t* call, const r3d_node_rec_t& rec, int32_t pool_index) {
  r3d_call_t rebuilt = rebuilt_call(call->address, rec);
  if (rebuilt.kind != call->kind) {
    g_stats.node_kind_kept++;
    return;
  }
  g_stats.node_rebuilt++;
  if (rebuilt_differs(rebuilt, *call)) g_stats.node_rebuild_changed++;
  rebuilt.end = call->end;
  *call = rebuilt;
  take_identity(call, rec, pool_index);
}

// ---- end-of-apply checks ----

uint64_t unreached_records(const r3d_snap_set_t* set) {
  uint64_t count = 0;
  for (uint32_t n = 0; n < k_cull_nodes; n++) {
    const uint32_t generation = set->nodes[n].generation;
    if (generation != 0 && generation == set->generation && !g_seen[n]) count++;
  }
  return count;
}

// The newest write of each slot, against the board's matrix table.
uint64_t matrix_differences(const r3d_snap_set_t* set) {
  std::memset(g_matrix_checked, 0, sizeof g_matrix_checked);
  uint64_t count = 0;
  for (uint32_t i = bounded(set->matrix_count, k_rec_matrix_journal); i-- > 0;) {
    const r3d_mtx_entry_t& e = set->matrices[i];
    if (e.slot >= k_rec_matrix_slots || g_matrix_checked[e.slot]) continue;
    g_matrix_checked[e.slot] = true;
    const uint32_t* board = r3d_sc_cull(k_cull_matrix_table + k_cull_matrix_words * e.slot, k_cull_matrix_words);
    if (!board || std::memcmp(board, e.words, sizeof e.words) != 0) count++;
  }
  return count;
}

uint64_t list_differences(const r3d_snap_set_t* set) {
  uint64_t count = 0;
  for (uint32_t i = 0; i < bounded(set->list_count, k_rec_list_journal); i++) {
    const r3d_list_entry_t& e = set->lists[i];
    const uint32_t* board = r3d_sc_cull(e.address, 1);
    if (!board || *board != e.word) count++;
  }
  return count;
}

void end_checks() {
  const r3d_snap_set_t* set = r3d_snap_read();
  g_stats.unreached += unreached_records(set);
  g_stats.matrix_differences += matrix_differences(set);
  g_stats.list_differences += list_differences(set);
  std::memset(g_seen, 0, sizeof g_seen);
}

// ---- the providers ----

const r3d_stream_providers_t k_providers{r3d_api_static_active, r3d_api_static_cull, r3d_api_game_apply_begin,
                                         r3d_api_game_apply_one, r3d_api_game_apply_end};

}  // namespace

// ---- the rules by kind ----

void game_viewport(r3d_stream_t* stream, uint32_t index) {
  r3d_call_t& call = stream->calls[index];
  r3d_dl_vp_t* item = item_of(stream, call);
  g_cur_ok = false;
  if (item) {
    take_viewport_record(call, item);
    item->address = call.address;
    clear_item_values(item);
  }
  call.flags &= k_keep_viewport;
}

void game_lights(r3d_stream_t* stream, uint32_t index) {
  r3d_call_t& call = stream->calls[index];
  r3d_dl_vp_t* item = item_of(stream, call);
  if (item) {
    take_lighting(call, item);
    item->address = 0;
    item->record = r3d_vp_t{};
    std::memset(item->camera, 0, sizeof item->camera);
    g_ap_lodt = item->light.lod_base;
  }
  const bool after_viewport = index > 0 && stream->calls[index - 1].kind == k_call_viewport;
  call.address = after_viewport ? stream->calls[index - 1].address : 0;
  call.flags &= k_keep_lights;
}

void game_lod(r3d_call_t* call) {
  const int64_t slot = lod_table_slot(*call);
  if (slot >= 0) {
    const r3d_lod_slot_t& game = r3d_snap_read()->lod[slot];
    float starts[4], scales[4];
    if (game.set) {
      take_lod_values(call, game.starts, game.scales);
    } else if (r3d_api_static_lod(call->address, call->slot, starts, scales)) {
      take_lod_values(call, starts, scales);
    }
  }
  call->flags &= k_keep_lod_set;
  call->address = g_ap_lodt;
}

void game_override(r3d_call_t* call) {
  int32_t pool_index = -1;
  const r3d_node_rec_t* rec = node_record(call->address, &pool_index);
  if (!rec) return;
  if (g_ovr_fast && fast_path_holds(*call, *rec)) {
    g_stats.node_fast++;
    take_identity(call, *rec, pool_index);
    return;
  }
  rebuild(call, *rec, pool_index);
}

// ---- one build's apply ----

void r3d_api_game_apply_begin() {
  if (!g_ovr_read) {
    g_ovr_read = true;
    const char* fast = kt_switch_value(kt_sw::KT_R3D_OVR_FAST);
    g_ovr_fast = !(fast && std::strcmp(fast, "0") == 0);
  }
  g_ap_lodt = g_cur_lod_table;
  g_cur_ok = false;
}

void r3d_api_game_apply_one(r3d_stream_t* stream, uint32_t index) {
  if (!stream || index >= stream->count) return;
  r3d_call_t* call = &stream->calls[index];
  switch (call->kind) {
    case k_call_viewport:
      game_viewport(stream, index);
      return;
    case k_call_lights:
      game_lights(stream, index);
      return;
    case k_call_lod_set:
      game_lod(call);
      return;
    case k_call_group_begin:
    case k_call_instance:
      if (!(call->flags & k_cf_lod_group)) game_override(call);
      call->flags &= k_keep_node;
      return;
    case k_call_lod_child:
      call->flags &= k_keep_lod_child;
      return;
    default:
      return;
  }
}

void r3d_api_game_apply_end() {
  g_cur_lod_table = g_ap_lodt;
  end_checks();
}

void r3d_api_game_apply(r3d_stream_t* stream) {
  r3d_api_game_apply_begin();
  for (uint32_t i = 0; stream && i < stream->count; i++) r3d_api_game_apply_one(stream, i);
  r3d_api_game_apply_end();
}

// ---- carried state ----

uint32_t r3d_feed_lod_table() { return g_cur_lod_table; }
void r3d_feed_set_lod_table(uint32_t address) { g_cur_lod_table = address; }

// ---- providers and counts ----

const r3d_stream_providers_t* r3d_feed_providers() { return &k_providers; }
void r3d_feed_install() { r3d_stream_set_providers(&k_providers); }

r3d_feed_stats_t r3d_feed_stats() { return g_stats; }

void r3d_feed_reset() {
  g_stats = r3d_feed_stats_t{};
  g_cur_lod_table = 0;
  g_ap_lodt = 0;
  g_ovr_read = false;
  g_ovr_fast = true;
  g_cur_ok = false;
  g_cur_addr = 0;
  g_cur_f = r3d_vp_decoded_t{};
  std::memset(g_seen, 0, sizeof g_seen);
}
