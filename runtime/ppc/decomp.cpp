// Routine registry: the fixed entry array, the index from guest word to
// entry below 0x100000 and the short list of entries above it.
//
// Start-up constructors fill the registry before main; kt_decomp_freeze then
// freezes the low entries into kt_hook_offset and copies the cost rows on.
// Nothing here is a standard container: constructors run in any order, so
// all state is constant-initialised.
#include "runtime/ppc/decomp.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/log.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/diag_hooks.h"

kt_registry_record kt_registry;

namespace {

// Entry 0 stands for no entry in kt_hook_offset and must never run, from
// before the first registration (the earliest constructor) on.
[[gnu::constructor(101)]] void entry_zero_disabled() { kt_decomp_entries[0].disabled = 1; }

}  // namespace

// Diagnostic switches; removed from the environment at start-up, so these
// keep their defaults in normal play.
int32_t kt_decomp_switch_replace = 1;
int32_t kt_decomp_switch_irq_nested;

namespace {

kt_decomp_entry* const g_entries = kt_decomp_entries;
int g_count;
// The high entries in registration order, with their addresses beside them.
int g_high[k_decomp_max_high];
uint32_t g_high_address[k_decomp_max_high];
int g_high_count;
int g_inited;

// The high entries by address, for the run loop's lookup: open addressing
// over twice the list's room, so a lookup ends within a few slots at the
// address's entry or an empty slot. The latest registration at an address
// holds its slot, as the list's latest does. No high address is 0, so 0
// marks an empty slot.
constexpr uint32_t k_high_slot_bits = 7;
constexpr uint32_t k_high_slots = 1u << k_high_slot_bits;
static_assert(k_high_slots >= 2 * k_decomp_max_high, "the table never fills");
static_assert(k_hook_limit > 0, "a high address is never 0");
uint32_t g_high_key[k_high_slots];
uint16_t g_high_entry[k_high_slots];

inline uint32_t high_home(uint32_t address) { return (address * 0x9E3779B1u) >> (32 - k_high_slot_bits); }

void high_put(uint32_t address, int index) {
  for (uint32_t i = high_home(address);; i = (i + 1) & (k_high_slots - 1)) {
    if (g_high_key[i] == 0 || g_high_key[i] == address) {
      g_high_key[i] = address;
      g_high_entry[i] = static_cast<uint16_t>(index);
      return;
    }
  }
}

// The table anew from the list, in registration order.
void high_rebuild() {
  std::memset(g_high_key, 0, sizeof g_high_key);
  for (int i = 0; i < g_high_count; i++) high_put(g_high_address[i], g_high[i]);
}

// How many entries the start-up constructors made, for the tests' reset.
int g_startup_count = -1;
int g_startup_high = -1;

constexpr uint32_t offset_of(int index) { return uint32_t(index) * uint32_t(sizeof(kt_decomp_entry)); }

void build_index() {
  std::memset(kt_registry.hook_offset, 0, sizeof kt_registry.hook_offset);
  // In registration order, so a later registration at an address wins.
  for (int i = 1; i <= g_count; i++) {
    if (g_entries[i].address < k_hook_limit) kt_hook_offset[g_entries[i].address / 4] = offset_of(i);
  }
}

void apply_costs() {
  int n = 0;
  const kt_cost_entry* rows = kt_decomp_costs(&n);
  for (int i = 0; i < n; i++) {
    if (rows[i].address >= k_hook_limit) continue;
    kt_decomp_entry* e = kt_hook_entry(rows[i].address);
    if (e && e->address == rows[i].address) e->min_cost = rows[i].cost;
  }
}

}  // namespace

int kt_decomp_register(uint32_t address, kt_routine_fn routine, const char* name, kt_kind kind) {
  bool high = address >= k_hook_limit;
  if (g_count >= k_decomp_max || (high && g_high_count >= k_decomp_max_high)) {
    kt_log_write("[decomp] cannot register %s at %08X\n", name ? name : "?", address);
    return 0;
  }
  // Start-up only, so a walk of the entries is cheap enough.
  for (int i = g_count; i >= 1; i--) {
    if (g_entries[i].address != address) continue;
    kt_log_write("[decomp] %s registered at %08X over %s\n", name ? name : "?", address,
                 g_entries[i].name ? g_entries[i].name : "?");
    break;
  }
  int index = ++g_count;
  kt_decomp_entry& e = g_entries[index];
  e = kt_decomp_entry{};
  e.address = address;
  e.routine = routine;
  e.name = name;
  e.kind = kind;
  e.gpr_mask = 0xFFFFFFFF;
  e.fpr_mask = 0xFFFFFFFF;
  e.cr_mask = 0xFF;
  e.sets_lr = e.sets_ctr = e.sets_xer = e.sets_fpscr = 1;
  if (high) {
    g_high[g_high_count] = index;
    g_high_address[g_high_count] = address;
    g_high_count++;
    high_put(address, index);
  }
  return index;
}

int kt_decomp_frozen() { return g_inited; }

int kt_decomp_freeze(int replace, int irq_nested) {
  if (g_inited) return 0;
  g_inited = 1;
  kt_decomp_switch_replace = replace;
  kt_decomp_switch_irq_nested = irq_nested;
  kt_dcall_read_switches();
  if (g_count > 0) {
    build_index();
    apply_costs();
  }
  return 1;
}

int kt_hook_find_high(uint32_t address) {
  for (uint32_t i = high_home(address);; i = (i + 1) & (k_high_slots - 1)) {
    if (g_high_key[i] == address) return g_high_entry[i];
    if (g_high_key[i] == 0) return 0;
  }
}

kt_decomp_entry* kt_decomp_get(int index) {
  return index >= 1 && index <= g_count ? &g_entries[index] : nullptr;
}

int kt_decomp_count() { return g_count; }

void kt_decomp_refreeze() {
  g_inited = 1;
  build_index();
  apply_costs();
}

void kt_decomp_reset() {
  if (g_startup_count < 0) {
    g_startup_count = g_count;
    g_startup_high = g_high_count;
  }
  g_count = g_startup_count;
  g_high_count = g_startup_high;
  high_rebuild();
  for (int i = 1; i <= g_count; i++) {
    kt_decomp_entry& e = g_entries[i];
    e.calls = 0;
    e.min_cost = 0;
    e.charged = e.used = e.topup = e.clamped = e.excess = e.idle = e.waited = 0;
    e.disabled = 0;
    e.diff = e.also = 0;
    e.gpr_mask = e.fpr_mask = 0xFFFFFFFF;
    e.cr_mask = 0xFF;
    e.sets_lr = e.sets_ctr = e.sets_xer = e.sets_fpscr = 1;
  }
  kt_diag->reset();
  std::memset(kt_registry.hook_offset, 0, sizeof kt_registry.hook_offset);
  g_inited = 0;
  kt_decomp_switch_replace = 1;
  kt_decomp_switch_irq_nested = 0;
}
