// R3D scene model, scene side: start-up, the field's build, the canvas
// width, the worker and the save-state blocks. No scene is built yet, so
// there is no build result and the canvas keeps its remembered width.
#include "r3d/r3d_scene.h"

#include "r3d/r3d_board.h"
#include "r3d/r3d_recorder.h"

#include <cstdlib>

#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"

namespace {
constexpr int k_canvas_min_width = 496;
int g_canvas_width = k_canvas_min_width;
}  // namespace

void r3d_init(int) { g_canvas_width = k_canvas_min_width; }

// The trigger's work: the recorded field becomes the read snapshot.
void r3d_flush() { r3d_api_native_flush(); }

const r3d_frame_t* r3d_build() { return nullptr; }

int r3d_canvas_width(const r3d_frame_t*) { return g_canvas_width; }

// No build worker exists, so it is always idle.
void r3d_bt_quiesce() {}

// No models or static scene are cached yet.
void r3d_api_model_invalidate() {}
void r3d_api_scene_invalidate() {}

uint16_t* r3d_api_tex_sheet() { return nullptr; }

// ---- Save state ----
//
// The scene's colour-table base, then the texture sheet's blocks as the
// native scene model will lay them out: sheet rows 0-2047, the FIFO's word
// count, the VROM port's pending words and their count, and the FIFO words.
// The native model keeps no FIFO, so a count of 0 and zero words are saved
// and a loaded FIFO is dropped. The sheet is allocated zero-filled on first
// use, so its block keeps its size in every file.

namespace {

constexpr uint32_t k_sheet_save_bytes = uint32_t(k_r3d_sheet_width) * k_r3d_sheet_rows * 2;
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
