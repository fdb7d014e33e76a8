// The fused build: the field's display lists decoded into the call stream
// with the fast feed applied call by call, and every finished range of
// calls evaluated into the stream's draw list at once (and, for a GPU back
// end, turned into GPU instances and draws), so that the call buffer never
// holds much more than one chunk. Behind a diagnostic switch the same
// pipeline runs over two or three threads: a ring of four call buffers, a
// queue of four chunks and helpers that evaluate and convert while the
// builder decodes. This module also owns the small thread layer those
// helpers and the line-of-sight pool use.
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_stream.h"

// Builds the field into list from stream's decode. reuse empties the call
// buffer after every hand-over; reference (null: none) is a stream decoded
// the three-pass way that every finished range is compared with.
void fused_build(r3d_stream_t* stream, r3d_drawlist_t* list, int reuse, const r3d_stream_t* reference);
// The single-threaded decoder hook: evaluates and converts a range.
void fz_eval_range(uint32_t first, uint32_t end);
// The multi-threaded decoder hook: queues the range for the helper.
void fz_mt_hook(uint32_t first, uint32_t end);

// The fused build already made this field's GPU frame; the choice of output
// then skips its own conversion. Cleared by the caller after use.
[[nodiscard]] int r3d_fz_gpu_done();
void r3d_fz_gpu_done_clear();

// ---- threads ----

// 1 when the multi-threaded build is off, else 2 or 3 threads.
[[nodiscard]] int r3d_build_mt_threads();
// Hardware-thread indices for the helpers; kept, not applied.
void r3d_build_mt_cpu(int index);
void r3d_build_mt_cpu2(int index);
// Ten per-build mean times in milliseconds since the last take (wall,
// decode, the builder's poses, its waits for a buffer, its wait at the
// join, the helper's evaluation and GPU conversion, the second helper's GPU
// conversion, poses and waits), the builds and the mean chunks a build.
void r3d_build_mt_take(double times[10], uint32_t* builds, double* chunks);

// The build lock and its condition variable.
void r3d_mt_sys_init();
void r3d_mt_lock();
void r3d_mt_unlock();
// Sleeps until a broadcast, the build lock released meanwhile.
void r3d_mt_wait();
void r3d_mt_broadcast();
// Starts fn on a thread of its own in one of four slots: 0, or -1 when the
// slots are used up or the thread cannot be made. The hardware thread is
// not applied; the priority is asked of the host when it allows it. fn
// returns once r3d_mt_stopping answers true after a broadcast, and
// r3d_fused_stop joins it.
int r3d_mt_sys_start(void (*fn)(), int hardware_thread, uint32_t stack_bytes);
int r3d_mt_sys_start_prio(void (*fn)(), int hardware_thread, uint32_t stack_bytes, int priority);
// Read under the build lock: true while r3d_fused_stop ends the threads.
[[nodiscard]] bool r3d_mt_stopping();
// The threads started in the slots and not yet joined.
[[nodiscard]] int r3d_mt_threads_running();
// The program's shut-down, once no build runs: wakes the helpers, waits
// until they have ended and frees their slots. A later threaded build
// starts them again.
void r3d_fused_stop();

// ---- tests and start-up ----

// The settings read again at the next build, the counters cleared. Helper
// threads, once started, live on until r3d_fused_stop.
void r3d_fused_reset();
