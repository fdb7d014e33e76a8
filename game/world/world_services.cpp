// The 3D world building's routines in their least forms: what the start-up
// sequence, the interrupt entry, the main loop, the task list and the game
// system layer rely on of them, and nothing more. The scene is not built
// yet: the task routines return at once and the display lists stay empty.
#include "game/world/world_services.h"

#include "runtime/bus.h"
#include "runtime/dcall.h"
#include "runtime/guest_mem.h"
#include "runtime/routine.h"

namespace {

// Condition-register field 5 (bits 11..8): the SCSI DMA step check's answer.
constexpr uint32_t k_cr5_mask = 0x00000F00;
constexpr uint32_t k_cr5_gt = 0x00000400;  // a step was served
constexpr uint32_t k_cr5_eq = 0x00000200;  // none was

constexpr uint32_t k_pause_ticks = 34;       // time-base ticks
constexpr uint32_t k_pause_poll_insns = 3;   // one pass of the time-base poll

constexpr uint32_t k_r3d_status_window = 0x84000000;
constexpr uint32_t k_r3d_trigger_port = 0x88000000;
// The board model takes any word written to the trigger port as a flush.
constexpr uint32_t k_r3d_flush_word = 0;

void set_cr5(uint32_t answer) { kt_ctx.cr = (kt_ctx.cr & ~k_cr5_mask) | answer; }

// Start-up and field steps whose effects nothing relies on yet: each
// returns to its caller.
#define WORLD_EMPTY_STEPS(X)  \
  X(r3d_init, 0x5F74)         \
  X(r3d_frame_begin, 0x6340)  \
  X(r3d_frame_end, 0x6418)    \
  X(scsidma_init, 0xAC20)     \
  X(gfx_jtag_init, 0xB9D4)    \
  X(gfx_board_init, 0xBAB8)

WORLD_EMPTY_STEPS(KT_EMPTY_VERIFIED)

}  // namespace

// ---- task routines ------------------------------------------------------------------

WORLD_TASK_CALL_ROUTINES(DQ_TASK_CALL_EMPTY)
WORLD_TASK_POINTER_ROUTINES(DQ_TASK_POINTER_EMPTY)

// ---- the SCSI DMA steps of the external interrupt -------------------------------------

// 1 when a finished SCSI DMA step was served. No step is ever started yet,
// so none is served.
uint32_t scsidma_step_irq() { return 0; }

void scsidma_step_irq_abi() { set_cr5(scsidma_step_irq() ? k_cr5_gt : k_cr5_eq); }
KT_REGISTER(scsidma_step_irq, 0xAEF8, kt_kind::verified)

// Waits 34 time-base ticks. The time base only moves at timing points, so
// each poll idles up to the next tick.
void scsidma_step_pause() {
  uint32_t start = kt_timebase(k_spr_tbl_read);
  while (kt_timebase(k_spr_tbl_read) - start < k_pause_ticks) kt_idle_to_tick(k_pause_poll_insns);
}

void scsidma_step_pause_abi() {
  scsidma_step_pause();
  set_cr5(k_cr5_gt);
}
KT_REGISTER(scsidma_step_pause, 0xAF6C, kt_kind::verified)

// ---- R3D board access ------------------------------------------------------------------

// Register n of the status window is its word n. The board's words are
// little-endian and the guest reads them byte-reversed, so the board's ping
// bit (bit 1) lands in bit 25 of the guest's status word. The board model
// has one status window, which serves every unit. Each read is a device
// access and costs its guest microsecond on the bus.
void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t address, uint32_t count) {
  static_cast<void>(unit);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t board_word = bus_read32(k_r3d_status_window + 4 * (first + i));
    kt_w32(address + 4 * i, __builtin_bswap32(board_word));
  }
}

// One trigger write. A byte-wise DMA to the port would trigger once a byte,
// so the word goes in one bus write.
void r3d_flush_port(uint32_t unit) {
  static_cast<void>(unit);
  bus_write32(k_r3d_trigger_port, k_r3d_flush_word);
}

// The board's DMA copy ends before it returns, so there is nothing to wait
// for afterwards.
void r3d_send_words_raw(uint32_t board_address, uint32_t address, uint32_t count) {
  bus_dma_copy(board_address, address, 4 * count);
}

// No render state block is kept yet.
void r3d_render_state_defaults() {}

// No viewport is sent yet.
int port_vp_scene() { return 0; }

// The upload window's JTAG scans come with the graphics board's bring-up;
// until then uploads go straight to the scene model.
void gfx_upload_begin() {}
void gfx_upload_end() {}
