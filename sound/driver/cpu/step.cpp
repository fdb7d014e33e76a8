// The step loop, the calls from native code into the program, the slice end
// with the interrupts it takes, and the coroutine the program runs on.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/core/coro.h"
#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/driver/cpu/ops.h"
#include "sound/driver/cpu/driver_hand.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/board/replay.h"

int snd2_fg_clean;
snd_checkpoint_fn snd2_checkpoint;

namespace {

// A native call that has run this many steps is given up.
constexpr uint64_t k_call_step_guard = 20000001;
constexpr uint64_t k_coro_stack = 0x100000;
constexpr int32_t k_slice = k_snd_slice_cycles;
// Levels one slice end may accept before their handlers run.
constexpr int k_levels_max = 8;
// The interrupt frame: the marker in place of a return pc, under the status
// word.
constexpr uint32_t k_frame_bytes = k_snd_irq_frame_bytes;
constexpr uint32_t k_autovector = 0x60;
constexpr uint32_t k_uninitialised_vector = 0x3C;

const snd_fg_loop* g_fg;

kt_coro g_co;
snd_cpu* g_co_cpu;
uint32_t g_start_pc;
bool g_restart;
uint32_t g_restart_pc;
bool g_poll_first;
// The record as it was when the first of the interrupts now being handled
// was taken (it lives in that slice end's frame on the coroutine), and
// whether the program was clean there.
const snd_cpu* g_outer;
int g_outer_clean;

uint64_t g_irq_counts[8];

// Why the program stopped for good; empty while it runs. Written on the
// thread inside the driver's run, read by the board after run returns.
char g_fault[160];

bool stopped() { return g_fault[0] != 0; }

void note_fault_v(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void note_fault_v(const char* format, va_list args) {
  std::vsnprintf(g_fault, sizeof g_fault, format, args);
  if (!g_fault[0]) std::snprintf(g_fault, sizeof g_fault, "%s", "a fault with no reason given");
  kt_log_write("[snd2] the program stops: %s\n", g_fault);
}

void note_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note_fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  note_fault_v(format, args);
  va_end(args);
}

bool acceptable(const snd_cpu* cpu, int level) {
  const int mask = (cpu->sr >> 8) & 7;
  return level >= 1 && (level > mask || level == 7);
}

// Takes the interrupt at the level SSP 1 asserts: the six-byte frame with
// the marker for a pc, supervisor on and the mask at the level.
int accept_irq(snd_cpu* cpu) {
  const int level = snd_level() & 7;
  const uint32_t status = snd_sr_word(cpu);
  if (kt_switch_set(kt_sw::KT_SND_IRQLOG)) {
    kt_log_write("[irq] slice %lu level %d mask %d cyc %d\n", static_cast<unsigned long>(snd_slice_no), level,
                 (cpu->sr >> 8) & 7, cpu->cycles);
  }
  g_irq_counts[level]++;
  cpu->sr = (cpu->sr & ~0x2700) | level << 8 | 0x2000;
  snd_push32(cpu, k_pc_native_return);
  cpu->a[7] -= 2;
  snd_bus_wr16(uint32_t(cpu->a[7]), status);
  cpu->cycles += 44;
  return level;
}

// Runs the level's handler until its rte pops the frame accept_irq pushed.
void run_handler(snd_cpu* cpu, int level) {
  uint32_t pc = snd_bus_rd32(k_autovector + 4 * uint32_t(level));
  if (pc == 0) pc = snd_bus_rd32(k_uninitialised_vector);
  const uint32_t a7_done = uint32_t(cpu->a[7]) + k_frame_bytes;
  do {
    pc = snd2_step(cpu, pc);
  } while (!(pc == k_pc_native_return && uint32_t(cpu->a[7]) == a7_done));
}

// The accepted levels' handlers, newest first (its frame is on top), then
// the interrupted registers back; the handlers' cycles stay charged.
void run_accepted(snd_cpu* cpu, const snd_cpu& saved, const int* levels, int count) {
  const bool outermost = g_outer == nullptr;
  if (outermost) {
    g_outer = &saved;
    g_outer_clean = snd2_fg_clean;
  }
  for (int i = count - 1; i >= 0; i--) run_handler(cpu, levels[i]);
  if (outermost) {
    g_outer = nullptr;
    snd2_fg_clean = g_outer_clean;
  }
  std::memcpy(cpu->d, saved.d, sizeof cpu->d);
  std::memcpy(cpu->a, saved.a, sizeof cpu->a);
  cpu->sr = saved.sr;
  cpu->n = saved.n;
  cpu->z = saved.z;
  cpu->v = saved.v;
  cpu->c = saved.c;
  cpu->x = saved.x;
  cpu->pc = saved.pc;
}

[[noreturn]] void unsupported(uint32_t pc) { snd2_fault("routine %06X took a path that was not translated", pc); }

void co_body(kt_coro*) {
  snd_cpu* cpu = g_co_cpu;
  if (g_poll_first) {
    g_poll_first = false;
    if (acceptable(cpu, snd_level())) {
      const snd_cpu saved = *cpu;
      const int level = accept_irq(cpu);
      run_accepted(cpu, saved, &level, 1);
    }
  }
  uint32_t pc = g_start_pc;
  for (;;) pc = snd2_step(cpu, pc);
}

// A fresh coroutine is a fresh start: whatever stopped the last one is
// forgotten. One that cannot be made stops the program (outside any
// coroutine, so there is nothing to leave).
void co_create(snd_cpu* cpu, uint32_t pc) {
  g_co_cpu = cpu;
  g_start_pc = pc;
  g_outer = nullptr;
  g_fault[0] = 0;
  if (!kt_coro_create(&g_co, k_coro_stack, co_body)) note_fault("its coroutine of %llu bytes cannot be made",
                                                                static_cast<unsigned long long>(k_coro_stack));
}

}  // namespace

void snd2_set_fg(const snd_fg_loop* loop) { g_fg = loop; }

// ---- the step ----

uint32_t snd2_step(snd_cpu* cpu, uint32_t pc) {
  if (g_fg && g_fg->contains(pc)) {
    (void)g_fg->run(cpu, pc);  // returns only when the loop gives up
    return 0;
  }
  snd2_fg_clean = 0;
  if (snd_routine routine = snd_hand_at(pc)) {
    cpu->pc = pc;
    const uint32_t next = routine(cpu);
    if (next == k_pc_untranslated) unsupported(pc);
    return next;
  }
  return snd2_tail(cpu, pc);
}

int snd2_can_enter(uint32_t pc) {
  if (g_fg && g_fg->contains(pc)) return g_fg->can_resume(pc);
  return snd_hand_at(pc) != nullptr;
}

int snd2_can_resume(uint32_t pc) { return g_fg && g_fg->contains(pc) && g_fg->can_resume(pc); }

uint32_t snd2_tail(snd_cpu* cpu, uint32_t pc) {
  for (;;) {
    const uint32_t op = snd_bus_rd16(pc);
    switch (op) {
      case 0x46FC:  // move #imm,sr
        snd_sr_write(cpu, snd_bus_rd16(pc + 2));
        snd_cyr(cpu, pc, pc + 4);
        pc += 4;
        break;
      case 0x4A9F: {  // tst.l (a7)+
        const uint32_t value = snd_pop32(cpu);
        cpu->z = value == 0;
        cpu->n = value >> 31;
        cpu->v = cpu->c = 0;
        snd_cyr(cpu, pc, pc + 2);
        pc += 2;
        break;
      }
      case 0x4E75:  // rts
        pc = snd_pop32(cpu);
        cpu->cycles += 16;
        if (cpu->event_pending || cpu->cycles >= cpu->slice_limit) snd2_event(cpu);
        return pc;
      case 0x4E73:  // rte
        return snd_rte(cpu);
      default:
        snd2_fault("no routine for pc %06X (a7 %08X)", pc & 0xFFFFFF, uint32_t(cpu->a[7]));
    }
  }
}

// ---- calls from native code ----

namespace {

// Steps from target until done(pc) holds after a step, or gives the call up
// after the guard's steps: the last pc.
template <class Done>
uint32_t step_until(snd_cpu* cpu, uint32_t target, Done done) {
  uint32_t pc = target;
  for (uint64_t steps = 1;; steps++) {
    pc = snd2_step(cpu, pc);
    if (steps == k_call_step_guard) {
      kt_log_write("[snd] routine %06X called from C does not return\n", target);
      return pc;
    }
    if (done(pc)) return pc;
  }
}

}  // namespace

void snd_call(snd_cpu* cpu, uint32_t target) {
  const uint32_t a7_before = uint32_t(cpu->a[7]);
  snd_push32(cpu, k_pc_native_return);
  (void)step_until(cpu, target,
                   [&](uint32_t pc) { return pc == k_pc_native_return && uint32_t(cpu->a[7]) == a7_before; });
}

uint32_t snd_bsr(snd_cpu* cpu, uint32_t return_pc, uint32_t target) {
  const uint32_t a7_before = uint32_t(cpu->a[7]);
  snd_push32(cpu, return_pc);
  return step_until(cpu, target, [&](uint32_t) { return uint32_t(cpu->a[7]) >= a7_before; });
}

// ---- the slice end ----

void snd2_event(snd_cpu* cpu) {
  snd_cpu saved;
  int levels[k_levels_max];
  int count = 0;
  if (cpu->event_pending) {
    cpu->event_pending = 0;
    if (acceptable(cpu, snd_level())) {
      saved = *cpu;
      levels[count++] = accept_irq(cpu);
      if (cpu->cycles < cpu->slice_limit) {
        run_accepted(cpu, saved, levels, count);
        return;
      }
    } else if (cpu->cycles < cpu->slice_limit) {
      return;
    }
  } else if (cpu->cycles < cpu->slice_limit) {
    return;
  }
  do {
    if (snd_trace_on()) {
      kt_log_write("[x2] slice %lu cross: hand %06X a7 %X a6 %X sr %04X\n", static_cast<unsigned long>(snd_slice_no),
                   cpu->pc, uint32_t(cpu->a[7]), uint32_t(cpu->a[6]), snd_sr_word(cpu));
    }
    // Cycles past the limit are not carried into the next slice.
    cpu->cycles = 0;
    cpu->slice_length = cpu->slice_limit = k_slice;
    if (snd2_checkpoint && snd_rl_mode() == k_rl_logging && count == 0 && !g_outer && snd2_fg_clean && g_fg &&
        g_fg->can_resume(cpu->pc)) {
      snd2_checkpoint(cpu, 1);
    }
    if (!(snd_slice_hook && snd_slice_hook())) kt_coro_yield(&g_co);
    if (count < k_levels_max && acceptable(cpu, snd_level())) {
      if (count == 0) saved = *cpu;
      levels[count++] = accept_irq(cpu);
    }
  } while (cpu->cycles >= cpu->slice_limit);
  if (count) run_accepted(cpu, saved, levels, count);
}

// ---- the coroutine ----

void snd2_start(snd_cpu* cpu) {
  g_restart = false;
  g_poll_first = false;
  co_create(cpu, cpu->pc);
}

void snd2_load(snd_cpu* cpu) {
  g_restart = false;
  g_poll_first = true;
  co_create(cpu, cpu->pc);
}

void snd2_run() {
  if (stopped()) return;
  kt_coro_resume(&g_co);
  while (g_restart && !stopped()) {
    g_restart = false;
    co_create(g_co_cpu, g_restart_pc);
    kt_coro_resume(&g_co);
  }
  // A stopped program's coroutine is never resumed again: its stack goes
  // now, from outside it.
  if (stopped()) (void)kt_coro_destroy(&g_co);
}

void snd2_restart(snd_cpu*, uint32_t pc) {
  g_restart = true;
  g_restart_pc = pc;
  // The coroutine is made anew at pc and this one is never resumed.
  kt_coro_leave(&g_co);
  kt_fatal(2, "[snd2] a restart from outside the program's coroutine\n");
}

// ---- faults ----

void snd2_fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  note_fault_v(format, args);
  va_end(args);
  if (kt_coro_inside(&g_co)) {
    // The interrupted record lies in a frame of this stack, which goes.
    g_outer = nullptr;
    g_restart = false;
    kt_coro_leave(&g_co);
  }
  kt_fatal(2, "[snd2] %s\n", g_fault);
}

const char* snd2_fault_reason() { return stopped() ? g_fault : nullptr; }

const snd_cpu* snd2_get_state(int* clean) {
  if (g_outer) {
    *clean = g_outer_clean;
    return g_outer;
  }
  *clean = snd2_fg_clean;
  return g_co_cpu ? g_co_cpu : snd_cpu_get();
}

uint64_t snd_irq_count(int level) { return level >= 0 && level < 8 ? g_irq_counts[level] : 0; }

// The coroutine's part of snd_driver_reset.
void snd2_reset() {
  if (g_co.fiber) (void)kt_coro_destroy(&g_co);
  g_co = {};
  g_co_cpu = nullptr;
  g_start_pc = 0;
  g_restart = false;
  g_restart_pc = 0;
  g_poll_first = false;
  g_outer = nullptr;
  g_outer_clean = 0;
  g_fault[0] = 0;
  g_fg = nullptr;
  snd2_fg_clean = 0;
  snd2_checkpoint = nullptr;
  std::memset(g_irq_counts, 0, sizeof g_irq_counts);
}
