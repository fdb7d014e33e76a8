/*
 * Writes one scene by two routes at once: most scene_writer steps plant their words in the game's
 * guest RAM copy of culling RAM and then make the matching recording call with the same values.
 * Free functions build the node records and viewport words that those steps take. The planted
 * words go to the board when dma copies them over the bus, and flush then writes the trigger, so a
 * field runs begin, contents, end, dma_all, flush. write_object_row plays that whole order for a
 * row of objects.
 */
#include "tests/support/r3d/scene_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"

namespace kt_test {

namespace {
// The node words the game writes beside each node it adds.
constexpr uint32_t k_word0_object = 6;
constexpr uint32_t k_word0_translated = 0x16;
constexpr uint32_t k_no_sibling = 0x01000000;
constexpr uint32_t k_word9 = 0x7FFF7FFF;
constexpr uint32_t k_child_list = 0x04000000;
}  // namespace

uint32_t float_word(float value) { return kt_float_bits(value); }

// Culling addresses count words while guest RAM counts bytes, hence the factor of 4: the word 3
// past the base lies 12 bytes into the copy.
uint32_t guest_copy_address(uint32_t word_address) {
  return k_guest_cull_hi_copy + 4 * (word_address - k_cull_hi_word_base);
}

// After the three translation words come the rows, so the ones of the diagonal stand at words 3, 7
// and 11.
matrix_words identity_matrix(float x, float y, float z) {
  return {float_word(x), float_word(y), float_word(z), float_word(1), 0, 0,
          0,             float_word(1), 0,             0,             0, float_word(1)};
}

viewport_words canvas_viewport(uint32_t root, uint32_t ambient) {
  viewport_words vp{};
  vp[1] = 0x01000000;
  vp[2] = root;
  vp[7] = float_word(0.75f);
  vp[8] = float_word(1.0f);
  vp[9] = float_word(1.0f);
  // Height in the high half and width in the low, both times four: 1536 and 1984, giving
  // 0x060007C0.
  vp[20] = (384u * 4) << 16 | 496u * 4;
  vp[22] = k_cull_matrix_table;
  vp[23] = k_cull_lod_table;
  vp[36] = (ambient & 0xFF) << 8;
  return vp;
}

r3d_api_node_t object_node(uint32_t n, uint32_t object, uint32_t matrix_slot,
                           const matrix_words& matrix) {
  r3d_api_node_t node{};
  node.kind = k_node_object;
  node.address = pool_node(n);
  node.object = object;
  node.words1_3[2] = matrix_slot;
  // The link has room for the low 16 bits of the object number: object 0x12345 gives 0x01002345,
  // while node.object keeps the full number.
  node.link = 0x01000000 | (object & 0xFFFF);
  std::memcpy(node.matrix, matrix.data(), sizeof node.matrix);
  return node;
}

r3d_api_node_t translated_node(uint32_t n, uint32_t object, float x, float y, float z) {
  r3d_api_node_t node{};
  node.kind = k_node_translated;
  node.address = pool_node(n);
  node.object = object;
  node.link = 0x01000000 | (object & 0xFFFF);
  node.translation[0] = float_word(x);
  node.translation[1] = float_word(y);
  node.translation[2] = float_word(z);
  return node;
}

r3d_api_node_t group_node(uint32_t n, uint32_t child_list) {
  r3d_api_node_t node{};
  node.kind = k_node_group;
  node.address = pool_node(n);
  // The list address is ORed in unmasked, so it must stay below the flag's bit.
  node.link = k_child_list | child_list;
  return node;
}

// The memory mode is decided once: both the board glue and the recorder
// forget theirs, on the way in and on the way out.
emulated_memories::emulated_memories() {
  // emu_ is a member, so the switch is already set when this body runs, and a mode decided after
  // these resets sees it.
  r3d_board_reset();
  r3d_recorder_reset();
}

emulated_memories::~emulated_memories() {
  // Members are destroyed after the body, so the modes are forgotten while the switch still
  // stands.
  r3d_board_reset();
  r3d_recorder_reset();
}

// Takes a word address and steps by words, so neighbours land four bytes apart. Each word is
// swapped before planting: 0x11223344 goes in as 0x44332211.
void scene_writer::guest_words(uint32_t address, const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    // The game keeps its copy in the board's byte order, low byte first.
    plant32(guest_copy_address(address + i), __builtin_bswap32(words[i]));
  }
}

scene_writer& scene_writer::begin() {
  r3d_api_game_frame_begin();
  return *this;
}

scene_writer& scene_writer::end() {
  r3d_api_game_frame_end();
  return *this;
}

scene_writer& scene_writer::node(const r3d_api_node_t& node) {
  bool translated = node.kind == k_node_translated;
  // A group counts as untranslated here, so it gets word 0 of 6 and zeros in words 4-6. The matrix
  // and the full object number reach only the recording call; the copy carries just the link.
  uint32_t words[k_cull_node_words] = {translated ? k_word0_translated : k_word0_object,
                                       node.words1_3[0], node.words1_3[1], node.words1_3[2],
                                       translated ? node.translation[0] : 0,
                                       translated ? node.translation[1] : 0,
                                       translated ? node.translation[2] : 0,
                                       node.link, k_no_sibling, k_word9};
  guest_words(node.address, words, k_cull_node_words);
  r3d_api_game_node(&node);
  return *this;
}

scene_writer& scene_writer::group_end() {
  r3d_api_game_group_end();
  return *this;
}

scene_writer& scene_writer::list_word(uint32_t address, uint32_t word) {
  guest_words(address, &word, 1);
  r3d_api_game_list_word(address, word);
  return *this;
}

scene_writer& scene_writer::matrix(uint32_t slot, const matrix_words& words) {
  guest_words(k_cull_matrix_table + k_cull_matrix_words * slot, words.data(), k_cull_matrix_words);
  r3d_api_game_mtx_slot(slot, words.data());
  return *this;
}

// Makes the recording call alone and leaves the guest copy as it was, so a later DMA carries
// whatever LOD words were planted before. lod_words does both.
scene_writer& scene_writer::lod_slot(uint32_t slot, const std::array<float, 4>& starts,
                                     const std::array<float, 4>& scales) {
  r3d_api_game_lod_set(slot, starts.data(), scales.data());
  return *this;
}

scene_writer& scene_writer::lod_words(uint32_t slot,
                                      const std::array<uint32_t, k_cull_lod_slot_words>& words) {
  guest_words(k_cull_lod_table + k_cull_lod_slot_words * slot, words.data(), k_cull_lod_slot_words);
  r3d_api_game_lod_dma(slot, words.data());
  return *this;
}

scene_writer& scene_writer::viewport(uint32_t address, const viewport_words& words) {
  guest_words(address, words.data(), k_vp_words);
  r3d_api_game_viewport_words(address, words.data());
  return *this;
}

// The offset is in bytes, unlike the word addresses of the other steps, and applies to both ends,
// so a range keeps its place.
scene_writer& scene_writer::dma(uint32_t offset, uint32_t count) {
  bus_dma_copy(k_cull_hi_base + offset, k_guest_cull_hi_copy + offset, count);
  return *this;
}

scene_writer& scene_writer::dma_all() { return dma(0, k_cull_hi_bytes); }

scene_writer& scene_writer::flush() {
  bus_write32(k_r3d_trigger_base, 0);
  return *this;
}

std::vector<uint32_t> facing_quad(bool translucent) {
  // Half alpha is 16 << 18, or 0x00400000, against 32 << 18 for k_opaque. The last argument clears
  // the z normal that header would otherwise set to 1.
  header_t h = header(k_quad, k_last, translucent ? 16u << 18 : k_opaque, 0);
  // normal leaves the low eight bits clear, so the flags already in word 1 survive: 0xC0000000
  // joins 0x6 as 0xC0000006.
  h[1] |= normal(-1);
  model_words m;
  m.add(h, {vertex(0, 0, 0), vertex(0, 1, 0), vertex(0, 1, 1), vertex(0, 0, 1)});
  return m.words;
}

void write_facing_quad(uint32_t address, bool translucent) {
  const std::vector<uint32_t> words = facing_quad(translucent);
  // A return of 0 counts as failure. ASSERT_NE leaves only this function, so the caller runs on
  // after a failed write.
  ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, address, words.data(), uint32_t(words.size())),
            0u);
}

// The group node comes first, then its list, then the listed nodes, and group_end closes it. Pass
// at least one object, since the last one's list word carries the end mark, and a non-empty
// models, since its size is a divisor.
void write_object_row(uint32_t objects, const std::vector<uint32_t>& models, float dx, uint32_t los_pixel) {
  constexpr uint32_t k_end_of_list = 0x02000000;
  viewport_words vp = canvas_viewport(pool_node(0), 0x80);
  vp[28] = los_pixel;
  scene_writer w;
  w.begin()
      .matrix(0, identity_matrix())
      .lod_words(0, {0, float_word(1), 0, float_word(1), 0, float_word(1), 0, float_word(1)})
      .node(group_node(0, k_cull_lists));
  for (uint32_t i = 1; i <= objects; i++) {
    w.list_word(k_cull_lists + i - 1, pool_node(i) | (i == objects ? k_end_of_list : 0));
  }
  for (uint32_t i = 1; i <= objects; i++) {
    // Object 4 with dx 0.5 gets y = 4 - 2 + 0.5 * 1 = 2.5, and below x = 14 and z = 0.
    const float y = float(i % 5) - 2 + dx * float(i % 3);
    w.node(translated_node(i, models[i % models.size()], 10 + float(i % 7), y, float(i % 3) - 1));
  }
  w.group_end().viewport(k_cull_viewports, vp).end().dma_all().flush();
}

}  // namespace kt_test
