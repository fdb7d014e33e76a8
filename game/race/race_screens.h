// The short 2D screens around a race, each a task that a phase of the game
// state machine starts in its slot: the start countdown with the rolling
// start's prompts and band, the finish banner, and the game over's ranking
// of the course's best times with the player's new entry blinking. Also the
// START skip these screens and the results share, and one scrolling grid of
// 3D objects behind the link-entry screen.
//
// Screens open a window by clearing a rectangle of the tile generator's
// line mask and close it by setting it again, through routines queued for
// the next vblank (a rectangle (x0, y0)-(x1, y1) with x0 and x1 taken as 16
// bits, empty when x0 or x1 has bit 0x400 set). Every word the screens store
// into tile-generator memory is byte-reversed.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"
#include "game/system/system_map.h"

// The layer control of the race flow's screens, the tilemap pages of
// layers A and B, and a screen task's 16-bit counter.
constexpr uint32_t k_layers_screens = 0x5300;
constexpr uint32_t k_page_a = k_tilemaps;
constexpr uint32_t k_page_b = k_tilemaps + k_tilemap_size;
constexpr uint32_t k_task_counter = 6;

// ---- shared --------------------------------------------------------------------------------

// A rectangle (x0, y0)-(x1, y1) of the line mask.
struct screen_window {
  uint32_t x0, y0, x1, y1;
};
// Queues a line-mask routine over the rectangle.
void window_queue(uint32_t routine, const screen_window& w);
// Opens (clears the mask of) and closes (sets) a rectangle.
void window_open(const screen_window& w);
void window_close(const screen_window& w);

// The state timer as the screens compare it.
int32_t state_timer();

// START cuts the current state short (the state timer := 1) in a race of at
// most one unit; a linked race of two or more never skips.
void state_skip_on_start();

// ---- the finish banner (slot 0x1045AC) -------------------------------------------------------

void finish_banner_init(uint32_t task);
void finish_banner_frame(uint32_t task);

// ---- the ranking (slot 0x1045A8) --------------------------------------------------------------

// Waits for the state timer to fall to 228, then opens the screen.
void ranking_screen_init(uint32_t task);
void ranking_screen_frame(uint32_t task);
// Moves the window and the banner up 2 lines, for counters 57 to 97.
void ranking_window_slide(uint32_t task);
// One counter step of the rows: the five entries, the scroll, the blink.
void ranking_rows(uint32_t task);

// ---- the start countdown (slot 0x1045B8) -------------------------------------------------------

void countdown_init(uint32_t task);
// Leaves CROM bank 4 selected: the routines after it rely on that bank.
void countdown_frame(uint32_t task);
// The rolling start's prompts for a counter that is not negative.
void countdown_rolling_start(uint32_t task, int32_t t);
void rolling_start_prompts(uint32_t task, int32_t t);
// Layer B's line-table entries of lines first to last (two a word) to the
// scroll x; nothing when last lies before first.
void layer_b_scroll_band(uint32_t x, uint32_t first, uint32_t last);

// ---- the link-entry grid --------------------------------------------------------------------

// One n x n grid of the object table's objects (3n x n with the extras)
// under the current matrix, which it leaves as it found it: pitch p, depth
// z, the pattern phase from the task's counter, the origin drifting with
// the frame counter's low byte.
void link_entry_row(uint32_t task, uint32_t table, uint32_t shift, uint32_t extras, uint32_t n,
                    float p, float z);
