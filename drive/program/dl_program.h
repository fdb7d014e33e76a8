// The drive board's Z80 program: its routines' rows, in index order, and
// the runner's tables made from them. The routine families add their rows
// here as they come; a pc with no routine yet stops a started board there.
#pragma once
#include "drive/program/dl_rows.h"

#define DL_PROGRAM_ROUTINES(X)               \
  X(rt_0000, 0x0000, draft, standard, 0)     \
  X(rt_0066, 0x0066, draft, standard, 0)     \
  X(rt_0100, 0x0100, draft, standard, 0)     \
  X(rt_0DD1, 0x0DD1, draft, standard, 0)     \
  X(rt_0F29, 0x0F29, draft, standard, 0)     \
  X(rt_115F, 0x115F, draft, standard, 0)     \
  X(rt_1184, 0x1184, draft, standard, 0)     \
  X(rt_11DC, 0x11DC, draft, standard, 0)     \
  X(rt_123A, 0x123A, draft, standard, 0)     \
  X(rt_1456, 0x1456, draft, standard, 0)     \
  X(rt_14AF, 0x14AF, draft, standard, 0)     \
  X(rt_14F5, 0x14F5, draft, standard, 0)     \
  X(rt_153A, 0x153A, draft, standard, 0)     \
  X(rt_16D9, 0x16D9, draft, standard, 0)     \
  X(rt_3DE7, 0x3DE7, draft, standard, 0)     \
  X(rt_3E31, 0x3E31, draft, standard, 0)     \
  X(rt_3E8F, 0x3E8F, draft, standard, 0)     \
  X(rt_3E9A, 0x3E9A, draft, standard, 0)     \
  X(rt_3EC6, 0x3EC6, draft, standard, 0)     \
  X(rt_3F19, 0x3F19, draft, standard, 0)     \
  X(rt_3F2A, 0x3F2A, draft, standard, 0)     \
  X(rt_3FBF, 0x3FBF, draft, standard, 0)     \
  X(rt_410E, 0x410E, draft, standard, 0)     \
  X(rt_4337, 0x4337, draft, standard, 0)     \
  X(rt_4348, 0x4348, draft, standard, 0)     \
  X(rt_43A6, 0x43A6, draft, standard, 0)     \
  X(rt_43E5, 0x43E5, draft, standard, 0)     \
  X(rt_4409, 0x4409, draft, standard, 0)     \
  X(rt_4417, 0x4417, draft, standard, 0)     \
  X(rt_44E8, 0x44E8, draft, standard, 0)     \
  X(rt_4521, 0x4521, draft, standard, 0)     \
  X(rt_4588, 0x4588, draft, standard, 0)     \
  X(rt_45AF, 0x45AF, draft, standard, 0)     \
  X(rt_466A, 0x466A, draft, standard, 0)     \
  X(rt_50BD, 0x50BD, draft, standard, 0)     \
  X(rt_50D1, 0x50D1, draft, standard, 0)     \
  X(rt_511A, 0x511A, draft, standard, 0)     \
  X(rt_5163, 0x5163, draft, standard, 0)     \
  X(rt_5216, 0x5216, draft, standard, 0)     \
  X(rt_52C9, 0x52C9, draft, standard, 0)     \
  X(rt_537C, 0x537C, draft, standard, 0)     \
  X(rt_542F, 0x542F, draft, standard, 0)

DL_PROGRAM_ROUTINES(DL_ROUTINE_NAMES)

// DL_FN and DL_FN_OF of the program.
extern const dl_table dl_program_table;
