// The 68000 driver's register record and its operations record: how the
// board resets, runs, interrupts, reads and restores the program.
#include "sound/driver/cpu/ops.h"

#include <cstring>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/driver/cpu/driver_hand.h"
#include "sound/driver/program/foreground.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/voices.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/board/replay.h"
#include "sound/board/sound.h"

namespace {

constexpr int32_t k_first_slice = 216;
constexpr int32_t k_slice = k_snd_slice_cycles;
constexpr uint32_t k_reset_sr = 0x2700;
constexpr uint64_t k_traps_said = 8;

snd_cpu g_cpu;
// The level SSP 1 asserts, as the board last handed it.
int g_level;
bool g_table_filled;
const snd_hand_entry* g_rows;
uint64_t g_traps;

// The foreground loop's first pc, where the cycle table's walk starts too.
constexpr uint32_t k_fg_start = 0x601BBC;

// The routine table and the cycle table, on the first start of the program.
void fill_table_once() {
  if (g_table_filled) return;
  g_table_filled = true;
  const snd_hand_entry* list = g_rows ? g_rows : snd_hand_list();
  (void)snd_hand_fill(list);
  // The program's own rows come with its foreground loop; a test's rows
  // bring their own.
  if (!g_rows) snd2_set_fg(snd_fg_program());
  std::vector<uint32_t> entries{k_fg_start};
  for (const snd_hand_entry* row = list; row->routine; row++) entries.push_back(row->pc);
  const snd_board_memory* m = sound_board_memory();
  if (m->program && !snd_cyc_injected()) (void)snd_cyc_make(m->program, m->program_size, entries);
}

// The record and resume flag of the last checkpoint, from which its blob is
// made when a save or a replay first needs it.
snd_cpu g_ck_cpu;
int g_ck_poll;

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = uint8_t(value >> (8 * i));
}
uint32_t get32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The blob's flag word: N, Z, V, C, X, event pending, the resume flag.
constexpr uint32_t k_ck_n = 1, k_ck_z = 2, k_ck_v = 4, k_ck_c = 8, k_ck_x = 16, k_ck_event = 32, k_ck_resume = 64;
constexpr int k_ck_sr = 64, k_ck_flags = 68, k_ck_pc = 72, k_ck_cycles = 76, k_ck_length = 80, k_ck_limit = 84;

void ck_make(snd_checkpoint_blob* out) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  const snd_cpu& c = g_ck_cpu;
  for (int r = 0; r < 8; r++) {
    put32(out->bytes + 4 * r, uint32_t(c.d[r]));
    put32(out->bytes + 32 + 4 * r, uint32_t(c.a[r]));
  }
  put32(out->bytes + k_ck_sr, uint32_t(c.sr));
  put32(out->bytes + k_ck_flags, (c.n ? k_ck_n : 0) | (c.z ? k_ck_z : 0) | (c.v ? k_ck_v : 0) | (c.c ? k_ck_c : 0) |
                                     (c.x ? k_ck_x : 0) | (c.event_pending ? k_ck_event : 0) |
                                     (g_ck_poll ? k_ck_resume : 0));
  put32(out->bytes + k_ck_pc, c.pc);
  put32(out->bytes + k_ck_cycles, uint32_t(c.cycles));
  put32(out->bytes + k_ck_length, uint32_t(c.slice_length));
  put32(out->bytes + k_ck_limit, uint32_t(c.slice_limit));
}

void ck_take(snd_cpu* cpu, int resume) {
  g_ck_cpu = *cpu;
  g_ck_poll = resume;
  snd_rl_checkpoint_lazy(ck_make);
}

void take_checkpoint(int resume) {
  if (!snd2_checkpoint) snd2_checkpoint = ck_take;
  if (snd_rl_enabled() && snd_rl_mode() != k_rl_replaying) snd2_checkpoint(&g_cpu, resume);
}

void drv_reset() {
  fill_table_once();
  (void)snd_trace_on();  // latches the cycle trace's switch
  g_cpu = {};
  g_cpu.a[7] = int32_t(snd_bus_rd32(0));
  g_cpu.pc = snd_bus_rd32(4);
  g_cpu.sr = k_reset_sr;
  g_cpu.slice_length = g_cpu.slice_limit = k_first_slice;
  g_level = 0;
  snd2_start(&g_cpu);
  take_checkpoint(0);
}

void drv_run() {
  snd_slice_no++;
  snd2_run();
}

void drv_set_irq(int level) { g_level = level & 7; }

void drv_get_cpu(int32_t registers[16], uint16_t* status, uint32_t* pc) {
  int clean = 0;
  const snd_cpu* state = snd2_get_state(&clean);
  std::memcpy(registers, state->d, sizeof state->d);
  std::memcpy(registers + 8, state->a, sizeof state->a);
  *status = uint16_t(snd_sr_word(state));
  *pc = state->pc;
  if (!clean && kt_switch_set(kt_sw::KT_SND_LOADLOG)) {
    kt_log_write("[snd] state saved inside a handler or call: resumes at pc %06X (not exact)\n", state->pc);
  }
}

void drv_set_cpu(const int32_t registers[16], uint16_t status, uint32_t pc) {
  fill_table_once();
  (void)snd_trace_on();
  g_cpu = {};
  std::memcpy(g_cpu.d, registers, sizeof g_cpu.d);
  std::memcpy(g_cpu.a, registers + 8, sizeof g_cpu.a);
  g_cpu.pc = pc;
  snd_sr_write(&g_cpu, status);
  g_cpu.event_pending = 0;  // the coroutine looks for an interrupt before it runs
  g_level = 0;
  g_cpu.slice_length = g_cpu.slice_limit = k_slice;
  snd2_load(&g_cpu);
  take_checkpoint(1);
  if (kt_switch_set(kt_sw::KT_SND_LOADLOG)) {
    kt_log_write("[snd] state loaded: pc %06X sr %04X a7 %08X\n", pc, unsigned(status), uint32_t(g_cpu.a[7]));
  }
}

// Restarts the program at a checkpoint: resumed (an interrupt poll first,
// the loop clean) or started at its pc.
void drv_ck_start(const snd_checkpoint_blob* blob) {
  fill_table_once();
  (void)snd_trace_on();
  if (!snd2_checkpoint) snd2_checkpoint = ck_take;
  const uint8_t* b = blob->bytes;
  g_cpu = {};
  for (int r = 0; r < 8; r++) {
    g_cpu.d[r] = int32_t(get32(b + 4 * r));
    g_cpu.a[r] = int32_t(get32(b + 32 + 4 * r));
  }
  g_cpu.sr = int32_t(get32(b + k_ck_sr));
  const uint32_t flags = get32(b + k_ck_flags);
  g_cpu.n = (flags & k_ck_n) != 0;
  g_cpu.z = (flags & k_ck_z) != 0;
  g_cpu.v = (flags & k_ck_v) != 0;
  g_cpu.c = (flags & k_ck_c) != 0;
  g_cpu.x = (flags & k_ck_x) != 0;
  g_cpu.event_pending = (flags & k_ck_event) != 0;
  g_cpu.pc = get32(b + k_ck_pc);
  g_cpu.cycles = int32_t(get32(b + k_ck_cycles));
  g_cpu.slice_length = int32_t(get32(b + k_ck_length));
  g_cpu.slice_limit = int32_t(get32(b + k_ck_limit));
  const int resume = (flags & k_ck_resume) != 0;
  if (resume) {
    snd2_load(&g_cpu);
  } else {
    snd2_start(&g_cpu);
  }
  snd2_fg_clean = resume;
}

int drv_can_start(uint32_t pc) {
  fill_table_once();
  return snd2_can_enter(pc);
}

int drv_can_resume(uint32_t pc) {
  fill_table_once();
  return snd2_can_resume(pc);
}

// Where the stack pointer may stand when the program is restarted with it:
// even, in sound RAM 1 above its vector table, with room below it for the
// frame an interrupt's entry pushes there. A frame outside the RAM is lost
// to open bus, one over the vectors changes the vector its handler is about
// to read, and either way the handler returns to a wild pc. So 0x106 to
// 0x80000 inclusive.
constexpr uint32_t k_stack_lowest = k_ram_vectors + 4 * k_vector_longs + k_snd_irq_frame_bytes;
constexpr uint32_t k_stack_highest = k_bus_ram1_base + k_bus_ram_bytes;
static_assert(k_ram_vectors == k_bus_ram1_base && k_stack_lowest == 0x106 && k_stack_highest == 0x80000);

int drv_can_stack(uint32_t a7) { return (a7 & 1) == 0 && a7 >= k_stack_lowest && a7 <= k_stack_highest; }

const char* drv_fault() { return snd2_fault_reason(); }

const snd_driver_ops g_if = {
    .name = "68000 driver as C",
    .reset = drv_reset,
    .run = drv_run,
    .set_irq = drv_set_irq,
    .get_cpu = drv_get_cpu,
    .set_cpu = drv_set_cpu,
    .ck_start = drv_ck_start,
    .can_start = drv_can_start,
    .can_resume = drv_can_resume,
    .fault = drv_fault,
    .can_stack = drv_can_stack,
};

}  // namespace

int snd_level() { return snd_rl_level(g_level) & 7; }

snd_cpu* snd_cpu_get() { return &g_cpu; }

void snd_trap(snd_cpu*, int number) {
  if (g_traps++ < k_traps_said) {
    kt_log_write("[snd] 68000 trap %d (unhandled instruction or zero divide) in the C driver\n", number);
  }
}

uint64_t snd_trap_count() { return g_traps; }

const snd_driver_ops* snd_driver_c() { return &g_if; }

void snd_driver_use_rows(const snd_hand_entry* list) {
  g_rows = list;
  g_table_filled = false;
}

void snd_driver_reset() {
  snd2_reset();
  g_cpu = {};
  g_level = 0;
  g_table_filled = false;
  g_traps = 0;
  g_ck_cpu = {};
  g_ck_poll = 0;
  snd_charge_reset();
  snd_voices_reset();
}
