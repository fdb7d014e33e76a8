// Alternative renderers: the checker of the packet path, chosen only by a
// diagnostic switch. (The older software renderer is render/soft_old.)
#pragma once

int r3d_d9_check_on();
