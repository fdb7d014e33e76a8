// Resume points of the drive program's eight self-tests, one for each
// switch of DIP bank 2.
#pragma once
#include "drive/program/dl_rows.h"

// The four clock bytes cleared from A: four instructions, 12 bytes.
#define DL_CLOCK_CLEAR_POINTS(b) (b), (b) + 3, (b) + 6, (b) + 9

// Gives the table builder the address of each instruction at which a self-test can be entered, so
// that DL_FN_OF leads a pc back to its routine. The lists must agree with the DL_AT cases in
// dl_selftest.cpp: an address left out here stays k_dl_no_routine, and dl_table_build reports only
// duplicates, points out of range and a missing entry address. The tests that share a template
// there share one list of offsets here, added to each base. The routines lie end to end: the timed
// test at 0x50D1 ends with its RET at 0x50D1 + 72 = 0x5119, and the next starts at 0x511A, so a
// wrong base can make two lists claim one address.
DL_POINTS(rt_50BD, 0x50BD, 0x50C0, 0x50C2, 0x50C3, 0x50C5, 0x50C6, 0x50C8, 0x50CB, 0x50CD, 0x50D0)

// A timed test (DIP2 bits 1 and 2): 31 instructions, 73 bytes.
#define DL_TIMED_TEST_POINTS(b)                                                                     \
  (b), (b) + 3, (b) + 5, (b) + 8, (b) + 10, (b) + 12, (b) + 15, (b) + 17, (b) + 20, (b) + 22, (b) + 25, \
      (b) + 28, DL_CLOCK_CLEAR_POINTS((b) + 29), (b) + 41, (b) + 44, (b) + 45, (b) + 48, (b) + 50,     \
      (b) + 51, (b) + 54, (b) + 56, (b) + 57, (b) + 59, (b) + 62, (b) + 64, (b) + 67, (b) + 69, (b) + 72
DL_POINTS(rt_50D1, DL_TIMED_TEST_POINTS(0x50D1))
DL_POINTS(rt_511A, DL_TIMED_TEST_POINTS(0x511A))

// A loopback test (DIP2 bits 3 to 6): 75 instructions, 179 bytes.
#define DL_LOOP_TEST_POINTS(b)                                                                         \
  (b), (b) + 3, (b) + 5, (b) + 8, (b) + 10, (b) + 11, (b) + 13, (b) + 16, (b) + 18, (b) + 21, (b) + 23,  \
      (b) + 26, (b) + 29, DL_CLOCK_CLEAR_POINTS((b) + 30), (b) + 42, (b) + 45, (b) + 48, (b) + 49,       \
      (b) + 52, (b) + 54, (b) + 57, (b) + 59, (b) + 62, (b) + 64, (b) + 67, (b) + 69, (b) + 72, (b) + 75, \
      (b) + 77, (b) + 80, (b) + 83, (b) + 86, (b) + 88, (b) + 90, (b) + 93, DL_CLOCK_CLEAR_POINTS((b) + 94), \
      (b) + 106, (b) + 107, (b) + 110, (b) + 112, (b) + 115, (b) + 117, (b) + 120, (b) + 121, (b) + 124,  \
      (b) + 125, (b) + 128, (b) + 130, (b) + 133, (b) + 134, (b) + 135, (b) + 138, (b) + 141, (b) + 143,  \
      (b) + 146, (b) + 147, (b) + 149, (b) + 152, (b) + 154, (b) + 157, (b) + 160, (b) + 162, (b) + 165,  \
      (b) + 166, (b) + 169, (b) + 172, (b) + 174, (b) + 177, (b) + 178
DL_POINTS(rt_5163, DL_LOOP_TEST_POINTS(0x5163))
DL_POINTS(rt_5216, DL_LOOP_TEST_POINTS(0x5216))
DL_POINTS(rt_52C9, DL_LOOP_TEST_POINTS(0x52C9))
DL_POINTS(rt_537C, DL_LOOP_TEST_POINTS(0x537C))

DL_POINTS(rt_542F, 0x542F, 0x5432, 0x5434, 0x5437, 0x5439, DL_CLOCK_CLEAR_POINTS(0x543A), 0x5446, 0x5449,
          0x544C, 0x544F, 0x5452, 0x5453, 0x5456, 0x5458, 0x545B, 0x545E, 0x545F, 0x5461, 0x5465, 0x5467,
          0x5468, 0x546B, 0x546E, 0x5471, 0x5474, 0x5477, 0x547A, 0x547C, 0x547F, 0x5482, 0x5484, 0x5487,
          DL_CLOCK_CLEAR_POINTS(0x5488), 0x5494, 0x5497, 0x5499, 0x549A, 0x549B, 0x549E)
