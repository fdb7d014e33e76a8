// A set of 64-bit content hashes: what the dump has saved, one set for each
// kind (textures, tiles, layer pictures). Open addressing with linear
// probing over a power-of-two table; 0 marks an empty slot, so a key of 0
// is kept as 1. Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// The first table's slots, and the spread applied before a key's bits 20
// and up pick its slot.
constexpr size_t k_dump_seen_first_capacity = 4096;
constexpr uint64_t k_dump_seen_spread = 0x9E3779B97F4A7C15ull;

class dump_seen_set {
 public:
  [[nodiscard]] bool contains(uint64_t key) const;
  // Adds the key (nothing when it is there already). Before each insertion
  // a table smaller than twice the keys plus two is replaced by one of
  // 4,096 slots (the first) or twice its size, and every key inserted
  // again. False when that table could not be had: the key is not added.
  bool insert(uint64_t key);
  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] size_t capacity() const { return capacity_; }
  // Empty, with no table.
  void clear();

 private:
  [[nodiscard]] size_t slot_of(uint64_t key) const;
  bool grow();

  std::unique_ptr<uint64_t[]> slots_;
  size_t capacity_ = 0;
  size_t count_ = 0;
};
