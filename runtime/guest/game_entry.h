// The game program's top-level guest routines: the boot ROM's reset and
// halt, the program's start, restart and set-up, the main loop and the
// test-mode loop, and the call through which they run other guest routines.
// Their rows are in runtime_routines.h.
#pragma once
#include <cstdint>

#include "runtime/guest/runtime_routines.h"

// Runs the guest routine at target with the link register at ret and
// returns when it comes back there at the same stack depth; any other end
// stops the program with status 3.
void guest_bl(uint32_t target, uint32_t ret);
// The same call, its failure line opening with tag.
void guest_call_or_stop(uint32_t target, uint32_t ret, const char* tag);

uint32_t rom_reset();
[[noreturn]] void rom_halt();
// Blinks code on the board's LED port for ever: 0xFF while bit 22 of the
// time base is clear, code while it is set, a period of 2^23 time-base
// ticks. Interrupts and fields go on.
[[noreturn]] void led_blink(uint8_t code);
uint32_t game_start();
uint32_t game_restart();
uint32_t game_main();
uint32_t game_main_loop();
uint32_t test_mode_loop();

// The game's routines that the entry code calls by guest address, in the
// order the guest's own code calls them. Their addresses are rows of the
// game's routine tables, so the game hands this record in at start-up
// (game/testmode/runtime_calls.cpp); the runtime names none of them.
struct game_entry_calls {
  uint32_t steps[14];          // game_start's board set-up
  uint32_t setup[19];          // game_main's set-up list
  uint32_t gfx_jtag_init;      // the graphics board's bring-up, on a lowered stack
  uint32_t gfx_board_init;
  uint32_t r3d_calibrate_frame;
  uint32_t r3d_init;
  uint32_t drive_board_init;
  uint32_t bookkeep_init_masks;
  uint32_t best_times_load;
  uint32_t link_start;         // its r3 chooses the way on
  uint32_t link_up[4];         // before the first main-loop pass
  uint32_t frame[7];           // one main-loop pass
  uint32_t cmd_tilemap_clear;  // game_restart's, once a tilemap page
  uint32_t restart_quiet[3];
  uint32_t comm_cpu_halt;      // when the comm board's program is loaded
  uint32_t test_pass[3];       // one test-mode pass after its page
};
void game_entry_set_calls(const game_entry_calls* calls);
