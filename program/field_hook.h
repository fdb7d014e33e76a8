// The per-field hook main installs (kaltorrecomp_set_frame_hook): the link
// identity from field 100, the run diagnostics (runtime/diag/field_diag.h),
// the stop field.
#pragma once
#include <cstdint>

void on_field();
void kt_set_stop_after(uint64_t field);
