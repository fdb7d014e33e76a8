// The game program's top-level guest routines: the boot ROM's reset and
// halt, the program's start, restart and set-up, the main loop and the
// test-mode loop, and the call through which they run other guest routines.
#pragma once
#include <cstdint>

// Runs the guest routine at target with the link register at ret and
// returns when it comes back there at the same stack depth; any other end
// stops the program with status 3.
void guest_bl(uint32_t target, uint32_t ret);
// The same call, its failure line opening with tag.
void guest_call_or_stop(uint32_t target, uint32_t ret, const char* tag);

uint32_t rom_reset();
[[noreturn]] void rom_halt();
uint32_t game_start();
uint32_t game_restart();
uint32_t game_main();
uint32_t game_main_loop();
uint32_t test_mode_loop();

// Guest addresses of the loops and entries.
constexpr uint32_t k_game_start = 0x1540;
constexpr uint32_t k_game_restart = 0x159C;
constexpr uint32_t k_game_main = 0x13A78;
constexpr uint32_t k_game_main_loop = 0x13B64;
constexpr uint32_t k_test_mode_loop = 0x4F388;
