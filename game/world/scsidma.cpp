// The SCSI DMA engine: set-up, starts, the single-step service and the
// waits (see scsidma.h).
#include "game/world/scsidma.h"

#include "game/system/board.h"
#include "game/system/comm.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The starts' charges, in guest instructions: on entry (a run, a copy),
// around the wait for a claimed program, after the claim, before the
// pointer's write (a run, a copy), before the settle and at the end (a
// run, a copy).
constexpr uint32_t k_run_entry_insns = 10;
constexpr uint32_t k_copy_entry_insns = 15;
constexpr uint32_t k_claimed_wait_insns = 6;
constexpr uint32_t k_claimed_done_insns = 17;
constexpr uint32_t k_claim_insns = 4;
constexpr uint32_t k_run_program_insns = 12;
constexpr uint32_t k_copy_program_insns = 29;
constexpr uint32_t k_settle_insns = 2;
constexpr uint32_t k_run_end_insns = 10;
constexpr uint32_t k_copy_end_insns = 15;

// The pace of steps, in time-base ticks.
constexpr uint32_t k_step_ticks = 34;
// One pass of the waits: for a program's end, and between time-base reads
// of the pace.
constexpr uint32_t k_wait_pass_insns = 3;
constexpr uint32_t k_pace_pass_insns = 4;

// A wait longer than this many fields is told once.
constexpr uint64_t k_wait_report_fields = 60;

const scsidma_controller* g_controller = &k_scsidma_device_map;

// The fields the current or last wait has seen end.
uint64_t g_fields_waited;

const scsidma_controller& controller() { return *g_controller; }

uint32_t config_read(uint32_t reg) { return boot_pci_read(0, k_scsi_pci_device, 0, reg, 4); }
void config_write(uint32_t reg, uint32_t value) {
  boot_pci_write(0, k_scsi_pci_device, 0, reg, value, 4);
}
uint32_t reg_read8(uint32_t address) { return kt_r8(address); }
void reg_write8(uint32_t address, uint32_t value) { kt_w8(address, value); }
uint32_t reg_read32(uint32_t address) { return kt_r32(address); }
void reg_write32(uint32_t address, uint32_t value) { kt_w32(address, value); }

uint32_t time_base() { return kt_timebase(k_spr_tbl_read); }

void reg_or8(uint32_t address, uint8_t bits) {
  controller().write8(address, controller().read8(address) | bits);
}

// The interrupt status, its bit 0x04 written back cleared when set.
uint32_t istat_taken() {
  uint32_t istat = controller().read8(k_scsi_istat);
  if (istat & k_istat_written_back) controller().write8(k_scsi_istat, istat & ~k_istat_written_back);
  return istat & ~uint32_t{k_istat_written_back};
}

// Idles until ticks have passed since start on the time base.
void pace_from(uint32_t start, uint32_t ticks) {
  while (time_base() - start < ticks) kt_idle_to_tick(k_pace_pass_insns);
}

// A wait that outlasts the report's fields is told once; the guest's state
// is left alone and the wait goes on.
void note_wait_field(uint64_t* field) {
  uint64_t now = irq_field();
  if (now == *field) return;
  *field = now;
  g_fields_waited += 1;
  if (g_fields_waited == k_wait_report_fields + 1) {
    kt_log_write("[scsidma] the SCRIPTS program at %08X has not ended after %u fields; still waiting\n",
                 kt_r32(k_scsi_shadow_pc), uint32_t(k_wait_report_fields));
  }
}

// A start's first half: a program still claimed is waited for, then the
// controller is claimed and its interrupts cleared.
void claim(uint32_t entry_insns, uint32_t program_insns) {
  kt_cyc += entry_insns;
  if (scsidma_claimed()) {
    kt_timing_point();
    kt_cyc += k_claimed_wait_insns;
    scsidma_wait();
    kt_charge_tp(k_claimed_done_insns);
  }
  scsidma_flags_set(k_scsi_claimed);
  kt_charge_tp(k_claim_insns);
  scsidma_ack();
  kt_timing_point();
  kt_cyc += program_insns;
}

// Its second half, after the start: the settle, during which the start is
// marked settling.
void settle_start(uint32_t end_insns) {
  kt_timing_point();
  kt_cyc += k_settle_insns;
  delay_ticks(k_scsi_settle_ticks);
  kt_timing_point();
  kt_cyc += end_insns;
  scsidma_flags_clear(k_scsi_starting);
}

}  // namespace

const scsidma_controller k_scsidma_device_map = {
    .config_read = config_read,
    .config_write = config_write,
    .read8 = reg_read8,
    .write8 = reg_write8,
    .read32 = reg_read32,
    .write32 = reg_write32,
};

// ---- set-up ---------------------------------------------------------------------------------

uint32_t scsidma_init() {
  uint32_t identity = controller().config_read(0);
  if (identity == k_scsi_pci_identity) {
    controller().config_write(k_scsi_pci_bar1, k_scsi_regs);
    controller().config_write(k_scsi_pci_reg_0c, k_scsi_pci_reg_0c_value);
    controller().config_write(k_scsi_pci_command, k_scsi_pci_command_on);
    controller().write8(k_scsi_dmode, k_dmode_set_up);
    reg_or8(k_scsi_dien, k_dien_single_step);
  }
  kt_w8(k_scsi_running, 0);
  kt_w8(k_scsi_flags, 0);
  return identity;
}

// ---- starts ---------------------------------------------------------------------------------

void scsidma_copy_script(uint32_t destination, uint32_t source, uint32_t count) {
  const uint32_t words[k_scripts_copy_words] = {
      k_scripts_move | ((4 * count) & k_scripts_move_count), source, destination, k_scripts_end,
      k_scripts_end_operand};
  for (uint32_t i = 0; i < k_scripts_copy_words; i++) {
    kt_w32(k_scsi_copy_script + 4 * i, __builtin_bswap32(words[i]));
  }
}

void scsidma_start(uint32_t program) {
  kt_w32(k_scsi_shadow_pc, program);
  controller().write32(k_scsi_dsp, __builtin_bswap32(program));
  scsidma_flags_set(k_scsi_starting);
  kt_w8(k_scsi_running, k_scsi_running_on);
  reg_or8(k_scsi_dcntl, k_dcntl_step_start);
}

void scsidma_run(uint32_t program) {
  claim(k_run_entry_insns, k_run_program_insns);
  scsidma_start(program);
  settle_start(k_run_end_insns);
}

void scsidma_copy(uint32_t destination, uint32_t source, uint32_t count) {
  claim(k_copy_entry_insns, k_copy_program_insns);
  scsidma_copy_script(destination, source, count);
  scsidma_start(k_scsi_copy_script);
  settle_start(k_copy_end_insns);
}

// ---- the step service and the waits -----------------------------------------------------

uint32_t scsidma_step_irq() {
  uint32_t istat = istat_taken();
  if (!(istat & k_istat_dma_pending)) return 0;
  if (!(controller().read8(k_scsi_dstat) & k_dstat_single_step)) return 0;
  uint32_t pointer = __builtin_bswap32(controller().read32(k_scsi_dsp));
  uint32_t shadow = kt_r32(k_scsi_shadow_pc) + k_scripts_move_bytes;
  kt_w32(k_scsi_shadow_pc, shadow);
  // Stepping goes on by the shadow pointer; a controller that disagrees is
  // only counted.
  if (pointer != shadow) kt_w8(k_scsi_mismatches, kt_r8(k_scsi_mismatches) + 1);
  if (__builtin_bswap32(kt_r32(shadow)) == k_scripts_end) {
    kt_w8(k_scsi_running, 0);
    return 1;
  }
  reg_or8(k_scsi_dcntl, k_dcntl_step_start);
  pace_from(time_base(), k_step_ticks);
  return 1;
}

void scsidma_step_pause() { pace_from(time_base(), k_step_ticks); }

void scsidma_wait() {
  uint32_t start = time_base();
  uint64_t field = irq_field();
  g_fields_waited = 0;
  while (kt_r8(k_scsi_running) != 0) {
    kt_idle_to_tick(k_wait_pass_insns);
    note_wait_field(&field);
  }
  scsidma_flags_clear(k_scsi_claimed);
  kt_w32(k_scsi_wait_total, kt_r32(k_scsi_wait_total) + (time_base() - start));
}

uint32_t scsidma_ack() {
  uint32_t istat = istat_taken();
  if (istat & k_istat_dma_pending) controller().read8(k_scsi_dstat);
  return istat;
}

void scsidma_settle() {
  kt_cyc += k_settle_insns;
  delay_ticks(k_scsi_settle_ticks);
}

// ---- diagnostics and tests ----------------------------------------------------------------

uint64_t scsidma_fields_waited() { return g_fields_waited; }

void scsidma_use_controller(const scsidma_controller* c) {
  g_controller = c ? c : &k_scsidma_device_map;
}

// ---- adapters ---------------------------------------------------------------------------------

void scsidma_copy_abi() {
  scsidma_copy(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5]);
  delay_live();
}

void scsidma_wait_abi() {
  scsidma_wait();
  kt_set_cr0(0);
}

// Condition field 5 says whether the service took the interrupt: the entry
// runs the step pause only when it did not.
void scsidma_step_irq_abi() { kt_set_crf_bits(5, scsidma_step_irq() ? k_cr_gt : k_cr_eq); }

void scsidma_step_pause_abi() {
  scsidma_step_pause();
  kt_set_crf_bits(5, k_cr_gt);
}

void scsidma_settle_abi() {
  scsidma_settle();
  delay_live();
}

WORLD_DMA_ROUTINES(KT_ROUTINE_FORMS)
