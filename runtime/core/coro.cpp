// Coroutines over the os layer's fibers. A coroutine is its record and its
// fiber; the fiber's entry calls the routine with the record. The record
// keeps the fiber that last resumed it, which is where a yield goes.
//
// kt_coro_resume and kt_coro_yield end in the switch, with nothing after
// it, so that the compiler makes it a tail call and the switch returns
// straight into their caller (see os/os_fiber.cpp for why that matters).
//
// Owns the private coroutine of the switch benchmark.
#include "runtime/core/coro.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/core/log.h"

namespace {

constexpr uint64_t k_bench_stack = 64 * 1024;

void coro_entry(void* arg) {
  auto* coro = static_cast<kt_coro*>(arg);
  coro->routine(coro);
  // Routines loop until re-created; one that returns anyway ends here and
  // goes back to its resumer as a yield would, never to be run again. (The
  // fiber that last switched here may be a coroutine it resumed, which is
  // why the fiber layer's own return is not used.)
  kt_log_write("[coro] a coroutine's routine returned; it does nothing until re-created\n");
  os_fiber_exit(coro->resumer);
}

// The benchmark's coroutine is shared by every thread that measures, one at
// a time: a measurement that finds it busy does not run.
std::atomic<int> g_bench_busy{0};
kt_coro* g_bench = nullptr;

void bench_routine(kt_coro* coro) {
  for (;;) kt_coro_yield(coro);
}

}  // namespace

kt_coro* kt_coro_create(kt_coro* coro, uint64_t stack_size, kt_coro_fn routine) {
  if (!routine) {
    kt_log_write("[coro] cannot make a coroutine without a routine\n");
    return nullptr;
  }
  if (coro && coro->fiber) {
    if (coro->fiber == os_fiber_current()) {
      kt_log_write("[coro] a coroutine cannot re-create itself while it runs\n");
      return nullptr;
    }
    (void)os_fiber_delete(coro->fiber);  // not the running fiber, checked above
    coro->fiber = nullptr;
  }
  bool allocated = false;
  if (!coro) {
    coro = static_cast<kt_coro*>(std::calloc(1, sizeof(kt_coro)));
    if (!coro) {
      kt_log_write("[coro] out of memory for a coroutine record\n");
      return nullptr;
    }
    allocated = true;
  }
  coro->routine = routine;
  coro->stack_size = stack_size;
  coro->resumer = nullptr;
  coro->fiber = os_fiber_create(size_t(stack_size), coro_entry, coro);
  if (!coro->fiber) {
    kt_log_write("[coro] cannot make a coroutine with a %llu-byte stack: %s\n",
                 (unsigned long long)stack_size, std::strerror(errno));
    if (allocated) std::free(coro);
    return nullptr;
  }
  return coro;
}

void kt_coro_resume(kt_coro* coro) {
  if (!coro) return;
  os_fiber* self = os_fiber_current();
  if (!self) self = os_fiber_convert_thread();
  os_fiber* fiber = coro->fiber;
  if (!fiber || fiber == self || os_fiber_finished(fiber)) return;
  coro->resumer = self;
  if (os_fiber_switch(fiber) != 0) kt_log_write("[coro] cannot switch to the coroutine\n");
}

void kt_coro_yield(kt_coro* coro) {
  if (!coro || !coro->fiber || os_fiber_current() != coro->fiber) {
    kt_log_write("[coro] yield from outside the coroutine ignored\n");
    return;
  }
  if (os_fiber_switch(coro->resumer) != 0) kt_log_write("[coro] cannot switch back to the resumer\n");
}

void kt_coro_leave(kt_coro* coro) {
  if (!kt_coro_inside(coro)) {
    kt_log_write("[coro] leave from outside the coroutine ignored\n");
    return;
  }
  os_fiber_exit(coro->resumer);
}

int kt_coro_inside(const kt_coro* coro) {
  return coro && coro->fiber && os_fiber_current() == coro->fiber;
}

int kt_coro_finished(const kt_coro* coro) { return coro && os_fiber_finished(coro->fiber); }

int kt_coro_destroy(kt_coro* coro) {
  if (!coro || !coro->fiber) return 0;
  if (os_fiber_delete(coro->fiber) != 0) {
    kt_log_write("[coro] a coroutine cannot be destroyed while it runs\n");
    return -1;
  }
  coro->fiber = nullptr;
  coro->resumer = nullptr;
  return 0;
}

uint64_t kt_coro_bench(uint64_t n) {
  if (g_bench_busy.exchange(1, std::memory_order_acquire)) return 0;
  if (!g_bench) g_bench = kt_coro_create(nullptr, k_bench_stack, bench_routine);
  if (!g_bench) {
    g_bench_busy.store(0, std::memory_order_release);
    return 0;
  }
  for (uint64_t i = 0; i < n; i++) kt_coro_resume(g_bench);
  g_bench_busy.store(0, std::memory_order_release);
  return n;
}
