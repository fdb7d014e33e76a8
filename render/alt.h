// Alternative renderers: the older reference renderer's memories, chosen
// only by a diagnostic switch. (The checker of the packet path is
// render/check.)
#pragma once

struct kt_state_stream;

// The older renderer's memories as save-state blocks: they exist in every
// state file even when that renderer never ran.
void r3dref_state(kt_state_stream* s);

// Tests only: frees the memories.
void r3dref_reset();
