// A small scene for the scene model's tests, written as the game writes
// one: every node, list word, matrix slot, LOD slot and viewport word goes
// through its recording call and into the game's own copy of culling RAM hi
// in guest RAM (low byte first, as the board reads it). DMAs and the
// trigger go through the bus as the game's do.
//
//   scene_writer().begin().matrix(1, identity_matrix()).node(object_node(0, 7, 1))
//       .end().dma_all().flush();
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "r3d/front/r3d_game.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {

using matrix_words = std::array<uint32_t, k_cull_matrix_words>;
using viewport_words = std::array<uint32_t, k_vp_words>;

// A float's bits, as culling words carry it.
uint32_t float_word(float value);
// The guest RAM address of a culling word in the game's copy.
uint32_t guest_copy_address(uint32_t word_address);
// The culling word address of node n of the pool.
constexpr uint32_t pool_node(uint32_t n) { return k_cull_node_pool + k_cull_node_words * n; }

// Matrix-slot words in table order: translation x, y, z, then the rows.
matrix_words identity_matrix(float x = 0, float y = 0, float z = 0);

// A viewport over the whole 496 x 384 canvas, last in the chain, its scene
// rooted at root, with the game's matrix and LOD tables, projection terms
// of 1, sun level 0.75 and ambient light as the byte given.
viewport_words canvas_viewport(uint32_t root, uint32_t ambient = 0);

// Nodes of pool slot n as the game hands them over.
r3d_api_node_t object_node(uint32_t n, uint32_t object, uint32_t matrix_slot,
                           const matrix_words& matrix = identity_matrix());
r3d_api_node_t translated_node(uint32_t n, uint32_t object, float x, float y, float z);
r3d_api_node_t group_node(uint32_t n, uint32_t child_list);

// For a test of the board's own memories: for its scope the scene model runs
// on emulated memories, so the bus copies DMAs into culling and polygon RAM
// and save states carry them. Made before the test touches the board.
class emulated_memories {
 public:
  emulated_memories();
  ~emulated_memories();
  emulated_memories(const emulated_memories&) = delete;
  emulated_memories& operator=(const emulated_memories&) = delete;

 private:
  scoped_switch emu_{"KT_R3D_EMU", "1"};
};

class scene_writer {
 public:
  scene_writer& begin();  // the field's frame begin
  scene_writer& end();    // its frame end
  scene_writer& node(const r3d_api_node_t& node);
  scene_writer& group_end();
  scene_writer& list_word(uint32_t address, uint32_t word);
  scene_writer& matrix(uint32_t slot, const matrix_words& words);
  scene_writer& lod_slot(uint32_t slot, const std::array<float, 4>& starts,
                         const std::array<float, 4>& scales);
  scene_writer& lod_words(uint32_t slot, const std::array<uint32_t, k_cull_lod_slot_words>& words);
  scene_writer& viewport(uint32_t address, const viewport_words& words);
  // The game's DMA of culling RAM hi bytes [offset, offset + count) to the
  // board, from its copy in guest RAM.
  scene_writer& dma(uint32_t offset, uint32_t count);
  scene_writer& dma_all();
  // The trigger write that ends the game's frame.
  scene_writer& flush();

 private:
  void guest_words(uint32_t address, const uint32_t* words, uint32_t count);
};

// A quad in the model's x = 0 plane facing a camera that looks along +x,
// opaque or with half alpha: its model words, and those words written to
// the polygon mirror at address.
std::vector<uint32_t> facing_quad(bool translucent = false);
void write_facing_quad(uint32_t address, bool translucent = false);

// One field: a full-canvas viewport whose root group lists `objects`
// translated objects, written and flushed. Object i (from 1) shows
// models[i % models.size()] at (10 + i % 7, i % 5 - 2 + dx (i % 3),
// i % 3 - 1). los_pixel is the viewport's line-of-sight pixel as its word
// 28 holds it (x in the low half, y in the high, in 1/16 pixel; 0 none).
void write_object_row(uint32_t objects, const std::vector<uint32_t>& models, float dx = 0,
                      uint32_t los_pixel = 0);

}  // namespace kt_test
