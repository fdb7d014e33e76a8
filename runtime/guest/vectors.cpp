// Exception vectors and interrupt entry, as routines registered at the
// vector addresses. The runtime raises only the external and decrementer
// interrupts in play; the other vectors exist so that no vector address is
// without a routine.
#include "runtime/guest/vectors.h"

#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/game_entry.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

// The return addresses the game's own vector code uses.
constexpr uint32_t k_scsidma_step_irq_ret = 0x1B80;
constexpr uint32_t k_scsidma_step_pause_ret = 0x1BAC;
constexpr uint32_t k_service_ret = 0x1BB0;
constexpr uint32_t k_irq08_latency_end_ret = 0x1C54;

// The interrupt prologue's MSR bits.
constexpr uint32_t k_msr_irq_on = k_msr_fp | k_msr_me | k_msr_relocate | k_msr_ri;

// The routines of the game the vectors call; the game hands them in.
const vector_calls* g_calls;

const vector_calls& calls() {
  if (!g_calls) {
    kt_console_write("[vectors] the game has handed in no interrupt services: stopping\n");
    kaltorrecomp_quit(3);
  }
  return *g_calls;
}

// Software TLB reload.
constexpr uint32_t k_srr1_key_select = 0x4000;  // set: user key, else supervisor
constexpr uint32_t k_sr_key_user = 0x20000000;
constexpr uint32_t k_sr_key_super = 0x40000000;
constexpr uint32_t k_attr_valid = 0x04;
constexpr uint32_t k_attr_changed = 0x80;
constexpr uint32_t k_attr_read_only = 0x01;
constexpr uint32_t k_attr_pp = 0x03;
constexpr uint32_t k_dsisr_store = 0x02000000;
constexpr uint32_t k_dsisr_missing = 0x40000000;
constexpr uint32_t k_dsisr_protection = 0x08000000;

enum dsi_code : uint32_t {
  k_dsi_missing = 0,
  k_dsi_protection = 1,
};

// ---- the boot ROM's vectors ---------------------------------------------------

// Each hands its own address + 4 to the halt routine, which blinks the
// vector number taken from the link register.
void rom_vector(uint32_t vector) {
  kt_cyc += 1;
  kt_ctx.lr = vector + 4;
  kt_cret = k_fn_rom_halt;
}

// ---- the software TLB reload ----------------------------------------------------

// The game keeps one attribute byte per 64 KB page in a table that the
// segment register of the address points at.
uint32_t page_attr_address(uint32_t a) {
  return kt_ctx.sr[a >> 28] * 256u + ((a >> 16) & 0xFFFu);
}

void cr0_from_srr1(uint32_t srr1) { kt_set_crf_bits(0, srr1 >> 28); }

// On early 603e revisions (PVR 6, revision up to 0x102) the program marks
// every entry write-through, and its reload path is longer.
bool pvr_needs_write_through() {
  uint32_t pvr = kt_ctx.spr[k_spr_pvr];
  return pvr >> 16 == 6 && (pvr & 0xFFFF) <= 0x102;
}

uint32_t tlb_load_entry(uint32_t a, uint32_t attr) {
  uint32_t pvr = kt_ctx.spr[k_spr_pvr];
  uint32_t rpa = (a & 0xFFFFF000u) | ((attr & 0xFFFu) ^ 0x104u) | 0x08u;
  if (pvr_needs_write_through()) rpa |= 0x40u;
  kt_ctx.spr[k_spr_rpa] = rpa;
  kt_cyc += pvr >> 16 != 6 ? 13 : pvr_needs_write_through() ? 17 : 16;
  cr0_from_srr1(kt_ctx.spr[k_spr_srr1]);
  return kt_rfi();
}

uint32_t tlb_data_storage(uint32_t code) {
  uint32_t s = kt_ctx.spr[k_spr_srr1];
  kt_ctx.spr[k_spr_srr1] = s & 0xFFFFu;
  uint32_t dsisr = kt_ctx.spr[k_spr_dsisr] & ~k_dsisr_store;
  dsisr |= (s << 9) & k_dsisr_store;
  dsisr |= code == k_dsi_missing ? k_dsisr_missing : k_dsisr_protection;
  kt_ctx.spr[k_spr_dsisr] = dsisr;
  kt_ctx.msr &= ~k_msr_tgpr;
  uint32_t dar = kt_ctx.spr[k_spr_dmiss];
  if (s & 1) dar ^= 7;
  kt_ctx.spr[k_spr_dar] = dar;
  cr0_from_srr1(s);
  kt_cyc += code + 17 + (s & 1);
  return k_fn_data_access;
}

uint32_t tlb_fault(uint32_t code) {
  kt_loop_edge();
  return tlb_data_storage(code);
}

// ---- exceptions handed to the game's report -----------------------------------------

// The report never returns in the game; one that does leaves nowhere to go,
// so the run stops.
void exception_vector(uint32_t vector, uint32_t code) {
  uint32_t ret = vector + 8;
  kt_ctx.r[3] = code;
  vector_bl(calls().exception_report, ret);
  kt_log_write("[vectors] exception_report returned to %08X (data)\n", ret);
  kt_cret = k_run_stopped;
}

}  // namespace

// ---- call by guest address ---------------------------------------------------------

void vector_bl(uint32_t target, uint32_t ret) { guest_call_or_stop(target, ret, "[vectors]"); }

// ---- interrupt entry and exit ------------------------------------------------------

void irq_enter(kt_irq_frame* frame) {
  for (int i = 0; i < 32; i++) frame->r[i] = kt_ctx.r[i];
  frame->srr0 = kt_ctx.spr[k_spr_srr0];
  frame->srr1 = kt_ctx.spr[k_spr_srr1];
  frame->cr = kt_ctx.cr;
  frame->lr = kt_ctx.lr;
  frame->ctr = kt_ctx.ctr;
  frame->xer = kt_ctx.xer;

  kt_ctx.r[31] = frame->srr0;
  kt_ctx.r[30] = frame->srr1;
  kt_ctx.r[29] = frame->cr;
  kt_ctx.r[28] = frame->lr;
  kt_ctx.r[27] = frame->ctr;
  kt_ctx.r[26] = frame->xer;
  kt_ctx.r[1] -= 256;
  kt_ctx.msr |= k_msr_irq_on;
  kt_ctx.r[5] = kt_ctx.msr;
}

void irq_leave(const kt_irq_frame* frame) {
  for (int i = 0; i < 32; i++) kt_ctx.r[i] = frame->r[i];
  kt_ctx.spr[k_spr_srr0] = frame->srr0;
  kt_ctx.spr[k_spr_srr1] = frame->srr1;
  kt_ctx.cr = frame->cr;
  kt_ctx.lr = frame->lr;
  kt_ctx.ctr = frame->ctr;
  kt_ctx.xer = frame->xer;
}

// ---- the program's vectors -------------------------------------------------------------

// Enters game_start with translation, floating point and machine checks on.
void program_reset_abi() {
  kt_ctx.spr[k_spr_hid0] |= 1;
  bus_write32(k_bridge_regs + 0x0A8, 0x180044FF);
  kt_ctx.spr[k_spr_srr0] = k_fn_game_start;
  kt_ctx.spr[k_spr_srr1] = 0x3002;
  kt_ctx.r[3] = k_fn_game_start;
  kt_ctx.r[4] = k_bridge_regs + 0x0A8;
  kt_cret = kt_rfi();
}

// Serves every pending bit the mask byte enables, in the table's order; each
// service returns only once its bit reads clear.
void external_interrupt_abi() {
  kt_cyc_settle();
  irq_tick();
  kt_cyc += 16;
  kt_irq_frame frame;
  irq_enter(&frame);

  // The SCSI controller's single-step interrupt comes before any service.
  const vector_calls& game = calls();
  vector_bl(game.scsidma_step_irq, k_scsidma_step_irq_ret);

  kt_cyc += 7;
  uint32_t pending = bus_read8(k_sysctl_irq_status);
  uint32_t mask = kt_r8(k_irq_mask);
  uint32_t serve = pending & mask;
  kt_ctx.r[4] = mask;
  kt_ctx.r[3] = serve;
  kt_ctx.r[5] = serve;
  kt_ctx.cr = (kt_ctx.cr & ~0xFFu) | serve;

  if (kt_crf(5) & k_cr_eq) {
    kt_cyc += 3;
    uint32_t flags = kt_r8(k_scsi_flags);
    kt_ctx.r[3] = flags;
    kt_ctx.r[0] = (flags & k_scsi_pause_wanted) << 25;
    kt_set_cr0(int32_t(kt_ctx.r[0]));
    if (flags & k_scsi_pause_wanted) {
      kt_cyc += 1;
      vector_bl(game.scsidma_step_pause, k_scsidma_step_pause_ret);
    }
  }

  // Each test reads CR as the previous service left it.
  for (int k = 0; k < k_irq_service_count; k++) {
    uint32_t ret = k_service_ret + 4u * uint32_t(k);
    kt_ctx.lr = ret;
    kt_cyc += 1;
    const irq_service_row& service = game.services[k];
    if (kt_ctx.cr & (0x80000000u >> service.cr_bit)) vector_bl(service.routine, ret);
  }

  kt_cyc += 15;
  irq_leave(&frame);
  kt_cret = kt_rfi();
}

// Counts the field byte that the field wait watches, and ends the latency
// measurement of interrupt 0x08.
void decrementer_abi() {
  kt_cyc_settle();
  irq_tick();
  kt_cyc += 19;
  kt_irq_frame frame;
  irq_enter(&frame);

  uint32_t count = kt_r8(k_field_byte) + 1;
  kt_w8(k_field_byte, count);
  kt_ctx.r[5] = count;
  vector_bl(calls().irq08_latency_end, k_irq08_latency_end_ret);

  kt_cyc += 14;
  irq_leave(&frame);
  kt_cret = kt_rfi();
}

// Each hands its vector number to the report as its code.
#define EXCEPTION_VECTOR(name, address, kind, form, cost) \
  void name##_abi() { exception_vector((address), (address) >> 8); }
RUNTIME_EXCEPTION_ROUTINES(EXCEPTION_VECTOR)
#undef EXCEPTION_VECTOR

// An instruction miss is not reloaded: it becomes an instruction access
// exception.
void itlb_miss_abi() {
  kt_ctx.msr &= ~k_msr_tgpr;
  kt_ctx.spr[k_spr_srr1] = (kt_ctx.spr[k_spr_srr1] & 0xFFFFu) | 0x40000000u;
  kt_cret = k_fn_instruction_access;
}

void dtlb_load_miss_abi() {
  uint32_t a = kt_ctx.spr[k_spr_dmiss];
  uint32_t attr = kt_r8(page_attr_address(a));
  if (!(attr & k_attr_valid)) {
    kt_cret = tlb_fault(k_dsi_missing);
    return;
  }
  kt_cyc += 2;
  if (attr & k_attr_pp) {
    kt_cret = tlb_load_entry(a, attr);
    return;
  }
  kt_cyc += 4;
  uint32_t key = kt_ctx.spr[k_spr_srr1] & k_srr1_key_select ? k_sr_key_user : k_sr_key_super;
  if (!(kt_ctx.sr[a >> 28] & key)) {
    kt_cret = tlb_load_entry(a, attr);
    return;
  }
  kt_cret = tlb_fault(k_dsi_missing);
}

// The changed bit is not written back into the table: a valid, writable page
// without it is loaded as it stands.
void dtlb_store_miss_abi() {
  uint32_t a = kt_ctx.spr[k_spr_dmiss];
  uint32_t attr = kt_r8(page_attr_address(a));
  uint32_t state = attr & (k_attr_changed | k_attr_valid);
  if (state == (k_attr_changed | k_attr_valid)) {
    kt_cret = tlb_load_entry(a, attr);
    return;
  }
  kt_cyc += 2;
  if (state != k_attr_valid) {
    kt_cret = tlb_fault(k_dsi_missing);
    return;
  }
  kt_cyc += 7;
  if (attr & k_attr_read_only) {
    kt_cret = tlb_fault(k_dsi_protection);
    return;
  }
  kt_cret = tlb_load_entry(a, attr);
}

void vectors_set_calls(const vector_calls* game) { g_calls = game; }

// The boot ROM's vectors, by their own addresses.
#define ROM_VECTOR(name, address, kind, form, cost) \
  void name##_abi() { rom_vector(address); }
RUNTIME_ROM_VECTOR_ROUTINES(ROM_VECTOR)
#undef ROM_VECTOR

RUNTIME_EXCEPTION_ROUTINES(KT_ROUTINE_FORMS)
RUNTIME_VECTOR_ROUTINES(KT_ROUTINE_FORMS)
RUNTIME_ROM_VECTOR_ROUTINES(KT_ROUTINE_FORMS)
