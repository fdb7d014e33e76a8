// The D9 check harness: with KT_R3D_D9CHECK on it stands in for the
// Direct3D 9 device, feeds the D9 core one packet a field from the field's
// build result and applies the packets to the checker's table, inline on
// the calling thread or on a consumer thread of its own; it compares the
// core's sheet with the producer's, prints the running hashes every 100
// pictures and the report every 1,000 and at exit. This module owns the
// harness's switches, the consumer thread and the sheet comparison.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

// 1 when the checker runs. The first call reads KT_R3D_D9CHECK; when on,
// it sets the core's queue up and registers the report at exit.
[[nodiscard]] int r3d_d9_check_on();
// One field of the check (a null build, or one without a GPU frame, is
// ignored).
void r3d_d9_check_frame_at(const r3d_frame_t* build, uint64_t field);
// The same at the current field.
void r3d_d9_check_frame(const r3d_frame_t* build);
// Prints the report.
void chk_report();
// The consumer thread stopped and joined (the core's queue stopped for
// good); nothing when none runs. The program's shut-down and the exit
// report call it.
void r3d_d9_check_stop();

// What the harness settled: the picture time of inline draws (read at the
// first one; 1 before), the target size given to the core and whether the
// consumer thread runs.
struct chk_harness_t {
  float t;
  int t_read;
  uint32_t target_w, target_h;
  int threaded;
  uint64_t sheet_compares, sheet_rows_differing;
};
void chk_harness(chk_harness_t* out);

// ---- tests ----

// The consumer stopped and joined, every switch unread, the checker's
// state freed; the core's own modules are the caller's to reset.
void r3d_d9_check_reset();
