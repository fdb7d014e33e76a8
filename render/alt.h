// Alternative renderers: the older reference renderer's memories and the
// checker of the packet path. Both are chosen only by diagnostic switches.
#pragma once

struct kt_state_stream;

int r3d_d9_check_on();
// The older renderer's memories as save-state blocks: they exist in every
// state file even when that renderer never ran.
void r3dref_state(kt_state_stream* s);

// Tests only: frees the memories.
void r3dref_reset();
