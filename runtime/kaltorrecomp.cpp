// The configuration module's runtime state: whether the board runs, when
// the last field fell due, and the field counter.
#include "runtime/kaltorrecomp.h"

#include "runtime/irq.h"
#include "runtime/ppc.h"
#include "runtime/savestate.h"

namespace {
int g_running;
uint64_t g_last_field_us;
uint64_t g_frames;
}  // namespace

uint64_t kaltorrecomp_frame_count() { return g_frames; }

int kaltorrecomp_field_due() {
  if (!g_running || kt_work - g_last_field_us <= k_field_us - 1) return 0;
  g_last_field_us = kt_work;
  return 1;
}

void kaltorrecomp_start_fields() {
  g_running = 1;
  g_last_field_us = kt_work;
}

int kaltorrecomp_running() { return g_running; }

// The per-field host work grows with the host modules; for now a field
// only counts.
void kaltorrecomp_end_frame() { g_frames++; }

void kaltorrecomp_begin_frame() {}

void kaltorrecomp_state(kt_state_stream* s) {
  kt_state_io(s, &g_last_field_us, sizeof g_last_field_us);
  kt_state_io(s, &g_frames, sizeof g_frames);
}

void kaltorrecomp_reset() {
  g_running = 0;
  g_last_field_us = 0;
  g_frames = 0;
}
