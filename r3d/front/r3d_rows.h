// The 3D board's rows in the device table (the status window, the trigger,
// the VROM texture port and the texture port) and its port into the device
// map (kt_r3d_port: the memory mode, the live memories, the sheet, DMA).
#pragma once
#include <cstdint>

// Fits the rows and the port, before power-on: 0, or -1 as kt_device_fit
// and bus_fit_r3d refuse.
int r3d_fit_rows();

// The older software renderer's taps on the board, installed by the
// program when that renderer is selected: the texture FIFO handed over at
// each flush before it is emptied, and the VROM texture port's load at a
// write of its third register (the registers as the board sees them), in
// place of the scene model's port. Null (the default) taps nothing.
struct r3d_old_renderer_taps {
  void (*fifo_flush)();
  void (*vrom_load)(uint32_t source, uint32_t header, uint32_t control);
};
void r3d_set_old_renderer_taps(const r3d_old_renderer_taps* taps);
[[nodiscard]] const r3d_old_renderer_taps* r3d_old_renderer();
