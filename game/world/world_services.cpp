// The 3D world building's routines in their least forms: what the start-up
// sequence, the interrupt entry, the main loop, the task list and the game
// system layer rely on of them, and nothing more. The task routines return
// at once; the frame's upload, close and sending do nothing yet but end the
// scene model's field.
#include "game/world/world_services.h"

#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"

#include "runtime/core/dcall.h"
#include "runtime/core/routine.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"

namespace {

constexpr uint32_t k_pause_ticks = 34;       // time-base ticks
constexpr uint32_t k_pause_poll_insns = 3;   // one pass of the time-base poll

// The board model takes any word written to the trigger port as a flush.
constexpr uint32_t k_r3d_flush_word = 0;

int g_vp_scene;  // the scene of the viewport sent last

}  // namespace

// ---- the SCSI DMA steps of the external interrupt -------------------------------------

// 1 when a finished SCSI DMA step was served. No step is ever started yet,
// so none is served.
uint32_t scsidma_step_irq() { return 0; }

// Condition field 5 answers "greater" when a step was served, "equal" when
// none was.
void scsidma_step_irq_abi() { kt_set_crf_bits(5, scsidma_step_irq() ? k_cr_gt : k_cr_eq); }

// Waits 34 time-base ticks. The time base only moves at timing points, so
// each poll idles up to the next tick.
void scsidma_step_pause() {
  uint32_t start = kt_timebase(k_spr_tbl_read);
  while (kt_timebase(k_spr_tbl_read) - start < k_pause_ticks) kt_idle_to_tick(k_pause_poll_insns);
}

void scsidma_step_pause_abi() {
  scsidma_step_pause();
  kt_set_crf_bits(5, k_cr_gt);
}

// ---- R3D board access ------------------------------------------------------------------

// Register n of the status window is its word n. The board's words are
// little-endian and the guest reads them byte-reversed, so the board's ping
// bit (bit 1) lands in bit 25 of the guest's status word. The board model
// has one status window, which serves every unit. Each read is a device
// access and costs its guest microsecond on the bus.
void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t address, uint32_t count) {
  static_cast<void>(unit);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t board_word = bus_read32(k_r3d_status_base + 4 * (first + i));
    kt_w32(address + 4 * i, __builtin_bswap32(board_word));
  }
}

// One trigger write. A byte-wise DMA to the port would trigger once a byte,
// so the word goes in one bus write.
void r3d_flush_port(uint32_t unit) {
  static_cast<void>(unit);
  bus_write32(k_r3d_trigger_base, k_r3d_flush_word);
}

// The board's DMA copy ends before it returns, so there is nothing to wait
// for afterwards.
void r3d_send_words_raw(uint32_t board_address, uint32_t address, uint32_t count) {
  bus_dma_copy(board_address, address, 4 * count);
}

// ---- the frame's least forms -----------------------------------------------------------

void r3d_lod_table_init() {}
void r3d_viewport_node_init() {}
void r3d_render_state_upload() {}
void r3d_viewport_close() {}

uint32_t frame_end_close_and_send() {
  world_scene().frame_end();
  return kt_r32(k_list_positions + 4 * k_last_list_level);
}

int port_vp_scene() { return g_vp_scene; }
void port_vp_scene_set(int scene) { g_vp_scene = scene; }

// The upload window's JTAG scans come with the graphics board's bring-up;
// until then uploads go straight to the scene model.
void gfx_upload_begin() {}
void gfx_upload_end() {}

WORLD_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
