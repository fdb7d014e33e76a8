// Routines of the game's system layer that the start-up sequence and the
// main loop call, registered at their guest addresses ahead of their own
// modules. Each does only what the boot and the field cycle rely on: most
// return at once; the vblank hook is installed and the field wait waits for
// the field, so the main loop runs one pass a field.
#include "runtime/guest_mem.h"
#include "runtime/routine.h"
#include "runtime/stage.h"

namespace {

// Routines whose effect nothing relies on yet: each returns to its caller.
#define KT_SYSTEM_EMPTY_ROUTINES(X)  \
  X(io_init, 0x1FB8)                 \
  X(bkup_startup, 0x88FC)            \
  X(comm_detect, 0xAFCC)             \
  X(settings_init, 0x30A8)           \
  X(bkup_startup_verdict, 0x13BAC)   \
  X(rtc_init, 0x2800)                \
  X(comm_load_program, 0xB1C8)       \
  X(sound_board_init, 0x26A8)        \
  X(tasks_init, 0x13C1C)             \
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
  X(frame_begin, 0x13C80)            \
  X(tasks_run_all, 0x13CCC)          \
  X(cmd_tilemap_clear, 0x3E9C)       \
  X(comm_cpu_halt, 0xB290)

#define KT_EMPTY_ROUTINE(name, address) \
  void name##_abi() {}                  \
  KT_REGISTER(name, address, kt_kind_draft)
KT_SYSTEM_EMPTY_ROUTINES(KT_EMPTY_ROUTINE)
#undef KT_EMPTY_ROUTINE

constexpr uint32_t k_vblank_hook = 0x100014;
constexpr uint32_t k_hook_04 = 0x100018;
constexpr uint32_t k_hook_08 = 0x10001C;
constexpr uint32_t k_cmd_list_pointer = 0x10004C;
constexpr uint32_t k_text_pointer = 0x100050;
constexpr uint32_t k_vblank_routine = 0x18144;

constexpr uint32_t k_field_byte = 0x100037;
constexpr uint32_t k_late_fields = 0x100009;
constexpr uint32_t k_byte_10000a = 0x10000A;
constexpr uint32_t k_byte_10003b = 0x10003B;
constexpr uint32_t k_tilegen_reg3 = 0xF118000C;
constexpr int k_gsub_vwait = 4;

// Sends every vblank interrupt to the vblank routine.
void vblank_install_abi() {
  kt_w32(k_vblank_hook, k_vblank_routine);
  kt_w32(k_hook_04, 0);
  kt_w32(k_hook_08, 0);
  kt_w32(k_cmd_list_pointer, 0x101600);
  kt_w32(k_text_pointer, 0x102000);
}
KT_REGISTER(vblank_install, 0x18114, kt_kind_draft)

// The link start: 0 lets the game go on alone.
void link_start_abi() {
  kt_ctx.r[3] = 0;
  kt_set_cr0(0);
}
KT_REGISTER(link_start, 0x4C110, kt_kind_draft)

}  // namespace

// Waits for the end of the field: first for the vblank's reload of the
// decrementer, then for the decrementer interrupt that counts the field.
uint32_t frame_end_wait() {
  while (int32_t(kt_ctx.spr[k_spr_dec]) < 0) kt_idle_to_tick(3);
  kt_w32(k_tilegen_reg3, 0x03000000);
  if (kt_fine_on()) kt_gsub_push(k_gsub_vwait);
  uint8_t seen = kt_r8(k_field_byte);
  uint8_t now;
  while ((now = kt_r8(k_field_byte)) == seen) kt_idle_to_tick(3);
  if (kt_fine_on()) kt_gsub_pop();
  if (now > 1) kt_w8(k_late_fields, uint8_t(kt_r8(k_late_fields) + 1));
  kt_w8(k_byte_10000a, 0);
  kt_w32(k_field_byte, 0);
  kt_w8(k_byte_10003b, 0);
  return now;
}

void frame_end_wait_abi() {
  uint32_t seen = frame_end_wait();
  kt_ctx.r[3] = seen;
  kt_set_cr0(int32_t(seen) - 2);
}
KT_REGISTER(frame_end_wait, 0x30704, kt_kind_verified)
