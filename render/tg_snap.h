// The tile generator's snapshot: its self-check once a field.
#pragma once

// Checks the snapshot against a picture of width x height; does nothing
// unless its diagnostic switch is on.
void tilegen_snap_check(int width, int height);
