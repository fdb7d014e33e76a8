// Threads beyond the standard library's: threads with a chosen stack size
// (joinable, for an owner that stops them in the program's shut-down, or
// detached), and a sample of another thread's call stack taken while that
// thread keeps running.
#pragma once
#include <pthread.h>

#include <cstddef>

struct os_thread {
  pthread_t handle;
};

os_thread os_thread_self();

// Starts body(arg) on a detached thread whose stack is stack_bytes (raised to
// the system's minimum). Returns 0, or -1 when the thread cannot be created.
[[nodiscard]] int os_thread_start(void (*body)(void*), void* arg, size_t stack_bytes);

// Starts body(arg) on a joinable thread whose stack is stack_bytes (raised
// to the system's minimum) and fills *out. The owner must end it with
// os_thread_join. Returns 0, or -1 when the thread cannot be created.
[[nodiscard]] int os_thread_create(void (*body)(void*), void* arg, size_t stack_bytes, os_thread* out);

// Waits until a thread made by os_thread_create has ended. Returns 0, or -1
// when t is the calling thread (which cannot wait for itself) or cannot be
// joined.
int os_thread_join(os_thread t);

// Largest sample os_thread_sample takes.
constexpr int k_os_sample_frames_max = 32;

// Samples the call stack of thread t: frames[0] is the instruction the
// thread was at, the others are return addresses, innermost first. The
// thread is interrupted by a signal only for as long as the walk takes.
// Returns the number of frames (at most max), or -1 when the thread did not
// answer within timeout_ms (it blocks the signal, or is stopped). t must be
// a live thread.
[[nodiscard]] int os_thread_sample(os_thread t, void** frames, int max, int timeout_ms);

// Names the calling thread, as debuggers and the system's thread lists show
// it (the first 15 characters).
void os_thread_set_name(const char* name);

// Names the calling thread as os_thread_set_name does and raises its
// scheduling priority above normal. The name always takes; the priority
// needs the right to raise it, and without that the thread runs as it is.
// Returns 0 when the priority was raised, else -1.
int os_thread_raise_priority(const char* name);
