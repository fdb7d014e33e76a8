// Quick setup: binding a cabinet control by moving it.
#include "host/wheel.h"
#include "host/wheel_internal.h"

void cap_mask_start() {}
