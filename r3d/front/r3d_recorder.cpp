// The scene recorder: the game's recording calls land here, beside every
// word it writes for the board.
//
// It owns three copies of culling RAM hi: what the game wrote (the game
// copy), what the board holds after the game's DMAs (the board copy), and
// per snapshot set the copy a build reads, kept current by 1 KB block
// generations. Beside them the records of the field: one per node of the
// pool with its decoded matrix and identity, the matrix and list journals,
// the game's LOD table, and the viewport and root records the viewport
// shadow commits. At each flush the field is copied into the write set,
// only what changed since that set's own stamps, so a build reads a stable
// copy while the game records the next field.
//
// Every recording call extends the run-to-run call hash first, whether
// recording is on or not.
#include "r3d/front/r3d_recorder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_identity.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/front/r3d_vp_shadow.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_static.h"
#include "r3d/walk/r3d_walk.h"
#include "r3d/workers/r3d_los.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

// ---- state --------------------------------------------------------------------------

constexpr int k_undecided = -1;
// Recording switch: a stream level of this or more records without the
// native copy.
constexpr int32_t k_stream_records = 4;
// A watch address that no word address (24 bits) can be.
constexpr uint32_t k_no_watch = 0xFFFFFFFFu;
constexpr uint32_t k_guest_ram_bytes = 0x800000;

// Node words the recorder puts beside the game's.
constexpr uint32_t k_node_word0_object = 6;
constexpr uint32_t k_node_word0_translated = 0x16;
constexpr uint32_t k_node_no_sibling = 0x01000000;
constexpr uint32_t k_node_word9 = 0x7FFF7FFF;

constexpr int k_unbalanced_logs = 3;

int g_native = k_undecided;     // the native copy: 1 on, 0 off
int g_recording = k_undecided;  // the recording test: 1 on, 0 off
int g_full_snap = k_undecided;  // every snapshot copies everything
uint32_t g_watch = k_no_watch;  // a word address whose puts are logged

uint32_t* g_nsm;       // what the game wrote
uint32_t* g_nsm_brd;   // what the board holds
uint32_t* g_nsm_snap;  // set 0's copy
uint32_t g_block_gen[k_cull_hi_blocks];
uint32_t g_wgen = 1;   // block generation, +1 after each hi copy
uint8_t* g_img_lo;     // the static scene's images
uint32_t* g_img_hi;

r3d_node_rec_t g_rec[k_cull_nodes];
uint32_t g_rec_stamp[k_cull_nodes];
uint32_t g_rec_wgen = 1;  // record stamp, +1 after each record copy
r3d_mtx_entry_t g_slog[k_rec_matrix_journal];
uint32_t g_nslog;
r3d_mtx_latest_t g_latest[k_rec_matrix_slots];
r3d_list_entry_t g_llog[k_rec_list_journal];
uint32_t g_nll;
r3d_lod_slot_t g_lod[k_rec_lod_slots];
r3d_vp_rec_t g_vrec[k_rec_viewports];
uint32_t g_nv;
r3d_node_rec_t g_root[k_rec_roots];
uint32_t g_nroot;
uint32_t g_field_gen = 1;
int32_t g_open_depth;
uint32_t g_unbalanced;
uint64_t g_nodes_recorded;

uint64_t g_api_h = k_fnv1a64_basis;
uint64_t g_api_n;

r3d_snap_set_t g_set0;
r3d_snap_set_t* g_sets[k_snap_sets] = {&g_set0};
uint32_t g_ws;  // the set the next flush fills
uint32_t g_rs;  // the set builds read

// ---- decisions ------------------------------------------------------------------------

void free_layers() {
  std::free(g_nsm);
  std::free(g_nsm_brd);
  std::free(g_nsm_snap);
  g_nsm = g_nsm_brd = g_nsm_snap = nullptr;
  g_set0.hi = nullptr;
}

// Turns the native copy on at its first use: off for the run in the
// emulated-memory mode or when a layer cannot be had.
bool native_on() {
  if (g_native != k_undecided) return g_native != 0;
  g_native = 0;
  int32_t watch = 0;
  if (kt_switch_number(kt_sw::KT_R3D_NSM_WATCH, &watch)) g_watch = uint32_t(watch) & 0xFFFFFF;
  if (r3d_emu_mem() == 1) return false;
  g_nsm = static_cast<uint32_t*>(std::calloc(k_cull_hi_words, 4));
  g_nsm_brd = static_cast<uint32_t*>(std::calloc(k_cull_hi_words, 4));
  g_nsm_snap = static_cast<uint32_t*>(std::calloc(k_cull_hi_words, 4));
  if (!g_nsm || !g_nsm_brd || !g_nsm_snap) {
    free_layers();
    kt_log_write("[r3d-game] out of memory for the native culling RAM: the scene is not recorded\n");
    return false;
  }
  if (g_img_hi) {
    std::memcpy(g_nsm, g_img_hi, k_cull_hi_bytes);
    std::memcpy(g_nsm_brd, g_img_hi, k_cull_hi_bytes);
  }
  std::fill(std::begin(g_block_gen), std::end(g_block_gen), g_wgen);
  g_set0.hi = g_nsm_snap;
  g_native = 1;
  return true;
}

bool full_snapshots() {
  if (g_full_snap == k_undecided) g_full_snap = kt_switch_is(kt_sw::KT_R3D_HISNAP_FULL, "1");
  return g_full_snap != 0;
}

uint64_t fine_stamp_if(bool on) { return on ? kt_fine_stamp() : 0; }

// ---- the word put ------------------------------------------------------------------------

// Index of a word address in culling RAM hi, or -1 outside it.
inline int64_t hi_index(uint32_t address) {
  address &= 0xFFFFFF;
  if (!(address & k_cull_hi_word_base)) return -1;
  uint32_t i = address - k_cull_hi_word_base;
  return i < k_cull_hi_words ? int64_t(i) : -1;
}

inline void put(uint32_t address, uint32_t word) {
  int64_t i = hi_index(address);
  if (i < 0 || !g_nsm) return;
  g_nsm[i] = word;
  if ((address & 0xFFFFFF) == g_watch) [[unlikely]] {
    kt_log_write("[r3d-game] put %06X = %08X\n", address & 0xFFFFFF, word);
  }
}

void put_run(uint32_t address, const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) put(address + i, words[i]);
}

// ---- records ---------------------------------------------------------------------------------

void record_node(const r3d_api_node_t* node, uint64_t identity, uint32_t fresh) {
  uint32_t n = (node->address - k_cull_node_pool) / k_cull_node_words;
  bool translated = node->kind == k_node_translated;
  g_rec_stamp[n] = g_rec_wgen;
  r3d_node_rec_t* rec = &g_rec[n];
  rec->generation = g_field_gen;
  rec->kind = node->kind;
  rec->identity = identity;
  rec->fresh = fresh;
  uint32_t* w = rec->words;
  w[0] = translated ? k_node_word0_translated : k_node_word0_object;
  for (int i = 0; i < 3; i++) {
    w[1 + i] = node->words1_3[i];
    w[4 + i] = translated ? node->translation[i] : 0;
  }
  w[7] = node->link;
  w[8] = k_node_no_sibling;
  w[9] = k_node_word9;
  put_run(node->address, w, k_cull_node_words);
  // A translated node keeps the matrix of whatever the record held before,
  // unused.
  rec->has_matrix = translated ? 0 : 1;
  if (!translated) r3d_sc_mat_from_words(node->matrix, rec->matrix);
}

// ---- snapshots ------------------------------------------------------------------------------

// Copies each maximal run of entries whose stamp is newer than since.
template <class T>
void copy_newer_runs(T* to, const T* from, const uint32_t* stamps, uint32_t count,
                     uint32_t since) {
  uint32_t i = 0;
  while (i < count) {
    if (stamps[i] <= since) {
      i++;
      continue;
    }
    uint32_t end = i + 1;
    while (end < count && stamps[end] > since) end++;
    std::memcpy(to + i, from + i, sizeof(T) * (end - i));
    i = end;
  }
}

void snapshot_records(r3d_snap_set_t* set) {
  if (full_snapshots()) {
    std::memcpy(set->nodes, g_rec, sizeof g_rec);
  } else {
    copy_newer_runs(set->nodes, g_rec, g_rec_stamp, k_cull_nodes, set->record_stamp);
  }
  set->record_stamp = g_rec_wgen;
  g_rec_wgen += 1;
  set->generation = g_field_gen;
  std::memcpy(set->matrices, g_slog, sizeof(g_slog[0]) * g_nslog);
  set->matrix_count = g_nslog;
  std::memcpy(set->viewports, g_vrec, sizeof(g_vrec[0]) * g_nv);
  set->viewport_count = g_nv;
  std::memcpy(set->roots, g_root, sizeof(g_root[0]) * g_nroot);
  set->root_count = g_nroot;
  std::memcpy(set->lod, g_lod, sizeof g_lod);
  std::memcpy(set->lists, g_llog, sizeof(g_llog[0]) * g_nll);
  set->list_count = g_nll;
}

// Brings a set's hi copy up to date from the board copy; the bytes copied.
uint64_t snapshot_hi(r3d_snap_set_t* set) {
  uint64_t copied = 0;
  if (set->hi_stamp == 0 || full_snapshots()) {
    std::memcpy(set->hi, g_nsm_brd, k_cull_hi_bytes);
    copied = k_cull_hi_bytes;
  } else {
    constexpr uint32_t block_words = 1u << (k_cull_hi_block_shift - 2);
    uint32_t b = 0;
    while (b < k_cull_hi_blocks) {
      if (g_block_gen[b] <= set->hi_stamp) {
        b++;
        continue;
      }
      uint32_t end = b + 1;
      while (end < k_cull_hi_blocks && g_block_gen[end] > set->hi_stamp) end++;
      uint32_t bytes = (end - b) << k_cull_hi_block_shift;
      std::memcpy(set->hi + b * block_words, g_nsm_brd + b * block_words, bytes);
      copied += bytes;
      b = end;
    }
  }
  set->hi_stamp = g_wgen;
  g_wgen += 1;
  return copied;
}

void clear_field_counts() {
  g_nslog = 0;
  g_nll = 0;
  g_nroot = 0;
  g_nv = 0;
  g_open_depth = 0;
}

}  // namespace

// ---- the call hash --------------------------------------------------------------------------

void r3d_hash_mix(uint64_t value) { g_api_h = (g_api_h ^ value) * k_call_hash_tag_mix; }

void r3d_hash_words(const uint32_t* words, size_t count) {
  uint64_t h = g_api_h;
  for (size_t i = 0; i < count; i++) h = kt_fnv1a64_u32(h, words[i]);
  g_api_h = h;
}

void r3d_hash_bytes(const void* bytes, size_t count) { g_api_h = kt_fnv1a64(bytes, count, g_api_h); }

void r3d_hash_call(uint32_t tag, const uint32_t* words, size_t count) {
  g_api_n += 1;
  r3d_hash_mix(tag);
  r3d_hash_words(words, count);
}

uint64_t r3d_api_hash() { return g_api_h; }
uint64_t r3d_api_hash_calls() { return g_api_n; }

// ---- the recorder's services ------------------------------------------------------------------

bool r3d_rec_on() {
  if (g_recording == k_undecided) {
    int32_t stream = 0;
    bool forced = kt_switch_number(kt_sw::KT_R3D_STREAM, &stream) && stream >= k_stream_records;
    g_recording = forced || native_on() ? 1 : 0;
  }
  return g_recording != 0;
}

bool r3d_ids_on() { return r3d_rec_on() || r3d_id_check_on(); }

void r3d_rec_put(uint32_t address, uint32_t word) { put(address, word); }

uint32_t r3d_rec_field_generation() { return g_field_gen; }

bool r3d_rec_viewport_add(const r3d_vp_rec_t* record) {
  if (g_nv >= k_rec_viewports) return false;
  g_vrec[g_nv++] = *record;
  return true;
}

r3d_node_rec_t* r3d_rec_root_take() {
  if (g_nroot >= k_rec_roots) return nullptr;
  r3d_node_rec_t* rec = &g_root[g_nroot++];
  *rec = r3d_node_rec_t{};
  return rec;
}

const r3d_mtx_latest_t* r3d_rec_latest(uint32_t slot) {
  return slot < k_rec_matrix_slots ? &g_latest[slot] : nullptr;
}

// ---- recording calls ------------------------------------------------------------------------

int r3d_api_game_frame_begin() {
  r3d_hash_call(k_tag_frame_begin, nullptr, 0);
  if (!r3d_rec_on()) return 0;
  g_field_gen += 1;
  clear_field_counts();
  return 1;
}

int r3d_api_game_frame_end() {
  r3d_hash_call(k_tag_frame_end, nullptr, 0);
  if (r3d_ids_on()) r3d_id_frame_end();
  if (!r3d_rec_on()) return 0;
  if (g_open_depth != 0) {
    g_unbalanced += 1;
    if (g_unbalanced <= k_unbalanced_logs) {
      kt_log_write("[r3d-game] frame ended with %d open groups\n", g_open_depth);
    }
  }
  return 1;
}

int r3d_api_game_node(const r3d_api_node_t* node) {
  r3d_fine_bracket fine;
  // The call hash, which the identity does not depend on, goes on while the
  // identity table's line is fetched.
  uint64_t identity = 0;
  uint32_t fresh = 0;
  const bool identified = node->kind <= k_node_group && r3d_ids_on();
  r3d_id_pending_t pending{};
  if (identified) {
    pending = r3d_id_begin(node->kind, node->kind == k_node_group ? k_id_group_object : node->object);
  }
  r3d_hash_call(k_tag_node, &node->kind, sizeof *node / 4);
  if (identified) identity = r3d_id_finish(pending, &fresh);
  if (!r3d_rec_on()) return 0;
  g_nodes_recorded += 1;
  if (node->kind == k_node_group) g_open_depth += 1;
  if (node->address < k_cull_node_pool ||
      node->address >= k_cull_node_pool + k_cull_nodes * k_cull_node_words) {
    return 0;
  }
  record_node(node, identity, fresh);
  return 1;
}

int r3d_api_game_group_end() {
  r3d_hash_call(k_tag_group_end, nullptr, 0);
  if (!r3d_rec_on()) return 0;
  g_open_depth -= 1;
  return 1;
}

int r3d_api_game_list_word(uint32_t address, uint32_t word) {
  r3d_fine_bracket fine;
  const uint32_t args[2] = {address, word};
  r3d_hash_call(k_tag_list_word, args, 2);
  if (!r3d_rec_on()) return 0;
  put(address, word);
  if (g_nll < k_rec_list_journal) g_llog[g_nll++] = r3d_list_entry_t{address, word};
  return 1;
}

void r3d_api_game_list_words(uint32_t first, const uint32_t* words, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) (void)r3d_api_game_list_word(first + i, words[i]);
}

int r3d_api_game_mtx_slot(uint32_t slot, const uint32_t words[k_cull_matrix_words]) {
  r3d_fine_bracket fine;
  r3d_hash_call(k_tag_matrix_slot, &slot, 1);
  r3d_hash_words(words, k_cull_matrix_words);
  if (!r3d_rec_on()) return 0;
  // The address wraps in 32 bits like the game's own; the put keeps it to
  // culling RAM hi.
  put_run(k_cull_matrix_table + k_cull_matrix_words * slot, words, k_cull_matrix_words);
  if (g_nslog < k_rec_matrix_journal) {
    r3d_mtx_entry_t* e = &g_slog[g_nslog++];
    e->slot = slot;
    std::memcpy(e->words, words, sizeof e->words);
    if (slot < k_rec_matrix_slots) {
      g_latest[slot].written = 1;
      std::memcpy(g_latest[slot].words, words, sizeof e->words);
    }
  }
  return 1;
}

int r3d_api_game_lod_set(uint32_t slot, const float starts[4], const float scales[4]) {
  uint32_t args[9] = {slot};
  std::memcpy(&args[1], starts, 16);
  std::memcpy(&args[5], scales, 16);
  r3d_hash_call(k_tag_lod_set, args, 9);
  if (!r3d_rec_on() || slot >= k_rec_lod_slots) return 0;
  r3d_lod_slot_t* s = &g_lod[slot];
  s->set = 1;
  std::memcpy(s->starts, starts, sizeof s->starts);
  std::memcpy(s->scales, scales, sizeof s->scales);
  return 1;
}

int r3d_api_game_lod_reset() {
  r3d_hash_call(k_tag_lod_reset, nullptr, 0);
  if (!r3d_rec_on()) return 0;
  std::memset(g_lod, 0, sizeof g_lod);
  return 1;
}

int r3d_api_game_lod_dma(uint32_t slot, const uint32_t words[k_cull_lod_slot_words]) {
  r3d_hash_call(k_tag_lod_dma, &slot, 1);
  r3d_hash_words(words, k_cull_lod_slot_words);
  if (!r3d_rec_on() || slot >= k_cull_lod_slots) return 0;
  put_run(k_cull_lod_table + k_cull_lod_slot_words * slot, words, k_cull_lod_slot_words);
  return 1;
}

int r3d_api_game_pool_init(const uint32_t words[k_cull_node_words]) {
  r3d_hash_call(k_tag_pool_init, words, k_cull_node_words);
  if (!r3d_rec_on()) return 0;
  for (uint32_t n = 0; n < k_cull_nodes; n++) {
    put_run(k_cull_node_pool + k_cull_node_words * n, words, k_cull_node_words);
  }
  return 1;
}

int r3d_api_game_chain_end(uint32_t address, uint32_t word) {
  const uint32_t args[2] = {address, word};
  r3d_hash_call(k_tag_chain_end, args, 2);
  if (!r3d_rec_on()) return 0;
  put(address, word);
  return 1;
}

int r3d_api_game_viewport_words(uint32_t address, const uint32_t words[k_vp_words]) {
  r3d_hash_call(k_tag_viewport_words, &address, 1);
  r3d_hash_words(words, k_vp_words);
  if (!r3d_rec_on()) return 0;
  put_run(address, words, k_vp_words);
  return 1;
}

int r3d_api_game_enabled() { return r3d_rec_on() ? 1 : 0; }

int r3d_api_game_enable(int flag) {
  g_recording = flag != 0 ? 1 : 0;
  return g_recording;
}

int r3d_api_game_snapshot() {
  if (!r3d_rec_on()) return 0;
  snapshot_records(g_sets[g_ws]);
  return 1;
}

// ---- the native copies ------------------------------------------------------------------------

void r3d_api_prealloc() {
  if (!g_img_hi) g_img_hi = static_cast<uint32_t*>(std::calloc(k_cull_hi_words, 4));
  if (!g_img_lo) g_img_lo = static_cast<uint8_t*>(std::calloc(k_cull_lo_bytes, 1));
  (void)native_on();
  (void)r3d_api_model_active();
  r3d_api_tex_prealloc();
  r3d_los_pool_init();
}

namespace {

// A memory handed out with its size in bytes; none has size 0.
template <class T>
T* handed(T* memory, size_t bytes, size_t* size) {
  if (size) *size = memory ? bytes : 0;
  return memory;
}

// The live copies stand in for the board's memories in save states and
// dumps only in the native mode: with emulated memories those memories are
// the board's, and the copies would hide them.
bool live_copies() { return r3d_emu_mem() == 0 && native_on(); }

}  // namespace

const uint32_t* r3d_api_native_hi(size_t* size) {
  return handed(native_on() ? g_sets[g_rs]->hi : nullptr, k_cull_hi_bytes, size);
}

uint8_t* r3d_api_native_lo(size_t* size) {
  if (!g_img_lo) g_img_lo = static_cast<uint8_t*>(std::calloc(k_cull_lo_bytes, 1));
  return handed(g_img_lo, k_cull_lo_bytes, size);
}

uint32_t* r3d_api_native_hi_image(size_t* size) {
  if (!g_img_hi) g_img_hi = static_cast<uint32_t*>(std::calloc(k_cull_hi_words, 4));
  return handed(g_img_hi, k_cull_hi_bytes, size);
}

uint8_t* r3d_api_native_lo_live(size_t* size) {
  return live_copies() ? r3d_api_native_lo(size) : handed<uint8_t>(nullptr, 0, size);
}

uint8_t* r3d_api_native_hi_live(size_t* size) {
  if (!live_copies()) return handed<uint8_t>(nullptr, 0, size);
  // The caller may write anywhere in it.
  std::fill(std::begin(g_block_gen), std::end(g_block_gen), g_wgen);
  return handed(reinterpret_cast<uint8_t*>(g_nsm_brd), k_cull_hi_bytes, size);
}

void r3d_api_board_dma_hi(uint32_t offset, uint32_t count) {
  if (!native_on() || offset >= k_cull_hi_bytes) return;
  uint32_t length = std::min<uint64_t>(count, k_cull_hi_bytes - offset);
  if (length == 0) return;
  std::memcpy(reinterpret_cast<uint8_t*>(g_nsm_brd) + offset,
              reinterpret_cast<const uint8_t*>(g_nsm) + offset, length);
  uint32_t first = offset >> k_cull_hi_block_shift;
  uint32_t last = (offset + length - 1) >> k_cull_hi_block_shift;
  for (uint32_t b = first; b <= last; b++) g_block_gen[b] = g_wgen;
  if (g_watch != k_no_watch) {
    uint32_t watched = (g_watch - k_cull_hi_word_base) * 4;
    if (watched - offset < length) {
      kt_log_write("[r3d-game] board DMA %05X+%X covers %06X = %08X\n", offset, length, g_watch,
                   g_nsm_brd[watched / 4]);
    }
  }
}

void r3d_api_native_flush() {
  r3d_api_scene_commit();
  bool fine = kt_fine_on() != 0;
  uint64_t t0 = fine_stamp_if(fine);
  r3d_snap_set_t* set = g_sets[g_ws];
  if (r3d_rec_on()) snapshot_records(set);
  uint64_t t1 = fine_stamp_if(fine);
  uint64_t copied = native_on() ? snapshot_hi(set) : 0;
  if (fine) {
    kt_dsub_add(k_dsub_records, t1 - t0, 0);
    kt_dsub_add(k_dsub_hi_snap, kt_fine_stamp() - t1, copied);
  }
}

void r3d_api_native_state_loaded() {
  if (!native_on()) return;
  if (r3d_emu_mem() == 2) {
    uint64_t size = 0;
    const uint8_t* lo = bus_cull_lo(&size);
    if (lo && size == k_cull_lo_bytes && r3d_api_native_lo(nullptr)) {
      std::memcpy(g_img_lo, lo, k_cull_lo_bytes);
    }
    const uint8_t* hi = bus_cull_hi(&size);
    if (hi && size == k_cull_hi_bytes) std::memcpy(g_nsm_brd, hi, k_cull_hi_bytes);
    const uint8_t* poly = bus_poly(&size);
    r3d_poly_state_loaded(poly, size);
  } else {
    r3d_poly_state_loaded(nullptr, 0);
  }
  // The lo image holds the loaded state's culling RAM lo again.
  r3d_static_state_loaded();
  if (const uint8_t* ram = bus_ram()) {
    static_assert(k_guest_cull_hi_copy + k_cull_hi_bytes <= k_guest_ram_bytes);
    std::memcpy(g_nsm, ram + k_guest_cull_hi_copy, k_cull_hi_bytes);
  }
  std::memset(g_rec, 0, sizeof g_rec);
  g_nll = g_nroot = g_nv = 0;
  for (r3d_snap_set_t* set : g_sets) {
    if (!set) continue;
    // The set takes the loaded board copy's bytes: its own buffer stays its
    // own, so later DMAs do not reach a build through it.
    std::memcpy(set->hi, g_nsm_brd, k_cull_hi_bytes);
    set->hi_stamp = g_wgen;
    std::memset(set->nodes, 0, sizeof set->nodes);
    set->record_stamp = g_rec_wgen;
    set->list_count = set->root_count = set->viewport_count = 0;
  }
  r3d_vp_shadow_unseed();
  g_wgen += 1;
  g_rec_wgen += 1;
}

// ---- snapshot sets --------------------------------------------------------------------------------

int r3d_api_snap_threaded() {
  if (!native_on()) return -1;
  for (int i = 1; i < k_snap_sets; i++) {
    if (g_sets[i]) continue;
    auto* set = static_cast<r3d_snap_set_t*>(std::calloc(1, sizeof(r3d_snap_set_t)));
    auto* hi = static_cast<uint32_t*>(std::malloc(k_cull_hi_bytes));
    if (!set || !hi) {
      std::free(set);
      std::free(hi);
      kt_log_write("[r3d-game] out of memory for snapshot set %d\n", i);
      return -1;
    }
    set->hi = hi;
    std::memcpy(hi, g_nsm_snap, k_cull_hi_bytes);
    std::memcpy(set->nodes, g_set0.nodes, sizeof set->nodes);
    set->record_stamp = g_set0.record_stamp;
    g_sets[i] = set;
  }
  return 0;
}

void r3d_api_snap_write_set(uint32_t index) {
  if (index < k_snap_sets && g_sets[index]) g_ws = index;
}

void r3d_api_snap_read_set(uint32_t index) {
  if (index < k_snap_sets && g_sets[index]) g_rs = index;
}

const r3d_snap_set_t* r3d_snap_read() { return g_sets[g_rs]; }

void r3d_recorder_reset() {
  free_layers();
  std::free(g_img_lo);
  std::free(g_img_hi);
  g_img_lo = nullptr;
  g_img_hi = nullptr;
  for (int i = 1; i < k_snap_sets; i++) {
    if (g_sets[i]) std::free(g_sets[i]->hi);
    std::free(g_sets[i]);
    g_sets[i] = nullptr;
  }
  std::memset(&g_set0, 0, sizeof g_set0);
  g_native = g_recording = g_full_snap = k_undecided;
  g_watch = k_no_watch;
  std::memset(g_block_gen, 0, sizeof g_block_gen);
  g_wgen = 1;
  std::memset(g_rec, 0, sizeof g_rec);
  std::memset(g_rec_stamp, 0, sizeof g_rec_stamp);
  g_rec_wgen = 1;
  std::memset(g_latest, 0, sizeof g_latest);
  std::memset(g_lod, 0, sizeof g_lod);
  clear_field_counts();
  g_field_gen = 1;
  g_unbalanced = 0;
  g_nodes_recorded = 0;
  g_api_h = k_fnv1a64_basis;
  g_api_n = 0;
  g_ws = g_rs = 0;
  // The static scene's flags and tables describe the lo image freed above.
  r3d_static_reset();
}
