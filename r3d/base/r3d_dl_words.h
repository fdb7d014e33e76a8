// The words of the game's display lists in culling RAM as the walk and the
// call-stream decoder both read them: addresses, the viewport chain, link
// and pointer-list words, node words and LOD lists. In a namespace of their
// own, since other readers of culling RAM name some of these differently.
#pragma once
#include <cstdint>

namespace r3d_dl_words {

// ---- culling-RAM addressing ----

constexpr uint32_t k_address_mask = 0xFFFFFF;  // only bits 0-23 address
constexpr uint32_t k_lo_end = 0x100000;

// ---- word layouts ----

constexpr uint32_t k_node_words = 10;
constexpr uint32_t k_lod_slot_words = 8;
constexpr uint32_t k_lod_levels = 4;

constexpr uint32_t k_first_viewport = 0x800000;
constexpr uint32_t k_vp_word_next = 1;
constexpr uint32_t k_vp_word_root = 2;
constexpr uint32_t k_vp_word_matbase = 22;
constexpr uint32_t k_vp_chain_end = 0x01000000;
constexpr uint32_t k_vp_off = 1u << 5;  // word 0: decoded, scene not walked

// Link words: bit 24 alone a model, bit 26 alone a pointer list, neither a
// node, both nothing.
constexpr uint32_t k_link_model = 1u << 24;
constexpr uint32_t k_link_list = 1u << 26;
// Pointer-list entries: bit 24 ends the list unused, bit 25 after use.
constexpr uint32_t k_list_stop = 1u << 24;
constexpr uint32_t k_list_last = 1u << 25;

// Node word 0.
constexpr uint32_t k_n0_enable = 0x3;
constexpr uint32_t k_n0_disabled = 0x300;  // both set: not visited
constexpr uint32_t k_n0_ctab = 1u << 2;
constexpr uint32_t k_n0_lod_list = 1u << 3;
constexpr uint32_t k_n0_translate = 1u << 4;
constexpr uint32_t k_n0_reset_rotation = 1u << 7;
constexpr uint32_t k_n0_kind_mask = 0x7;
constexpr uint32_t k_n0_kind_no_sibling = 0x6;
// Node word 1, board step 2.1 and later.
constexpr uint32_t k_n1_scale = 1u << 0;
constexpr uint32_t k_n1_no_cull = 1u << 1;
// Node word 2, board step 2.1 and later.
constexpr uint32_t k_n2_tex_offset = 1u << 15;
constexpr uint32_t k_n2_page = 1u << 14;
constexpr uint32_t k_n2_private_page = 1u << 13;
constexpr int k_tex_offset_unit = 32;  // texels per offset step
// Node word 3.
constexpr uint32_t k_n3_matrix_mask = 0xFFF;
constexpr uint32_t k_n3_lod_names_nodes = 1u << 29;
// Node word 8.
constexpr uint32_t k_n8_no_sibling = 1u << 24;
// LOD-list words: bit 24 says the level is there (levels 0-2).
constexpr uint32_t k_lod_present = 1u << 24;

// Board steps up to 2.0 carry nothing in node words 1 and 2.
constexpr int k_step_node_words = 20;

// LOD cross-fades nearer than 1/32 to either end snap to that end.
constexpr float k_fade_high = 31.0f / 32.0f;
constexpr float k_fade_low = 1.0f / 32.0f;

}  // namespace r3d_dl_words
