// Fibers: execution contexts with stacks of their own, switched to
// explicitly by the thread that runs them. A thread takes part by being
// converted into a fiber once; from then on it can switch to any fiber that
// is not running and be switched back to.
//
// The switch is our own: it saves the callee-saved registers and the
// floating-point control words on the current stack, stores the stack
// pointer in the fiber being left and loads the one being entered. Every
// fiber stack has an inaccessible guard page below it, so an overflow faults
// on its first access instead of running into other memory. Under
// AddressSanitizer and ThreadSanitizer every switch is announced to the
// sanitizer, which otherwise takes the new stack for a corrupted one.
#pragma once
#include <cstddef>

struct os_fiber;

using os_fiber_entry = void (*)(void* arg);

// Address space every fiber stack has at least, as a thread's default stack
// would: pages are only committed when first touched, so a small stack size
// costs nothing and a routine that runs deeper than its owner guessed still
// finds stack.
constexpr size_t k_os_fiber_stack_min = size_t(1) << 20;

// Creates a fiber that will run entry(arg) on a stack of stack_bytes
// (rounded up to whole pages, at least k_os_fiber_stack_min) the first time
// it is switched to. Returns null, with errno set, when its memory cannot be
// had. An entry that returns ends the fiber as os_fiber_exit does, going to
// the fiber that last switched to it.
[[nodiscard]] os_fiber* os_fiber_create(size_t stack_bytes, os_fiber_entry entry, void* arg);

// Frees a fiber and its stack, whether it never ran, is suspended anywhere
// in its routine, or has finished. Refuses (returns -1) the fiber that is
// running on the calling thread; 0 otherwise. Null is ignored.
[[nodiscard]] int os_fiber_delete(os_fiber* fiber);

// Converts the calling thread into a fiber and returns it; a thread that is
// already one gets the fiber it has. The thread's fiber lives as long as the
// thread and is never deleted.
os_fiber* os_fiber_convert_thread();

// 1 when the calling thread has been converted into a fiber.
int os_fiber_is_thread_fiber();

// The fiber running on the calling thread, null before it is converted.
os_fiber* os_fiber_current();

// Suspends the current fiber and runs `to` from where it was suspended (or
// from its entry); returns when some fiber switches back. The calling
// thread must be a fiber. Returns 0 after a switch, and -1 at once, without
// switching, when `to` is null, finished, or the current fiber itself. A
// fiber must not be switched to while it runs on another thread.
[[nodiscard]] int os_fiber_switch(os_fiber* to);

// Ends the current fiber, which must be one made by os_fiber_create: marks
// it finished and switches to `to` for good. A `to` that cannot be switched
// to (null, finished, the fiber itself) stops the program with a trap, since
// the fiber has nowhere to go on.
[[noreturn]] void os_fiber_exit(os_fiber* to);

// 1 when the fiber has ended (its entry returned, or it called
// os_fiber_exit); 0 for null or a fiber that may still run.
int os_fiber_finished(const os_fiber* fiber);

// The usable stack of a fiber made by os_fiber_create: its lowest address
// and its size. The guard page lies just below *lowest. Returns -1 for a
// thread's fiber, whose stack is the thread's own.
[[nodiscard]] int os_fiber_stack(const os_fiber* fiber, void** lowest, size_t* bytes);
