// The game's texture and static-scene hand-overs to the scene model. The
// texture sheet and the scene's static blocks are not kept yet: the
// hand-overs are taken and dropped, unless a test records them.
#include "r3d/r3d_game.h"

#include "r3d/r3d_test_recorder.h"

namespace {
const r3d_api_recorder* g_recorder;
}  // namespace

void r3d_api_set_recorder(const r3d_api_recorder* recorder) { g_recorder = recorder; }

int r3d_api_tex_active() {
  return g_recorder && g_recorder->tex_active ? g_recorder->tex_active() : 1;
}

// No imported car is built yet, so its private page is never armed.
int r3d_api_tex_private_armed() { return 0; }

void r3d_api_tex_gamma(uint32_t table, const uint32_t* words, uint32_t count) {
  if (g_recorder && g_recorder->tex_gamma) g_recorder->tex_gamma(table, words, count);
}

void r3d_api_tex_send(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom) {
  if (g_recorder && g_recorder->tex_send) g_recorder->tex_send(header, data, bytes, from_rom);
}

void r3d_api_scene_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count) {
  if (g_recorder && g_recorder->scene_block) g_recorder->scene_block(kind, position, words, count);
}
