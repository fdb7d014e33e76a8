// The props and the scenery lists. A prop is a loose piece of scenery that
// stands still until a car touches it, then tumbles as a rigid body with
// ground and wall contact until it rests again or leaves the course; each
// takes a record of a fixed pool that nothing gives back before the next
// course. A scenery list draws a course's static models, each when the
// player car's sight zone sees it.
//
// Routine rows: COURSE_PROP_ROUTINES in course_routines.h. The task rows
// take the object record; the epilogue entries end as the guest routines
// end (their saved registers reloaded from the frame at r1, popped).
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"
#include "game/course/effects_map.h"

// The next pool record, or 0 when the 39 are taken.
uint32_t prop_alloc();
// The prop record of pool index i.
constexpr uint32_t prop_record(uint32_t i) { return k_prop_records + k_prop_record_bytes * i; }

// Tests one car against the prop of record r and spec s: true when it
// knocks the prop (its two pushes are then on the prop's list).
bool prop_knock(uint32_t car, uint32_t r, uint32_t s);

// Forgets the once-logged cuts (for tests).
void props_reset();
