// The jitter buffer: insertion with its arrival statistics, and in-order
// delivery that waits for, or gives up, a missing frame.
#include "link/transport/jitter.h"

#include <algorithm>
#include <cstring>

namespace {

// Frame numbers wrap at 16 bits: a is older than b when b - a, as a signed
// 16-bit difference, is positive.
int16_t ahead_of(int16_t a, int16_t b) { return int16_t(uint16_t(a) - uint16_t(b)); }
bool older(int16_t a, int16_t b) { return ahead_of(b, a) > 0; }

tql_jitter_slot& slot_of(tql_jitter* jb, int16_t number) {
  return jb->slots[uint16_t(number) % k_tql_jitter_slots];
}

bool holds(const tql_jitter_slot& slot, int16_t number) {
  return slot.used && slot.number == number;
}

bool length_fits(const uint8_t* bytes, int length) {
  return bytes && length >= 1 && size_t(length) <= k_tql_frame_max;
}

void store(tql_jitter* jb, int16_t number, const uint8_t* bytes, int length) {
  tql_jitter_slot& slot = slot_of(jb, number);
  slot.used = 1;
  slot.number = number;
  slot.length = uint16_t(length);
  std::memcpy(slot.bytes, bytes, size_t(length));
}

// The frames buffered (used slots not older than base) and, when there are
// any, how far the oldest of them lies ahead of base.
struct buffered_frames {
  int count;
  int oldest_ahead;
};

buffered_frames count_buffered(const tql_jitter* jb) {
  buffered_frames found{0, 0};
  for (const tql_jitter_slot& slot : jb->slots) {
    if (!slot.used || older(slot.number, jb->base)) continue;
    int ahead = ahead_of(slot.number, jb->base);
    found.oldest_ahead = found.count == 0 ? ahead : std::min(found.oldest_ahead, ahead);
    ++found.count;
  }
  return found;
}

// The arrival gap g, in microseconds, moves the jitter estimate toward its
// distance from one frame period and, in adaptive mode, the depth toward
// the frames the gap spans.
void note_arrival_gap(tql_jitter* jb, uint32_t now_ms) {
  // 64-bit: a gap of over 71 minutes would overflow g in 32 bits, and a huge
  // estimate would overflow 7 x estimate.
  uint64_t g = uint64_t(now_ms - jb->last_arrival_ms) * 1000u;
  uint64_t deviation = g > k_tql_frame_period_us ? g - k_tql_frame_period_us : k_tql_frame_period_us - g;
  uint64_t estimate = (7u * uint64_t(jb->jitter_us) + deviation) >> 3;
  jb->jitter_us = uint32_t(std::min<uint64_t>(estimate, UINT32_MAX));
  if (jb->mode == 0) return;
  uint64_t spans = g <= k_tql_frame_period_us ? 1 : (g - 1) / k_tql_frame_period_us;
  int32_t wanted = int32_t(std::min<uint64_t>(spans, k_tql_jitter_depth_max));
  if (jb->target_depth < wanted) {
    jb->target_depth = wanted;
  } else if (jb->target_depth > wanted && jb->arrivals % k_tql_depth_decay_every == 0) {
    jb->target_depth -= 1;
  }
}

}  // namespace

// ---- set-up and insertion ---------------------------------------------------------

int tql_jitter_init(tql_jitter* jb, int mode) {
  if (!jb) return 0;
  std::memset(jb, 0, sizeof *jb);
  jb->mode = mode;
  jb->target_depth = mode != 0 ? 1 : 0;
  return jb->target_depth;
}

int tql_jitter_insert(tql_jitter* jb, uint16_t number, const uint8_t* bytes, int length,
                      uint32_t now_ms) {
  if (!jb || !length_fits(bytes, length)) return 0;
  int16_t n = int16_t(number);
  if (holds(slot_of(jb, n), n)) return 0;  // a duplicate changes nothing at all
  if (jb->arrivals > 0) note_arrival_gap(jb, now_ms);
  jb->last_arrival_ms = now_ms;
  jb->arrivals += 1;
  if (!jb->has_base) {
    jb->base = n;
    jb->has_base = 1;
  } else if (older(n, jb->base)) {
    // Before the first hand-out an early frame may still arrive after a
    // later one: the start moves back to it. After it, the frame is late.
    if (jb->delivered > 0) {
      jb->late_drops += 1;
      return 0;
    }
    jb->base = n;
  }
  store(jb, n, bytes, length);
  return 1;
}

int tql_jitter_insert_redundant(tql_jitter* jb, uint16_t number, const uint8_t* bytes, int length) {
  if (!jb || !length_fits(bytes, length)) return 0;
  int16_t n = int16_t(number);
  if (!jb->has_base) {
    jb->base = n;
    jb->has_base = 1;
  } else if (older(n, jb->base)) {
    return 0;
  }
  if (holds(slot_of(jb, n), n)) return 0;
  store(jb, n, bytes, length);
  return 1;
}

// ---- delivery -----------------------------------------------------------------------

int tql_jitter_deliver(tql_jitter* jb, uint8_t* out, int capacity, uint32_t now_ms) {
  (void)now_ms;
  if (!jb || !out || capacity < 1 || !jb->has_base) return 0;
  buffered_frames buffered = count_buffered(jb);
  if (jb->mode != 0 && !jb->primed) {
    if (buffered.count < jb->target_depth) return 0;
    jb->primed = 1;
  }
  if (buffered.count == 0) return 0;
  if (!holds(slot_of(jb, jb->base), jb->base)) {
    // Frame base is missing. Fixed mode gives it up as soon as a later frame
    // is there; adaptive mode only once more frames wait than it holds
    // back. Either way every missing frame up to the oldest buffered one
    // goes at once: giving them up one by one finds the same frame.
    if (jb->mode != 0 && buffered.count <= jb->target_depth) return 0;
    jb->skipped += uint32_t(buffered.oldest_ahead);
    jb->base = int16_t(uint16_t(jb->base) + uint16_t(buffered.oldest_ahead));
  }
  tql_jitter_slot& slot = slot_of(jb, jb->base);
  int copied = std::min(capacity, int(slot.length));
  std::memcpy(out, slot.bytes, size_t(copied));
  slot.used = 0;
  jb->delivered += 1;
  jb->base = int16_t(uint16_t(jb->base) + 1);
  return copied;
}

// ---- statistics ---------------------------------------------------------------------

int tql_jitter_has_data(const tql_jitter* jb) { return jb && jb->has_base; }

uint32_t tql_jitter_get_stats(const tql_jitter* jb, tql_jitter_stats* stats) {
  if (!jb) return 0;
  if (stats) {
    stats->target_depth = jb->target_depth;
    stats->buffered = jb->has_base ? count_buffered(jb).count : 0;
    stats->jitter_us = jb->jitter_us;
    stats->skipped = jb->skipped;
    stats->arrivals = jb->arrivals;
    stats->delivered = jb->delivered;
    stats->late_drops = jb->late_drops;
  }
  return jb->late_drops;
}
