// The front end's two pictures: the full-screen picture that stands in for
// the game while the front end covers it, and the overlay above the running
// game while the quit, update or pause dialog is open. Both are laid out on
// the 1920 x 1080 design and drawn by the art's primitives, composed again
// only when the front end marked them dirty. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct ui_canvas;

// The whole full-screen picture of the current phase, page and dialog.
void compose(const ui_canvas* canvas);
// The overlay: transparent but for the open dialog.
void compose_overlay(const ui_canvas* canvas);

// Where a tip of that width stands on the design t fields after it was
// first shown: centred up to 1,840 wide, else scrolling between x 40 and
// 1,880 - width.
int tip_x(int width, uint64_t t);
// An online record's time (fields, with a 16-bit fraction) as
// minutes'seconds"hundredths.
void record_time_text(uint32_t fields, uint32_t fraction, char* out, size_t size);

// The pictures' buffers and the tip's clock back to none (tests and
// start-up only).
void compose_reset();
