// Per-field sampling of the controls: the pieces the tests call with
// records of their own.
#pragma once
#include "host/wheel_internal.h"

// The open wheel's sample mapped with its layout: steering for the game's
// steer lock (negative: the axis as it stands; 0: the wheel's own lock),
// the pedals, the shift and cabinet buttons. Every field of mapped is set.
void wheel_map_layout(const wheel_raw* raw, const whl_row* layout, int steer_lock,
                      wheel_bound* mapped);

// The raw control sample for the menus' controller pages: steering (the
// wheel's as (byte - 128) x 256, or the pad's stick X), stick Y, right and
// left trigger. Returns what gave it: 0 nothing, 1 the pad, 2 the wheel.
int sample_live_raw(int32_t out[4]);
