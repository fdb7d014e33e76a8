// The D9 core's packet queue and state pool: eight packet slots, the
// first-in first-out list of published packets, one lock with two
// condition variables (consumers wait for packets, producers for a free
// slot, for pool room and for the apply of a synchronous packet), the ring
// pool that holds the packets' staged uploads, and the folding of packets
// a consumer did not take in time. Beside them: the idle-2D rule, the
// crash note and the statistics texts of the core. Every queue, pool and
// statistics change happens under the one lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/d9/packet.h"

// ---- set-up and the consumer's side ----

// Sets the queue up once: the slots, the pool and the lists buffers.
void r3d_d9_queue_init();
// Takes up to most (at most 8) of the oldest queued packets in order, each
// then taken; with wait, first sleeps until a packet is queued, the queue
// is stopped or woken. Answers the count.
int r3d_d9_take(r3d_d9_packet_t** out, int most, int wait);
// Frees the packet's staged memory and its slot.
void r3d_d9_release(r3d_d9_packet_t* packet);
// The end of an apply: the staged memory freed, the packet applied and
// the producers woken.
void r3d_d9_uploads_done(r3d_d9_packet_t* packet);
[[nodiscard]] int r3d_d9_queued();
void r3d_d9_wake();
// Producers return, consumers stop waiting; not undone.
void r3d_d9_stop();
[[nodiscard]] int r3d_d9_stopped();
// Producer and consumer on one thread: the producer never waits.
void r3d_d9_inline(int on);
// At publish, while this many packets are queued (0: off), the newest is
// folded into the new one.
void r3d_d9_queue_max(int n);
[[nodiscard]] int r3d_d9_queue_max_get();
// 1 when any queued packet is synchronous.
[[nodiscard]] int r3d_d9_last_sync();
// KT_D9_POOL_MB, read once: 10 when unset, empty or not above 0.
[[nodiscard]] int r3d_d9_pool_mb();

// ---- the idle-2D rule ----

// 1 when the caller should submit a packet without a build this field:
// KT_D9_IDLE2D (30 by default, 0 off) fields passed since the flush
// generation last moved.
[[nodiscard]] int r3d_d9_idle_2d_due(uint64_t flush_generation, uint64_t field);
void r3d_d9_idle_2d_stats(uint64_t* packets, uint64_t* spells);

// ---- statistics ----

void r3d_d9_queue_stats(uint64_t* published, uint64_t* folds, uint64_t* slot_waits, uint64_t* zero);
void r3d_d9_queue_more(uint64_t* whole_packets, uint64_t* bad_ranges);
[[nodiscard]] uint64_t r3d_d9_queue_pubfolds();
void r3d_d9_sheet_stats(uint64_t* packets, uint64_t* rows, uint64_t* bytes);
// total: the pool, every copy buffer and the lists buffers; answers the pool.
uint64_t r3d_d9_queue_bytes(uint64_t* total, uint64_t* pool);
struct r3d_d9_pool_stats_t {
  uint64_t capacity, in_use, peak, pool_waits, sync_packets, sync_waits, heap_allocs, refused_folds, lists_cut;
  double wait_ms, wait_max_ms, sync_ms, sync_max_ms;
};
void r3d_d9_pool_stats(r3d_d9_pool_stats_t* out);
// The cap record of the run, or of the current window, which it resets
// (answering the window's packets past a cap), as text.
void r3d_d9_lists_run(char* text, size_t size);
uint64_t r3d_d9_lists_window(char* text, size_t size);
void r3d_d9_pkt_maxima(char* text, size_t size);
// What the producer was copying, for a crash report; takes no lock.
void r3d_d9_crash_note(char* text, size_t size);

// ---- the producer's side ----

// A free slot, filling, with its serial and field set; null when the queue
// stopped (nothing is published). Folds or waits when none is free.
r3d_d9_packet_t* d9q_take_slot(uint64_t field);
// A staging block of bytes: from the pool (which may wait for room), else
// the heap (*heap = 1, counted); null when the queue is stopped or the
// heap failed (*failed = 1 then).
uint8_t* d9q_state_alloc(size_t bytes, int32_t* heap, int* failed);
// The pool's capacity, 0 without one.
[[nodiscard]] size_t d9q_pool_capacity();
[[nodiscard]] int d9q_inline();
// What one packet was, for the statistics.
struct d9q_figures_t {
  uint64_t field;
  uint32_t instances, draws, ctabs, viewports, ranges;
  uint64_t state_bytes, sheet_bytes, list_bytes, whole_bytes;
  uint32_t over;  // the caps passed: bits 0 to 3 instances, draws, colour tables, viewports
  uint64_t dropped_draws;
  uint32_t bad_ranges;
  uint32_t sheet_rows;
  int whole, sheet, private_page, sync, lists_cut;
};
// The statistics, then the publish (folding the newest queued packets
// into this one), then the synchronous wait; one hold of the lock.
void d9q_publish(r3d_d9_packet_t* packet, const d9q_figures_t& figures);
// The crash note's record of the copy in progress.
void d9q_note_field(uint64_t field);
void d9q_note_copy(const char* what, uint64_t bytes, const void* source, uint32_t a, uint32_t b);
void d9q_note_clear();

// ---- tests ----

// The state of each slot (r3d_d9_status).
void r3d_d9_slot_states(int32_t out[k_d9_packets]);
// Everything freed and forgotten, the read-once switches too, as before
// the first set-up.
void r3d_d9_queue_reset();
