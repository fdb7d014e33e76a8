// The graphics board's boundary-scan page: the scan of the 3D board's
// chips, then its errors listed 29 lines a screen, each full screen held
// until TEST.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The page: the scan and its list, then the exit line.
void boundaryscan_run();
// The scan (by its guest address) and the error list.
void scan_test_run();
// The screen's head: the title, the error count and, with errors, the line
// above the list.
void scan_draw_header();
// One error's line at the row counter; a full screen waits for TEST and
// starts a fresh one.
void scan_print_error(uint32_t a, uint32_t b, uint32_t c);
