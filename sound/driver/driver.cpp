// The 68000 driver's register record and its operations record: how the
// board resets, runs, interrupts, reads and restores the program.
#include "sound/driver/driver.h"

#include <cstring>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/driver/driver_hand.h"
#include "sound/driver/drv_later.h"
#include "sound/driver/snd_charge.h"
#include "sound/driver_ops.h"
#include "sound/replay.h"
#include "sound/sound.h"

namespace {

constexpr int32_t k_first_slice = 216;
constexpr int32_t k_slice = 256;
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

void take_checkpoint(int resume) {
  if (snd2_checkpoint && snd_rl_enabled() && snd_rl_mode() != k_rl_replaying) snd2_checkpoint(&g_cpu, resume);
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

// A checkpoint's restart comes with the replay log; until then it fills the
// table as the other starts do and leaves the program where it is.
void drv_ck_start(const snd_checkpoint_blob*) { fill_table_once(); }

const snd_driver_ops g_if = {
    .name = "68000 driver as C",
    .reset = drv_reset,
    .run = drv_run,
    .set_irq = drv_set_irq,
    .get_cpu = drv_get_cpu,
    .set_cpu = drv_set_cpu,
    .ck_start = drv_ck_start,
};

}  // namespace

int snd_level() {
  const int mode = snd_rl_mode();
  if (mode == k_rl_replaying) return int(snd_rl_read_replay(k_rl_level) & 7);
  if (mode == k_rl_logging) snd_rl_read_log(k_rl_level, uint32_t(g_level));
  return g_level;
}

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
  snd_charge_reset();
}
