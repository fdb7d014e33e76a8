// The 3D board as the device map reaches it: its four windows, each a row
// of the device table, and the port the map asks for its memories, its
// FIFO and the SCSI controller's moves.
#include "r3d/front/r3d_rows.h"

#include <cstring>

#include "r3d/front/r3d_board.h"
#include "r3d/walk/r3d_native_tex.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"

namespace {

// ---- the windows ------------------------------------------------------------------

// The VROM texture port's registers as the guest wrote them.
uint32_t g_vromtex[k_vrom_port_regs];
const r3d_old_renderer_taps* g_old_taps;

// The status window takes writes without effect.
void status_row_write(uint32_t, uint32_t, int) {}

void trigger_row_write(uint32_t, uint32_t, int) {
  bus_note_r3d_trigger();
  r3d_board_trigger();
  r3d_flush();
}

uint32_t vrom_row_read(uint32_t a, int, int) { return g_vromtex[(a >> 2) & (k_vrom_port_regs - 1)]; }

void vrom_row_write(uint32_t a, uint32_t word, int) {
  uint32_t reg = (a >> 2) & (k_vrom_port_regs - 1);
  g_vromtex[reg] = word;
  // The port's words arrive byte-reversed, as the board's memories are little-endian.
  if (g_old_taps && g_old_taps->vrom_load) {
    if (reg == 2) {
      g_old_taps->vrom_load(__builtin_bswap32(g_vromtex[0]), __builtin_bswap32(g_vromtex[1]),
                            __builtin_bswap32(g_vromtex[2]));
    }
    return;
  }
  r3d_vrom_port_write(reg, __builtin_bswap32(word));
}

void vrom_row_state(kt_state_stream* s, kt_state_part part) {
  if (part == kt_part_device_map) kt_state_io(s, g_vromtex, sizeof g_vromtex);
}

void vrom_row_reset() { std::memset(g_vromtex, 0, sizeof g_vromtex); }

// Not modelled: reads answer 0, writes are discarded and counted.
void tex_row_write(uint32_t a, uint32_t, int) { bus_note_dropped_write(a); }

constinit const kt_device k_r3d_status_row = {
    .name = "R3D status window",
    .base = k_r3d_status_base,
    .size = k_r3d_window_size,
    .flags = k_dev_registers,
    .read = r3d_board_status_row_read,
    .write = status_row_write,
    .word_read = r3d_board_status_word_read,
};

constinit const kt_device k_r3d_trigger_row = {
    .name = "R3D trigger",
    .base = k_r3d_trigger_base,
    .size = k_r3d_window_size,
    .flags = k_dev_registers,
    .read = kt_device_read_zero,
    .write = trigger_row_write,
};

constinit const kt_device k_r3d_vrom_port_row = {
    .name = "VROM texture port",
    .base = k_vrom_port_base,
    .size = k_r3d_window_size,
    .flags = k_dev_registers,
    .read = vrom_row_read,
    .write = vrom_row_write,
    .state = vrom_row_state,
    .reset = vrom_row_reset,
};

constinit const kt_device k_r3d_tex_port_row = {
    .name = "texture port",
    .base = k_tex_port_base,
    .size = k_r3d_window_size,
    .flags = k_dev_registers,
    .read = kt_device_read_zero,
    .write = tex_row_write,
};

// ---- the port ---------------------------------------------------------------------

constexpr kt_r3d_port k_r3d_port = {
    .emu_mem = r3d_emu_mem,
    .cull_lo_live = r3d_api_native_lo_live,
    .cull_hi_live = r3d_api_native_hi_live,
    .poly_live = r3d_api_model_poly_live,
    .tex_sheet = r3d_api_tex_sheet,
    .dma = r3d_board_dma,
};

}  // namespace

void r3d_set_old_renderer_taps(const r3d_old_renderer_taps* taps) { g_old_taps = taps; }

const r3d_old_renderer_taps* r3d_old_renderer() { return g_old_taps; }

int r3d_fit_rows() {
  int fitted = kt_device_fit(kt_slot_r3d_status, &k_r3d_status_row);
  fitted |= kt_device_fit(kt_slot_r3d_trigger, &k_r3d_trigger_row);
  fitted |= kt_device_fit(kt_slot_vrom_port, &k_r3d_vrom_port_row);
  fitted |= kt_device_fit(kt_slot_tex_port, &k_r3d_tex_port_row);
  fitted |= bus_fit_r3d(&k_r3d_port);
  return fitted;
}
