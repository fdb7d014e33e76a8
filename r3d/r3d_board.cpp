// R3D scene model, board side. Until the scene model exists it keeps no
// copies of the board memories, takes no DMA and answers the status window
// with the ping bit alone and zero line-of-sight words.
#include "r3d/r3d_board.h"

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
