// The record of stand-ins' calls (drv_later.h).
#include "tests/support/sound/drv_later.h"

#include "sound/driver/cpu/charge.h"

namespace {

// A ring indexed by the running total: the 65th call overwrites slot 0.
snd_later_call g_calls[k_later_kept];
uint64_t g_call_total;

}  // namespace

uint32_t snd_later_noted(snd_cpu* cpu) {
  g_calls[g_call_total++ % k_later_kept] = {cpu->pc, uint32_t(cpu->d[5]), uint32_t(cpu->a[3])};
  return snd_rts(cpu);
}

uint32_t snd_later_calls(snd_later_call* out, uint32_t max) {
  const uint64_t kept = g_call_total < k_later_kept ? g_call_total : k_later_kept;
  uint32_t n = 0;
  // After 70 calls this starts at call 6; a max below the kept count drops the newest calls.
  for (uint64_t i = g_call_total - kept; i < g_call_total && n < max; i++) out[n++] = g_calls[i % k_later_kept];
  return n;
}

// Old entries stay but are never read.
void snd_later_forget() { g_call_total = 0; }

