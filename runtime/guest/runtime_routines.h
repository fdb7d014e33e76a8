// The runtime's own guest routines in tables: one row a routine, X(name,
// guest address, kind, form, minimum cost), by module and by address (the
// forms are explained in runtime/ppc/routine.h). Callers and tests take a
// routine's address from its k_fn_ name.
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

// The program's exception vectors that hand over to the game's exception
// report, each with its vector number as the report's code (vectors.cpp).
#define RUNTIME_EXCEPTION_ROUTINES(X)                \
  X(machine_check,      0x00200, draft, custom, 0) \
  X(data_access,        0x00300, draft, custom, 0) \
  X(instruction_access, 0x00400, draft, custom, 0) \
  X(alignment,          0x00600, draft, custom, 0) \
  X(program,            0x00700, draft, custom, 0) \
  X(fp_unavailable,     0x00800, draft, custom, 0) \
  X(system_call,        0x00C00, draft, custom, 0) \
  X(trace,              0x00D00, draft, custom, 0) \
  X(reserved_f00,       0x00F00, draft, custom, 0)

// The program's other vectors (vectors.cpp).
#define RUNTIME_VECTOR_ROUTINES(X)                   \
  X(program_reset,      0x00100, draft, custom, 0) \
  X(external_interrupt, 0x00500, draft, custom, 0) \
  X(decrementer,        0x00900, draft, custom, 0) \
  X(itlb_miss,          0x01000, draft, custom, 0) \
  X(dtlb_load_miss,     0x01100, draft, custom, 0) \
  X(dtlb_store_miss,    0x01200, draft, custom, 0)

// The boot ROM's vectors, each of which halts with its number (vectors.cpp).
#define RUNTIME_ROM_VECTOR_ROUTINES(X)                 \
  X(rom_vector_0x200,  0xFFF00200, draft, custom, 0) \
  X(rom_vector_0x300,  0xFFF00300, draft, custom, 0) \
  X(rom_vector_0x400,  0xFFF00400, draft, custom, 0) \
  X(rom_vector_0x500,  0xFFF00500, draft, custom, 0) \
  X(rom_vector_0x600,  0xFFF00600, draft, custom, 0) \
  X(rom_vector_0x700,  0xFFF00700, draft, custom, 0) \
  X(rom_vector_0x800,  0xFFF00800, draft, custom, 0) \
  X(rom_vector_0x900,  0xFFF00900, draft, custom, 0) \
  X(rom_vector_0xC00,  0xFFF00C00, draft, custom, 0) \
  X(rom_vector_0xD00,  0xFFF00D00, draft, custom, 0) \
  X(rom_vector_0xF00,  0xFFF00F00, draft, custom, 0) \
  X(rom_vector_0x1000, 0xFFF01000, draft, custom, 0) \
  X(rom_vector_0x1100, 0xFFF01100, draft, custom, 0) \
  X(rom_vector_0x1200, 0xFFF01200, draft, custom, 0)

// The game's entry, its two loops and the boot ROM's reset and halt
// (game_entry.cpp).
#define RUNTIME_ENTRY_ROUTINES(X)                  \
  X(game_start,     0x01540,    draft, custom,   0) \
  X(game_restart,   0x0159C,    draft, custom,   0) \
  X(game_main,      0x13A78,    draft, custom,   0) \
  X(game_main_loop, 0x13B64,    draft, custom,   0) \
  X(test_mode_loop, 0x4F388,    draft, custom,   0) \
  X(rom_halt,       0xFFF00000, draft, standard, 0) \
  X(rom_reset,      0xFFF00100, draft, custom,   0)

// The guest system routines (guest_sys.cpp).
#define RUNTIME_SYSTEM_ROUTINES(X)                    \
  X(crom_set_bank, 0x01A74, verified, custom,   0)   \
  X(wait_vblank,   0x306D4, verified, standard, 114)

#define RUNTIME_ROUTINES(X)          \
  RUNTIME_EXCEPTION_ROUTINES(X)      \
  RUNTIME_VECTOR_ROUTINES(X)         \
  RUNTIME_ROM_VECTOR_ROUTINES(X)     \
  RUNTIME_ENTRY_ROUTINES(X)          \
  RUNTIME_SYSTEM_ROUTINES(X)

RUNTIME_ROUTINES(KT_ROUTINE_NAMES)
