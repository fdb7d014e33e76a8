// The scenery task: it puts the course's static scenery into the display
// lists each field. Its start sets up the scenery cell grid and looks for
// the course's precomputed table in CROM bank 2. With a table, each field
// draws the layer lists of the zone the camera stands in, each layer under
// its own scene slot, layer 0 with the whole sky added; without one, each
// field casts the view fan through the grid and draws the seen cells'
// models nearest first. It also sets the course's node flag and adds the
// course's own node.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"

// ---- the start ---------------------------------------------------------------------------

// The live path as the routine, the course number, the CROM table (which
// makes the table path the routine) and the grid's set-up.
void scenery_init(uint32_t record);
// The course's precomputed scenery table from CROM bank 2: stored as the
// cell-table word, with the table path as the routine; answers 1 when
// there is one.
uint32_t scenery_find_table(uint32_t record);

// ---- the table path ----------------------------------------------------------------------

// Each field: the node flag, the course node, the zone, the layers.
void scenery_draw_table(uint32_t record);
// The course's node flag by its rule (on while the player is off the path
// nodes 88..196).
void scenery_node_flag(uint32_t record);
// The course node's object into the current list, unless there is none.
void scenery_course_node(uint32_t record);
// The zone (+6) from the ground polygon under the camera; answers 0 when
// there is no polygon there, 1 otherwise (also when the zone is kept).
uint32_t scenery_track_camera(uint32_t record);
// The layer lists of the record's zone, each under its scene slot (run by
// the slot runner); layer 0 with the whole sky added.
void scenery_draw_layers(uint32_t record, void (*slot_runner)(uint32_t slot));

// ---- the live path -----------------------------------------------------------------------

// Each field: the fan cast from the camera, the sort and the models.
void scenery_draw_live(uint32_t record);
// The sort and the models of the current cell list.
void scenery_draw_cells(uint32_t record);

// ---- the whole sky -------------------------------------------------------------------------

// Applies the whole-sky cache to the zone's layer 0, whose count offsets
// lie at list and whose ids are already at the grid's list: builds the
// cache for the sight table when it was built for another (or dropped by a
// state load), then appends the cached offsets the zone lacks while fewer
// than 2,048 ids are listed. A zone of more than 2,047 ids keeps its own.
// Answers the new count.
uint32_t scenery_sky_apply(uint32_t sight_table, uint32_t scenery_table, uint32_t list,
                           uint32_t count);
// Tests and start-up only: the cache dropped and its switch read afresh,
// and a layer count past the slot table logged again.
void scenery_sky_reset();
// What the cache holds: its offsets in order, and the sight table it was
// built for (0 when none).
uint32_t scenery_sky_count();
uint32_t scenery_sky_built_for();
