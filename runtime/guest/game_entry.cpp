// The game program's entry and its two endless loops, as native routines at
// their guest addresses. Every call they make to another guest routine goes
// through guest_bl, with the return address the guest's own code uses.
#include "runtime/guest/game_entry.h"

#include <initializer_list>

#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/savestate.h"

namespace {

// What rom_reset leaves for its adapter in r4 and r5.
uint32_t rom_left[2];

constexpr uint32_t k_delay_ticks = 1650;
constexpr uint32_t k_boot_wait_bit = 0x01000000;
constexpr uint32_t k_halt_blink_bit = 0x400000;

// The return addresses the routines' own guest code uses: each call of a
// table returns 4 past the previous one.
constexpr uint32_t k_steps_ret = k_fn_game_start + 0x14;
constexpr uint32_t k_tilemap_clear_ret = k_fn_game_restart + 0x0C;  // then 12 a page
constexpr uint32_t k_restart_quiet_ret = k_fn_game_restart + 0x34;
constexpr uint32_t k_comm_cpu_halt_ret = k_fn_game_restart + 0x4C;
constexpr uint32_t k_setup_ret = k_fn_game_main + 0x14;
constexpr uint32_t k_gfx_jtag_init_ret = k_fn_game_main + 0x64;
constexpr uint32_t k_gfx_board_init_ret = k_fn_game_main + 0x74;
constexpr uint32_t k_r3d_calibrate_frame_ret = k_fn_game_main + 0x9C;
constexpr uint32_t k_r3d_init_ret = k_fn_game_main + 0xA0;
constexpr uint32_t k_drive_board_init_ret = k_fn_game_main + 0xAC;
constexpr uint32_t k_bookkeep_init_masks_ret = k_fn_game_main + 0xB0;
constexpr uint32_t k_best_times_load_ret = k_fn_game_main + 0xB4;
constexpr uint32_t k_link_start_ret = k_fn_game_main + 0xCC;
constexpr uint32_t k_link_up_ret = k_fn_game_main + 0xE0;  // the last returns into the loop
constexpr uint32_t k_frame_ret = k_fn_game_main_loop + 0x18;
constexpr uint32_t k_test_page_ret = k_fn_test_mode_loop + 0x3C;
constexpr uint32_t k_test_pass_ret = k_fn_test_mode_loop + 0x40;

// The graphics board's bring-up runs on a stack lowered by this much.
constexpr uint32_t k_bring_up_frame = 256;

// The routines of the game the entry code calls; the game hands them in.
const game_entry_calls* g_calls;

const game_entry_calls& calls() {
  if (!g_calls) {
    kt_console_write("[boot] the game has handed in no entry calls: stopping\n");
    kaltorrecomp_quit(3);
  }
  return *g_calls;
}

// Calls a table of routines, [1] before each but the first (or before every
// one when the first is charged too).
template <size_t N>
void call_table(const uint32_t (&table)[N], uint32_t first_ret, bool charge_first = false) {
  for (size_t i = 0; i < N; i++) {
    if (i || charge_first) kt_cyc += 1;
    guest_bl(table[i], first_ret + uint32_t(4 * i));
  }
}

uint32_t timebase() { return kt_timebase(k_spr_tbl_read); }

// The boot ROM's time-base loops charge 3 instructions a read.
constexpr uint32_t k_timebase_pass = 3;

void enter_test_mode() {
  kaltorrecomp_game_frame_reset();
  kt_cyc += 5;
  kt_ctx.r[3] = 0x7FFF;
  kt_w8(k_test_page, 0);
  kt_w32(k_test_cursor, 0x00007FFF);
}

}  // namespace

void guest_call_or_stop(uint32_t target, uint32_t ret, const char* tag) {
  kt_ctx.lr = ret;
  uint32_t end = kt_run(target, 1, ret, kt_ctx.r[1]);
  if (end != ret) {
    kt_console_write("%s call to %08X from %08X ended at %08X: stopping\n", tag, target, ret - 4, end);
    kaltorrecomp_quit(3);
  }
  kt_cyc_settle();
  irq_tick();
}

void guest_bl(uint32_t target, uint32_t ret) { guest_call_or_stop(target, ret, "[boot]"); }

// ---- boot ROM ----------------------------------------------------------------

uint32_t rom_reset() {
  kt_cyc += 19;
  kt_w16(k_bridge_regs + 0x004, 0x4601);
  kt_w8(k_bridge_regs + 0x070, 0);
  kt_w8(k_bridge_regs + 0x0A0, 1);
  kt_w8(k_bridge_regs + 0x0BA, 0x27);
  kt_w8(k_bridge_regs + 0x0BB, 0);
  kt_w8(k_bridge_regs + 0x0C0, 0xD2);
  kt_w8(k_bridge_regs + 0x0C4, 0);

  rom_left[0] = 0;
  rom_left[1] = 0;
  // The table ends at address 0, or at the top of the address space.
  for (uint64_t at = k_rom_setup_table; at + 8 <= 0x100000000ull; at += 8) {
    kt_cyc += 3;
    uint32_t address = bus_read32(uint32_t(at));
    if (address == 0) break;
    if (address == 1) {
      kt_cyc += 6;
      uint32_t start = timebase();
      uint32_t last = read_timebase_until(
          k_timebase_pass, [start](uint32_t tb) { return int32_t(tb - start) >= int32_t(k_delay_ticks); });
      kt_cyc += 1;
      rom_left[1] = last;
    } else {
      kt_cyc += 5;
      uint32_t value = bus_read32(uint32_t(at + 4));
      kt_w32(address, __builtin_bswap32(value));
      rom_left[1] = value;
    }
    kt_loop_edge();
  }

  read_timebase_until(k_timebase_pass, [](uint32_t tb) { return (tb & k_boot_wait_bit) != 0; });

  kt_cyc += 5;
  for (uint32_t a = k_program_bytes; a < k_boot_clear_end; a += 4) kt_w32(a, 0);
  kt_loop_passes(3, (k_boot_clear_end - k_program_bytes) / 4);

  kt_cyc += 5;
  for (uint32_t off = 0; off < k_program_bytes; off += 4) kt_w32(off, bus_read32(k_rom_program_copy + off));
  kt_loop_passes(4, k_program_bytes / 4);
  kt_cyc += 3;
  return k_fn_program_reset;
}

void rom_reset_abi() {
  kt_cret = rom_reset();
  kt_ctx.r[3] = k_fn_program_reset;
  kt_ctx.r[4] = rom_left[0];
  kt_ctx.r[5] = rom_left[1];
  kt_ctx.r[10] = k_bridge_regs;
  kt_ctx.r[16] = 0xFFFAFFFC;
  kt_ctx.r[17] = 0x0009FFFC;
  kt_ctx.r[18] = 0;
  kt_ctx.xer |= k_xer_ca;
  kt_set_cr0(0);
  kt_ctx.lr = k_fn_program_reset;
}

void rom_halt() {
  kt_cyc += 13;
  kt_ctx.spr[k_spr_hid0] &= 0x3FFF;
  kt_w8(k_sysctl_output_3c, 0xAC);
  led_blink(uint8_t(~(kt_ctx.lr >> 8)));
}

void led_blink(uint8_t code) {
  for (;;) {
    kt_cyc += 3;
    read_timebase_until(k_timebase_pass, [](uint32_t tb) { return (tb & k_halt_blink_bit) == 0; });
    kt_cyc += 2;
    kt_w8(k_sysctl_output, 0xFF);
    read_timebase_until(k_timebase_pass, [](uint32_t tb) { return (tb & k_halt_blink_bit) != 0; });
    kt_cyc += 3;
    kt_w8(k_sysctl_output, code);
  }
}

// ---- the program's start -------------------------------------------------------

uint32_t game_start() {
  kt_cyc += 5;
  kt_ctx.r[13] = k_small_data;
  kt_ctx.r[1] = k_initial_stack;
  call_table(calls().steps, k_steps_ret);
  kt_cyc += 5;
  kt_ctx.r[3] = 0;
  kt_w32(k_word_100058, 0);
  kt_w8(k_crom_bank, 0);
  return k_fn_game_main;
}

void game_start_abi() { kt_cret = game_start(); }

uint32_t game_restart() {
  for (uint32_t i = 0; i < 4; i++) {
    kt_ctx.r[11] = k_tilemap_pages + k_tilemap_page_bytes * i;
    kt_cyc += 3;
    guest_bl(calls().cmd_tilemap_clear, k_tilemap_clear_ret + 12 * i);
  }
  call_table(calls().restart_quiet, k_restart_quiet_ret, true);
  kt_cyc += 3;
  uint8_t status = kt_r8(k_board_status);
  kt_ctx.r[3] = status;
  kt_ctx.r[0] = (status & k_status_comm_loaded) ? 0x80000000u : 0;
  if (status & k_status_comm_loaded) {
    kt_set_cr0(-1);
    kt_cyc += 1;
    guest_bl(calls().comm_cpu_halt, k_comm_cpu_halt_ret);
  } else {
    kt_set_cr0(0);
  }
  kt_cyc += 4;
  kt_ctx.r[2] = k_sysctl_base;
  kt_ctx.r[3] = 0xFFFFFF9F;
  kt_w8(k_sysctl_bank, 0x9F);
  kt_loop_edge();
  return k_fn_game_start;
}

void game_restart_abi() { kt_cret = game_restart(); }

uint32_t game_main() {
  kaltorrecomp_game_frame_reset();
  kt_cyc += 5;
  kt_ctx.r[3] = 0x6E;
  kt_w32(k_view_editor_flags, 0);
  kt_w8(k_irq_mask, 0x6E);
  const game_entry_calls& game = calls();
  call_table(game.setup, k_setup_ret);

  kt_cyc += 2;
  kt_ctx.r[1] -= k_bring_up_frame;
  guest_bl(game.gfx_jtag_init, k_gfx_jtag_init_ret);
  kt_cyc += 4;
  kt_ctx.r[3] = 0xFF900000;
  guest_bl(game.gfx_board_init, k_gfx_board_init_ret);
  kt_ctx.r[1] += k_bring_up_frame;

  kt_cyc += 10;
  kt_ctx.r[3] = 0x37E;
  kt_w32(k_word_100064, 0xFF83A004);
  kt_w32(k_word_100010, 0x0000037E);
  kt_w32(k_word_104030, kt_r32(k_object_count));
  guest_bl(game.r3d_calibrate_frame, k_r3d_calibrate_frame_ret);
  kt_cyc += 1;
  guest_bl(game.r3d_init, k_r3d_init_ret);

  kt_cyc += 3;
  kt_ctx.r[3] = 0;
  kt_w8(k_test_request, 0);
  guest_bl(game.drive_board_init, k_drive_board_init_ret);
  kt_cyc += 1;
  guest_bl(game.bookkeep_init_masks, k_bookkeep_init_masks_ret);
  kt_cyc += 1;
  guest_bl(game.best_times_load, k_best_times_load_ret);

  kt_cyc += 5;
  kt_w8(k_link_byte, 0);
  uint8_t link = kt_r8(k_link_setting);
  kt_ctx.r[3] = link;
  if (link == 0) {
    kt_set_cr0(0);
    kt_cyc += 1;
  } else {
    kt_set_cr0(1);
    kt_cyc += 1;
    guest_bl(game.link_start, k_link_start_ret);
    int32_t result = int32_t(kt_ctx.r[3]);
    if (result < 0) {
      kt_cyc += 2;
      enter_test_mode();
      return k_fn_test_mode_loop;
    }
    kt_cyc += 4;
    if (result > 0) return k_fn_game_restart;
  }
  call_table(game.link_up, k_link_up_ret);
  return k_fn_game_main_loop;
}

void game_main_abi() { kt_cret = game_main(); }

// ---- the loops -------------------------------------------------------------------

uint32_t game_main_loop() {
  for (;;) {
    if (uint32_t jump = kt_state_native_point(k_fn_game_main_loop)) return jump;
    kaltorrecomp_game_frame();
    kt_cyc += 3;
    uint8_t request = kt_r8(k_test_request);
    kt_ctx.r[3] = request;
    if (request) {
      kt_set_cr0(1);
      enter_test_mode();
      return k_fn_test_mode_loop;
    }
    kt_set_cr0(0);
    kt_cyc += 3;
    kt_ctx.r[3] = 0;
    kt_w32(k_pass_word, 0);
    call_table(calls().frame, k_frame_ret);
    kt_cyc += 1;
    kt_loop_edge();
  }
}

void game_main_loop_abi() { kt_cret = game_main_loop(); }

uint32_t test_mode_loop() {
  for (;;) {
    if (uint32_t jump = kt_state_native_point(k_fn_test_mode_loop)) return jump;
    kt_cyc += 15;
    kt_ctx.r[2] = k_sysctl_base;
    kt_w32(k_test_word, 0);
    kt_w32(k_pass_word, 0);
    uint32_t count = kt_r32(k_frame_counter) + 1;
    kt_w32(k_frame_counter, count);
    kt_ctx.r[3] = count;
    kt_w8(k_sysctl_output, uint8_t(count));

    uint32_t page = kt_r8(k_test_page);
    kt_ctx.r[3] = 4 * page;
    uint32_t routine = kt_r32(k_test_pages + 4 * page);
    kt_ctx.r[4] = routine;
    kt_ctx.ctr = routine;
    guest_bl(routine & ~3u, k_test_page_ret);
    call_table(calls().test_pass, k_test_pass_ret, true);
    kt_cyc += 1;
    kt_loop_edge();
  }
}

void test_mode_loop_abi() { kt_cret = test_mode_loop(); }

void game_entry_set_calls(const game_entry_calls* game) { g_calls = game; }

namespace {

__attribute__((constructor)) void resume_points_reg() {
  for (uint32_t pc : {k_fn_game_start, k_fn_game_restart, k_fn_game_main, k_fn_game_main_loop,
                      k_fn_test_mode_loop}) {
    kt_state_resume_point(pc);
  }
}

}  // namespace

RUNTIME_ENTRY_ROUTINES(KT_ROUTINE_FORMS)
