// The R3D scene model as the board's device rows reach it: the memory mode,
// the status window, the trigger with its flush, DMA, the VROM texture port
// and the model's live copies of the board's memories.
#pragma once
#include <cstddef>
#include <cstdint>

// R3D memory mode: 0 the native scene model (normal play), 1 emulated
// board memories, 2 both and compare.
int r3d_emu_mem();

// A read of the status window at offset (within 0x84000000-0x84FFFFFF).
uint32_t r3d_board_status_read(uint32_t offset, int ping);
void r3d_board_trigger();
// Offered every DMA copy first; nonzero when the model took it.
int r3d_board_dma(uint32_t dst, uint32_t src, uint32_t len);
// The trigger's work: the recorded field becomes the one the next build
// reads.
void r3d_flush();
void r3d_vrom_port_write(uint32_t reg, uint32_t value);

// The model's live copies of the culling and polygon memories, or null.
uint8_t* r3d_api_native_lo_live(size_t* size);
uint8_t* r3d_api_native_hi_live(size_t* size);
uint8_t* r3d_api_model_poly_live(size_t* size);
