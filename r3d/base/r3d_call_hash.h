// The run-to-run call hash: every recorded call, texture hand-over and
// polygon-memory write folds its tag and words into one hash, so that two
// runs can be compared call for call. The recorder (r3d_recorder.cpp) keeps
// the hash; the texture path and the polygon mirror below it add to it.
#pragma once
#include <cstddef>
#include <cstdint>

// Call tags, one per kind of recorded call.
enum r3d_call_tag : uint32_t {
  k_tag_frame_begin = 0x1,
  k_tag_frame_end = 0x2,
  k_tag_node = 0x3,
  k_tag_group_end = 0x4,
  k_tag_matrix_slot = 0x5,
  k_tag_vp_seed = 0x6,
  k_tag_vp_flags = 0x7,
  k_tag_vp_rect = 0x8,
  k_tag_vp_projection = 0x9,
  k_tag_vp_sun_level = 0xA,
  k_tag_vp_sun_dir = 0xB,
  k_tag_vp_fog_spot = 0xC,
  k_tag_viewport_commit = 0xD,
  k_tag_viewport_words = 0xE,
  k_tag_lod_set = 0xF,
  k_tag_lod_reset = 0x10,
  k_tag_lod_dma = 0x11,
  k_tag_list_word = 0x12,
  k_tag_static_ref = 0x13,
  k_tag_pool_init = 0x14,
  k_tag_chain_end = 0x15,
  // The texture path's and the polygon mirror's.
  k_tag_tex_send = 0x18,
  k_tag_tex_gamma = 0x19,
  k_tag_tex_reset = 0x1A,
  k_tag_model_write = 0x1B,
};

// The multiplier that folds a tag into the hash before its arguments.
constexpr uint64_t k_call_hash_tag_mix = 0x9FFAAC085635BC91ull;

// One call: the count moves on, the tag is mixed in and the words follow,
// each low byte first.
void r3d_hash_call(uint32_t tag, const uint32_t* words, size_t count);
// The tag step alone (without counting a call), and words alone, for calls
// that hash more than one run of words.
void r3d_hash_mix(uint64_t value);
void r3d_hash_words(const uint32_t* words, size_t count);
// Bytes alone, in order, for calls that hand over data.
void r3d_hash_bytes(const void* bytes, size_t count);

// The hash and the number of calls it covers, for run-to-run comparison.
[[nodiscard]] uint64_t r3d_api_hash();
[[nodiscard]] uint64_t r3d_api_hash_calls();
