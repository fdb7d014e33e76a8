// Coroutines: programs that run in slices on a stack of their own, such as
// the sound board's driver programs. The thread that drives one resumes it;
// it runs until it yields and continues after its yield at the next resume.
//
// A coroutine belongs to the thread that resumes it and is never resumed
// from two threads at once. Its routine never returns: it loops, yielding
// after each slice, and is restarted by re-creating it from its owner.
#pragma once
#include <cstdint>

#include "os/os_fiber.h"

struct kt_coro;
using kt_coro_fn = void (*)(kt_coro* coro);

// One coroutine.
struct kt_coro {
  kt_coro_fn routine;   // called with this record as its only argument
  uint64_t stack_size;  // bytes asked for at creation
  os_fiber* resumer;    // the fiber that last resumed it
  os_fiber* fiber;      // its own, null until created
};
static_assert(sizeof(kt_coro) == 32);

// Makes coro ready to run routine from its beginning at the next resume, on
// a fresh stack of stack_size bytes (the fiber layer reserves at least
// k_os_fiber_stack_min of address space and commits pages as they are
// touched, so a routine that runs deeper than its owner guessed still has
// stack). A null coro gets a zeroed record from
// std::calloc, which the caller owns. A record that already has a fiber has
// it deleted first: whatever the coroutine was doing is abandoned. Returns
// the record, or null with a "[coro]" log line when routine is null, when
// coro is the coroutine running on the calling thread (it is left as it
// was), or when no fiber could be made (a passed record is then left
// without a fiber, so resuming it does nothing).
[[nodiscard]] kt_coro* kt_coro_create(kt_coro* coro, uint64_t stack_size, kt_coro_fn routine);

// Runs coro until it yields. The calling thread is made a fiber first if it
// is not one yet. Returns at once for a record without a fiber, for a
// finished coroutine (kt_coro_finished), and for the coroutine running on
// the calling thread.
void kt_coro_resume(kt_coro* coro);

// From inside coro: gives the thread back to the fiber that last resumed it
// and returns at the next resume. Called anywhere else it logs and returns.
void kt_coro_yield(kt_coro* coro);

// From inside coro: goes back to the fiber that last resumed it for good,
// as a routine that returns does, without a log line. A program that can go
// on no more (it met a fault, or is made anew elsewhere) leaves so; every
// later resume returns at once until the coroutine is re-created or
// destroyed. Called anywhere else it logs and returns.
void kt_coro_leave(kt_coro* coro);

// 1 when the calling thread runs inside coro.
int kt_coro_inside(const kt_coro* coro);

// 1 when coro's routine has returned: it went back to its resumer as a
// yield does, and every later resume returns at once until the coroutine is
// re-created.
int kt_coro_finished(const kt_coro* coro);

// Deletes coro's fiber and leaves the record without one; the record
// itself stays the caller's to free. Refused (-1, with a log line) for the
// coroutine running on the calling thread; 0 otherwise.
[[nodiscard]] int kt_coro_destroy(kt_coro* coro);

// The stage timing's measure of a switch: resumes a private coroutine,
// whose routine yields forever, n times, so each resume is one round trip
// to it and back. Its 64 KB coroutine is made on first use. Returns n, or 0
// when that coroutine cannot be made or another thread is running it.
[[nodiscard]] uint64_t kt_coro_bench(uint64_t n);
