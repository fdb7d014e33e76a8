// The timing-point probe over the interrupt controller's test tick.
#include "tests/support/runtime/timing_probe.h"

#include <gtest/gtest.h>

#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"

namespace kt_test {

namespace {

// The probe in the tick's place; the test tick is a plain function, so the
// probe it serves is found here.
timing_probe* g_running;

}  // namespace

timing_probe::~timing_probe() {
  if (g_running == this) end();
}

timing_probe& timing_probe::at(uint32_t n, std::function<void()> callback) {
  if (n == 0) {
    ADD_FAILURE() << "timing points count from 1";
  } else {
    callbacks_.push_back({n, std::move(callback)});
  }
  return *this;
}

bool timing_probe::begin() {
  if (g_running) {
    ADD_FAILURE() << "a timing probe is running already";
    return false;
  }
  insns_.clear();
  in_callback_ = false;
  start_insns_ = kt_guest_insns();
  g_running = this;
  irq_set_tick_for_test(tick);
  return true;
}

void timing_probe::end() {
  irq_set_tick_for_test(nullptr);
  g_running = nullptr;
  in_callback_ = false;
  for (const point_callback& c : callbacks_) {
    if (c.n > count()) {
      ADD_FAILURE() << "the call reached " << count() << " timing points, not timing point " << c.n
                    << " that a callback waits for";
    }
  }
}

void timing_probe::reached() {
  if (in_callback_) return;
  insns_.push_back(kt_guest_insns());
  in_callback_ = true;
  for (const point_callback& c : callbacks_) {
    if (c.n == count()) c.callback();
  }
  in_callback_ = false;
}

void timing_probe::tick() {
  if (g_running) g_running->reached();
}

void timing_probe::real_tick() {
  irq_set_tick_for_test(nullptr);
  irq_tick_full();
  if (g_running) irq_set_tick_for_test(tick);
}

}  // namespace kt_test
