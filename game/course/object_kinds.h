// The course object kinds: each kind's start routine writes its per-field
// draw routine into the record's routine word (some resolve their sight
// rows first), and the draw runs every field after, leaving the current
// matrix as it found it. The rows are in course_routines.h; this header
// holds the steps the kinds share and the tests call directly.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"

// The starts' shared steps: the sight base, then the row of the object's
// kind; and the counter +6 started at the kind (its bytes 0 and the kind),
// a phase.
void object_sight_resolve(uint32_t object);
void object_phase_from_kind(uint32_t object);
// The rocker's angle about Z for a field counter's low byte: a stepped
// wave of 72 units a field between -1092 and 1092, 64 fields a cycle.
int32_t rocker_angle(uint32_t counter_byte);
// The walker's arm slide this field: the sine of the field counter by a
// cycle of 64 fields, times one half.
float walker_stride();
// The next node's texture cell: bits 7 to 13 of the texture offset word
// take a, bits 0 to 6 b, bit 14 the page c, and bit 15 marks it for the
// next node alone; bits 16 to 31 stay.
void node_texture_at(uint32_t a, uint32_t b, uint32_t c);
// Moves the current matrix's origin by d along its own axis (0 x, 1 y,
// 2 z).
void object_move_along(int axis, double d);
// The frame of a 64-frame list (+20) that the field counter reaches from
// the phase +6.
uint32_t anim_model(uint32_t object);
// The next node's texture cell from a 4-byte entry {phase, a, b, page}.
void node_texture_from(uint32_t entry);
// Steps the counter +6 through the frame list at +20 (u32 ids, the count
// in the word before the list; 0 after the last) and answers the frame's
// object id.
uint32_t frame_list_step(uint32_t object);
// The turn of a leg from the previous leg's angle: c x (the change / D),
// then the previous angle, about the axis; the quotient truncates toward 0
// and the change wraps.
void leg_turn_blend(uint32_t axis, uint32_t now, uint32_t before, uint32_t c, uint32_t fields);
// Steps a frame list's counter (+6) in even fields only and answers the
// frame's object id; the list's count is the word before it.
uint32_t film_advance_slow(uint32_t object);
// Steps a film's cell counter (half speed with a yaw of 0) and answers it.
uint32_t film_advance(uint32_t object);

// The kinds whose rows are registered without a resolver row (their
// routines take the record in r12).
void cobj_rocker_start(uint32_t object);
void cobj_rocker_draw(uint32_t object);
void cobj_flag_start(uint32_t object);
void cobj_flag_draw(uint32_t object);
void cobj_pendulum_start(uint32_t object);
void cobj_pendulum_draw(uint32_t object);
void cobj_spinner_c_start(uint32_t object);
void cobj_spinner_c_draw(uint32_t object);
void cobj_walker_start(uint32_t object);
void cobj_walker_draw(uint32_t object);
void cobj2_facer_start(uint32_t object);
void cobj2_heading_object_start(uint32_t object);
void cobj2_heading_object_draw(uint32_t object);
void cobj2_film_board_start(uint32_t object);
void cobj2_film_board_draw(uint32_t object);
void cobj2_film_start(uint32_t object);
void cobj2_film_draw(uint32_t object);
void cobj2_slideshow_start(uint32_t object);
void cobj2_slideshow_draw(uint32_t object);
void cobj2_flyer_start(uint32_t object);
void cobj2_flyer_draw(uint32_t object);

// The kinds of the later object files registered without a resolver row
// (their routines take the record in r12).
void cobj3_film_object_draw(uint32_t object);
void cobj3_slider_start(uint32_t object);
void cobj3_slider_draw(uint32_t object);
void cobj3_film_start(uint32_t object);
void cobj3_film_draw(uint32_t object);
void cobj3_next_batch_object_start(uint32_t object);
void cobj4_tilted_film_draw(uint32_t object);
void cobj4_circler_start(uint32_t object);
void cobj4_circler_draw(uint32_t object);
void cobj4_row_start(uint32_t object);
void cobj4_row_draw(uint32_t object);
// A boat in sight heaves and rocks by the wave height of its kind's phase
// and this field (the wave table's index masked), its heave scaled by the
// float at heave; answers the height, 0 out of sight.
int32_t boat_draw(uint32_t object, uint32_t mask, uint32_t heave);

// The circle walker's step on its ellipse from (px, pz), its draw, and
// the corner test: 1 when the corner (cx, cz), turned by yaw, seen from
// (a, b) lies within half of the heading.
void walker_walk(uint32_t object, double px, double pz);
void walker_draw(uint32_t object);
uint32_t cobj3_walker_corner_in_view(double a, double b, uint32_t heading, uint32_t half,
                                     uint32_t yaw, double cx, double cz);
// The wanderer's move this field (its turn, speed and area), answering
// where it stands, and its draw there.
struct spot_xz {
  double x, z;
};
spot_xz wanderer_move(uint32_t object);
void wanderer_draw(uint32_t object, double x, double z);

// The end of a guest routine that a mid-routine entry runs: f12-f19 (as
// singles) and then the general registers from first to r31 reloaded from
// the frame at r1, the frame of the given bytes popped, r0 = lr.
void frame_epilogue(uint32_t first, uint32_t bytes);

// One field of a path object: whether it drew, and the progress count
// and the leg's length it drew at.
struct path_step {
  bool drew = false;
  uint32_t progress = 0;
  uint32_t length = 0;
};
path_step path_object_step_work(uint32_t object);

// The member walk of the kinds that draw a set from one record: the
// member's sight kind into +4, the sight base into +16, its row, then
// whether the player's zone sees it. The walk's caller writes the base
// back into +16 after the last member.
[[nodiscard]] bool member_in_sight(uint32_t object, uint32_t base, uint32_t kind);
// 2 in a close view from the car, else 0.
uint32_t cobj2_view_from_car();
// Forget the once-logged cuts of the sets' member counts, the flight
// records' and the paths' leg counts (for tests).
void object_sets_reset();
void flyer_reset();
void path_objects_reset();
