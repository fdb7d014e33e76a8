// The field clock: the count of fields since start, the common clock of the
// runtime and the host modules, and the guest-time schedule on which fields
// fall due. The interrupt controller asks it at every tick whether a field
// is due and then hands the field over to whoever does the host's per-field
// work (the program's start-up sets that).
#pragma once
#include <cstdint>

struct kt_state_stream;

// A field lasts this many guest microseconds.
constexpr uint64_t k_field_us = 17385;

// Fields since start. Read by the hang watch from its own thread.
uint64_t kaltorrecomp_frame_count();
// One more field: the per-field work counts it as it begins.
void kt_field_count_advance();

// 1 (and the last-field time moved to now) when a field is due.
int kaltorrecomp_field_due();
// Fields fall due from now on, the first one a field's length from now.
void kaltorrecomp_start_fields();
// No more fields fall due.
void kt_fields_stop();
int kaltorrecomp_running();
// kt_work when the last field fell due; the next falls due a field later.
uint64_t kaltorrecomp_last_field_us();

// The field's hand-over: end is the per-field work, begin what follows it.
// Without one a field only moves the interrupt controller's own state.
using kt_field_work_fn = void (*)();
void kt_field_set_handover(kt_field_work_fn end, kt_field_work_fn begin);
void kt_field_handover();

// The last-field time and the count, in that order.
void kt_field_clock_state(kt_state_stream* s);
// Tests and start-up only: no fields running, the count at 0. The hand-over
// stays.
void kt_field_clock_reset();
