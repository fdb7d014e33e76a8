// Instance identities: a 64-bit key for every object node the game adds,
// the same from field to field for the same object, with a flag saying
// whether it is new this field. The game's owner, sub-key and flipbook calls
// are in r3d_game.h; these are the recorder's.
#pragma once
#include <cstdint>

// Identity layout: owner in bits 32-63, kind in 30-31, ordinal in 16-29,
// the object's low 16 bits (or one of the marks below) in 0-15.
constexpr uint32_t k_id_low_subkey = 0xFFF1;
constexpr uint32_t k_id_low_flipbook = 0xFFF0;
constexpr uint32_t k_id_ordinal_max = 0x3FFF;
// The object id a group node is keyed by.
constexpr uint32_t k_id_group_object = 0xFFFF;

// The identity of its parts, as the layout above places them.
constexpr uint64_t r3d_id_make(uint32_t owner, uint32_t kind, uint32_t ordinal, uint32_t low16) {
  return uint64_t(owner) << 32 | uint64_t(kind & 3) << 30 | uint64_t(ordinal & k_id_ordinal_max) << 16 |
         (low16 & 0xFFFF);
}

// The identity of a node of kind (0-3) showing object; *fresh gets 1 when
// the identity was not in the previous field (fresh may be null).
uint64_t r3d_id_assign(uint32_t kind, uint32_t object, uint32_t* fresh);
// The same in two steps: the node keyed and its place in the identity
// table fetched, then the identity entered and its fresh flag found, so
// that other work can go on between them. Nothing else of the identities
// may happen between the two.
struct r3d_id_pending_t {
  uint64_t identity;
  uint32_t start;  // where its table probe starts
};
[[nodiscard]] r3d_id_pending_t r3d_id_begin(uint32_t kind, uint32_t object);
uint64_t r3d_id_finish(const r3d_id_pending_t& pending, uint32_t* fresh);
// The end of a recorded field: the next field's nodes are a new generation.
void r3d_id_frame_end();
// Whether the identity check's switch is set (identities on without
// recording, and a duplicate within a field stops the program).
[[nodiscard]] bool r3d_id_check_on();

// The events the assignment counts, since the reset.
struct r3d_id_stats_t {
  uint64_t wide_objects;         // object ids above 0xFFFF (only their low 16 bits kept)
  uint64_t ordinal_overflows;    // a key's 0x4000th or later node (ordinal kept at 0x3FFF)
  uint64_t ordinal_table_full;   // a new key with every ordinal entry taken (ordinal 0x3FFF)
  uint64_t identity_table_full;  // an identity left out of a full field's half
  uint64_t duplicates;           // an identity given twice within one field
};
[[nodiscard]] r3d_id_stats_t r3d_id_stats();

// The owners as the game last named them.
struct r3d_id_owners_t {
  uint32_t owner;       // who adds the next nodes (the task's, or swapped in)
  uint32_t task_owner;  // named by the task loop
  uint32_t handler;     // the running task's routine
};
[[nodiscard]] r3d_id_owners_t r3d_id_owners();

// Tests and start-up only: every table and the owner as at power-on.
void r3d_identity_reset();
