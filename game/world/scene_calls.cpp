// The record of the scene model's calls, and the switch tests use.
#include "game/world/scene_calls.h"

#include "r3d/car/halvex.h"
#include "r3d/walk/r3d_poly.h"

// Binds each entry of the call record to a scene model function and keeps the pointer through
// which world_scene() hands the record to the game. Callers go through that pointer, so
// world_scene_use can redirect them all at once without touching a call site. The initializers
// must follow the struct's declaration order, and an entry left out would compile as a null
// pointer that fails only when called.
const world_scene_calls k_world_scene_model = {
    .enabled = r3d_api_game_enabled,
    .frame_begin = r3d_api_game_frame_begin,
    .frame_end = r3d_api_game_frame_end,
    .node = r3d_api_game_node,
    .group_end = r3d_api_game_group_end,
    .list_word = r3d_api_game_list_word,
    .list_words = r3d_api_game_list_words,
    .mtx_slot = r3d_api_game_mtx_slot,
    .pool_init = r3d_api_game_pool_init,
    .static_ref = r3d_api_game_static_ref,
    .static_refs = r3d_api_game_static_refs,
    .owner_swap = r3d_api_game_owner_swap,
    .chain_end = r3d_api_game_chain_end,
    .viewport_words = r3d_api_game_viewport_words,
    .viewport_commit = r3d_api_game_viewport_commit,
    .vp_seeded = r3d_api_game_vp_seeded,
    .vp_seed = r3d_api_game_vp_seed,
    .vp_flags = r3d_api_game_vp_flags,
    .vp_rect = r3d_api_game_vp_rect,
    .vp_projection = r3d_api_game_vp_projection,
    .vp_sun_level = r3d_api_game_vp_sun_level,
    .vp_sun_dir = r3d_api_game_vp_sun_dir,
    .vp_fog_spot = r3d_api_game_vp_fog_spot,
    .vp_verify = r3d_api_game_vp_verify,
    .lod_set = r3d_api_game_lod_set,
    .lod_reset = r3d_api_game_lod_reset,
    .lod_dma = r3d_api_game_lod_dma,
    .halvex_child = kaltorrecomp_halvex_child,
    .halvex_latched = kaltorrecomp_halvex_latched,
    .halvex_resident = kaltorrecomp_halvex_resident,
    .id_subkey = r3d_api_game_id_subkey,
    .id_flipbook = r3d_api_game_id_flipbook,
    .model_field = r3d_api_model_field,
    .halvex_set = kaltorrecomp_halvex_set,
    .halvex_confirm = kaltorrecomp_halvex_confirm,
    .halvex_drawn_in = kaltorrecomp_halvex_drawn_in,
};

namespace world_detail {
// Initialized with a constant address, so world_scene() works even from other files' static
// constructors.
const world_scene_calls* g_scene = &k_world_scene_model;
}  // namespace world_detail

// Keeps the pointer, not a copy: the record passed in must outlive its use, until another call
// replaces it.
void world_scene_use(const world_scene_calls* calls) {
  // Null selects the default record, so this never leaves g_scene null, which world_scene()
  // dereferences unchecked.
  world_detail::g_scene = calls ? calls : &k_world_scene_model;
}
