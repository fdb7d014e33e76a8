// The operator test mode's routine table: one row a routine, X(name, guest
// address, kind, form, minimum cost), by address (the forms are explained
// in runtime/ppc/routine.h).
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

// memtest_video_ram has no native form yet; its cost row waits for it.
// ram_test_region_rom is the boot ROM's entry of the region test: the same
// routine registered a second time at its ROM address.
#define TESTMODE_ROUTINES(X)                                           \
  X(keyedit_page,          0x4DAB8,    draft,    regs,   0, void, r12) \
  X(keyedit_draw_sun,      0x4E770,    verified, standard, 0)          \
  X(memtest_video_ram,     0x4F8BC,    draft,    absent, 2284075061)   \
  X(frame_hook_run,        0x502CC,    verified, custom, 0)            \
  X(settings_draw_summary, 0x51618,    verified, empty,  0)            \
  X(bookkeep_init_masks,   0x5299C,    verified, empty,  0)            \
  X(bookkeep_crash,        0x52B04,    verified, standard, 0)          \
  X(bookkeep_big_crash,    0x52B7C,    draft,    standard, 0)          \
  X(ram_test_region_rom,   0xFFF19D20, draft,    custom, 0)

TESTMODE_ROUTINES(KT_ROUTINE_NAMES)
