// Per-field sampling of the controls: the pieces the tests call with
// records of their own.
#pragma once
#include "host/wheel_internal.h"

// The open wheel's sample mapped with its layout: steering for the game's
// steer lock (negative: the axis as it stands; 0: the wheel's own lock),
// the pedals, the shift and cabinet buttons. Every field of mapped is set.
void wheel_map_layout(const wheel_raw* raw, const whl_row* layout, int steer_lock,
                      wheel_bound* mapped);
