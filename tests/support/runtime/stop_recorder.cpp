// The stop recorder: the two stops, their longjmp back to the body's caller
// and the run loop's state put back after it.
#include "tests/support/runtime/stop_recorder.h"

#include <gtest/gtest.h>

#include <csetjmp>

#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {

// What a run left behind it: the run loop's state at the body's start.
struct run_state {
  int run_depth;
  int32_t decomp_depth;
  uint32_t cret;
  int in_dispatch;
  int in_isr;
};

// The game's exception_report entry while the recorder stands in front.
struct report_entry {
  bool found;
  kt_decomp_entry entry;
  int recorder;  // the recorder's registry index
};

// One run at a time; file scope, so nothing the longjmp returns to lives
// in a register that setjmp could not keep.
bool g_active;
std::jmp_buf g_stop_point;
stop_result g_result;
run_state g_before;
report_entry g_report;

run_state run_state_now() {
  return {kt_run_depth_get(), kt_decomp_depth, kt_cret, irq_in_dispatch(), kt_isr_active()};
}

// The entry a call by the address reaches: the index's once frozen, else
// the latest registered, which the index will take.
kt_decomp_entry* reached_entry(uint32_t address) {
  if (kt_decomp_entry* e = kt_decomp_get(kt_hook_find(address))) return e;
  for (int i = kt_decomp_count(); i >= 1; i--) {
    if (kt_decomp_get(i)->address == address) return kt_decomp_get(i);
  }
  return nullptr;
}

[[noreturn]] void stop_here(stop_kind by) {
  g_result.by = by;
  g_result.guest_insns = kt_guest_insns();
  g_result.work = kt_work;
  std::longjmp(g_stop_point, 1);
}

void hang_stop() { stop_here(stop_kind::hang); }

void exception_report_stop() {
  g_result.error = kt_ctx.r[3];
  g_result.return_address = kt_ctx.lr;
  stop_here(stop_kind::exception_report);
}

void install_recorders() {
  hang_set_for_test(hang_stop);
  g_report = {};
  if (kt_decomp_entry* e = reached_entry(k_fn_exception_report)) {
    g_report.found = true;
    g_report.entry = *e;
  }
  g_report.recorder =
      add_routine(k_fn_exception_report, exception_report_stop, "run_to_stop's exception_report");
}

// The game's entry registered again over the recorder, with the fields it
// had; without one, the recorder's entry runs nothing.
void remove_recorders() {
  hang_set_for_test(nullptr);
  if (!g_report.found) {
    if (kt_decomp_entry* e = kt_decomp_get(g_report.recorder)) e->disabled = 1;
    return;
  }
  const kt_decomp_entry& was = g_report.entry;
  int index = kt_decomp_register(was.address, was.routine, was.name, was.kind);
  if (kt_decomp_entry* e = kt_decomp_get(index)) *e = was;
  freeze_registry();
}

// After a longjmp out of the body: the frames it skipped gave back nothing.
void restore_run_state() {
  if (irq_in_dispatch() && !g_before.in_dispatch) {
    *irq_regs_for_test().in_dispatch = 0;
    irq_retime();
  }
  if (kt_isr_active() && !g_before.in_isr) kt_isr_leave();
  // The outermost run's re-entry point is armed until that run returns;
  // the flag has no setter of its own.
  if (g_before.run_depth == 0 && kt_run_depth_get() != 0) kt_run_reset();
  kt_run_depth_set(g_before.run_depth);
  kt_decomp_depth = g_before.decomp_depth;
  kt_cret = g_before.cret;
}

}  // namespace

stop_result run_to_stop_of(stop_body body, void* context) {
  if (g_active) {
    ADD_FAILURE() << "run_to_stop inside run_to_stop";
    return {};
  }
  g_active = true;
  g_result = {};
  g_before = run_state_now();
  install_recorders();
  if (setjmp(g_stop_point) == 0) {
    body(context);
  } else {
    restore_run_state();
  }
  remove_recorders();
  g_active = false;
  return g_result;
}

}  // namespace kt_test
