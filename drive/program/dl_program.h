// The drive board's Z80 program: its routines' rows, in index order, and
// the runner's tables made from them. The routine families add their rows
// here as they come; until then the program has no routine, and a started
// board stops at its first instruction.
#pragma once
#include "drive/program/dl_rows.h"

#define DL_PROGRAM_ROUTINES(X)

// DL_FN and DL_FN_OF of the program.
extern const dl_table dl_program_table;
