// The jitter buffer: one member's frames, keyed by frame number and handed
// out in order. It absorbs reordering and duplicates, takes the redundant
// copies of earlier frames that later packets carry, gives up frames lost
// for good, and keeps arrival statistics for the transport's accessors.
//
// A fixed array, no allocation; one caller at a time (its transport's).
#pragma once
#include <cstdint>

#include "link/transport/packets.h"

constexpr int k_tql_jitter_slots = 64;     // slot = frame number mod 64
constexpr int k_tql_jitter_depth_max = 8;  // frames adaptive mode holds back at most
// One 60 Hz frame period, the arrival gap the jitter estimate measures from.
constexpr uint32_t k_tql_frame_period_us = 16667;
// Adaptive mode lowers its depth only on every 64th arrival, so that one
// quiet stretch does not undo what a burst of lateness taught it.
constexpr uint32_t k_tql_depth_decay_every = 64;

struct tql_jitter_slot {
  uint8_t used;
  int16_t number;
  uint16_t length;
  uint8_t bytes[k_tql_frame_max];
};

struct tql_jitter {
  tql_jitter_slot slots[k_tql_jitter_slots];
  int16_t base;      // the next frame to hand out
  uint8_t has_base;  // a frame has been inserted since init
  uint8_t primed;    // adaptive mode has reached its first fill
  int32_t mode;      // 0 fixed, nonzero adaptive
  int32_t target_depth;
  uint32_t last_arrival_ms;
  uint32_t jitter_us;
  uint32_t skipped;
  uint32_t arrivals;
  uint32_t delivered;
  uint32_t late_drops;
};

struct tql_jitter_stats {
  int32_t target_depth;
  int32_t buffered;
  uint32_t jitter_us;
  uint32_t skipped;
  uint32_t arrivals;
  uint32_t delivered;
  uint32_t late_drops;
};

// Empties the buffer and sets its mode: returns the target depth (1 in
// adaptive mode, 0 in fixed mode).
int tql_jitter_init(tql_jitter* jb, int mode);
// A frame as it arrives (or the sender's own). Returns 1 when stored, 0 when
// ignored: a length outside 1 to 512, a duplicate, a late frame.
int tql_jitter_insert(tql_jitter* jb, uint16_t number, const uint8_t* bytes, int length,
                      uint32_t now_ms);
// A copy of an earlier frame carried by a later packet: no timing, no
// arrival count, no late-drop count. Returns 1 when stored, else 0.
int tql_jitter_insert_redundant(tql_jitter* jb, uint16_t number, const uint8_t* bytes, int length);
// Copies the next frame in order into out (at most capacity bytes; a longer
// frame is cut and still counts as handed out). Returns the bytes copied, or
// 0 when nothing can be handed out yet. now_ms is not used.
int tql_jitter_deliver(tql_jitter* jb, uint8_t* out, int capacity, uint32_t now_ms);
// Nonzero once any frame was inserted.
int tql_jitter_has_data(const tql_jitter* jb);
// Fills stats; returns the late drops.
uint32_t tql_jitter_get_stats(const tql_jitter* jb, tql_jitter_stats* stats);
