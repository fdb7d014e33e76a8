// A scene slot's lighting key table as the key editor changes it, and its
// packing into backup RAM.
//
// The table: records key -1, key 0 ... key last, key last + 1, 64 bytes
// apart, key 0 at the address the slot's +68 word holds, sorted by path
// node; key -1 a copy of key last with the node 0xFFFFFFFF, key last + 1 a
// copy of key 0 with the node 999, both rewritten after every change. A
// key buffer holds 128 records, so a table holds at most 126 keys (last at
// most 125): a save past that is refused.
//
// The packed image: a directory of five {offset of key 0 from the image's
// start, last} entries, course 0 first, then the five courses' blocks in
// course order; the current course's block from the slot, the others from
// the image in backup RAM.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"
#include "game/world/scene_keys.h"

// The slot's words of the table: key 0's address and the last index.
constexpr uint32_t k_key_slot_key0 = k_key_slot_course_cursor + k_cursor_base;
constexpr uint32_t k_key_slot_last = k_key_slot_course_cursor + k_cursor_count;
constexpr int32_t k_key_last_most = int32_t{k_key_buffer_records} - 3;

// What an insertion did: the new key's index (-1 when refused), the node
// word of the key before it, 1 when a key of the same node was replaced,
// and the old last index + 1.
struct key_insert_result {
  int32_t index;
  uint32_t node_before;
  uint32_t replaced;
  int32_t count_before;
  bool operator==(const key_insert_result&) const = default;
};

// The guest address of key i of the slot's table.
uint32_t key_at(uint32_t slot, int32_t i);
// The slot's last index, within 0 to k_key_last_most whatever the slot
// word holds.
int32_t key_last(uint32_t slot);

// ---- routines (rows TESTMODE_KEY_TABLE_ROUTINES) ---------------------------------------------

// The player car and the slot's lighting to the selected key.
void key_load(uint32_t slot);
// A key made from the player car's node and position and the slot's
// lighting, inserted.
void key_save(uint32_t slot);
// Removes the selected key unless it is the last one left; the new last
// index (-1: nothing removed).
int32_t key_delete(uint32_t slot);
// The same with the table holding keys 0 to last (at most one past the
// most a table keeps, while an insertion replaces a key).
int32_t key_delete_from(uint32_t slot, int32_t last);
// Inserts the key at a guest address in node order, in place of a key of
// the same node.
key_insert_result key_insert(uint32_t slot, uint32_t key);
void key_run_wrap(uint32_t slot);
// Packs the five courses' tables at the slot's packing buffer; the image's
// end address.
uint32_t key_table_pack(uint32_t slot);
// Packs and writes the image to backup RAM from the slot's table offset,
// and clears the overlay's layer; the image's end address.
uint32_t key_backup(uint32_t slot);
