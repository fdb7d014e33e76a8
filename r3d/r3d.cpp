// R3D scene model, board side. Until the scene model exists it keeps no
// copies of the board memories, takes no DMA and answers the status window
// with the ping bit alone and zero line-of-sight words.
#include "r3d/r3d.h"

#include <cstdlib>

#include "runtime/log.h"
#include "runtime/savestate.h"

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

// No build worker exists, so it is always idle.
void r3d_bt_quiesce() {}

// Nothing is mirrored from guest memory or cached yet.
void r3d_api_native_state_loaded() {}
void r3d_api_model_invalidate() {}
void r3d_api_scene_invalidate() {}

uint16_t* r3d_api_tex_sheet() { return nullptr; }

// ---- hand-overs ----
//
// The texture sheet and the scene's static blocks are not kept yet: the
// hand-overs are taken and dropped, unless a test records them.

namespace {
const r3d_api_recorder* g_recorder;
}  // namespace

void r3d_api_set_recorder(const r3d_api_recorder* recorder) { g_recorder = recorder; }

int r3d_api_tex_active() {
  return g_recorder && g_recorder->tex_active ? g_recorder->tex_active() : 1;
}

void r3d_api_tex_gamma(uint32_t table, const uint32_t* words, uint32_t count) {
  if (g_recorder && g_recorder->tex_gamma) g_recorder->tex_gamma(table, words, count);
}

void r3d_api_tex_send(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom) {
  if (g_recorder && g_recorder->tex_send) g_recorder->tex_send(header, data, bytes, from_rom);
}

void r3d_api_scene_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count) {
  if (g_recorder && g_recorder->scene_block) g_recorder->scene_block(kind, position, words, count);
}

void kaltorrecomp_halvex_set_romzip(const romset_zip_ops*, const char*) {}

void kaltorrecomp_halvex_preload() {}

int kaltorrecomp_halvex_dump(const char*) { return 1; }

// ---- Save state ----
//
// The scene's colour-table base, then the texture sheet's blocks as the
// native scene model will lay them out: sheet rows 0-2047, the FIFO's word
// count, the VROM port's pending words and their count, and the FIFO words.
// The native model keeps no FIFO, so a count of 0 and zero words are saved
// and a loaded FIFO is dropped. The sheet is allocated zero-filled on first
// use, so its block keeps its size in every file.

namespace {

constexpr uint32_t k_sheet_save_bytes = 2048 * 2048 * 2;  // rows 0-2047, 16-bit texels
constexpr uint32_t k_fifo_bytes = 262144 * 4;

uint32_t g_colour_base;
uint16_t* g_sheet;
uint32_t g_port[2];
uint32_t g_port_n;  // pending port words, at most one between writes

}  // namespace

void r3d_scene_state(kt_state_stream* s) {
  r3d_bt_quiesce();
  kt_state_io(s, &g_colour_base, sizeof g_colour_base);
  if (!g_sheet) g_sheet = static_cast<uint16_t*>(std::calloc(k_sheet_save_bytes, 1));
  void* fifo = std::calloc(k_fifo_bytes, 1);
  if (!g_sheet || !fifo) {
    std::free(fifo);
    kt_log_write("[r3d] out of memory for the texture sheet's state\n");
    kt_state_fail(s);
    return;
  }
  uint32_t fifo_n = 0;
  kt_state_io(s, g_sheet, k_sheet_save_bytes);
  kt_state_io(s, &fifo_n, sizeof fifo_n);
  kt_state_io(s, g_port, sizeof g_port);
  kt_state_io(s, &g_port_n, sizeof g_port_n);
  kt_state_io(s, fifo, k_fifo_bytes);
  std::free(fifo);
  if (g_port_n > 1) g_port_n = 0;
}

void r3d_scene_reset() {
  g_colour_base = 0;
  std::free(g_sheet);
  g_sheet = nullptr;
  g_port[0] = g_port[1] = 0;
  g_port_n = 0;
}
