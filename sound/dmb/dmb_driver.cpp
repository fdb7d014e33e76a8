// The music board's Z80 program runtime: the register file, the T-state
// clock and its budget per output sample, the instruction step with the
// serial interrupt and its service routine, the coroutine and dispatcher
// of resumable addresses, the logged reads, the checkpoint, the register
// block of save states, and the replay that resumes the program exactly.
#include "sound/dmb/dmb_driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/coro.h"
#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/board/replay.h"

namespace {

constexpr uint64_t k_z80_hz = 4000000;
constexpr uint64_t k_out_hz = 44100;
constexpr uint64_t k_stack_bytes = 131072;
constexpr uint32_t k_log_first = 4096;
constexpr uint32_t k_log_max = 16777216;
constexpr uint16_t k_ram_base = 0x8000;
constexpr uint16_t k_ring_write_pointer = 0x9002;
constexpr uint8_t k_port_serial_data = 0xF0;
constexpr uint8_t k_port_serial_status = 0xF1;
constexpr uint16_t k_pc_main_first = 0x0126, k_pc_main_last = 0x05FF;

enum run_mode { k_live = 0, k_logging = 1, k_replaying = 2 };

dmbc_registers r;
int g_iff1, g_eip, g_irq;
uint64_t g_T, g_W, g_k;
uint16_t g_start_pc;
int g_booted;
kt_coro g_co;
// Why the program stopped for good; empty while it runs.
char g_fault[96];
int g_dmode = k_logging;
dmb_checkpoint g_dck;
uint64_t g_dck_k;
bool g_dck_valid;

struct replay_log {
  int32_t* values;
  uint8_t* kinds;
  uint32_t count, capacity, read_at;
  bool overflow, mismatch;
};
replay_log g_dl;

const dmbc_entry* g_routines;
uint32_t g_routine_count;

uint64_t budget(uint64_t k) { return k * k_z80_hz / k_out_hz; }
int mode_from_switch() { return snd_rl_enabled() ? k_logging : k_live; }
bool stopped() { return g_fault[0] != 0; }

void note_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note_fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_fault, sizeof g_fault, format, args);
  va_end(args);
  kt_log_write("[dmbc] the Z80 program stops: %s\n", g_fault);
}

// ---- the log ----

void log_append(uint8_t kind, int32_t value) {
  replay_log& l = g_dl;
  if (l.overflow) return;
  if (l.count == l.capacity) {
    const uint32_t grown = l.capacity ? l.capacity * 2 : k_log_first;
    auto* values = grown > k_log_max ? nullptr : static_cast<int32_t*>(std::realloc(l.values, size_t(grown) * 4));
    if (values) l.values = values;
    auto* kinds = values ? static_cast<uint8_t*>(std::realloc(l.kinds, grown)) : nullptr;
    if (kinds) l.kinds = kinds;
    if (!values || !kinds) {
      l.overflow = true;
      return;
    }
    l.capacity = grown;
  }
  l.values[l.count] = value;
  l.kinds[l.count] = kind;
  l.count++;
}

void log_clear() {
  g_dl.count = g_dl.read_at = 0;
  g_dl.overflow = g_dl.mismatch = false;
}

int32_t log_take(uint8_t kind) {
  replay_log& l = g_dl;
  if (l.read_at < l.count && l.kinds[l.read_at] == kind) return l.values[l.read_at++];
  if (!l.mismatch && kt_switch_set(kt_sw::KT_SND_REPLAYDBG)) {
    kt_log_write("[rlog] read of kind %u at %zu of %zu finds %d\n", unsigned(kind), size_t(l.read_at),
                 size_t(l.count), l.read_at < l.count ? int(l.kinds[l.read_at]) : -1);
  }
  l.mismatch = true;
  return 0;
}

// ---- the checkpoint ----

void ck_take(uint16_t pc, uint8_t resume_first) {
  dmb_checkpoint& c = g_dck;
  std::memset(&c, 0, sizeof c);
  c.a = r.a, c.b = r.b, c.c = r.c, c.d = r.d, c.e = r.e, c.h = r.h, c.l = r.l;
  c.iy = r.iy;
  c.sp = r.sp;
  c.carry = r.carry;
  c.interrupts_enabled = uint8_t(g_iff1);
  c.ei_pending = uint8_t(g_eip);
  c.booted = uint8_t(g_booted);
  c.t_states = g_T;
  c.samples = g_k;
  c.interrupt_line = uint8_t(g_irq);
  c.resume_pc = pc;
  c.resume_first = resume_first;
  g_dck_valid = true;
  g_dck_k = g_k;
  log_clear();
}

void ck_drop() {
  g_dck_valid = false;
  log_clear();
}

void ck_restart(uint16_t pc) {
  if (g_dmode == k_logging) {
    ck_take(pc, 0);
  } else {
    ck_drop();
  }
}

// ---- the poll and the interrupt ----

void ei_complete() {
  g_eip = 0;
  g_iff1 = 1;
}

void yield_while_spent() {
  while (g_T >= g_W) kt_coro_yield(&g_co);
}

// A step of the service routine: interrupts are off until its RET, so its
// polls only yield.
void service_step(uint32_t t) {
  g_T += t;
  if (g_eip) ei_complete();
  yield_while_spent();
}

// The serial interrupt (mode 1, the routine at 0x0038): one byte from the
// serial port into the receive ring at the pointer in 0x9002, echoed back.
// The routine works in the other register set, so the main registers stay
// as they were.
void take_interrupt() {
  g_iff1 = 0;
  g_T += 13;
  r.sp = uint16_t(r.sp - 2);
  dmbc_wb(r.sp, 0);
  dmbc_wb(uint16_t(r.sp + 1), 0);
  service_step(4);  // EX AF,AF'
  service_step(4);  // EXX
  const uint8_t byte = dmbc_in(k_port_serial_data);
  service_step(11);
  service_step(4);  // the byte kept
  for (;;) {
    const uint8_t status = dmbc_in(k_port_serial_status);
    service_step(11);
    service_step(7);  // AND 1
    if (status & 1) {
      service_step(7);
      break;
    }
    service_step(12);
  }
  service_step(4);  // the byte taken back
  dmbc_out(k_port_serial_data, byte);
  service_step(11);
  uint16_t hl = dmbc_rw(k_ring_write_pointer);
  service_step(16);
  dmbc_wb(hl, byte);
  service_step(7);
  hl = uint16_t(hl + 1);
  service_step(6);
  service_step(8);  // BIT 4,H
  if (hl & 0x1000) {
    service_step(7);
    hl = uint16_t(0x8000 | (hl & 0xFF));
    service_step(7);
  } else {
    service_step(12);
  }
  dmbc_ww(k_ring_write_pointer, hl);
  service_step(16);
  service_step(4);  // EXX
  service_step(4);  // EX AF,AF'
  service_step(4);  // EI, pending until after the RET
  g_eip = 1;
  r.sp = uint16_t(r.sp + 2);
  g_T += 10;  // RET; the poll after it is the caller's
  ei_complete();
}

void poll() {
  for (;;) {
    yield_while_spent();
    if (!(g_irq && g_iff1 && !g_eip)) return;
    take_interrupt();
  }
}

// ---- the dispatcher ----

dmbc_routine routine_at(uint16_t pc) {
  uint32_t lo = 0, hi = g_routine_count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (g_routines[mid].address < pc) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < g_routine_count && g_routines[lo].address == pc ? g_routines[lo].routine : nullptr;
}

// The reset vector: DI, LD SP,0xFFFE, JP 0x0068.
uint16_t reset_0000() {
  dmbc_di();
  r.sp = 0xFFFE;
  dmbc_step(10);
  dmbc_step(10);
  return k_dmbc_pc_boot;
}

// A jump to an address that is no part of the program: the program stops
// for good. Its coroutine goes back to the thread that resumed it and is
// never resumed again (no frame is unwound across it). A routine run
// outside the coroutine has no resumer to go back to.
[[noreturn]] void fault_at(uint16_t pc) {
  note_fault("a jump to %04X, which is no part of the program", unsigned(pc));
  if (kt_coro_inside(&g_co)) kt_coro_leave(&g_co);
  kt_fatal(2, "[dmbc] %s\n", g_fault);
}

void coro_body(kt_coro*) {
  uint16_t pc = g_start_pc;
  for (;;) {
    if (g_dmode == k_logging) {
      if (snd_rl_enabled()) {
        ck_take(pc, 1);
      } else {
        ck_drop();
      }
    }
    if (pc == k_dmbc_pc_reset) {
      pc = reset_0000();
      continue;
    }
    const dmbc_routine routine = routine_at(pc);
    if (!routine) fault_at(pc);
    pc = routine(pc);
  }
}

// A fresh coroutine is a fresh start: whatever stopped the last one is
// forgotten.
void coro_new() {
  g_fault[0] = 0;
  if (!kt_coro_create(&g_co, k_stack_bytes, coro_body)) {
    note_fault("its coroutine of %llu bytes cannot be made", static_cast<unsigned long long>(k_stack_bytes));
  }
}

// Resumes the program for one sample (or the rest of one); a stopped
// program's coroutine is never resumed again, and its stack goes.
void resume() {
  if (stopped()) return;
  kt_coro_resume(&g_co);
  if (stopped()) (void)kt_coro_destroy(&g_co);
}

void registers_cold() {
  r = {};
  r.a = 0xFF;
  r.sp = 0xFFFF;
  g_irq = 0;
  g_k = g_W = g_T = 0;
}

// ---- the replay ----

bool replay_from(const dmb_checkpoint& c, uint64_t samples) {
  r.a = c.a, r.b = c.b, r.c = c.c, r.d = c.d, r.e = c.e, r.h = c.h, r.l = c.l;
  r.iy = c.iy;
  r.sp = c.sp;
  r.carry = c.carry & 1;
  g_iff1 = c.interrupts_enabled & 1;
  g_eip = c.ei_pending & 1;
  g_booted = c.booted & 1;
  g_T = c.t_states;
  g_k = c.samples;
  g_irq = c.interrupt_line & 1;
  g_start_pc = c.resume_pc;
  g_dmode = k_replaying;
  g_dl.read_at = 0;
  g_dl.mismatch = false;
  g_W = budget(g_k);
  coro_new();
  if (c.resume_first) resume();
  // The first read the log cannot answer (of another kind, or past its
  // end) ends the replay: from there the program runs on zeros, not on
  // what it read, so the samples still to come could only take time (a
  // state may claim millions). A program that stops on a fault ends it too.
  const uint64_t end = c.samples + samples;
  while (g_k < end && !g_dl.mismatch && !stopped()) {
    g_k++;
    g_W = budget(g_k);
    g_irq = log_take(k_dmbc_line) ? 1 : 0;
    resume();
  }
  g_dmode = mode_from_switch();
  const bool exact = !g_dl.mismatch && !stopped() && g_dl.read_at == g_dl.count;
  g_dl.read_at = 0;
  g_dl.mismatch = false;
  return exact;
}

void p_reset() { dmbc_reset(); }
int p_sample(int line) {
  dmbc_sample(line);
  return !stopped();
}
const char* p_fault() { return stopped() ? g_fault : nullptr; }

const dmb_program k_runtime = {
    .reset = p_reset,
    .sample = p_sample,
    .save = dmbc_save,
    .load = dmbc_load,
    .replay_get = dmbc_replay_get,
    .replay_load = dmbc_replay_load,
    .replay_inplace = dmbc_replay_inplace,
    .fault = p_fault,
};

}  // namespace

const dmb_program* dmbc_program() { return &k_runtime; }

void dmbc_reset() {
  registers_cold();
  g_iff1 = g_eip = 0;
  g_booted = 0;
  g_start_pc = k_dmbc_pc_reset;
  g_dmode = mode_from_switch();
  coro_new();
  ck_restart(k_dmbc_pc_reset);
}

void dmbc_sample(int line) {
  g_k++;
  g_irq = line ? 1 : 0;
  g_W = budget(g_k);
  if (g_dmode == k_logging) log_append(k_dmbc_line, g_irq);
  resume();
}

void dmbc_save(dmb_z80_regs* block) {
  std::memset(block, 0, sizeof *block);
  block->b = r.b, block->c = r.c, block->d = r.d, block->e = r.e, block->h = r.h, block->l = r.l;
  block->a = r.a;
  block->iy = r.iy;
  block->pc = g_booted ? k_dmbc_pc_command_loop : k_dmbc_pc_reset;
  block->sp = g_booted ? 0xFFFE : 0xFFFF;
  block->iff1 = block->iff2 = g_booted ? 1 : 0;
  block->interrupt_mode = 1;
}

void dmbc_load(const dmb_z80_regs* block) {
  registers_cold();
  if (block->pc >= k_pc_main_first && block->pc <= k_pc_main_last) {
    g_iff1 = 1;
    r.sp = 0xFFFE;
    r.b = block->b, r.c = block->c, r.d = block->d, r.e = block->e, r.h = block->h, r.l = block->l;
    r.a = block->a;
    r.iy = block->iy;
    g_booted = 1;
    g_start_pc = k_dmbc_pc_command_loop;
  } else {
    g_iff1 = 0;
    g_booted = 0;
    g_start_pc = k_dmbc_pc_reset;
  }
  g_eip = 0;
  g_dmode = mode_from_switch();
  coro_new();
  ck_restart(g_start_pc);
}

int dmbc_replay_get(dmb_checkpoint* checkpoint, uint32_t* samples, uint32_t* count, const int32_t** values,
                    const uint8_t** kinds) {
  if (!g_dck_valid || g_dl.overflow || stopped()) return 0;
  *checkpoint = g_dck;
  *samples = uint32_t(g_k - g_dck_k);
  *count = g_dl.count;
  *values = g_dl.values;
  *kinds = g_dl.kinds;
  return 1;
}

int dmbc_replay_load(const dmb_checkpoint* checkpoint, uint32_t samples, uint32_t count, const int32_t* values,
                     const uint8_t* kinds) {
  log_clear();
  for (uint32_t i = 0; i < count && !g_dl.overflow; i++) log_append(kinds[i], values[i]);
  g_dck = *checkpoint;
  g_dck_valid = !g_dl.overflow;
  const bool exact = g_dck_valid && replay_from(g_dck, samples);
  g_dck_k = g_k - samples;
  return exact ? 1 : 0;
}

int dmbc_replay_inplace() {
  if (!g_dck_valid || g_dl.overflow || stopped()) return -1;
  const uint64_t k = g_k;
  const uint64_t samples = g_k - g_dck_k;
  const bool exact = replay_from(g_dck, samples);
  return exact && g_k == k ? 1 : 0;
}

// ---- the routines' calls ----

dmbc_registers& dmbc_regs() { return r; }

void dmbc_step(uint32_t t_states) {
  g_T += t_states;
  if (g_eip) ei_complete();
  poll();
}

void dmbc_ei() {
  g_T += 4;
  if (g_eip) ei_complete();
  g_eip = 1;
  poll();
}

void dmbc_di() {
  g_iff1 = 0;
  dmbc_step(4);
}

void dmbc_pause(uint64_t t_states) {
  g_T += t_states;
  if (g_eip) ei_complete();
  poll();
}

uint8_t dmbc_rb(uint16_t address) {
  if (address < k_ram_base) return dmb_mem_rd(address);
  if (g_dmode == k_replaying) return uint8_t(log_take(k_dmbc_ram));
  const uint8_t v = dmb_mem_rd(address);
  if (g_dmode == k_logging) log_append(k_dmbc_ram, v);
  return v;
}

uint16_t dmbc_rw(uint16_t address) {
  const uint8_t low = dmbc_rb(address);
  return uint16_t(low | dmbc_rb(uint16_t(address + 1)) << 8);
}

void dmbc_wb(uint16_t address, uint8_t byte) {
  if (g_dmode != k_replaying) dmb_mem_wr(address, byte);
}

void dmbc_ww(uint16_t address, uint16_t word) {
  dmbc_wb(address, uint8_t(word));
  dmbc_wb(uint16_t(address + 1), uint8_t(word >> 8));
}

uint8_t dmbc_in(uint8_t port) {
  if (g_dmode == k_replaying) return uint8_t(log_take(k_dmbc_port));
  const uint8_t v = dmb_io_in(port);
  if (g_dmode == k_logging) log_append(k_dmbc_port, v);
  return v;
}

void dmbc_out(uint8_t port, uint8_t byte) {
  if (g_dmode != k_replaying) dmb_io_out(port, byte);
}

void dmbc_call(uint16_t return_address) {
  r.sp = uint16_t(r.sp - 2);
  dmbc_wb(r.sp, uint8_t(return_address));
  dmbc_wb(uint16_t(r.sp + 1), uint8_t(return_address >> 8));
  dmbc_step(17);
}

void dmbc_ret() {
  r.sp = uint16_t(r.sp + 2);
  dmbc_step(10);
}

void dmbc_push(uint16_t word) {
  r.sp = uint16_t(r.sp - 2);
  dmbc_ww(r.sp, word);
  dmbc_step(11);
}

uint16_t dmbc_pop() {
  const uint16_t word = dmbc_rw(r.sp);
  r.sp = uint16_t(r.sp + 2);
  dmbc_step(10);
  return word;
}

void dmbc_ex_sp_hl() {
  const uint8_t low = dmbc_rb(r.sp);
  const uint8_t high = dmbc_rb(uint16_t(r.sp + 1));
  dmbc_wb(r.sp, r.l);
  dmbc_wb(uint16_t(r.sp + 1), r.h);
  r.l = low;
  r.h = high;
  dmbc_step(19);
}

void dmbc_set_booted() { g_booted = 1; }

int dmbc_set_routines(const dmbc_entry* entries, uint32_t count) {
  g_routines = nullptr;
  g_routine_count = 0;
  if (!entries) return 1;
  const dmbc_table_check check = dmbc_check_routines(entries, count);
  if (check.fault != dmbc_table_fault::none) {
    const dmbc_entry& at = entries[check.entry];
    const char* why = check.fault == dmbc_table_fault::no_routine ? "has no routine"
                      : check.fault == dmbc_table_fault::at_reset ? "stands at the reset vector, the dispatcher's own"
                                                                   : "is not above the one before it";
    kt_log_write("[dmbc] a table of routines refused, and none kept: its entry %u at %04X %s\n", unsigned(check.entry),
                 unsigned(at.address), why);
    return 0;
  }
  g_routines = entries;
  g_routine_count = count;
  return 1;
}

uint64_t dmbc_t_states() { return g_T; }
uint64_t dmbc_samples() { return g_k; }
int dmbc_interrupts_enabled() { return g_iff1; }
int dmbc_booted() { return g_booted; }
