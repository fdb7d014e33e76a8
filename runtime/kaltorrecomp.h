// The runtime's public calls: what the host modules and the game's port
// additions use of the runtime, and the configuration module's field clock.
#pragma once
#include <cstdint>

struct kt_state_stream;

// Fields since start: the common clock of the host modules.
uint64_t kaltorrecomp_frame_count();

// 1 (and the last-field time moved to now) when a field is due.
int kaltorrecomp_field_due();
// Fields fall due from now on, the first one a field's length from now.
void kaltorrecomp_start_fields();
int kaltorrecomp_running();

// The host's per-field work, run nested inside the routine that reached the
// timing point; begin_frame follows it.
void kaltorrecomp_end_frame();
void kaltorrecomp_begin_frame();

void kaltorrecomp_state(kt_state_stream* s);

// Tests and start-up only.
void kaltorrecomp_reset();
