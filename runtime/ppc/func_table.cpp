// The run loop, kt_call and the tables beside the registry.
#include "runtime/ppc/func_table.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/diag_hooks.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/state_points.h"
#include "runtime/ppc/tick.h"

uint32_t kt_cret;
int32_t kt_decomp_depth;
int32_t kt_via_call;

namespace {

int32_t g_run_depth;
int32_t g_top_armed;
jmp_buf g_top_jmp;
uint32_t g_top_pc;
int32_t g_top_decomp_depth;
uint32_t g_unwinds;
constexpr uint32_t k_unwind_reports = 20;

uint32_t g_alias_base;
uint32_t g_alias_len;
// Where the common step does not apply: the alias window, or all of the
// address space while translated blocks exist (a span of 2^32 holds every
// pc). Kept whenever the window or the block count changes, so a step
// tests one range.
uint32_t g_irregular_base;
uint64_t g_irregular_span;
// The plain loop's common step takes the pcs below this: below the index's
// limit and the alias window, and none while translated blocks exist.
uint32_t g_fast_limit = k_hook_limit;

void irregular_update();

constexpr int k_no_code_remember = 64;
uint32_t g_no_code[k_no_code_remember];
int g_no_code_count;
// Addresses without a routine met once the list above is full: nothing
// remembers them, so each meeting could be reported again.
kt_log_repeat g_no_code_unremembered;
constexpr const char* k_no_code_past_list =
    "[kaltorrecomp] no function lifted, past the first 64 addresses";

// Calls from native code whose run ended elsewhere than at their return. A
// routine that keeps failing would be reported on every call.
kt_log_repeat g_call_ends;

// Translated blocks: [start, end) and the routine that runs the range.
struct block_row {
  uint32_t start;
  uint32_t end;
  kt_block_fn fn;
  int32_t is_call;
};
block_row* g_blocks;
int g_block_count;
int g_block_cap;
int g_blocks_sorted = 1;
int g_block_hit = -1;

// Guest address to host routine, open addressing with linear probing.
struct hash_slot {
  uint32_t address;
  kt_block_fn fn;
};
hash_slot* g_hash;
uint32_t g_hash_cap;
uint32_t g_hash_used;

[[noreturn]] void fatal(const char* message) {
  kt_fatal(1, "%s", message);
}

bool returns_here(uint32_t next, uint32_t stop, uint32_t stack_limit) {
  if (next != stop) return false;
  return stack_limit == k_no_stack_limit || kt_ctx.r[1] + k_stack_slack >= stack_limit;
}

// Reports an address without a routine once; answers the stop address.
uint32_t no_code_once(uint32_t pc) {
  for (int i = 0; i < g_no_code_count; i++) {
    if (g_no_code[i] == pc) return k_run_stopped;
  }
  if (g_no_code_count < k_no_code_remember) {
    g_no_code[g_no_code_count++] = pc;
  } else if (!kt_log_repeat_take(&g_no_code_unremembered, k_no_code_past_list)) {
    return k_run_stopped;
  }
  kt_log_write("[kaltorrecomp] no function lifted at %08X\n", pc);
  return k_run_stopped;
}

// Runs an entry's routine once under the call contract; its continuation.
// kt_cret is left as the routine set it: the run keeps the caller's value
// and gives it back when it ends, and kt_hook does so around its one call.
// Plain: the run knows that routines replace the game's code and that the
// charge is the normal one, so neither is asked again.
template <bool Plain = false>
[[gnu::always_inline]] inline uint32_t hook_entry_in_run(kt_decomp_entry* e) {
  // The entry's address alone is kept across the call, not the index it
  // came from as well.
  asm("" : "+r"(e));
  e->calls += 1;
  if ((!Plain && !kt_decomp_replace_on()) || e->disabled) return k_not_run;
  // A probe runs the guest's own code first and compares it with the
  // native run below; never in the plain run, which is chosen only with
  // probing off.
  const bool probed = !Plain && kt_diag_probe && kt_diag->probe_due(e);
  if (probed) [[unlikely]] kt_diag->probe_begin(e);
  kt_dcall_frame frame;
  kt_dcall_enter(&frame);
  kt_decomp_depth += 1;
  kt_cret = kt_ctx.lr & ~3u;
  e->routine();
  uint32_t next = kt_cret;
  kt_decomp_depth -= 1;
  if (Plain) {
    dcall_top_up(e, dcall_count(e, &frame));
  } else {
    dcall_charge(e, &frame);
  }
  if (probed) [[unlikely]] kt_diag->probe_end(e, next);
  return next;
}

[[noreturn]] void unwind_to_top(uint32_t pc) {
  g_unwinds++;
  if (g_unwinds <= k_unwind_reports) {
    kt_log_write(
        "[kaltorrecomp] f%llu the game jumps to %08X from inside a routine (run depth %d, decomp "
        "depth %d): the host stack unwound to the outermost run (%u so far)\n",
        static_cast<unsigned long long>(kaltorrecomp_frame_count()), pc, g_run_depth,
        kt_decomp_depth, g_unwinds);
  }
  g_top_pc = pc;
  std::longjmp(g_top_jmp, 1);
}

// How a step other than the common one ends: at a continuation, at an
// address to start again from (no continuation), or with the run's result,
// each in pc. Returned by value so the loop keeps pc in a register.
enum class step_end { next, again, done };
struct step_result {
  uint32_t pc;
  int32_t via_call;
  step_end end;
};

// The whole step, for everything but an ordinary routine entered without
// the call flag: the first step of a call by guest address, translated
// blocks, the alias window and an address without a routine.
[[gnu::noinline]] step_result step_unusual(uint32_t pc, int via_call, kt_decomp_entry* entry,
                                           uint32_t stop, uint32_t stack_limit) {
  // A call by guest address enters the routine itself.
  if (via_call && pc < k_hook_limit && entry) {
    uint32_t next = hook_entry_in_run(entry);
    if (next != k_not_run) {
      if (returns_here(next, stop, stack_limit)) return {stop, 0, step_end::done};
      return {next, 0, step_end::next};
    }
    via_call = 0;
  }

  uint32_t next;
  int is_call = 0;
  kt_block_fn block = kt_block_find(pc, &is_call);
  if (!block && g_alias_len && pc - g_alias_base < g_alias_len) {
    return {pc - g_alias_base, via_call, step_end::again};
  }
  if (block) {
    next = block(pc);
    via_call = kt_via_call;
    kt_via_call = 0;
  } else if (entry) {
    next = hook_entry_in_run(entry);
    if (next == k_not_run) return {no_code_once(k_not_run), 0, step_end::done};
  } else {
    return {kt_no_code(pc), 0, step_end::done};
  }
  if (returns_here(next, stop, stack_limit)) return {stop, 0, step_end::done};
  if (next == k_end_of_interrupt || next == k_run_stopped) return {next, 0, step_end::done};
  if (!block) via_call = 0;
  return {next, via_call, step_end::next};
}

// What a run may do at its continuations, fixed for the whole run (a nested
// run gives back the run depth): the outermost run takes pending saves and
// loads, a nested run under an armed outermost one unwinds at resume
// points, any other nested run does neither.
enum class run_kind { outermost, unwinding, nested };

// The first of the special addresses (kt_call's return, the not-run answer,
// the end of an interrupt run, the stop answer): no routine lies there, so
// a continuation at or above it is looked at whole.
constexpr uint32_t k_special_first = k_host_return;
static_assert(k_not_run >= k_special_first && k_end_of_interrupt >= k_special_first &&
              k_run_stopped >= k_special_first);

// The count (kt_guest_insns() less kt_isr_insns) up to which the next
// timing point would change nothing, noted after a tick inside the quiet
// window proper at the nominal rate, for the plain loop's one compare:
// kt_work as now and less than a microsecond charged. Not after a tick in
// the waiting window, since the guest may set EE before the next point. An
// interrupt routine runs only from a dispatch, which retimes and so clears
// the bound, and the bound is set again only by a quiet tick after it, so
// the interrupt instructions in the count never hide time that passed.
inline void note_loop_bound() {
  irq_quiet.loop_bound = (kt_work + 1) * k_insns_per_us - kt_isr_insns;
}

// A timed run's timing point: the fold, then the tick.
inline void run_timing_point() {
  kt_cyc_settle();
  if (irq_tick_settled()) {
    if (kt_cyc_per_us == k_insns_per_us) note_loop_bound();
    return;
  }
  irq_tick();
}

// The end checks of a continuation at the stop address or a special one:
// done with the run's answer, or on at pc.
inline bool run_ends_at(uint32_t pc, uint32_t stop, uint32_t stack_limit, uint32_t* end) {
  if (pc == k_not_run) {
    *end = no_code_once(k_not_run);
    return true;
  }
  if (returns_here(pc, stop, stack_limit)) {
    *end = stop;
    return true;
  }
  *end = pc;
  return pc == k_end_of_interrupt || pc == k_run_stopped;
}

// The continuation's work at the end of a step: a nested run under an
// armed outermost one unwinds at resume points, the outermost run hands a
// waiting save or load its boundary.
template <run_kind Kind>
[[gnu::always_inline]] inline uint32_t run_continuation(uint32_t pc) {
  if constexpr (Kind == run_kind::unwinding) {
    if (kt_state_is_resume_point(pc) && !irq_in_dispatch() && !kt_decomp_tooling()) unwind_to_top(pc);
  }
  if constexpr (Kind == run_kind::outermost) {
    if (kt_state_pending()) pc = kt_state_boundary(pc);
  }
  return pc;
}

// The outermost run's continuation in its common step when a request
// waits, at the depth the whole step has.
[[gnu::noinline]] uint32_t hand_over(uint32_t pc) {
  kt_decomp_depth -= 1;
  pc = run_continuation<run_kind::outermost>(pc);
  kt_decomp_depth += 1;
  return pc;
}

// One whole step, with the timing point first and the continuation's work
// after it. Whether a run has timing points, what it does at its
// continuations and whether it may unwind are fixed for the whole run:
// every routine gives back the routine depth it found, interrupt routines
// included, and a nested run gives back the run depth. So are the
// switches, which only start-up sets.
template <bool Plain, bool Timed, run_kind Kind>
[[gnu::always_inline]] inline step_result step_whole(uint32_t pc, int via_call, uint32_t stop,
                                                     uint32_t stack_limit) {
  // Watched steps take the run that is not plain.
  if constexpr (!Plain) {
    if (kt_diag_steps) [[unlikely]] kt_diag->step(pc, via_call);
  }
  // Timing point, except inside runs started from within a routine; a
  // turn the save state asked to skip is skipped once.
  if (kt_state_skip_turn) [[unlikely]] {
    kt_state_skip_turn = 0;
  } else if constexpr (Timed) {
    run_timing_point();
  }

  kt_decomp_entry* entry = kt_hook_entry(pc);
  // The common step: a registered routine, no call flag, and neither a
  // translated block nor the alias window.
  if (!via_call && entry && uint64_t(pc - g_irregular_base) >= g_irregular_span) [[likely]] {
    pc = hook_entry_in_run<Plain>(entry);
    if (pc == stop || pc >= k_special_first) [[unlikely]] {
      uint32_t end;
      if (run_ends_at(pc, stop, stack_limit, &end)) return {end, 0, step_end::done};
    }
  } else {
    step_result step = step_unusual(pc, via_call, entry, stop, stack_limit);
    if (step.end != step_end::next) return step;
    pc = step.pc;
    via_call = step.via_call;
  }

  return {run_continuation<Kind>(pc), via_call, step_end::next};
}

// The run with diagnostics that watch or probe its steps, or with the charge
// switches or the replace switch away from normal play: every step whole.
template <bool Timed, run_kind Kind>
[[gnu::noinline]] uint32_t run_loop_watched(uint32_t pc, int via_call, uint32_t stop,
                                            uint32_t stack_limit) {
  for (;;) {
    step_result step = step_whole<false, Timed, Kind>(pc, via_call, stop, stack_limit);
    pc = step.pc;
    via_call = step.via_call;
    if (step.end == step_end::done) return pc;
  }
}

// The run of normal play. A whole step comes first and after every step the
// common one does not take. The common step is a registered routine below
// the fast limit entered without the call flag, as the whole step would
// take it, with less to do:
// - the timing point is one compare against the bound note_loop_bound
//   left (a save-state load retimes, which clears it, so a turn the load
//   asks to skip always finds the compare failing);
// - the routine's entry is one load, entry 0 standing for none;
// - kt_decomp_depth stays one up from step to step, as the routines see it,
//   and comes down for whatever else runs;
// - the count taken after one routine is the next one's count at entry;
// - one compare of the continuation against the fast limit finds every
//   special address, and with SpecialStop (a stop address at or above the
//   first special one) the stop too.
// The outermost run's whole step has marked the boundary seen, so the
// common step asks only whether a request waits.
template <bool Timed, run_kind Kind, bool SpecialStop>
[[gnu::noinline]] uint32_t run_loop_plain(uint32_t pc, int via_call, uint32_t stop,
                                          uint32_t stack_limit) {
  for (;;) {
    step_result step = step_whole<true, Timed, Kind>(pc, via_call, stop, stack_limit);
    pc = step.pc;
    via_call = step.via_call;
    if (step.end == step_end::done) return pc;
    if (step.end == step_end::again || via_call || pc >= g_fast_limit) continue;

    bool continued = false;  // the last step's continuation is done
    // The next routine's frame, carried from step to step: its count is the
    // last routine's at its end, and its idle figures are taken again only
    // when the idle step count moved, since the idle total moves only with
    // it. Whatever else runs between steps (a whole tick, a continuation's
    // hand-over) takes the frame afresh.
    kt_dcall_frame frame;
    kt_dcall_enter(&frame);
    // The registry's address in a register of its own, the base of both
    // the offsets and the entries.
    kt_registry_record* registry = &kt_registry;
    asm("" : "+r"(registry));
    kt_decomp_depth += 1;
    for (;;) {
      if constexpr (Timed) {
        if (frame.own >= irq_quiet.loop_bound) [[unlikely]] {
          if (kt_state_skip_turn) {
            kt_state_skip_turn = 0;
          } else {
            kt_cyc_settle();
            if (irq_tick_settled() && kt_cyc_per_us == k_insns_per_us) {
              // The fold at the nominal rate keeps kt_guest_insns(), so
              // the frame stands.
              note_loop_bound();
            } else {
              if (!irq_tick_quiet()) {
                kt_decomp_depth -= 1;
                irq_tick_full();
                kt_decomp_depth += 1;
              }
              kt_dcall_enter(&frame);
            }
          }
        }
      }
      kt_decomp_entry* e = reinterpret_cast<kt_decomp_entry*>(reinterpret_cast<char*>(registry->entries) +
                                                              registry->hook_offset[pc / 4]);
      e->calls += 1;
      if (e->disabled) [[unlikely]] {
        kt_decomp_depth -= 1;
        return e == registry->entries ? kt_no_code(pc) : no_code_once(k_not_run);
      }
      kt_cret = kt_ctx.lr & ~3u;
      e->routine();
      pc = kt_cret;
      uint64_t now = kt_guest_insns() - kt_isr_insns;
      uint64_t own;
      if (kt_idle_calls == frame.idle_steps) [[likely]] {
        own = dcall_count_at(e, &frame, now);
      } else {
        own = dcall_count_at(e, &frame, now);
        frame.idle_insns = kt_idle_charged;
        frame.idle_steps = kt_idle_calls;
      }
      frame.own = now + dcall_top_up(e, own);
      if (pc >= g_fast_limit || (!SpecialStop && pc == stop)) [[unlikely]] break;
      if constexpr (Kind == run_kind::unwinding) {
        if (kt_state_is_resume_point(pc)) [[unlikely]] {
          kt_decomp_depth -= 1;
          if (!irq_in_dispatch() && !kt_decomp_tooling()) unwind_to_top(pc);
          kt_decomp_depth += 1;
        }
      }
      if constexpr (Kind == run_kind::outermost) {
        if (kt_state_waiting != 0) [[unlikely]] {
          pc = hand_over(pc);
          continued = true;
          if (pc >= g_fast_limit) break;
          continued = false;
          kt_dcall_enter(&frame);
        }
      }
    }
    kt_decomp_depth -= 1;
    if (continued) continue;
    if (pc == stop || pc >= k_special_first) {
      uint32_t end;
      if (run_ends_at(pc, stop, stack_limit, &end)) return end;
    }
    pc = run_continuation<Kind>(pc);
  }
}

template <bool Timed, run_kind Kind>
uint32_t run_loop_as(bool plain, uint32_t pc, int via_call, uint32_t stop, uint32_t stack_limit) {
  if (!plain) return run_loop_watched<Timed, Kind>(pc, via_call, stop, stack_limit);
  if (stop >= k_special_first) return run_loop_plain<Timed, Kind, true>(pc, via_call, stop, stack_limit);
  return run_loop_plain<Timed, Kind, false>(pc, via_call, stop, stack_limit);
}

template <bool Timed>
uint32_t run_loop_timed(bool plain, uint32_t pc, int via_call, uint32_t stop, uint32_t stack_limit) {
  if (g_run_depth == 1) {
    return run_loop_as<Timed, run_kind::outermost>(plain, pc, via_call, stop, stack_limit);
  }
  if (g_run_depth > 1 && g_top_armed) {
    return run_loop_as<Timed, run_kind::unwinding>(plain, pc, via_call, stop, stack_limit);
  }
  return run_loop_as<Timed, run_kind::nested>(plain, pc, via_call, stop, stack_limit);
}

uint32_t run_loop(uint32_t pc, int via_call, uint32_t stop, uint32_t stack_limit) {
  bool plain = kt_decomp_replace_on() && kt_charge_plain && !(kt_diag_steps | kt_diag_probe);
  if (kt_decomp_depth <= 0 || kt_decomp_irq_nested()) {
    return run_loop_timed<true>(plain, pc, via_call, stop, stack_limit);
  }
  return run_loop_timed<false>(plain, pc, via_call, stop, stack_limit);
}

void irregular_update() {
  if (g_block_count != 0) {
    g_irregular_base = 0;
    g_irregular_span = uint64_t(1) << 32;
    g_fast_limit = 0;
  } else {
    g_irregular_base = g_alias_base;
    g_irregular_span = g_alias_len;
    g_fast_limit = g_alias_len && g_alias_base < k_hook_limit ? g_alias_base : k_hook_limit;
  }
}

}  // namespace

uint32_t kt_hook(uint32_t address) {
  kt_decomp_entry* e = kt_hook_entry(address);
  if (!e) return k_run_stopped;
  uint32_t saved_cret = kt_cret;
  uint32_t next = hook_entry_in_run(e);
  kt_cret = saved_cret;
  return next;
}

uint32_t kt_run(uint32_t pc, int via_call, uint32_t stop, uint32_t stack_limit) {
  uint32_t saved_cret = kt_cret;
  if (g_run_depth != 0 || g_top_armed) {
    g_run_depth += 1;
    uint32_t end = run_loop(pc, via_call, stop, stack_limit);
    g_run_depth -= 1;
    kt_cret = saved_cret;
    return end;
  }
  // The outermost run. Nested runs that reach a resume point come back here
  // by longjmp and continue at that point, their frames abandoned.
  g_top_decomp_depth = kt_decomp_depth;
  g_top_pc = pc;
  volatile int start_via_call = via_call;
  if (setjmp(g_top_jmp) != 0) {
    start_via_call = 0;
    kt_decomp_depth = g_top_decomp_depth;
  }
  g_run_depth = 1;
  g_top_armed = 1;
  uint32_t end = run_loop(g_top_pc, start_via_call, stop, stack_limit);
  g_run_depth -= 1;
  g_top_armed = 0;
  kt_cret = saved_cret;
  return end;
}

uint32_t kt_run_until_return(uint32_t pc, uint32_t stop, uint32_t stack_limit) {
  return kt_run(pc, 0, stop, stack_limit);
}

int func_table_call(uint32_t pc) {
  return kt_run(pc, 0, k_end_of_interrupt, k_no_stack_limit) == k_end_of_interrupt;
}

void kt_call(uint32_t pc) {
  if (kt_diag_call) [[unlikely]] {
    kt_diag->call(pc);
    return;
  }
  kt_call_run(pc, 1);
}

void kt_call_run(uint32_t pc, int via_call) {
  uint32_t saved_lr = kt_ctx.lr;
  kt_ctx.lr = k_host_return;
  uint32_t end = kt_run(pc, via_call, k_host_return, k_no_stack_limit);
  kt_ctx.lr = saved_lr;
  if (end != k_host_return) kt_call_ended_at(pc, end);
}

void kt_call_ended_at(uint32_t pc, uint32_t end) {
  if (kt_log_repeat_take(&g_call_ends, "[decomp] kt_call ended away from its return")) {
    kt_log_write("[decomp] kt_call(%08X) ended at %08X\n", pc, end);
  }
}

int kt_run_depth_get() { return g_run_depth; }

void kt_run_depth_set(int depth) { g_run_depth = depth; }

void kt_set_code_alias(uint32_t base, uint32_t length) {
  g_alias_base = base;
  g_alias_len = length;
  irregular_update();
}

uint32_t kt_rfi() {
  kt_ctx.msr = kt_ctx.spr[k_spr_srr1];
  return kt_ctx.spr[k_spr_srr0] & ~3u;
}

uint32_t kt_syscall(uint32_t pc) {
  kt_ctx.spr[k_spr_srr0] = pc;
  kt_ctx.spr[k_spr_srr1] = kt_ctx.msr;
  kt_ctx.msr &= ~k_msr_ee;
  return kt_ctx.msr & k_msr_ip ? 0xFFF00C00u : 0x00000C00u;
}

uint32_t kt_no_code(uint32_t pc) { return no_code_once(pc); }

int kt_decomp_tooling() { return kt_diag->tooling(); }

// ---- translated blocks ------------------------------------------------------

void kt_block_add(uint32_t start, uint32_t end, kt_block_fn fn, int is_call) {
  if (g_block_count == g_block_cap) {
    int cap = g_block_cap ? g_block_cap * 2 : 1024;
    void* grown = std::realloc(g_blocks, sizeof(block_row) * cap);
    if (!grown) fatal("[kaltorrecomp] block table alloc failed\n");
    g_blocks = static_cast<block_row*>(grown);
    g_block_cap = cap;
  }
  g_blocks[g_block_count++] = block_row{start, end, fn, is_call};
  g_blocks_sorted = 0;
  g_block_hit = -1;
  irregular_update();
}

kt_block_fn kt_block_find(uint32_t pc, int* is_call) {
  if (g_block_count == 0) return nullptr;
  if (!g_blocks_sorted) {
    std::sort(g_blocks, g_blocks + g_block_count,
              [](const block_row& a, const block_row& b) { return a.start < b.start; });
    g_blocks_sorted = 1;
  }
  if (g_block_hit >= 0 && pc >= g_blocks[g_block_hit].start && pc < g_blocks[g_block_hit].end) {
    *is_call = g_blocks[g_block_hit].is_call;
    return g_blocks[g_block_hit].fn;
  }
  // The last row starting at or below pc.
  int lo = 0, hi = g_block_count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (g_blocks[mid].start <= pc) lo = mid + 1; else hi = mid;
  }
  if (lo == 0 || pc >= g_blocks[lo - 1].end) return nullptr;
  g_block_hit = lo - 1;
  *is_call = g_blocks[lo - 1].is_call;
  return g_blocks[lo - 1].fn;
}

// ---- address hash table -----------------------------------------------------

namespace {

uint32_t hash_slot_of(uint32_t address, uint32_t cap) {
  return ((address / 4) * 0x9E3779B1u) & (cap - 1);
}

void hash_insert(hash_slot* table, uint32_t cap, uint32_t address, kt_block_fn fn) {
  uint32_t i = hash_slot_of(address, cap);
  while (table[i].fn && table[i].address != address) i = (i + 1) & (cap - 1);
  table[i] = hash_slot{address, fn};
}

}  // namespace

void func_table_init() {
  if (g_hash) return;
  g_hash_cap = 1024;
  g_hash = static_cast<hash_slot*>(std::calloc(g_hash_cap, sizeof(hash_slot)));
  if (!g_hash) fatal("[kaltorrecomp] func table alloc failed\n");
  g_hash_used = 0;
}

void kt_func_table_add(uint32_t address, kt_block_fn fn) {
  if (!fn) return;
  func_table_init();
  if (kt_func_table_find(address) == nullptr && (g_hash_used + 1) * 4 > g_hash_cap * 3) {
    uint32_t cap = g_hash_cap * 2;
    hash_slot* grown = static_cast<hash_slot*>(std::calloc(cap, sizeof(hash_slot)));
    if (!grown) fatal("[kaltorrecomp] func table grow failed\n");
    for (uint32_t i = 0; i < g_hash_cap; i++) {
      if (g_hash[i].fn) hash_insert(grown, cap, g_hash[i].address, g_hash[i].fn);
    }
    std::free(g_hash);
    g_hash = grown;
    g_hash_cap = cap;
  }
  if (!kt_func_table_find(address)) g_hash_used++;
  hash_insert(g_hash, g_hash_cap, address, fn);
}

kt_block_fn kt_func_table_find(uint32_t address) {
  if (!g_hash) return nullptr;
  for (uint32_t i = hash_slot_of(address, g_hash_cap);; i = (i + 1) & (g_hash_cap - 1)) {
    if (!g_hash[i].fn) return nullptr;
    if (g_hash[i].address == address) return g_hash[i].fn;
  }
}

void kt_run_reset() {
  kt_cret = 0;
  kt_decomp_depth = 0;
  kt_via_call = 0;
  g_run_depth = 0;
  g_top_armed = 0;
  g_top_pc = 0;
  g_top_decomp_depth = 0;
  g_unwinds = 0;
  g_alias_base = 0;
  g_alias_len = 0;
  g_no_code_count = 0;
  g_no_code_unremembered = {};
  g_call_ends = {};
  g_block_count = 0;
  g_blocks_sorted = 1;
  g_block_hit = -1;
  irregular_update();
  if (g_hash) std::memset(g_hash, 0, sizeof(hash_slot) * g_hash_cap);
  g_hash_used = 0;
}
