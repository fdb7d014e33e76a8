// Least forms until the module is built.
#include "game/world/viewport.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void r3d_viewport_node_init() {}
void r3d_node_apply_flags(uint32_t image) {}
void r3d_viewport_upload(uint32_t image, bool explicit_frustum) {}
void r3d_fog_spot_upload(uint32_t image) {}
void r3d_view_matrix_upload() {}
void r3d_sun_level_upload(uint32_t image) {}
void r3d_sun_dir_upload(uint32_t image) {}
void r3d_screen_space_update(bool explicit_frustum) {}
void r3d_render_state_upload() {}
void r3d_screen_matrix_node() {}
uint32_t r3d_viewport_close() { return 0; }

void viewport_node_init_abi() {}
void node_apply_flags_abi() {}
void viewport_upload_abi() {}
void fog_spot_upload_abi() {}
void view_matrix_upload_abi() {}
void sun_level_upload_abi() {}
void sun_dir_upload_abi() {}
void screen_space_update_abi() {}
void render_state_upload_abi() {}
void viewport_close_abi() {}
void screen_matrix_node_abi() {}

WORLD_VIEWPORT_ROUTINES(KT_ROUTINE_FORMS)
