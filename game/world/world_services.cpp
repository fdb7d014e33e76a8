// The 3D world building's routines in their least forms: what the start-up
// sequence, the main loop, the task list and the game system layer rely on
// of them, and nothing more. The task routines return at once.
#include "game/world/world_services.h"

#include "runtime/core/routine.h"

namespace {

int g_vp_scene;  // the scene of the viewport sent last

}  // namespace

int port_vp_scene() { return g_vp_scene; }
void port_vp_scene_set(int scene) { g_vp_scene = scene; }

WORLD_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
