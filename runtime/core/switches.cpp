// Diagnostic switches: each read from the environment once, at its first
// use, and kept until the tests' reset.
#include "runtime/core/switches.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct switch_copy {
  bool set;
  std::string value;
};

using copy_map = std::map<std::string, switch_copy, std::less<>>;

// Readers on other threads (the presenter, audio, force feedback) take the
// lock too. No map is ever destroyed: a reset starts a new one and keeps the
// old, so a value handed out stays readable for the life of the process and
// a thread still running at exit reads a live map.
// Made at first use, so a reader running in another file's static
// constructor finds them.
std::mutex g_lock;
copy_map*& current() {
  static copy_map* kept = new copy_map;
  return kept;
}
std::vector<copy_map*>& retired() {
  static auto* kept = new std::vector<copy_map*>;
  return *kept;
}
copy_map& copies() { return *current(); }

std::atomic<uint32_t> g_generation{1};

constexpr const char* k_names[] = {
#define KT_SWITCH_NAME(name, meaning, owner, text) #name,
    KT_SWITCHES(KT_SWITCH_NAME)
#undef KT_SWITCH_NAME
};

// Start-up removes the variables by these prefixes, not by the table, so a
// row outside them would be read in play.
constexpr bool removed_at_start(std::string_view name) {
  return name.starts_with("KT_") || name.starts_with("R3D_");
}
constexpr bool all_removed_at_start() {
  for (const char* name : k_names) {
    if (!removed_at_start(name)) return false;
  }
  return true;
}
static_assert(all_removed_at_start(), "a switch's name begins KT_ or R3D_");

}  // namespace

const char* kt_switch_name(kt_sw key) { return k_names[size_t(key)]; }

// ---- reading ----------------------------------------------------------------

const char* kt_switch_value(kt_sw key) {
  const char* name = kt_switch_name(key);
  std::lock_guard<std::mutex> hold(g_lock);
  auto& kept = copies();
  auto found = kept.find(std::string_view(name));
  if (found == kept.end()) {
    const char* v = std::getenv(name);
    found = kept.emplace(name, switch_copy{v != nullptr, v ? v : ""}).first;
  }
  return found->second.set ? found->second.value.c_str() : nullptr;
}

// ---- meanings ---------------------------------------------------------------

int kt_switch_value_given(const char* value) { return value && *value; }

int kt_switch_value_on(const char* value) { return value && *value && *value != '0'; }

int kt_switch_set(kt_sw key) { return kt_switch_value(key) != nullptr; }

const char* kt_switch_text(kt_sw key) {
  const char* v = kt_switch_value(key);
  return kt_switch_value_given(v) ? v : nullptr;
}

int kt_switch_on(kt_sw key) { return kt_switch_value_on(kt_switch_value(key)); }

int kt_switch_not_zero(kt_sw key) {
  const char* v = kt_switch_value(key);
  return v && *v != '0';
}

int kt_switch_is(kt_sw key, const char* text) {
  const char* v = kt_switch_value(key);
  return v && std::strcmp(v, text) == 0;
}

int kt_switch_number(kt_sw key, int32_t* value) {
  const char* v = kt_switch_text(key);
  if (!v) return 0;
  long n = std::strtol(v, nullptr, 0);
  *value = int32_t(std::clamp<long>(n, INT32_MIN, INT32_MAX));
  return 1;
}

// ---- generations and the reset ------------------------------------------------

uint32_t kt_switches_generation() { return g_generation.load(std::memory_order_acquire); }

int kt_switches_stale(uint32_t* read_at) {
  uint32_t now = kt_switches_generation();
  if (*read_at == now) return 0;
  *read_at = now;
  return 1;
}

int kt_switch_keep(kt_switch_kept* kept, kt_sw key, int (*meaning)(const char* value)) {
  uint32_t now = kt_switches_generation();
  if (kept->read_at.load(std::memory_order_acquire) == now) return kept->value.load(std::memory_order_relaxed);
  // Two threads may both work it out; they get the same.
  int value = meaning(kt_switch_value(key));
  kept->value.store(value, std::memory_order_relaxed);
  kept->read_at.store(now, std::memory_order_release);
  return value;
}

void kt_switches_reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  retired().push_back(current());
  current() = new copy_map;
  uint32_t next = g_generation.load(std::memory_order_relaxed) + 1;
  g_generation.store(next ? next : 1, std::memory_order_release);
}
