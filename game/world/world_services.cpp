// The scene whose viewport was sent last, which the port's viewport rule
// reads.
#include "game/world/world_services.h"

namespace {

int g_vp_scene;  // the scene of the viewport sent last

}  // namespace

int port_vp_scene() { return g_vp_scene; }
void port_vp_scene_set(int scene) { g_vp_scene = scene; }
