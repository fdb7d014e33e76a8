// Scene keys: the 64-byte key records that carry a scene slot's lighting
// along the course (course keys, one list a course in backup RAM) or a
// slot's viewport, spot or state words in time (key scripts), and the key
// cursors that walk them.
//
// Course keys: two tables in backup RAM (a for kinds a and b, b for the
// keyed kind), each a 40-byte header of {offset of key 0, last index n} a
// course and then every course's block of n + 3 records: a wrap record (a
// copy of key n with node -1), keys 0..n in node order, a wrap record (a
// copy of key 0 with node 999). A slot's loader copies the current course's
// block into the slot's key buffer; every field the seek moves index B to
// the key the player car heads for, the weighing takes A as the key behind
// it with the weight w = dB / (dA + dB), and the lighting blend gives
// A x w + B x (1 - w).
//
// Tables in backup RAM are addressed by half-offset (0x70000000 + backup
// offset / 2, as the backup journal does); each 32-bit value takes two
// backup words, its high half in the first.
//
// Scripts: records in time order (+0 = the field at which the key is
// reached), ended by a record with a negative +0 word whose +4 word names
// the script that follows. One field: advance, weigh, blend, tick.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// ---- scene_key --------------------------------------------------------------------------

constexpr uint32_t k_scene_key_bytes = 64;
constexpr uint32_t k_key_node = 0;           // s32: course key's path node; script key's time
constexpr uint32_t k_key_next = 4;           // u32: an end marker's following script
constexpr uint32_t k_key_position = 4;       // 3 x f32: course key's x, y, z
constexpr uint32_t k_key_payload = 16;       // lighting L0..L11, V0..V7, SP0..SP7 or T0..T7
constexpr uint32_t k_key_view_v5 = 36;       // the view key's V5; -1: only V0..V4 count
constexpr uint32_t k_key_spot_floats = 24;   // SP2..SP7 (+16, +20: SP0, SP1 copied)
constexpr uint32_t k_key_state_floats = 32;  // T4..T7 (+16..+28: T0..T3 copied)
// The wrap records' node words.
constexpr int32_t k_key_wrap_before = -1;
constexpr int32_t k_key_wrap_after = 999;
// Words of each payload that are blended.
constexpr uint32_t k_key_lighting_words = 12;
constexpr uint32_t k_key_view_words = 8;
constexpr uint32_t k_key_view_short_words = 5;
constexpr uint32_t k_key_spot_blend_words = 6;
constexpr uint32_t k_key_state_blend_words = 4;

// ---- key_cursor -------------------------------------------------------------------------

constexpr uint32_t k_key_cursor_bytes = 20;
constexpr uint32_t k_cursor_base = 0;     // u32: key 0's guest address
constexpr uint32_t k_cursor_count = 4;    // u32: course keys' n; a script's field counter
constexpr uint32_t k_cursor_a = 8;        // u32: index A
constexpr uint32_t k_cursor_b = 12;       // u32: index B
constexpr uint32_t k_cursor_weight = 16;  // f32: key A's weight w

// ---- the slot's key words (the slot record is scene_slots.h's; its parameter
// blocks scene_params.h's) --------------------------------------------------------------

constexpr uint32_t k_key_slot_table = 56;          // u32: key table, half-offset form
constexpr uint32_t k_key_slot_buffer = 60;         // u32: key buffer in guest RAM
constexpr uint32_t k_key_slot_pack = 64;           // u32: the key editor's packing area
constexpr uint32_t k_key_slot_course_cursor = 68;  // key_cursor over the course keys
constexpr uint32_t k_key_slot_view_cursor = 88;    // key_cursor of the view script
constexpr uint32_t k_key_slot_spot_cursor = 108;   // key_cursor of the spot script
constexpr uint32_t k_key_slot_state_cursor = 128;  // key_cursor of the state script
static_assert(k_key_slot_view_cursor == k_key_slot_course_cursor + k_key_cursor_bytes);
static_assert(k_key_slot_spot_cursor == k_key_slot_view_cursor + k_key_cursor_bytes);
static_assert(k_key_slot_state_cursor == k_key_slot_spot_cursor + k_key_cursor_bytes);

// ---- the course key tables ----------------------------------------------------------------

constexpr uint32_t k_key_courses = 5;
constexpr uint32_t k_key_table_header = 40;      // bytes: {offset, n} a course
constexpr uint32_t k_key_buffer_records = 128;   // a key buffer's room, wrap records included
constexpr uint32_t k_key_table_a_bytes = 9768;   // the header and 152 records
constexpr uint32_t k_key_table_b_bytes = 11624;  // the header and 181 records

// Where a course block's words come from: the backup table (half-offset
// addresses) or the program image's defaults (guest addresses).
struct key_source {
  uint32_t base;
  bool backup;
  uint32_t bytes;  // the table's size, 0 for a table of unknown size
};
// Whether course c's block in a table is one to take: n + 3 records that
// fit a key buffer, lie whole inside the table after its header, start on
// a value and carry their two wrap records; then its key 0's offset and n.
// The backup file has no checksum, so a table written by hand or torn by a
// crash is caught here rather than by whatever walks the block.
[[nodiscard]] bool block_sound(const key_source& s, uint32_t course, uint32_t* offset,
                               uint32_t* last);
// With no sound block to take: one key of zeros between its wrap records
// (three records at buffer), so that whatever walks the block stays inside.
void key_block_write_empty(uint32_t buffer);
// A table's size for its address: the game's two tables', otherwise 0
// (unknown: only a key buffer's room then bounds a block).
uint32_t key_table_bytes(uint32_t table);

// Half-offset address v of a backup value -> the guest address of its first
// backup word (the second lies 4 bytes further).
uint32_t key_backup_word(uint32_t half_address);
// A 32-bit value at a half-offset address, in its split-halves form.
uint32_t key_backup_read(uint32_t half_address);
void key_backup_write(uint32_t half_address, uint32_t value);

// ---- routines -------------------------------------------------------------------------------
//
// The rows are WORLD_SCENE_KEY_ROUTINES (world_routines.h). Every adapter
// but the defaults' takes the slot from r12 and a cursor from r16 (key_copy
// takes r3 and r4). Row names and native routines: slot_tick runs
// scene_slot_tick, slot_advance scene_slot_advance, slot_weigh
// scene_slot_weigh and key_copy scene_key_copy; every other row runs the
// routine of its own name.

// Both default tables of the program image into backup RAM.
void scene_keys_store_defaults();
// The current course's block of the slot's table (words +56, +60 set) into
// its key buffer; the course cursor at key 0 with A = B = 0. The backup
// file carries no checksum, so each block is checked first (at most 128
// records, inside its table, wrap records in place); a block that fails is
// taken from the program image's defaults, and where those fail too, one
// blank key between its wrap records, each with a log line.
void scene_keys_load(uint32_t slot);
// The slot's table words for table a, load, then the fog cut cleared.
void scene_keys_load_a(uint32_t slot);
// The slot's table words for table b, load; the fog cut kept.
void scene_keys_load_b(uint32_t slot);

// Course-key steps on a course cursor. The seek keeps index B within
// -1..n+1 whatever the nodes; a zero distance sum weighs 0 (key B).
void scene_keys_seek(uint32_t cursor);
void scene_keys_weigh(uint32_t cursor);
void scene_keys_blend_lighting(uint32_t slot, uint32_t cursor);
// Seek, weigh and blend on the slot's course cursor.
void scene_keys_follow(uint32_t slot);

// Per-field key steps: kinds a and b (the editor's page in mode 3, else
// follow, glare, fog zone cut, sky fog and the sun-course glare), and the
// keyed kind (the editor's page in mode 4, else follow and the sun-course
// glare).
void scene_keys_a_step(uint32_t slot);
void scene_keys_b_step(uint32_t slot);

// Scripts.
void scene_view_script_set(uint32_t slot, uint32_t script);
void scene_spot_script_init(uint32_t slot);
void scene_state_script_init(uint32_t slot);
void scene_slot_advance(uint32_t cursor);
void scene_slot_weigh(uint32_t cursor);
void scene_slot_tick(uint32_t cursor);
void scene_view_script_step(uint32_t slot);
void scene_spot_script_step(uint32_t slot);
void scene_state_script_step(uint32_t slot);
void scene_view_blend(uint32_t slot, uint32_t cursor);
void scene_spot_blend(uint32_t slot, uint32_t cursor);
void scene_state_blend(uint32_t slot, uint32_t cursor);

// One 64-byte record, word by word from the first.
void scene_key_copy(uint32_t destination, uint32_t source);

// ---- native helpers -----------------------------------------------------------------------

// destination[i] = A[i] x w + B[i] x (1 - w) for count floats: 1 - w in
// single precision from the one constant, B[i] x (1 - w) rounded to single,
// A[i] x w kept in double and the sum rounded once.
void blend_floats(uint32_t destination, uint32_t b, uint32_t a, uint32_t count, float w);
// Distance from the car's position (+28..+36) to the key's (+4..+12).
float key_distance(uint32_t car, uint32_t key);
// Whether the key editor is on in the given mode (3: table a, 4: table b).
bool key_editor_on(uint32_t mode);
// The editor's page as a guest call in place of the key step; leaves r18 =
// the player car.
void key_editor_asm(uint32_t slot);
// The registers the a-step's last routines leave (after a step that was not
// the editor's); the adapters of every step that ends on the a-step call it.
void keys_a_step_live(uint32_t slot);
// The registers the keyed step leaves after scene_keys_b_step: f5 = w,
// f4 = 1 - w, f0 = f4 x key B's L11, f6..f11 (and on sun courses f12..f19)
// rounded to single precision.
void keys_b_step_live(uint32_t slot);

// Tests: forget that a bad course block was logged.
void scene_keys_reset();
