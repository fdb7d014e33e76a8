// The player car's skid marks: a task whose record holds four strips, one
// a wheel, each a ring of 16 road points. While a wheel slides on a plain
// surface its strip grows toward the wheel, a new point every segment
// length; when it stops sliding the strip is lifted and its free end
// follows the wheel. Every field all 64 points are drawn as stretched mark
// objects chosen by the slide's strength and the point's age.
//
// Routine rows: COURSE_SKID_ROUTINES in course_routines.h (task rows, the
// record in r12).
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"
#include "game/course/effects_map.h"

// Strip s of the task record, and point k of a strip.
constexpr uint32_t skid_strip(uint32_t task, uint32_t s) {
  return task + k_skid_strips + k_skid_strip_bytes * s;
}
constexpr uint32_t skid_point(uint32_t strip, uint32_t k) {
  return strip + k_skid_points + k_skid_point_bytes * k;
}

// The per-field routine the task's row wraps.
void skid_marks_run(uint32_t task);

// The strip's level for this field, or -1 when the strip lifts: the slide
// of its axle (or the rear wheels' spin) on a plain surface.
int32_t skid_level(uint32_t car, uint32_t s);

// Forgets the once-logged cut (for tests).
void skid_marks_reset();
