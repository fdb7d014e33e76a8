/*
 * Guest time in kt_work decides when a field falls due, while the field count is advanced
 * separately by the per-field work. Starting, loading or resetting moves the last-field time, so
 * each calls irq_retime to drop timing worked out from the old one.
 */
#include "runtime/ppc/field_clock.h"

#include <atomic>

#include "runtime/core/state_stream.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/tick.h"

namespace {

int g_running;
uint64_t g_last_field_us;
// Written by the main thread only; the hang watch reads it from its thread.
std::atomic<uint64_t> g_frames;
kt_field_work_fn g_end;
kt_field_work_fn g_begin;

uint64_t frames() { return g_frames.load(std::memory_order_relaxed); }

}  // namespace

uint64_t kaltorrecomp_frame_count() { return frames(); }

void kt_field_count_advance() { g_frames.store(frames() + 1, std::memory_order_relaxed); }

int kaltorrecomp_field_due() {
  // With the last field at 1000, 18384 is too early and 18385 is due; a late poll delays later
  // fields too.
  if (!g_running || kt_work - g_last_field_us <= k_field_us - 1) return 0;
  g_last_field_us = kt_work;
  return 1;
}

void kaltorrecomp_start_fields() {
  g_running = 1;
  g_last_field_us = kt_work;
  irq_retime();
}

void kt_fields_stop() { g_running = 0; }

int kaltorrecomp_running() { return g_running; }

uint64_t kaltorrecomp_last_field_us() { return g_last_field_us; }

void kt_field_set_handover(kt_field_work_fn end, kt_field_work_fn begin) {
  g_end = end;
  g_begin = begin;
}

void kt_field_handover() {
  if (g_end) g_end();
  if (g_begin) g_begin();
}

void kt_field_clock_state(kt_state_stream* s) {
  kt_state_io(s, &g_last_field_us, sizeof g_last_field_us);
  // The atomic goes through a local: saving stores back the same count, loading the stream's.
  uint64_t count = frames();
  kt_state_io(s, &count, sizeof count);
  g_frames.store(count, std::memory_order_relaxed);
  irq_retime();
}

void kt_field_clock_reset() {
  g_running = 0;
  g_last_field_us = 0;
  irq_retime();
  g_frames.store(0, std::memory_order_relaxed);
}
