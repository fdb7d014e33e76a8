// The line-of-sight pool: the small-block allocator that the model-bounds
// cache of the line of sight and the GPU mesh cache draw from, with the
// scratch block beside it. The line of sight (r3d_los.cpp) keeps it and
// frees it on its reset; the mesh builder below it takes and gives blocks.
#pragma once
#include <cstddef>
#include <cstdint>

// A block of at least size bytes, or null: from the pool when it exists
// (up to 1 MiB with its 16-byte header), else from the heap.
void* lp_get(size_t size);
// Gives a block of lp_get back (null: nothing): to the pool's free list
// when it lies inside the pool, else to the heap.
void lp_put(void* block);
// At start: the scratch block and the 4 MiB pool, once. When either cannot
// be had, neither is kept and lp_get uses the heap.
void r3d_los_pool_init();
// Total (4.0 with the pool, else 0), used and peak in MiB, and the refused
// requests. Any pointer may be null.
void r3d_los_pool_stats(double* total_mib, double* used_mib, double* peak_mib, uint64_t* refusals);
// The scratch block the model-bounds cache builds its group arrays in, and
// its size; null without the pool.
void* r3d_los_scratch(size_t* bytes);
// The pool lock, which every take from and give back to the pool holds.
void r3d_pool_lock();
void r3d_pool_unlock();
