// The polygon-RAM mirror and the resource journal.
//
// The mirror owns a 4 MB copy of polygon RAM in host words, whether it is in
// step with the board's (a state load in the emulated memory modes leaves it
// out of step until the next flush refills it), the per-cause counters, the
// cause queue and the version table. Versions only grow: a cache that kept a
// model's version sees any later change to its range.
//
// Without a build worker every write applies at once on the game thread and
// no lock is taken. With one, the worker holds the resource lock for a whole
// build; a write that cannot take the lock is copied into the journal, which
// the worker applies when it next holds the lock. A static-scene commit
// (r3d_static.h) takes the same road, as an entry of its own kind. Every
// direct write first applies the older entries, so the mirror always sees
// writes in the order the game made them. The journal's own lock guards only the list and its
// counters; entries are applied outside it, by whoever holds the resource
// lock.
//
// The static-scene tree walk lives here too: it hashes the trees of
// culling-RAM nodes reachable from a list of roots through a word reader, so
// the static scene can compare its captured image with the game's memory.
#include "r3d/walk/r3d_poly.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "r3d/base/r3d_call_hash.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/base/r3d_records.h"
#include "r3d/walk/r3d_static.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

constexpr int k_undecided = -1;
constexpr int k_mode_compared = 2;
// The comparison reports a difference that outlasts this many flushes.
constexpr int32_t k_lasting_run = 4;

// ---- state ------------------------------------------------------------------------------

int g_mode = k_undecided;
uint32_t* g_mirror;
bool g_synced = true;  // both start as zeros
r3d_poly_stats_t g_stats;
bool g_report_registered;  // once a run: the report outlives resets

uint8_t g_tags[k_cause_queue];
uint32_t g_tag_n;
uint32_t g_tag_rd;
uint32_t g_cur_cause = k_cause_other;

// ---- the version table ----------------------------------------------------------------------
// Open addressing with linear probing; a slot's key is stored plus one, so a
// zeroed slot is empty.

struct version_slot {
  uint64_t key_plus_one;
  uint32_t version;
};

constexpr uint32_t k_versions_first = 1024;
constexpr uint64_t k_version_spread = 0x9E3779B97F4A7C15ull;
constexpr int k_version_shift = 40;

version_slot* g_versions;
uint32_t g_version_cap;
uint32_t g_version_n;
bool g_version_full_said;

constexpr uint64_t version_key(uint32_t kind, uint32_t start) { return uint64_t(kind) << 32 | start; }

uint32_t home_slot(uint64_t key, uint32_t cap) {
  return uint32_t((key * k_version_spread) >> k_version_shift) & (cap - 1);
}

version_slot* probe(version_slot* table, uint32_t cap, uint64_t key) {
  uint32_t i = home_slot(key, cap);
  while (table[i].key_plus_one != 0 && table[i].key_plus_one != key + 1) i = (i + 1) & (cap - 1);
  return &table[i];
}

version_slot* version_find(uint64_t key) {
  if (!g_versions) return nullptr;
  version_slot* s = probe(g_versions, g_version_cap, key);
  return s->key_plus_one != 0 ? s : nullptr;
}

// Twice the capacity (the first 1,024), every entry placed again.
bool versions_grow() {
  uint32_t cap = g_version_cap ? g_version_cap * 2 : k_versions_first;
  if (cap < g_version_cap) return false;
  auto* table = static_cast<version_slot*>(std::calloc(cap, sizeof(version_slot)));
  if (!table) return false;
  for (uint32_t i = 0; i < g_version_cap; i++) {
    if (g_versions[i].key_plus_one != 0) *probe(table, cap, g_versions[i].key_plus_one - 1) = g_versions[i];
  }
  std::free(g_versions);
  g_versions = table;
  g_version_cap = cap;
  return true;
}

// The key's slot, made when absent. A table that cannot grow takes keys
// while one slot stays empty, so that a probe always ends; then null.
version_slot* version_slot_of(uint64_t key) {
  if (version_slot* s = version_find(key)) return s;
  if (g_version_n + 1 > g_version_cap / 2 && !versions_grow() && g_version_n + 1 >= g_version_cap) {
    if (!g_version_full_said) {
      g_version_full_said = true;
      kt_log_write("[r3d-model] out of memory for the version table: model changes go unversioned\n");
    }
    return nullptr;
  }
  version_slot* s = probe(g_versions, g_version_cap, key);
  s->key_plus_one = key + 1;
  g_version_n++;
  return s;
}

uint32_t version_bump(uint64_t key) {
  version_slot* s = version_slot_of(key);
  return s ? ++s->version : 0;
}

// ---- the resource journal ------------------------------------------------------------------

// A deferred model write, its words following the header, or a deferred
// static-scene commit: its chunks and the image version they bring.
struct journal_entry {
  journal_entry* next;
  uint32_t commit;  // 0: a model write
  uint32_t kind;
  uint32_t cause;
  uint32_t start;
  uint32_t count;
  uint32_t version;
  r3d_scene_chunk_t* chunks;
};
static_assert(sizeof(journal_entry) % alignof(uint32_t) == 0);

uint32_t* entry_words(journal_entry* e) { return reinterpret_cast<uint32_t*>(e + 1); }

r3d_res_try_fn g_res_try;
r3d_res_lock_fn g_res_enter;
r3d_res_lock_fn g_res_leave;
bool g_j_block;

std::mutex g_j_lk;  // the list and the counters below
journal_entry* g_j_head;
journal_entry* g_j_tail;
uint32_t g_j_pending;    // added since the last apply-all began
uint32_t g_j_unapplied;  // not yet applied
uint64_t g_j_ops;
uint64_t g_j_words;
std::atomic<uint64_t> g_j_direct;
std::atomic<uint64_t> g_j_syncs;

bool hooks_installed() { return g_res_enter != nullptr; }

bool journal_holds_some() {
  std::lock_guard<std::mutex> lock(g_j_lk);
  return g_j_unapplied != 0;
}

// ---- mode ------------------------------------------------------------------------------------

using ull = unsigned long long;

constexpr const char* k_cause_names[k_model_causes] = {
    "boot image", "test sends", "environment map", "lamp colour", "reflective props", "tacho trail", "other",
};

void report_at_exit() {
  if (g_mode <= 0) return;
  const r3d_poly_stats_t& s = g_stats;
  kt_sum_write("[r3d-model] mirror mode %d: %u flushes, %u refills, %u comparisons, %u differing, "
               "%u lasting; %u writes refused as out of range\n",
               g_mode, s.flushes, s.resyncs, s.comparisons, s.differences, s.lasting_differences, s.out_of_range);
  for (int c = 0; c < k_model_causes; c++) {
    const r3d_model_cause_stats_t& f = s.causes[c];
    if (f.writes == 0) continue;
    kt_sum_write("[r3d-model] %s: %u writes, %u changed something; %u words written, %u changed; "
                 "%u version bumps\n",
                 k_cause_names[c], f.writes, f.changing_writes, f.words_written, f.words_changed, f.version_bumps);
  }
  kt_sum_write("[r3d-model] %u versions kept; journal: %llu entries, %llu words, %llu direct writes, "
               "%llu synchronisations\n",
               g_version_n, ull(g_j_ops), ull(g_j_words), ull(g_j_direct.load()), ull(g_j_syncs.load()));
}

[[gnu::noinline]] void decide_mode() {
  int32_t forced = 0;
  int mode;
  if (kt_switch_number(kt_sw::KT_R3D_MODEL, &forced)) {
    mode = std::max<int32_t>(forced, 0);
  } else if (!r3d_rec_on()) {
    mode = 0;
  } else {
    mode = r3d_emu_mem() == k_mode_compared ? k_mode_compared : 1;
  }
  if (mode > 0) {
    g_mirror = static_cast<uint32_t*>(std::calloc(k_poly_words, sizeof(uint32_t)));
    if (!g_mirror) {
      kt_log_write("[r3d-model] out of memory for the polygon-RAM mirror: the builds have no polygon RAM\n");
      mode = 0;
    } else if (!g_report_registered) {
      g_report_registered = true;
      std::atexit(report_at_exit);
    }
  }
  g_mode = mode;
}

inline int model_mode() {
  if (g_mode == k_undecided) [[unlikely]]
    decide_mode();
  return g_mode;
}

// ---- applying a write ------------------------------------------------------------------------

// The words of the range that differ are written; answers how many.
uint32_t compare_write(uint32_t start, const uint32_t* words, uint32_t count) {
  uint32_t changed = 0;
  uint32_t* to = g_mirror + start;
  for (uint32_t i = 0; i < count; i++) {
    if (to[i] == words[i]) continue;
    to[i] = words[i];
    changed++;
  }
  return changed;
}

// The boot image, block by block, so that one block's change leaves the
// versions of the others alone.
uint32_t apply_boot(uint32_t cause, uint32_t start, const uint32_t* words, uint32_t count) {
  uint32_t changed = 0;
  uint32_t end = start + count;
  for (uint32_t at = start; at < end;) {
    uint32_t block = at & ~(k_poly_block_words - 1);
    uint32_t stop = std::min(end, block + k_poly_block_words);
    uint32_t n = compare_write(at, words + (at - start), stop - at);
    if (n != 0) {
      version_bump(version_key(k_model_kind_boot, block));
      g_stats.causes[cause].version_bumps++;
    }
    changed += n;
    at = stop;
  }
  return changed;
}

// The range lies inside the mirror and the cause is at most 6.
uint32_t apply_write(uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words, uint32_t count) {
  r3d_model_cause_stats_t& f = g_stats.causes[cause];
  uint32_t changed;
  if (kind == k_model_kind_boot) {
    changed = apply_boot(cause, start, words, count);
  } else {
    changed = compare_write(start, words, count);
    if (changed != 0) {
      version_bump(version_key(kind, start));
      f.version_bumps++;
    }
  }
  if (changed != 0) {
    f.changing_writes++;
    f.words_changed += changed;
  }
  return changed;
}

// Every entry in order, in rounds: entries journaled meanwhile make the next
// round. The caller holds the resource lock.
void apply_all() {
  for (;;) {
    journal_entry* e;
    {
      std::lock_guard<std::mutex> lock(g_j_lk);
      e = g_j_head;
      g_j_head = g_j_tail = nullptr;
      g_j_pending = 0;
    }
    if (!e) return;
    while (e) {
      journal_entry* next = e->next;
      if (e->commit) {
        r3d_static_commit_apply(e->chunks, e->version);
      } else {
        apply_write(e->kind, e->cause, e->start, entry_words(e), e->count);
      }
      std::free(e);
      std::lock_guard<std::mutex> lock(g_j_lk);
      g_j_unapplied--;
      e = next;
    }
  }
}

// Holding the resource lock: the older entries first, then this write.
uint32_t apply_holding(uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words, uint32_t count) {
  apply_all();
  g_j_direct++;
  uint32_t changed = apply_write(kind, cause, start, words, count);
  g_res_leave();
  return changed;
}

uint32_t apply_waiting(uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words, uint32_t count) {
  g_res_enter();
  return apply_holding(kind, cause, start, words, count);
}

void journal_link(journal_entry* e, uint64_t words) {
  std::lock_guard<std::mutex> lock(g_j_lk);
  if (g_j_tail) {
    g_j_tail->next = e;
  } else {
    g_j_head = e;
  }
  g_j_tail = e;
  g_j_pending++;
  g_j_unapplied++;
  g_j_ops++;
  g_j_words += words;
}

bool journal_append(uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words, uint32_t count) {
  auto* e = static_cast<journal_entry*>(std::malloc(sizeof(journal_entry) + size_t(count) * sizeof(uint32_t)));
  if (!e) return false;
  *e = journal_entry{nullptr, 0, kind, cause, start, count, 0, nullptr};
  if (count != 0) std::memcpy(entry_words(e), words, size_t(count) * sizeof(uint32_t));
  journal_link(e, count);
  return true;
}

bool journal_append_commit(r3d_scene_chunk_t* chunks, uint32_t version) {
  auto* e = static_cast<journal_entry*>(std::malloc(sizeof(journal_entry)));
  if (!e) return false;
  *e = journal_entry{nullptr, 1, 0, 0, 0, 0, version, chunks};
  uint64_t words = 0;
  for (const r3d_scene_chunk_t* c = chunks; c; c = c->next) words += c->length / 4;
  journal_link(e, words);
  return true;
}

// Holding the resource lock: the older entries first, then the commit.
void commit_holding(r3d_scene_chunk_t* chunks, uint32_t version) {
  apply_all();
  g_j_direct++;
  r3d_static_commit_apply(chunks, version);
  g_res_leave();
}

void journal_free() {
  std::lock_guard<std::mutex> lock(g_j_lk);
  while (g_j_head) {
    journal_entry* next = g_j_head->next;
    if (g_j_head->commit) r3d_static_chunks_free(g_j_head->chunks);
    std::free(g_j_head);
    g_j_head = next;
  }
  g_j_tail = nullptr;
  g_j_pending = g_j_unapplied = 0;
  g_j_ops = g_j_words = 0;
}

// Tested without adding, so that a start or count near 2^32 cannot wrap
// into the mirror.
constexpr bool inside_mirror(uint32_t start, uint32_t count) {
  return start <= k_poly_words && count <= k_poly_words - start;
}

// ---- the flush comparison ----------------------------------------------------------------------

void compare_with_board(const uint32_t* board) {
  g_stats.comparisons++;
  if (std::memcmp(g_mirror, board, k_poly_bytes) == 0) {
    g_stats.bad_run = 0;
    return;
  }
  g_stats.differences++;
  g_stats.bad_run++;
  if (g_stats.bad_run != k_lasting_run) return;
  g_stats.lasting_differences++;
  uint32_t i = 0;
  while (g_mirror[i] == board[i]) i++;
  kt_log_write("[r3d-model] the mirror has differed from polygon RAM for %d flushes: word %05X is %08X, "
               "the board's %08X\n",
               k_lasting_run, i, g_mirror[i], board[i]);
}

}  // namespace

// ---- the mirror --------------------------------------------------------------------------------

int r3d_api_model_active() { return model_mode() > 0 ? 1 : 0; }

uint32_t r3d_api_model_write(uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words,
                             uint32_t count) {
  const uint32_t args[4] = {kind, cause, start, count};
  r3d_hash_call(k_tag_model_write, args, 4);
  if (words) r3d_hash_words(words, count);
  if (model_mode() <= 0) return 0;
  uint32_t c = std::min<uint32_t>(cause, k_cause_other);
  g_stats.causes[c].writes++;
  g_stats.causes[c].words_written += count;
  if (!inside_mirror(start, count) || (!words && count != 0)) {
    g_stats.out_of_range++;
    return 0;
  }
  if (!hooks_installed()) return apply_write(kind, c, start, words, count);
  if (g_j_block || !g_res_try) return apply_waiting(kind, c, start, words, count);
  if (g_res_try()) return apply_holding(kind, c, start, words, count);
  // A build holds the lock: it applies the write when it lets go.
  if (journal_append(kind, c, start, words, count)) return 0;
  return apply_waiting(kind, c, start, words, count);
}

const uint32_t* r3d_api_model_poly(size_t* size) {
  bool on = model_mode() > 0 && g_synced;
  if (size) *size = on ? k_poly_bytes : 0;
  return on ? g_mirror : nullptr;
}

uint8_t* r3d_api_model_poly_live(size_t* size) {
  bool on = model_mode() > 0 && r3d_emu_mem() == 0;
  if (size) *size = on ? k_poly_bytes : 0;
  return on ? reinterpret_cast<uint8_t*>(g_mirror) : nullptr;
}

int r3d_api_model_invalidate() {
  int mode = model_mode();
  if (mode > 0) g_synced = false;
  return mode;
}

void r3d_api_model_flush(const uint8_t* board_poly, uint64_t size) {
  if (!board_poly || size != k_poly_bytes || model_mode() <= 0) return;
  r3d_api_res_sync();
  g_stats.flushes++;
  const auto* board = reinterpret_cast<const uint32_t*>(board_poly);
  if (!g_synced) {
    std::memcpy(g_mirror, board, k_poly_bytes);
    g_stats.resyncs++;
    g_synced = true;
    g_stats.bad_run = 0;
  }
  // The comparison only counts and tells: the mirror is not corrected.
  if (g_mode == k_mode_compared) compare_with_board(board);
}

void r3d_poly_state_loaded(const uint8_t* board_poly, uint64_t size) {
  if (model_mode() <= 0) return;
  if (board_poly && size == k_poly_bytes) std::memcpy(g_mirror, board_poly, k_poly_bytes);
  g_synced = true;
  g_stats.bad_run = 0;
}

// ---- the cause queue ------------------------------------------------------------------------

void r3d_api_model_field(uint32_t cause) { g_cur_cause = std::min<uint32_t>(cause, k_cause_other); }

uint32_t r3d_api_model_queue() {
  if (model_mode() <= 0) return g_tag_n;
  if (g_tag_n < k_cause_queue) g_tags[g_tag_n] = uint8_t(g_cur_cause);
  g_cur_cause = k_cause_other;
  if (g_tag_n != UINT32_MAX) g_tag_n++;
  return g_tag_n;
}

uint32_t r3d_api_model_queue_take() {
  uint32_t cause = g_tag_rd < g_tag_n && g_tag_rd < k_cause_queue ? g_tags[g_tag_rd] : k_cause_other;
  if (g_tag_rd != UINT32_MAX) g_tag_rd++;
  return cause;
}

void r3d_api_model_queue_reset() {
  g_tag_n = g_tag_rd = 0;
  g_cur_cause = k_cause_other;
}

// ---- versions ----------------------------------------------------------------------------------

uint32_t r3d_api_model_version(uint32_t kind, uint32_t start) {
  const version_slot* s = version_find(version_key(kind, start));
  return s ? s->version : 0;
}

uint32_t r3d_api_model_update(uint32_t kind, uint32_t start) { return version_bump(version_key(kind, start)); }

r3d_model_ref_t* r3d_api_model_ref(r3d_model_ref_t* out, uint32_t kind, uint32_t start) {
  *out = r3d_model_ref_t{kind, start, r3d_api_model_version(kind, start)};
  return out;
}

// ---- the resource journal ----------------------------------------------------------------------

void r3d_api_res_hooks(r3d_res_try_fn try_lock, r3d_res_lock_fn enter, r3d_res_lock_fn leave) {
  if (!enter || !leave) {
    apply_all();
    g_res_try = nullptr;
    g_res_enter = g_res_leave = nullptr;
    return;
  }
  g_j_block = kt_switch_is(kt_sw::KT_R3D_RESLOCK, "1") != 0;
  g_res_try = try_lock;
  g_res_enter = enter;
  g_res_leave = leave;
}

void r3d_api_res_sync() {
  if (!hooks_installed() || !journal_holds_some()) return;
  g_res_enter();
  g_j_syncs++;
  apply_all();
  g_res_leave();
}

void r3d_api_res_journal_apply() { apply_all(); }

void r3d_res_scene_commit(r3d_scene_chunk_t* chunks, uint32_t version) {
  if (!hooks_installed()) {
    r3d_static_commit_apply(chunks, version);
    return;
  }
  if (!g_j_block && g_res_try) {
    if (g_res_try()) {
      commit_holding(chunks, version);
      return;
    }
    // A build holds the lock and applies the commit when it lets go.
    if (journal_append_commit(chunks, version)) return;
  }
  g_res_enter();
  commit_holding(chunks, version);
}

void r3d_api_res_journal_stats(uint64_t* entries, uint64_t* words, uint64_t* direct, uint64_t* syncs) {
  std::lock_guard<std::mutex> lock(g_j_lk);
  if (entries) *entries = g_j_ops;
  if (words) *words = g_j_words;
  if (direct) *direct = g_j_direct;
  if (syncs) *syncs = g_j_syncs;
}

// ---- counters ------------------------------------------------------------------------------------

r3d_poly_stats_t r3d_poly_stats() { return g_stats; }

// ---- the static-scene tree walk ------------------------------------------------------------------

namespace {

constexpr uint32_t k_tw_max_depth = 200;
constexpr uint32_t k_tw_addresses = 1u << 20;  // culling RAM lo's word addresses
constexpr uint32_t k_tw_foreign = 0x00F00000;  // bits 20-23: not culling RAM lo
constexpr uint32_t k_tw_address = 0xFFFFFF;
constexpr uint32_t k_tw_node_words = 10;
constexpr uint32_t k_tw_lod_entries = 4;
constexpr uint32_t k_tw_list_max = 4096;
constexpr uint32_t k_tw_bit3 = 1u << 3;
constexpr uint32_t k_tw_bit24 = 1u << 24;
constexpr uint32_t k_tw_bit25 = 1u << 25;
constexpr uint32_t k_tw_bit29 = 1u << 29;
// Link kinds of word 7 (bits 24 and 26).
constexpr uint32_t k_link_node = 0;
constexpr uint32_t k_link_model = 1;
constexpr uint32_t k_link_list = 4;

void tw_hash(tw_state_t* s, uint32_t value) {
  s->hash = kt_fnv1a64_u32(s->hash, value);
}

bool tw_seen(const tw_state_t* s, uint32_t a) { return (s->visited[a >> 3] >> (a & 7)) & 1; }
void tw_mark(tw_state_t* s, uint32_t a) { s->visited[a >> 3] |= uint8_t(1u << (a & 7)); }

void tw_node(tw_state_t* s, uint32_t a, uint32_t depth);

void tw_list(tw_state_t* s, uint32_t p, uint32_t depth) {
  for (uint32_t i = 0; i < k_tw_list_max; i++) {
    const uint32_t* read = s->reader(p + i, 1);
    if (!read) return;
    uint32_t word = *read;
    s->list_entries++;
    tw_hash(s, p + i);
    tw_hash(s, word);
    if (word & k_tw_bit24) return;
    tw_node(s, word & k_tw_address, depth + 1);
    if (word & k_tw_bit25) return;
  }
}

// A LOD node: its four slots, whose children are walked when word 3 says so.
void tw_lod(tw_state_t* s, const uint32_t w[k_tw_node_words], uint32_t depth) {
  uint32_t table = w[7] & 0x7FFFFFF;
  const uint32_t* read = s->reader(table, k_tw_lod_entries);
  if (!read) return;
  uint32_t entries[k_tw_lod_entries];
  std::memcpy(entries, read, sizeof entries);
  for (uint32_t k = 0; k < k_tw_lod_entries; k++) {
    s->lod_slots++;
    tw_hash(s, table + k);
    tw_hash(s, entries[k]);
    if (w[3] & k_tw_bit29) tw_node(s, entries[k] & k_tw_address, depth + 1);
  }
}

void tw_link(tw_state_t* s, uint32_t link, uint32_t depth) {
  uint32_t kind = (link >> 24) & 5;
  uint32_t target = link & k_tw_address;
  if (kind == k_link_model || target == 0) return;
  if (kind == k_link_node) tw_node(s, target, depth + 1);
  if (kind == k_link_list) tw_list(s, target, depth);
}

// Nodes that are not walked (no children, or culled) are still hashed.
bool tw_walked(uint32_t w0) { return (w0 & 3) != 0 && ((w0 >> 8) & 3) != 3; }

void tw_node(tw_state_t* s, uint32_t a, uint32_t depth) {
  if (depth > k_tw_max_depth) {
    s->too_deep++;
    return;
  }
  if (a >= k_tw_addresses) {
    s->foreign++;
    return;
  }
  if (tw_seen(s, a)) return;
  const uint32_t* read = s->reader(a, k_tw_node_words);
  if (!read) return;
  uint32_t w[k_tw_node_words];
  std::memcpy(w, read, sizeof w);
  tw_mark(s, a);
  s->nodes++;
  tw_hash(s, a);
  for (uint32_t word : w) tw_hash(s, word);
  if (!tw_walked(w[0])) return;
  uint32_t sibling = w[8] & 0x1FFFFFF;
  if ((w[0] & 7) != 6 && sibling != 0 && !(w[8] & k_tw_bit24)) tw_node(s, sibling, depth + 1);
  if (w[0] & k_tw_bit3) {
    tw_lod(s, w, depth);
  } else {
    tw_link(s, w[7], depth);
  }
}

}  // namespace

void tw_run(tw_state_t* s, tw_reader_fn reader, const uint32_t* roots, uint32_t count) {
  *s = tw_state_t{};
  s->hash = k_tw_seed;
  s->reader = reader;
  if (!reader || (!roots && count != 0)) return;
  s->visited = static_cast<uint8_t*>(std::calloc(k_tw_addresses / 8, 1));
  if (!s->visited) return;
  for (uint32_t i = 0; i < count; i++) {
    tw_hash(s, i);
    if (roots[i] & k_tw_foreign) {
      s->foreign++;
    } else {
      tw_node(s, roots[i] & k_tw_address, 0);
    }
  }
  std::free(s->visited);
  s->visited = nullptr;
}

const uint32_t* rd_image(uint32_t address, uint32_t count) {
  if (address & k_tw_foreign) return nullptr;
  size_t size = 0;
  const uint8_t* image = r3d_api_native_lo(&size);
  if (!image || size < k_cull_lo_bytes) return nullptr;
  uint64_t offset = uint64_t(address & k_tw_address) * 4;
  if (offset + uint64_t(count) * 4 > k_cull_lo_bytes) return nullptr;
  return reinterpret_cast<const uint32_t*>(image + offset);
}

// ---- tests -------------------------------------------------------------------------------------------

void r3d_poly_reset() {
  journal_free();
  g_res_try = nullptr;
  g_res_enter = g_res_leave = nullptr;
  g_j_block = false;
  g_j_direct = 0;
  g_j_syncs = 0;
  std::free(g_mirror);
  g_mirror = nullptr;
  g_mode = k_undecided;
  g_synced = true;
  g_stats = r3d_poly_stats_t{};
  r3d_api_model_queue_reset();
  std::memset(g_tags, 0, sizeof g_tags);
  std::free(g_versions);
  g_versions = nullptr;
  g_version_cap = g_version_n = 0;
  g_version_full_said = false;
}
