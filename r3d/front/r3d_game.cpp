// The game's texture and static-scene hand-overs to the scene model.
// Textures go to the native texture path (r3d_native_tex.h), static scene
// blocks to the static scene (r3d_static.h). A test may record any
// hand-over in the model's place.
#include "r3d/front/r3d_game.h"

#include "r3d/front/r3d_test_recorder.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_static.h"

namespace {
const r3d_api_recorder* g_recorder;
}  // namespace

void r3d_api_set_recorder(const r3d_api_recorder* recorder) { g_recorder = recorder; }

int r3d_api_tex_active() {
  if (g_recorder && g_recorder->tex_active) return g_recorder->tex_active();
  return r3d_ntex_active();
}

void r3d_api_tex_gamma(uint32_t table, const uint32_t* words, uint32_t count) {
  if (g_recorder && g_recorder->tex_gamma) {
    g_recorder->tex_gamma(table, words, count);
    return;
  }
  (void)r3d_ntex_gamma(table, words, count);
}

void r3d_api_tex_send(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom) {
  if (g_recorder && g_recorder->tex_send) {
    g_recorder->tex_send(header, data, bytes, from_rom);
    return;
  }
  r3d_ntex_send(header, data, bytes, from_rom);
}

void r3d_api_scene_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count) {
  if (g_recorder && g_recorder->scene_block) {
    g_recorder->scene_block(kind, position, words, count);
    return;
  }
  r3d_static_block(kind, position, words, count);
}
