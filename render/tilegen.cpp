// The tile generator's 2D layers. Until the layer renderer exists the
// passes draw nothing, whatever their target.
#include "render/tilegen.h"

void tilegen_render_pass(int) {}
void tilegen_set_target(uint32_t*, int, int) {}
