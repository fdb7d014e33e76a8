// The field's work order: what the host side does once a field, nested
// inside the routine that reached the timing point, from the field count to
// the stage report. The field clock hands every field to it from before
// main on.
#pragma once

// The field's work: the field counter, the stall check, the drive board's
// tick, the menus' field, the picture (the build and its composition, or the
// menus alone), the tile generator's snapshot check, the frame hook, the
// sound board's field, the test hang, the poll (the link's around the
// host's), the input latch, the pause loop and the stage report, in this
// order. begin_frame follows it.
void kaltorrecomp_end_frame();
void kaltorrecomp_begin_frame();
// The link's poll around the host's event poll; 0 when the window closed,
// k_poll_display_lost when the display was lost.
[[nodiscard]] int kaltorrecomp_poll();

// Tests and start-up only: no stall reported, the picture output's field
// state back to its start.
void field_work_reset();
