// R3D scene model: its public face. Each audience has a header of its own,
// and a caller that needs one part includes that one:
//   base/r3d_types.h           the build result and the other shared types
//   front/r3d_board.h          what the board's device rows call
//   front/r3d_game.h           what the game program hands over
//   front/r3d_scene.h          the build and its services to the runtime
//   front/r3d_test_recorder.h  tests' view of the game's hand-overs
//   car/halvex.h               the imported car's pack
// The model's folders are its stages, lowest first: base, walk, gpu, time,
// workers, car, front; a stage includes only the stages before it
// (scripts/check_includes.sh says what each holds).
#pragma once

#include "r3d/base/r3d_types.h"
#include "r3d/car/halvex.h"
#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/front/r3d_test_recorder.h"
