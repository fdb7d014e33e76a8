// The calls through which the 3D world building mirrors every board word it
// writes into the R3D scene model and asks it for the imported car's parts,
// and through which the game's routines key the instances they add and
// latch the imported car. The game reaches the scene model only through
// this record: the scene model's own calls by default, a recording fake in
// tests.
#pragma once
#include <cstdint>

#include "r3d/front/r3d_game.h"

struct world_scene_calls {
  // Non-zero when the scene model records the game's scene.
  int (*enabled)();
  int (*frame_begin)();
  int (*frame_end)();
  int (*node)(const r3d_api_node_t* node);
  int (*group_end)();
  // One list word at its culling word id.
  int (*list_word)(uint32_t id, uint32_t word);
  // A run of n list words at the ids from first on: n list_word calls in
  // order, made at once.
  void (*list_words)(uint32_t first, const uint32_t* words, uint32_t n);
  int (*mtx_slot)(uint32_t slot, const uint32_t words[k_cull_matrix_words]);
  int (*pool_init)(const uint32_t words[k_cull_node_words]);
  // The identity of an object's model placed directly in a list.
  uint64_t (*static_ref)(uint32_t object);
  // n objects' identities: n static_ref calls in order, made at once.
  void (*static_refs)(const uint32_t* objects, uint32_t n);
  // Names who adds the nodes that follow; answers the previous owner.
  uint32_t (*owner_swap)(uint32_t owner);
  int (*chain_end)(uint32_t id, uint32_t word);
  int (*viewport_words)(uint32_t id, const uint32_t words[k_vp_words]);
  int (*viewport_commit)(uint32_t id, const r3d_api_root_t* root);
  int (*vp_seeded)();
  int (*vp_seed)(const uint32_t words[k_vp_words]);
  int (*vp_flags)(const r3d_api_vp_flags_t* flags);
  int (*vp_rect)(uint32_t y0, uint32_t x0, uint32_t height, uint32_t width);
  int (*vp_projection)(float px, float py, float cy, float cx);
  int (*vp_sun_level)(float level);
  int (*vp_sun_dir)(float z, float minus_x, float y);
  int (*vp_fog_spot)(const r3d_api_fog_spot_t* fields);
  int (*vp_verify)(const uint32_t image[k_vp_words]);
  int (*lod_set)(uint32_t slot, const float starts[4], const float scales[4]);
  int (*lod_reset)();
  int (*lod_dma)(uint32_t slot, const uint32_t words[k_cull_lod_slot_words]);
  // The imported car: the model pointer of part 0-15 (0 for none), whether
  // it is latched for the race, and making it resident (1 when drawn).
  uint32_t (*halvex_child)(uint32_t part);
  int32_t (*halvex_latched)();
  int (*halvex_resident)();
  // The identity of the next instance: a sub-key ((key & 0x3FFF) + 1; 1
  // when sub-keys are off), or a frame of a flipbook, which keeps one
  // identity whatever model it shows.
  int (*id_subkey)(uint32_t key);
  void (*id_flipbook)();
  // Tags the next model write with its cause.
  void (*model_field)(uint32_t cause);
  // The imported car's latch: set or cleared (a set holds only when its
  // pack is available), the car confirmed at car select with the latch,
  // and the first field on which it was drawn in a game state.
  void (*halvex_set)(int32_t value);
  void (*halvex_confirm)(int32_t car, int32_t view_held, int32_t value);
  void (*halvex_drawn_in)(uint32_t state);
};

// The scene model's own calls.
extern const world_scene_calls k_world_scene_model;

namespace world_detail {
extern const world_scene_calls* g_scene;
}  // namespace world_detail

// The calls in use.
inline const world_scene_calls& world_scene() { return *world_detail::g_scene; }

// Tests only: routes the calls to a record of their own; null puts the
// scene model back. Every entry of the record must be filled.
void world_scene_use(const world_scene_calls* calls);
