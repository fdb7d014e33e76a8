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

}  // namespace

// ---- reading ----------------------------------------------------------------

const char* kt_switch_value(const char* name) {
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

int kt_switch_set(const char* name) { return kt_switch_value(name) != nullptr; }

const char* kt_switch_text(const char* name) {
  const char* v = kt_switch_value(name);
  return kt_switch_value_given(v) ? v : nullptr;
}

int kt_switch_on(const char* name) { return kt_switch_value_on(kt_switch_value(name)); }

int kt_switch_not_zero(const char* name) {
  const char* v = kt_switch_value(name);
  return v && *v != '0';
}

int kt_switch_is(const char* name, const char* text) {
  const char* v = kt_switch_value(name);
  return v && std::strcmp(v, text) == 0;
}

int kt_switch_number(const char* name, int32_t* value) {
  const char* v = kt_switch_text(name);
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

int kt_switch_keep(kt_switch_kept* kept, const char* name, int (*meaning)(const char* value)) {
  uint32_t now = kt_switches_generation();
  if (kept->read_at.load(std::memory_order_acquire) == now) return kept->value.load(std::memory_order_relaxed);
  // Two threads may both work it out; they get the same.
  int value = meaning(kt_switch_value(name));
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
