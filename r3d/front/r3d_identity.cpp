// Instance identities: who is adding nodes (the owner), the game's pending
// sub-key and flipbook mark, and the two tables that turn each node into an
// identity that stays the same from field to field. The ordinal table counts
// the nodes of each (owner, kind, object) within the field; the identity
// table keeps this field's identities in one half and the last field's in
// the other, which tells a fresh identity from a continuing one. Entries are
// stamped with their field's generation, so a new field needs no clearing:
// older entries are simply taken over. Game thread only.
#include "r3d/front/r3d_identity.h"

#include <cstdlib>
#include <cstring>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "runtime/core/hash.h"
#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// Both sizes are powers of two: indexes are the finaliser's low bits.
constexpr uint32_t k_ordinal_entries = 8192;
constexpr uint32_t k_identity_half_entries = 16384;
constexpr uint64_t k_duplicates_logged = 8;
// Kind's place in the ordinal table's key (the identity has it at bit 30).
constexpr uint32_t k_key_kind_shift = 24;

struct ordinal_entry {
  uint64_t key;
  uint32_t generation;
  uint32_t count;  // nodes of the key so far this field
};

struct identity_entry {
  uint64_t identity;
  uint32_t generation;
  uint32_t unused;
};

uint32_t g_owner;
uint32_t g_task_owner;
uint32_t g_owner_handler;
uint32_t g_sub;  // pending sub-key + 1, 0 for none
bool g_flip;
uint32_t g_idgen = 1;
ordinal_entry g_ordtab[k_ordinal_entries];
// Slot by slot, this field's half and the last field's side by side: a
// node's entry and its probe of the last field share a cache line.
alignas(64) identity_entry g_idtab[k_identity_half_entries][2];
r3d_id_stats_t g_stats;

kt_switch_kept g_idcheck_switch;
kt_switch_kept g_nosubkey_switch;

// "Set to anything but empty or 0": "00" counts as set.
int value_not_empty_nor_zero(const char* value) { return value && *value && std::strcmp(value, "0") != 0; }
// "Set and not 0": an empty value counts as set.
int value_set_not_zero(const char* value) { return value && std::strcmp(value, "0") != 0; }

bool subkeys_off() { return kt_switch_keep(&g_nosubkey_switch, kt_sw::KT_R3D_NOSUBKEY, value_set_not_zero); }

bool take_flip() {
  bool flip = g_flip;
  g_flip = false;
  return flip;
}

// ---- the ordinal table ----------------------------------------------------------------

// The key's count so far this field, which becomes its node's ordinal.
uint32_t ordinal_of(uint64_t key) {
  uint32_t start = uint32_t(kt_fmix64(key));
  for (uint32_t step = 0; step < k_ordinal_entries; step++) {
    ordinal_entry& entry = g_ordtab[(start + step) & (k_ordinal_entries - 1)];
    if (entry.generation != g_idgen) {
      entry = {key, g_idgen, 1};
      return 0;
    }
    if (entry.key != key) continue;
    uint32_t ordinal = entry.count;
    if (entry.count != UINT32_MAX) entry.count++;
    if (ordinal <= k_id_ordinal_max) return ordinal;
    g_stats.ordinal_overflows++;
    return k_id_ordinal_max;
  }
  g_stats.ordinal_table_full++;
  return k_id_ordinal_max;
}

// The low 16 bits and the ordinal: from the pending sub-key when there is one
// and the node is not a group, else from the object and the ordinal table.
// Either way the sub-key and the flipbook mark are used up.
void key_node(uint32_t kind, uint32_t object, uint32_t* low16, uint32_t* ordinal) {
  uint32_t sub = g_sub;
  g_sub = 0;
  bool flip = take_flip();
  if (sub != 0 && kind != k_node_group) {
    *low16 = flip ? k_id_low_flipbook : k_id_low_subkey;
    *ordinal = sub - 1;
    return;
  }
  if (flip && kind != k_node_group) {
    *low16 = k_id_low_flipbook;
  } else {
    if (object > 0xFFFF) g_stats.wide_objects++;
    *low16 = object & 0xFFFF;
  }
  uint64_t key = uint64_t(g_owner) << 32 | uint64_t(kind) << k_key_kind_shift | *low16;
  *ordinal = ordinal_of(key);
}

// ---- the identity table -----------------------------------------------------------------

[[noreturn]] void stop_on_duplicate() {
  kt_fatal(1, "[r3d-id] duplicate owner key within a field: aborting (KT_R3D_IDCHECK)\n");
}

void report_duplicate(uint64_t identity) {
  if (++g_stats.duplicates <= k_duplicates_logged) {
    kt_log_write("[r3d-id] DUPLICATE key owner %06X kind %u object %u ordinal %u\n",
                 uint32_t(identity >> 32), uint32_t(identity >> 30) & 3, uint32_t(identity) & 0xFFFF,
                 uint32_t(identity >> 16) & k_id_ordinal_max);
  }
  if (r3d_id_check_on()) stop_on_duplicate();
}

// Enters the identity in this field's half, probing from start.
void enter_identity(uint64_t identity, uint32_t start) {
  const uint32_t half = g_idgen & 1;
  for (uint32_t step = 0; step < k_identity_half_entries; step++) {
    identity_entry& entry = g_idtab[(start + step) & (k_identity_half_entries - 1)][half];
    if (entry.generation != g_idgen) {
      entry = {identity, g_idgen, 0};
      return;
    }
    if (entry.identity == identity) {
      report_duplicate(identity);
      return;
    }
  }
  g_stats.identity_table_full++;
}

// 1 unless the last field's half holds the identity. Its run of last-field
// entries from start ends the search. The first field has no last field:
// its zeroed half would otherwise pass for one, and hold identity 0.
uint32_t fresh_of(uint64_t identity, uint32_t start) {
  uint32_t previous = g_idgen - 1;
  if (previous == 0) return 1;
  const uint32_t half = previous & 1;
  for (uint32_t step = 0; step < k_identity_half_entries; step++) {
    const identity_entry& entry = g_idtab[(start + step) & (k_identity_half_entries - 1)][half];
    if (entry.generation != previous) return 1;
    if (entry.identity == identity) return 0;
  }
  return 1;
}

}  // namespace

// ---- the recorder's calls ---------------------------------------------------------------

r3d_id_pending_t r3d_id_begin(uint32_t kind, uint32_t object) {
  kind &= 3;  // callers give 0-3; the mask keeps the kind out of the owner's bits
  uint32_t low16 = 0, ordinal = 0;
  key_node(kind, object, &low16, &ordinal);
  const uint64_t identity = r3d_id_make(g_owner, kind, ordinal, low16);
  const uint32_t start = uint32_t(kt_fmix64(identity));
  __builtin_prefetch(&g_idtab[start & (k_identity_half_entries - 1)], 1);
  return {identity, start};
}

uint64_t r3d_id_finish(const r3d_id_pending_t& pending, uint32_t* fresh) {
  enter_identity(pending.identity, pending.start);
  const uint32_t is_fresh = fresh_of(pending.identity, pending.start);
  if (fresh) *fresh = is_fresh;
  return pending.identity;
}

uint64_t r3d_id_assign(uint32_t kind, uint32_t object, uint32_t* fresh) {
  return r3d_id_finish(r3d_id_begin(kind, object), fresh);
}

void r3d_id_frame_end() { g_idgen++; }

bool r3d_id_check_on() { return kt_switch_keep(&g_idcheck_switch, kt_sw::KT_R3D_IDCHECK, value_not_empty_nor_zero); }

r3d_id_stats_t r3d_id_stats() { return g_stats; }

r3d_id_owners_t r3d_id_owners() { return {g_owner, g_task_owner, g_owner_handler}; }

void r3d_identity_reset() {
  g_owner = g_task_owner = g_owner_handler = 0;
  g_sub = 0;
  g_flip = false;
  g_idgen = 1;
  std::memset(g_ordtab, 0, sizeof g_ordtab);
  std::memset(g_idtab, 0, sizeof g_idtab);
  g_stats = {};
}

// ---- the game's calls -------------------------------------------------------------------

void r3d_api_game_owner(uint32_t owner, uint32_t routine) {
  g_task_owner = g_owner = owner;
  g_owner_handler = routine;
}

uint32_t r3d_api_game_owner_swap(uint32_t owner) {
  uint32_t previous = g_owner;
  g_owner = owner;
  return previous;
}

void r3d_api_game_id_flipbook() { g_flip = true; }

int r3d_api_game_id_subkey(uint32_t key) {
  if (subkeys_off()) return 1;
  g_sub = (key & k_id_ordinal_max) + 1;
  return 0;
}

// The reference keeps no node; its identity matters for using up a pending
// sub-key and flipbook mark, so that they do not reach the next node. The
// fine profiler charges it to the scene model, like the recorder's calls.
uint64_t r3d_api_game_static_ref(uint32_t object) {
  r3d_fine_bracket fine;
  r3d_hash_call(k_tag_static_ref, &object, 1);
  return r3d_ids_on() ? r3d_id_assign(k_node_root, object, nullptr) : 0;
}

void r3d_api_game_static_refs(const uint32_t* objects, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) (void)r3d_api_game_static_ref(objects[i]);
}
