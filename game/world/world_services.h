// Services of the game's 3D world building that the rest of the program
// calls: the camera task routines (reached through the indirect-call
// resolver) and the scene whose viewport was sent last.
//
// The routines themselves are rows of world_routines.h; the camera task
// routines are still in their least forms there.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// The scene whose viewport was sent last (0 before the first).
int port_vp_scene();
// Notes the scene whose viewport is being sent (scene_send_viewport).
void port_vp_scene_set(int scene);
