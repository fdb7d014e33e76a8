// The custom soundtrack's cue test, and a player that never starts a track
// until the player is built.
#include "sound/cmusic.h"

#include <atomic>

namespace {

// Set by a test before the mixer runs; read on the mixer's thread.
std::atomic<const cm_stand_in*> g_stand_in{nullptr};

const cm_stand_in* stand_in() { return g_stand_in.load(std::memory_order_acquire); }

}  // namespace

// The whole word is tested for 0xA01000, so a word with higher bits set is
// not that cue; the others look at their bits only.
int cm_is_cue(uint32_t command) {
  uint32_t low = command & 0xFFFFFF;
  if (((command >> 16) & 0xFF) == 0xAF) return 1;
  if (command == 0xA01000) return 1;
  if (low == 0xA00340 || low == 0xA00002) return 1;
  return (low & ~0x10u) == 0xA01144 ? 1 : 0;
}

void cm_cue(uint32_t command, uint32_t flag) {
  if (const cm_stand_in* p = stand_in()) p->cue(command, flag);
}

void cm_sample(int32_t* left, int32_t* right) {
  if (const cm_stand_in* p = stand_in()) p->sample(left, right);
}

int cm_mutes_dmb() {
  const cm_stand_in* p = stand_in();
  return p ? p->mutes_dmb() : 0;
}

int cm_mutes_ssp() {
  const cm_stand_in* p = stand_in();
  return p ? p->mutes_ssp() : 0;
}

void cm_stop() {
  const cm_stand_in* p = stand_in();
  if (p && p->stop) p->stop();
}

void cm_set_stand_in(const cm_stand_in* player) { g_stand_in.store(player, std::memory_order_release); }
