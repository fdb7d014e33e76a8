// The BOOKKEEPING pages: page 1 with the coin counts and the play times,
// page 2 with the play-time histogram by course; a select steps from page 1
// to page 2 and then back to the main menu. They only read the counters.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// Page 2 on cleared text layers.
void page2_draw();

// ---- routines (rows TESTMODE_BOOKKEEP_PAGE_ROUTINES) -----------------------------------------

void bookkeep_open();
void bookkeep_frame();
void bookkeep_draw_page1();
void bookkeep_page2_enter();
// The headings and the ten rows from the start cell: the cell after the
// last row.
uint32_t bookkeep_draw_histogram(uint32_t start);
void bookkeep_leave();
