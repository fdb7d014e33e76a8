// The checker of the packet path: not built yet, so it is never on.
#include "render/alt.h"

int r3d_d9_check_on() { return 0; }
