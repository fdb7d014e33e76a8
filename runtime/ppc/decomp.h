// Routine registry: every guest routine reachable by its guest address is
// registered here under that address by a start-up constructor.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/rows.h"

// An adapter of the routine convention: takes its arguments from kt_ctx and
// leaves its results there; the continuation goes in kt_cret.
using kt_routine_fn = void (*)();

// The fields every run-loop step reads or writes come first, so that with
// the array aligned to a cache line a step touches one line of its entry.
struct alignas(64) kt_decomp_entry {
  kt_routine_fn routine;
  int32_t disabled;
  uint32_t min_cost;
  uint64_t calls;

  // Charge statistics.
  uint64_t charged;  // calls charged
  uint64_t used;     // instructions used
  uint64_t waited;   // instructions spent in idle steps
  uint64_t topup;    // instructions topped up
  uint64_t idle;     // calls during which an idle step ran
  uint64_t clamped;  // calls that used at least their minimum
  uint64_t excess;   // their instructions beyond the minimum

  uint32_t address;
  kt_kind kind;
  const char* name;

  // What the routine is known to set (for the run diagnostics).
  uint32_t gpr_mask;
  uint32_t fpr_mask;
  uint8_t cr_mask;
  uint8_t sets_lr, sets_ctr, sets_xer, sets_fpscr;
  int32_t diff;
  int32_t also;
};
static_assert(offsetof(kt_decomp_entry, idle) + sizeof(uint64_t) <= 64,
              "the fields of a step share the entry's first cache line");

constexpr int k_decomp_max = 4096;       // entries 1..4096; 0 means none
constexpr int k_decomp_max_high = 64;    // of them at 0x100000 and above
constexpr uint32_t k_hook_limit = 0x100000;
constexpr uint32_t k_hook_words = k_hook_limit / 4;

// The entry array and, for each guest word below k_hook_limit, the byte
// offset of its entry in the array: 0 for none, which is entry 0, never
// registered and never run (it stays disabled). One record, so that the run
// loop reaches both from one base. The offsets are all 0 until
// kt_decomp_init builds them, so a lookup before then finds nothing without
// asking whether they are built. Read inline by the run loop on every step;
// only this module writes them.
struct kt_registry_record {
  kt_decomp_entry entries[k_decomp_max + 1];
  uint32_t hook_offset[k_hook_words];
};
extern kt_registry_record kt_registry;
inline constexpr kt_decomp_entry* kt_decomp_entries = kt_registry.entries;
inline constexpr uint32_t* kt_hook_offset = kt_registry.hook_offset;

// The switches, read inline by the run loop.
extern int32_t kt_decomp_switch_replace;
extern int32_t kt_decomp_switch_irq_nested;

// Returns the new entry's index, 0 when refused. A registration at an
// address that already has a routine replaces it in the index (a test's
// stand-in does this on purpose) and is logged with both names, so that a
// slip in a routine table shows.
[[nodiscard]] int kt_decomp_register(uint32_t address, kt_routine_fn routine, const char* name,
                                     kt_kind kind);
// Freezes the registry once: builds the index and copies the cost rows on,
// with the replace and nested-interrupt switches given. 1 when it froze now,
// 0 when it was frozen before. The start-up's kt_decomp_init (with the run
// diagnostics) reads the switches and calls it.
int kt_decomp_freeze(int replace, int irq_nested);
int kt_decomp_frozen();
int kt_hook_find_high(uint32_t address);
kt_decomp_entry* kt_decomp_get(int index);
int kt_decomp_count();

// The entry index for an address, 0 when none: one array element below
// the limit, the short high list above.
inline int kt_hook_find(uint32_t address) {
  if (address < k_hook_limit) return int(kt_hook_offset[address / 4] / sizeof(kt_decomp_entry));
  return kt_hook_find_high(address);
}

// The entry behind an index kt_hook_find answered, which is never past the
// last entry (the index and the high list only hold registered ones).
inline kt_decomp_entry* kt_decomp_at(int index) {
  return index ? &kt_decomp_entries[index] : nullptr;
}

// The entry at an address, null when none.
inline kt_decomp_entry* kt_hook_entry(uint32_t address) {
  if (address < k_hook_limit) {
    uint32_t offset = kt_hook_offset[address / 4];
    return offset ? reinterpret_cast<kt_decomp_entry*>(reinterpret_cast<char*>(kt_decomp_entries) + offset)
                  : nullptr;
  }
  return kt_decomp_at(kt_hook_find_high(address));
}

// The diagnostic switches that change the registry's behaviour; all off
// (replace on) in normal play.
inline int kt_decomp_replace_on() { return kt_decomp_switch_replace; }
inline int kt_decomp_irq_nested() { return kt_decomp_switch_irq_nested; }

// Tests only: builds the index again over what is registered now.
void kt_decomp_refreeze();

// Tests and start-up only: back to the routines the start-up constructors
// registered, with the index unbuilt and the statistics zero.
void kt_decomp_reset();
