// Scene nodes, display lists and matrix slots in the culling copy, each
// word mirrored into the scene model as it is written.
#include "game/world/nodes.h"

#include <cstring>

#include "game/system/matrix.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// Slot word i holds this element of the current matrix (X axis 0-2, Y axis
// 3-5, Z axis 6-8, translation 9-11): the translation, then the rotation
// row by row.
constexpr int k_slot_order[k_cull_matrix_words] = {9, 10, 11, 0, 3, 6, 1, 4, 7, 2, 5, 8};

r3d_api_node_t g_api_node;

uint32_t copy_base() { return kt_r32(k_cull_copy_base); }
uint32_t depth() { return kt_r32(k_list_depth); }
// The state-block cell of the current level in one of the per-level tables.
uint32_t level_cell(uint32_t table) { return table + depth(); }

// 4 x a position with bit 25 cleared: the position's offset in the copy,
// which the guest's list routines leave in a register.
uint32_t position_offset(uint32_t id) { return (id << 2) & ~0x02000000u; }

uint32_t object_model(uint32_t object) { return kt_r32(k_object_models + 4 * object); }

// A guest word read or written as the accessors do it, with RAM's base
// held by the caller: the list loops keep it in a register across their
// stores, which the accessors read it again after.
uint32_t word_at(const uint8_t* ram, uint32_t a) {
  if (a > k_ram_size - 4) return kt_r32(a);
  uint32_t v;
  std::memcpy(&v, ram + a, 4);
  return __builtin_bswap32(v);
}
void put_word_at(uint8_t* ram, uint32_t a, uint32_t word) {
  if (a > k_ram_size - 4) {
    kt_w32(a, word);
    return;
  }
  word = __builtin_bswap32(word);
  std::memcpy(ram + a, &word, 4);
}

// The most ids or list words handed to the scene model in one call.
constexpr uint32_t k_scene_run = 256;

// A culling word into the copy at base, as the board reads it.
void put_at(uint32_t base, uint32_t id, uint32_t word) {
  kt_w32(cull_guest(base, id), __builtin_bswap32(word));
}

void node_word(uint32_t node, uint32_t word, uint32_t value) { cull_write(node + word, value); }

// The current matrix as slot words.
void slot_words(uint32_t words[k_cull_matrix_words]) {
  const double* m = &kt_ctx.f[k_mtx_first_reg];
  for (uint32_t i = 0; i < k_cull_matrix_words; i++) {
    words[i] = kt_float_bits(static_cast<float>(m[k_slot_order[i]]));
  }
}

// What a list close did, for its callers' registers.
struct list_closed {
  uint32_t id;        // the culling word it wrote
  uint32_t last;      // the level's last word before the close; 0 for an empty list
  uint32_t position;  // the level's position after the close
};

list_closed close_current_list() {
  uint32_t last_cell = level_cell(k_list_lasts);
  uint32_t last = kt_r32(last_cell);
  if (last == 0) {
    uint32_t id = kt_r32(level_cell(k_list_positions));
    list_put_word(k_list_empty);
    return {id, 0, id + 1};
  }
  uint32_t position = kt_r32(level_cell(k_list_positions));
  uint32_t id = position - 1;
  uint32_t word = last | k_list_end_mark;
  cull_write(id, word);
  world_scene().list_word(id, word);
  return {id, last, position};
}

// The node words 4-6 of an object or group node.
void clear_translation(uint32_t node) {
  for (uint32_t w = 4; w < 7; w++) node_word(node, w, 0);
}

void put_matrix_into_api_node() { slot_words(g_api_node.matrix); }

}  // namespace

uint32_t cull_read(uint32_t id) { return __builtin_bswap32(kt_r32(cull_guest(copy_base(), id))); }

void cull_write(uint32_t id, uint32_t word) { put_at(copy_base(), id, word); }

void cull_write_run(uint32_t id, const uint32_t* words, uint32_t count) {
  uint32_t base = copy_base();
  for (uint32_t i = 0; i < count; i++) put_at(base, id + i, words[i]);
}

const r3d_api_node_t& world_api_node() { return g_api_node; }

// ---- lists ------------------------------------------------------------------------------------

void list_put_word(uint32_t word) {
  uint32_t position_cell = level_cell(k_list_positions);
  uint32_t position = kt_r32(position_cell);
  kt_w32(level_cell(k_list_lasts), word);
  cull_write(position, word);
  kt_w32(position_cell, position + 1);
  world_scene().list_word(position, word);
}

void queue_put(uint32_t word) { list_put_word(word); }

void r3d_list_put_object(uint32_t object) {
  world_scene().static_ref(object);
  list_put_word(object_model(object));
}

// The ids go to the scene model a run at a time, each run's calls in
// order once its words are written: the scene model reads no guest memory,
// so it sees what the calls one by one would show it.
void r3d_list_put_objects(uint32_t array, int32_t count) {
  if (count <= 0) return;
  uint32_t n = static_cast<uint32_t>(count);
  uint32_t run[k_scene_run];
  uint8_t* const ram = kt_ram_base;
  for (uint32_t first = 0; first < n; first += k_scene_run) {
    uint32_t m = n - first < k_scene_run ? n - first : k_scene_run;
    for (uint32_t i = 0; i < m; i++) {
      uint32_t entry = array + 4 * (first + i);
      uint32_t object = word_at(ram, entry);
      run[i] = object;
      put_word_at(ram, entry, word_at(ram, k_object_models + 4 * object));
    }
    world_scene().static_refs(run, m);
  }
  kt_w32(level_cell(k_list_lasts), kt_r32(array + 4 * (n - 1)));
  uint32_t position_cell = level_cell(k_list_positions);
  uint32_t position = kt_r32(position_cell);
  uint32_t base = copy_base();
  for (uint32_t first = 0; first < n; first += k_scene_run) {
    uint32_t m = n - first < k_scene_run ? n - first : k_scene_run;
    for (uint32_t i = 0; i < m; i++) {
      uint32_t word = word_at(ram, array + 4 * (first + i));
      run[i] = word;
      // The copy's word as put_at stores it.
      put_word_at(ram, cull_guest(base, position + first + i), __builtin_bswap32(word));
    }
    world_scene().list_words(position + first, run, m);
  }
  kt_w32(position_cell, position + n);
}

void r3d_list_close() { static_cast<void>(close_current_list()); }

// ---- nodes ------------------------------------------------------------------------------------

void node_pool_init() {
  kt_w32(k_next_node, k_cull_node_pool);
  uint32_t words[k_cull_node_words];
  for (uint32_t w = 0; w < k_cull_node_words; w++) words[w] = kt_r32(k_node_template + 4 * w);
  uint32_t base = copy_base();
  for (uint32_t n = 0; n < k_cull_nodes; n++) {
    for (uint32_t w = 0; w < k_cull_node_words; w++) {
      put_at(base, k_cull_node_pool + k_cull_node_words * n + w, words[w]);
    }
  }
  world_scene().pool_init(words);
}

uint32_t node_begin(uint32_t id, uint32_t type) {
  uint32_t word1 = kt_r32(k_node_word1);
  uint32_t word2 = kt_r32(k_node_word2);
  uint32_t word3 = kt_r32(k_next_node_slot) | kt_r32(k_node_word3_flags);
  g_api_node.address = id;
  g_api_node.words1_3[0] = word1;
  g_api_node.words1_3[1] = word2;
  g_api_node.words1_3[2] = word3;
  node_word(id, 0, type);
  node_word(id, 1, word1);
  kt_w32(k_node_word1, 0);
  node_word(id, 2, word2);
  kt_w32(k_node_word2, word2 & ~k_node_word2_once);
  node_word(id, 3, word3);
  return cull_guest(copy_base(), id);
}

void node_take_matrix() {
  uint32_t slot = kt_r32(k_next_node_slot);
  kt_w32(k_next_node_slot, slot + 1);
  mtx_to_slot(slot);
}

uint32_t node_add_object(uint32_t object) {
  uint32_t model = object - k_halvex_first_object < k_halvex_objects
                       ? world_scene().halvex_child(object - k_halvex_first_object)
                       : object_model(object);
  uint32_t node = kt_r32(k_next_node);
  node_begin(node, k_node_type_object);
  clear_translation(node);
  node_word(node, 7, model);
  node_take_matrix();
  kt_w32(k_next_node, node + k_cull_node_words);
  queue_put(node);
  g_api_node.kind = k_node_object;
  g_api_node.object = object;
  g_api_node.link = model;
  put_matrix_into_api_node();
  world_scene().node(&g_api_node);
  return node;
}

uint32_t node_add_object_at(uint32_t object) {
  uint32_t model = object_model(object);
  uint32_t node = kt_r32(k_next_node);
  node_begin(node, k_node_type_placed);
  const double* t = &kt_ctx.f[k_mtx_first_reg + 9];
  for (uint32_t i = 0; i < 3; i++) {
    uint32_t bits = kt_float_bits(static_cast<float>(t[i]));
    node_word(node, 4 + i, bits);
    g_api_node.translation[i] = bits;
  }
  node_word(node, 7, model);
  kt_w32(k_next_node, node + k_cull_node_words);
  queue_put(node);
  g_api_node.kind = k_node_translated;
  g_api_node.object = object;
  g_api_node.link = model;
  world_scene().node(&g_api_node);
  return node;
}

void node_group_begin() {
  uint32_t node = kt_r32(k_next_node);
  queue_put(node);
  kt_w32(k_list_depth, depth() + 4);
  kt_w32(level_cell(k_list_lasts), 0);
  uint32_t link = kt_r32(level_cell(k_list_positions)) | k_list_child;
  node_word(node, 7, link);
  uint32_t top = kt_r32(k_group_top);
  uint32_t value = kt_r32(k_node_word1) & k_node_word1_push_value ? kt_r32(k_group_value)
                                                                  : kt_r32(top);
  kt_w32(k_group_top, top + 4);
  kt_w32(top + 4, value);
  node_begin(node, k_node_type_object);
  clear_translation(node);
  node_take_matrix();
  kt_w32(k_next_node, node + k_cull_node_words);
  g_api_node.kind = k_node_group;
  g_api_node.object = k_group_object;
  g_api_node.link = link;
  put_matrix_into_api_node();
  world_scene().node(&g_api_node);
}

namespace {

// The group end; what its list close did, for the adapter. The popped
// value goes to node word 1 for the next node.
list_closed group_end() {
  list_closed closed = close_current_list();
  kt_w32(k_list_depth, depth() - 4);
  world_scene().group_end();
  uint32_t top = kt_r32(k_group_top) - 4;
  uint32_t value = kt_r32(top);
  kt_w32(k_group_value, value);
  kt_w32(k_group_top, top);
  kt_w32(k_node_word1, (value & ~3u) | k_node_word1_push_value);
  return closed;
}

}  // namespace

uint32_t node_group_end() {
  static_cast<void>(group_end());
  return kt_r32(k_node_word1);
}

// ---- matrix slots -----------------------------------------------------------------------------

void mtx_to_slot(uint32_t slot) {
  uint32_t words[k_cull_matrix_words];
  slot_words(words);
  cull_write_run(k_cull_matrix_table + k_cull_matrix_words * slot, words, k_cull_matrix_words);
  world_scene().mtx_slot(slot, words);
}

// ---- adapters ---------------------------------------------------------------------------------

namespace {

// What the node routines leave: the node's guest address, the list level's
// position cell and its position after the node id went in, and the offset
// of the word that took it.
void leave_node(uint32_t node) {
  kt_ctx.r[3] = node;
  kt_ctx.r[5] = cull_guest(copy_base(), node);
  uint32_t position_cell = level_cell(k_list_positions);
  uint32_t position = kt_r32(position_cell);
  kt_ctx.r[4] = position_cell;
  kt_ctx.r[6] = position;
  kt_ctx.r[2] = position_offset(position - 1);
}

// The tail of the routines that clear r9 and address their frame's
// scratch 16 bytes below the stack pointer.
void leave_frame_scratch() {
  kt_ctx.r[9] = 0;
  kt_ctx.r[10] = kt_ctx.r[1] - 16;
}

}  // namespace

void list_put_objects_abi() {
  uint32_t array = kt_ctx.r[3];
  int32_t count = static_cast<int32_t>(kt_ctx.r[4]);
  r3d_list_put_objects(array, count);
  if (count > 0) {
    uint32_t n = static_cast<uint32_t>(count);
    uint32_t position_cell = level_cell(k_list_positions);
    uint32_t position = kt_r32(position_cell);
    kt_ctx.r[3] = kt_r32(level_cell(k_list_lasts));
    kt_ctx.r[4] = position_cell;
    kt_ctx.r[6] = position;
    kt_ctx.r[2] = cull_guest(copy_base(), position);
    kt_ctx.r[10] = array + 4 * n;
    kt_ctx.r[9] = 0;
    kt_ctx.xer |= k_xer_ca;
  }
  kt_set_cr0(0);
}

void list_put_object_abi() {
  uint32_t old_position = kt_r32(level_cell(k_list_positions));
  r3d_list_put_object(kt_ctx.r[3]);
  kt_ctx.r[6] = kt_r32(level_cell(k_list_positions));
  kt_ctx.r[2] = position_offset(old_position);
}

void node_add_object_at_abi() { leave_node(node_add_object_at(kt_ctx.r[3])); }

void node_add_object_abi() {
  leave_node(node_add_object(kt_ctx.r[3]));
  leave_frame_scratch();
  kt_ctx.xer |= k_xer_ca;
  kt_set_cr0(0);
}

void node_group_begin_abi() {
  node_group_begin();
  leave_frame_scratch();
}

void node_group_end_abi() {
  list_closed closed = group_end();
  kt_ctx.r[3] = kt_r32(k_node_word1);
  kt_ctx.r[4] = kt_r32(k_group_top);
  kt_ctx.r[2] = position_offset(closed.id);
  kt_ctx.r[6] = closed.last == 0 ? closed.position : closed.id;
  kt_set_cr0(static_cast<int32_t>(closed.last));
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_list_close KT_NATIVE(r3d_list_close)
#define KT_ROUTINE_OF_mtx_to_slot2 KT_NATIVE(mtx_to_slot)
WORLD_NODE_ROUTINES(KT_ROUTINE_FORMS)
