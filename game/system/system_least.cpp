// Routines of the game's system layer that the start-up sequence, the main
// loop and the vblank routine call, ahead of their own modules. Each does
// only what the boot and the field cycle rely on, which for most is to
// return at once.
#include "game/system/system_least.h"

#include "runtime/guest_mem.h"
#include "runtime/routine.h"

namespace {

// Routines whose effect nothing relies on yet: each returns to its caller.
#define KT_SYSTEM_EMPTY_ROUTINES(X)  \
  X(io_init, 0x1FB8)                 \
  X(bkup_startup, 0x88FC)            \
  X(comm_detect, 0xAFCC)             \
  X(settings_init, 0x30A8)           \
  X(rtc_init, 0x2800)                \
  X(comm_load_program, 0xB1C8)       \
  X(sound_board_init, 0x26A8)        \
  X(adc_init, 0x211C)                \
  X(service_read, 0x20E8)            \
  X(coin_init, 0x8D80)               \
  X(tilegen_init, 0x341C)            \
  X(text_font_load, 0x36D4)          \
  X(tiles_init, 0x31B40)             \
  X(screen_blank, 0x3624)            \
  X(screen_reset, 0x31ABC)           \
  X(r3d_calibrate_frame, 0x1EB8)     \
  X(drive_board_init, 0x4A2A8)       \
  X(link_sync_settings, 0x4BF80)     \
  X(link_check_versions, 0x4C09C)    \
  X(tex_queue_service, 0x317D0)      \
  X(cmd_tilemap_clear, 0x3E9C)       \
  X(comm_cpu_halt, 0xB290)

KT_SYSTEM_EMPTY_ROUTINES(KT_EMPTY_DRAFT)

// The link start: 0 lets the game go on alone.
void link_start_abi() {
  kt_ctx.r[3] = 0;
  kt_set_cr0(0);
}
KT_REGISTER(link_start, 0x4C110, kt_kind::draft)

}  // namespace

// ---- called natively by the frame cycle ------------------------------------------

void switches_read_main() {}
void io_service_read() {}
void io_adc_update() {}
void link_before_state() {}
void palette_queue_drain() {}
void cmd_list_run() {}
void layers_scroll_commit() {}
void drive_board_service() {}
void coin_meters_update() {}
void coin_update() {}
void credit_sound_update() {}
uint32_t credits_enough(uint32_t) { return 0; }
void con_printf(uint32_t, uint32_t, uint32_t) {}
