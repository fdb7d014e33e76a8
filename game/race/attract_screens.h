// The overlays of the attract sequence and the link entry: the demo
// overlay task that cycles the race camera's views (attract_overlay.cpp),
// the link-entry screen task with its scrolling rows and countdown
// (link_entry_screen.cpp), and the attract cameo with the leader lamp
// (cameo.cpp). Their task routines are rows of RACE_FLOW_ROUTINES; the
// lists and tables they read are named in overlays_map.h.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// Draws an overlay list's tilesets on the first text page, up to its end
// row.
void overlay_draw(uint32_t list);
// The text-page cell of an overlay row.
uint32_t overlay_row_cell(uint32_t row);

// The link-entry screen task: the backdrop and the overlay in its first
// field, then every field its two halves: the five rows of objects in scene
// 0, tinted by this unit's number, and the followed unit's countdown with
// the blinking tilesets.
void link_entry_screen_init(uint32_t task);
void link_entry_frame(uint32_t task);
void link_entry_rows(uint32_t task);
void link_entry_time_draw();

// The leader lamp in a race and in the attract sequence, and the main
// loop's two hooks, which do nothing.
void leader_lamp_race();
void leader_lamp_attract();
void main_loop_start_hook();
void main_loop_field_hook();
