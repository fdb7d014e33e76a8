// The course object framework: the course object task (its set-up empties
// the prop pool and the round obstacles and spawns one object record a row
// of the course's object table; afterwards it opens scene slot 1 each
// field), the list-end record that makes the task list skip the group's
// unused records, the sight tables that say which zones see an object, and
// the drawing steps and lap count the object kinds share.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"

// ---- the course object task ------------------------------------------------------------

// Set-up of the course object task's record: CROM bank 6, the prop pool
// emptied, both round obstacles cleared, the objects spawned, then the
// per-field step as the routine word.
void course_objects_init(uint32_t record);
// Each field: scene slot 1's draw routine, then CROM bank 6 again.
void course_objects_step(uint32_t record);
// Copies the rows of the object table into the object group, each row's
// start routine becoming its record's routine, and makes the record after
// the last row the list end. Answers the last row copied (0 for none). A
// table of more than 111 rows is cut at 111, so that the list end stays
// inside the group.
uint32_t course_objects_spawn();
// The list end: lowers the task list's count by the records between it and
// the group's last record (none for a size word of 0) and leaves that last
// record in r12, where the task list goes on.
void course_objects_end(uint32_t record);

// ---- sight ---------------------------------------------------------------------------

// The row's sight word in +16 becomes the sight base it names.
void object_sight_table(uint32_t object);
// Points the object's sight row (+16) at the row of its kind (byte +4);
// answers the new row.
uint32_t object_sight_row(uint32_t object);
// 1 when the player car's sight zone (+392) sees the object's sight row.
[[nodiscard]] uint32_t cobj_in_sight(uint32_t object);

// ---- drawing ------------------------------------------------------------------------

// The current matrix becomes the identity rotation at the object's
// position.
void object_place(uint32_t object);
// Moves the current matrix by the object's position along its own axes.
void object_offset(uint32_t object);
// Draws the object's model (+20) at its position turned by a about Y; the
// current matrix is as it was on return.
void object_draw_turned(uint32_t object, uint32_t angle);
// Draws the object's model turned by its yaw, every field.
void cobj_draw(uint32_t object);
// Turns the current matrix by a about X (axis 0), Y (1) or Z (any other).
void mtx_turn(uint32_t axis, uint32_t angle);
void mtx_turn_y_tr(uint32_t angle);
// The scene switches: scene slot 1's or 3's draw routine, every field.
void objects_draw_scene_1(uint32_t record);
void objects_draw_scene_3(uint32_t record);

// ---- the player's lap --------------------------------------------------------------------

// The player's completed laps, plus one once past half the course on a
// counted lap (the lap byte not negative); the bonus goes to *half_way.
uint32_t player_lap(uint32_t* half_way);
