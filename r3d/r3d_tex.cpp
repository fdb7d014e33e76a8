// The texture sheet before uploads are decoded: the sheet buffer that save
// states carry, the VROM port's pending words, and the entry points the
// flush and the builds call. Until the decode of texture uploads is written,
// FIFO words are dropped and the generation stays 0.
#include "r3d/r3d_tex.h"

#include <cstdlib>
#include <cstring>

#include "r3d/r3d_types.h"
#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"

namespace {

constexpr uint32_t k_sheet_save_bytes = uint32_t(k_r3d_sheet_width) * k_r3d_sheet_rows * 2;
constexpr uint32_t k_fifo_bytes = 262144 * 4;

uint16_t* g_sheet;  // allocated zero-filled at the first save or load
uint32_t g_port[2];
uint32_t g_port_n;  // pending port words, at most one between writes
r3d_fifo_hook_fn g_fifo_hook;

}  // namespace

int r3d_tex_init() {
  if (g_sheet) std::memset(g_sheet, 0, k_sheet_save_bytes);
  g_port[0] = g_port[1] = 0;
  g_port_n = 0;
  return 1;
}

// Nothing is pending: uploads are not decoded yet.
void r3d_tex_flush() {}

// The word is dropped: the FIFO's uploads are not decoded yet.
void r3d_fifo_write(uint32_t word) {
  if (g_fifo_hook) g_fifo_hook(word);
}

const uint16_t* r3d_sheet() { return g_sheet; }
int32_t r3d_sheet_gen() { return 0; }

// No native sheet exists until uploads are decoded.
uint16_t* r3d_api_tex_sheet() { return nullptr; }
int32_t r3d_api_tex_generation() { return 0; }
int32_t r3d_api_tex_sheet_rows() { return k_r3d_sheet_rows; }

// ---- save state ----
//
// The native model keeps no FIFO, so a count of 0 and zero words are saved
// and a loaded FIFO is dropped. The sheet is allocated zero-filled on first
// use, so its block keeps its size in every file.

void r3d_tex_state(kt_state_stream* s) {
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

void r3d_tex_test_fifo_hook(r3d_fifo_hook_fn hook) { g_fifo_hook = hook; }

void r3d_tex_reset() {
  std::free(g_sheet);
  g_sheet = nullptr;
  g_port[0] = g_port[1] = 0;
  g_port_n = 0;
  g_fifo_hook = nullptr;
}
