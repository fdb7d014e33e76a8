/*
 * Notes the instruction counters at each tick while a body runs, then does that tick's real work.
 * The test tick is a plain function, so it finds its log through the static running_.
 */
#include "tests/support/runtime/point_log.h"

#include "game/world/world_routines.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"

namespace kt_test {

namespace {

// What the frame end's guest calls spent, interrupts left out.
uint64_t call_insns() {
  uint64_t n = 0;
  for (uint32_t address : {k_fn_scsidma_run, k_fn_scsidma_wait, k_fn_r3d_flush}) {
    const kt_decomp_entry* e = kt_decomp_get(kt_hook_find(address));
    n += e->used + e->topup;
  }
  return n;
}

}  // namespace

point_log* point_log::running_ = nullptr;

point_log::point point_log::now(uint32_t lr) { return {kt_guest_insns(), kt_isr_insns, call_insns(), lr}; }

void point_log::begin() {
  points_.clear();
  start_ = now(0);
  running_ = this;
  irq_set_tick_for_test(tick);
}

void point_log::finish() {
  stop();
  end_ = now(0);
}

void point_log::tick() {
  running_->points_.push_back(now(kt_ctx.lr));
  if (running_->at_each_) running_->at_each_();
  // The log's own tick is out of place while the full tick runs, so nothing reached inside that
  // work is logged as a point.
  irq_set_tick_for_test(nullptr);
  irq_tick_full();
  irq_set_tick_for_test(tick);
}

void point_log::stop() {
  // The destructor also comes here after finish, when there is no tick left to give back.
  if (running_ != this) return;
  irq_set_tick_for_test(nullptr);
  running_ = nullptr;
}

}  // namespace kt_test
