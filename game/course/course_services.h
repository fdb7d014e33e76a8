// Services of the game's course objects and effects that the rest of the
// program calls: the task routines that draw the cars, the scenery, the
// course objects and the car effects (reached through the indirect-call
// resolver).
//
// The routines themselves are rows of course_routines.h, still in their
// least forms.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"
