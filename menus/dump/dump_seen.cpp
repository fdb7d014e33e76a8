// The dump's sets of saved hashes.
#include "menus/dump/dump_seen.h"

#include <new>

namespace {

// Remembers 64-bit hashes in a probed table that has no memory at first and doubles as it fills.
// insert asks contains first, then lets grow make room. Both contains and insert pass the key
// through stored, which keeps 0 free as the empty mark, and walk on from slot_of.
uint64_t stored(uint64_t key) { return key == 0 ? 1 : key; }

}  // namespace

size_t dump_seen_set::slot_of(uint64_t key) const {
  return size_t((key * k_dump_seen_spread) >> 20) & (capacity_ - 1);
}

bool dump_seen_set::contains(uint64_t key) const {
  if (capacity_ == 0) return false;
  key = stored(key);
  for (size_t i = slot_of(key);; i = (i + 1) & (capacity_ - 1)) {
    if (slots_[i] == key) return true;
    if (slots_[i] == 0) return false;
  }
}

bool dump_seen_set::grow() {
  const size_t capacity = capacity_ == 0 ? k_dump_seen_first_capacity : 2 * capacity_;
  std::unique_ptr<uint64_t[]> slots(new (std::nothrow) uint64_t[capacity]());
  if (!slots) return false;
  std::unique_ptr<uint64_t[]> old = std::move(slots_);
  const size_t old_capacity = capacity_;
  slots_ = std::move(slots);
  // Set before the keys move over, because slot_of masks with capacity_.
  capacity_ = capacity;
  for (size_t i = 0; i < old_capacity; i++) {
    if (old[i] == 0) continue;
    size_t at = slot_of(old[i]);
    while (slots_[at] != 0) at = (at + 1) & (capacity_ - 1);
    slots_[at] = old[i];
  }
  return true;
}

bool dump_seen_set::insert(uint64_t key) {
  if (contains(key)) return true;
  // At 4,096 slots the 2,048th key still fits (2 * 2,047 + 2 = 4,096) and the next one doubles the
  // table. At least half the slots stay empty, which is what ends the probing loops.
  if (capacity_ < 2 * count_ + 2 && !grow()) return false;
  key = stored(key);
  size_t at = slot_of(key);
  while (slots_[at] != 0) at = (at + 1) & (capacity_ - 1);
  slots_[at] = key;
  count_++;
  return true;
}

void dump_seen_set::clear() {
  slots_.reset();
  capacity_ = 0;
  count_ = 0;
}
