// The music board's Z80 program: its boot, its main loop with the serial
// command protocol, the track player that chains MPEG sections by a small
// script, the volume and its fades, and the LED display. Each routine is a
// native routine of the program runtime, keyed by its Z80 address; the
// program's data (the LED pattern, its jump tables, the track and section
// tables) is read from the board's program image at run time.
#pragma once
#include <cstdint>

#include "sound/dmb/dmb_driver.h"
#include "sound/dmb/dmb_rows.h"

// The addresses the program resumes at, with their routines (dmb_rows.h),
// in address order for the reader; the table puts them in the dispatcher's
// order itself. The boot and the command loop are where the dispatcher
// goes by itself; command_met is the command loop entered with a command
// byte that a handler read; section_end, section_start, select_section,
// override and the four script opcodes are reached through the program
// image's jump tables; script_on is the script without clearing the
// countdown; pass_pause is the pass's pause before the fades.
#define DMBP_PROGRAM_ROUTINES(X)                                      \
  X(boot, 0x0068, draft, standard, 0, boot_0068)                      \
  X(command_loop, 0x012A, draft, standard, 0, cmd_loop)               \
  X(command_met, 0x0141, draft, standard, 0, cmd_loop)                \
  X(section_end, 0x02CD, draft, standard, 0, af_60_61)                \
  X(section_start, 0x02D3, draft, standard, 0, af_60_61)              \
  X(override_start, 0x02DA, draft, standard, 0, af_60_61)             \
  X(select_section, 0x031A, draft, standard, 0, af_select_section)    \
  X(override, 0x033C, draft, standard, 0, af_override)                \
  X(monitor, 0x0379, draft, standard, 0, monitor_0379)                \
  X(script, 0x041F, draft, standard, 0, script_041F)                  \
  X(script_on, 0x0423, draft, standard, 0, script_041F)               \
  X(op_end, 0x0485, draft, standard, 0, op_end)                       \
  X(op_jump, 0x0490, draft, standard, 0, op_jump)                     \
  X(op_fade_out, 0x0498, draft, standard, 0, op_fade_out)             \
  X(op_volume, 0x04AD, draft, standard, 0, op_F3_volume)              \
  X(pass_pause, 0x04CC, draft, standard, 0, fades_04CC)               \
  X(fades, 0x04D2, draft, standard, 0, fades_04CC)                    \
  X(pass_end, 0x0566, draft, standard, 0, pass_end_0566)

DMBP_PROGRAM_ROUTINES(DMBP_ROUTINE_NAMES)

// The program's table of resumable addresses, in the dispatcher's order.
const dmbc_entry* dmbp_routines(uint32_t* count);

// Registers the routines with the runtime and the runtime as the board's
// program.
void dmbp_install();
