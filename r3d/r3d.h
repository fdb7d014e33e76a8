// R3D scene model: its public face. Each audience has a header of its own,
// and a caller that needs one part includes that one:
//   r3d_types.h          the build result and the other shared types
//   r3d_board.h          what the board's device rows call
//   r3d_game.h           what the game program hands over
//   r3d_scene.h          the build and its services to the runtime
//   r3d_test_recorder.h  tests' view of the game's hand-overs
//   halvex.h             the imported car's pack
#pragma once

#include "r3d/halvex.h"
#include "r3d/r3d_board.h"
#include "r3d/r3d_game.h"
#include "r3d/r3d_scene.h"
#include "r3d/r3d_test_recorder.h"
#include "r3d/r3d_types.h"
