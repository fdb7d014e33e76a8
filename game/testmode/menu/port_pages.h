// The game-assignments page widened by the port's display items, and the
// port's INPUT SETTINGS and MULTIPLAYER pages: one page routine for the
// three, which builds the current page's texts, name tables, value
// descriptors and item records in the private area from 0x1F8000 at entry
// and draws the page every frame. Every option is a byte of the first
// settings record's copy (0 its default), saved only by the test mode's
// commit on leaving.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// 1 with the port's pages on and INPUT SETTINGS (MULTIPLAYER) the page.
int in_page();
int mp_page();
// The current page's number of items: 23, 7, 15, or 9 with the pages off.
uint32_t ga_count();
// The guest address of item n's record on the current page.
uint32_t ga_item_addr(uint32_t n);

// The page routines (rows TESTMODE_PORT_PAGE_ROUTINES).
void gameassign_enter();
void gameassign_frame();
void gameassign_item_next();
void gameassign_exit();
void gameassign_draw();
