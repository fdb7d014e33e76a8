// The tile generator's snapshot. No snapshot is taken yet, so there is
// nothing to check.
#include "render/tg_snap.h"

void tilegen_snap_check(int, int) {}
