// A service of the game's 3D world building that the port calls: the
// scene whose viewport was sent last.
#pragma once
#include <cstdint>

// The scene whose viewport was sent last (0 before the first).
int port_vp_scene();
// Notes the scene whose viewport is being sent (scene_send_viewport).
void port_vp_scene_set(int scene);
