// Per-field sampling of the controls, not yet read: the record keeps the
// defaults the latch gave it (no buttons, guns and steering centred, pedals
// released, neutral).
#include "host/platform.h"
#include "runtime/input.h"

void platform_sample(kt_input_record*) {}
