// Scene nodes, display lists and matrix slots: what the game's drawing code
// calls thousands of times a field to describe its scene to the R3D board.
// Each call writes board words into the culling copy in guest memory and
// mirrors them into the scene model (scene_calls.h).
//
// A list word is a model pointer (top byte 0, bit 23 clear: draw that model
// with the enclosing node's matrix) or a node id (visit that node); the last
// word of a closed list carries k_list_end_mark, and an empty list is the
// one word k_list_empty. A node places a model (object node, or object at a
// position) or a group, whose word 7 points at the child list one level
// deeper.
//
// No routine here checks a limit: the frame end checks the node, slot and
// level counts the frame used and stops the game program when one ran over.
// Every guest access goes through the bounds-checked accessors, so an
// overrun writes guest memory the way the board's program would and never
// reaches host memory.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"
#include "r3d/front/r3d_game.h"

constexpr uint32_t k_list_end_mark = 0x02000000;
constexpr uint32_t k_list_empty = 0x03030000;
constexpr uint32_t k_list_child = 0x04000000;  // node word 7: a child list's id
constexpr uint32_t k_list_levels = 16;
// The last level, whose position the frame end's checks end on.
constexpr uint32_t k_last_list_level = k_list_levels - 1;

constexpr uint32_t k_node_type_object = 6;   // object and group nodes
constexpr uint32_t k_node_type_placed = 22;  // an object at a position
// The node word 1 bit that makes the next group begin push the override
// value, and the word 2 bit that lasts one node.
constexpr uint32_t k_node_word1_push_value = 0x00000001;
constexpr uint32_t k_node_word2_once = 0x00008000;
// The first node matrix slot; slots 0-32 hold views.
constexpr uint32_t k_first_node_slot = 33;
// The imported car's object ids and the object id of a group node.
constexpr uint32_t k_halvex_first_object = 0xE000;
constexpr uint32_t k_halvex_objects = 9;
constexpr uint32_t k_group_object = 0xFFFF;

// The guest address of culling word id, in the copy at base: base plus the
// id rotated left by 2 with bit 25 cleared (base + 4 x (id - 0x800000) for
// the ids of culling memory high).
inline uint32_t cull_guest(uint32_t base, uint32_t id) {
  return base + (((id << 2) | (id >> 30)) & ~0x02000000u);
}
// A culling word of the copy the state block names, as the board reads it.
uint32_t cull_read(uint32_t id);
void cull_write(uint32_t id, uint32_t word);
// count culling words from id on, with the copy's address read once.
void cull_write_run(uint32_t id, const uint32_t* words, uint32_t count);

// ---- lists ------------------------------------------------------------------------------------

// One word into the current level's list. queue_put is the same operation
// under its guest address.
void list_put_word(uint32_t word);
void queue_put(uint32_t word);
// One object's model into the list (its object table entry).
void r3d_list_put_object(uint32_t object);
// count objects' models: the array's object ids are replaced by their model
// pointers, which then go into the list; nothing for a count of 0 or less.
void r3d_list_put_objects(uint32_t array, int32_t count);
// Closes the current list: marks its last word, or puts the empty-list word.
void r3d_list_close();

// ---- nodes ------------------------------------------------------------------------------------

// The node pool from the template, and its next free id reset.
void node_pool_init();
// Node header words 0-3 of node id; answers the node's guest address.
uint32_t node_begin(uint32_t id, uint32_t type);
// Takes the next node matrix slot and stores the current matrix there.
void node_take_matrix();
// An object with the current matrix, and one at the current translation;
// both answer the node id, which goes into the current list.
uint32_t node_add_object(uint32_t object);
uint32_t node_add_object_at(uint32_t object);
// A group node whose child list opens one level deeper, and its end.
void node_group_begin();
// Answers the value the next node gets as its word 1.
uint32_t node_group_end();

// ---- matrix slots -----------------------------------------------------------------------------

// The current matrix into matrix slot slot: translation, then the rotation
// row by row, each rounded to single precision.
void mtx_to_slot(uint32_t slot);

// The record handed with every node (the last one's words stay where a kind
// writes none).
const r3d_api_node_t& world_api_node();
