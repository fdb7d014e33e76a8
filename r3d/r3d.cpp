// R3D scene model, board side. Until the scene model exists it keeps no
// copies of the board memories, takes no DMA and answers the status window
// with the ping bit alone and zero line-of-sight words.
#include "r3d/r3d.h"

int r3d_emu_mem() { return 0; }

uint32_t r3d_board_status_read(uint32_t offset, int ping) { return offset == 0 && ping ? 2 : 0; }

void r3d_board_trigger() {}

int r3d_board_dma(uint32_t, uint32_t, uint32_t) { return 0; }

void r3d_flush() {}

void r3d_vrom_port_write(uint32_t, uint32_t) {}

uint8_t* r3d_api_native_lo_live(size_t* size) {
  if (size) *size = 0;
  return nullptr;
}

uint8_t* r3d_api_native_hi_live(size_t* size) {
  if (size) *size = 0;
  return nullptr;
}

uint8_t* r3d_api_model_poly_live(size_t* size) {
  if (size) *size = 0;
  return nullptr;
}

// Scene side. No scene is built yet, so the canvas keeps its remembered
// width, and no pack can be made without the pack builder.
namespace {
constexpr int k_canvas_min_width = 496;
int g_canvas_width = k_canvas_min_width;
}  // namespace

void r3d_init(int) { g_canvas_width = k_canvas_min_width; }

r3d_frame_t* r3d_build() { return nullptr; }

void r3d_api_game_list_word(uint32_t, uint32_t) {}

void r3d_api_game_owner(uint32_t, uint32_t) {}

int r3d_canvas_width(const r3d_frame_t*) { return g_canvas_width; }

void r3d_board_report() {}

void r3d_bt_quiesce() {}

// No scene model mirrors guest memory or caches models yet.
void r3d_api_native_state_loaded() {}

void r3d_api_model_invalidate() {}

void r3d_api_scene_invalidate() {}

void r3d_scene_state(kt_state_stream*) {}

uint16_t* r3d_api_tex_sheet() { return nullptr; }

void kaltorrecomp_halvex_set_romzip(const romset_zip_ops*, const char*) {}

void kaltorrecomp_halvex_preload() {}

int kaltorrecomp_halvex_dump(const char*) { return 1; }
