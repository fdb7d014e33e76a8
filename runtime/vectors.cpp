// Exception vectors and interrupt entry, as routines registered at the
// vector addresses. The runtime raises only the external and decrementer
// interrupts in play; the other vectors exist so that no vector address is
// without a routine.
#include "runtime/vectors.h"

#include "runtime/game_entry.h"

#include "runtime/guest_mem.h"
#include "runtime/irq.h"
#include "runtime/kaltorrecomp.h"
#include "runtime/log.h"
#include "runtime/routine.h"

const irq_service_row irq_services[k_irq_service_count] = {
    {31, 0x1CB0},  // 0x01
    {30, 0x1CD4},  // 0x02, the vertical blank
    {29, 0x1DA0},  // 0x04
    {28, 0x1D44},  // 0x08
    {26, 0x1E40},  // 0x20
    {27, 0x1C8C},  // 0x10
    {24, 0x1E2C},  // 0x80
    {25, 0x1DFC},  // 0x40
};

namespace {

constexpr uint32_t k_rom_halt = 0xFFF00000;
constexpr uint32_t k_run_stop = 0xFFFFFFF4;

// Board and guest RAM cells the interrupt entry reads.
constexpr uint32_t k_pending_byte = 0xF0100018;
constexpr uint32_t k_irq_mask = 0x100008;
constexpr uint32_t k_field_byte = 0x100037;
constexpr uint32_t k_scsi_flags = 0x1005B1;
constexpr uint32_t k_scsi_pause_wanted = 0x40;

// Routines of other modules the vectors call by guest address, and the
// return addresses the game's own vector code uses.
constexpr uint32_t k_scsidma_step_irq = 0xAEF8;
constexpr uint32_t k_scsidma_step_irq_ret = 0x1B80;
constexpr uint32_t k_scsidma_step_pause = 0xAF6C;
constexpr uint32_t k_scsidma_step_pause_ret = 0x1BAC;
constexpr uint32_t k_service_ret = 0x1BB0;
constexpr uint32_t k_irq08_latency_end = 0x1F50;
constexpr uint32_t k_irq08_latency_end_ret = 0x1C54;
constexpr uint32_t k_exception_report = 0x7EC8;

// Condition field 5 as the SCSI step check leaves it.
constexpr uint32_t k_cr5_eq = 0x00000200;

// The interrupt prologue's MSR bits: FP, ME, IR, DR, RI.
constexpr uint32_t k_msr_irq_on = 0x3032;

// The exceptions' vector addresses.
constexpr uint32_t k_vector_data_access = 0x300;
constexpr uint32_t k_vector_instruction_access = 0x400;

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
constexpr uint32_t k_cr0_mask = 0xF0000000;

enum dsi_code : uint32_t {
  k_dsi_missing = 0,
  k_dsi_protection = 1,
};

// ---- the boot ROM's vectors ---------------------------------------------------

// Each hands its own address + 4 to the halt routine, which blinks the
// vector number taken from the link register.
#define KT_ROM_VECTORS(X) \
  X(0x200)                \
  X(0x300)                \
  X(0x400)                \
  X(0x500)                \
  X(0x600)                \
  X(0x700)                \
  X(0x800)                \
  X(0x900)                \
  X(0xC00)                \
  X(0xD00)                \
  X(0xF00)                \
  X(0x1000)               \
  X(0x1100)               \
  X(0x1200)

#define KT_ROM_VECTOR(offset)                  \
  void rom_vector_##offset##_abi() {           \
    kt_cyc += 1;                               \
    kt_ctx.lr = k_rom_halt + (offset) + 4;     \
    kt_cret = k_rom_halt;                      \
  }                                            \
  KT_REGISTER(rom_vector_##offset, k_rom_halt + (offset), kt_kind::draft)
KT_ROM_VECTORS(KT_ROM_VECTOR)
#undef KT_ROM_VECTOR

// ---- the software TLB reload ----------------------------------------------------

// The game keeps one attribute byte per 64 KB page in a table that the
// segment register of the address points at.
uint32_t page_attr_address(uint32_t a) {
  return kt_ctx.sr[a >> 28] * 256u + ((a >> 16) & 0xFFFu);
}

void cr0_from_srr1(uint32_t srr1) { kt_ctx.cr = (kt_ctx.cr & ~k_cr0_mask) | (srr1 & k_cr0_mask); }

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
  return k_vector_data_access;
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
  vector_bl(k_exception_report, ret);
  kt_log_write("[vectors] exception_report returned to %08X (data)\n", ret);
  kt_cret = k_run_stop;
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
  bus_write32(0xF8FFF0A8, 0x180044FF);
  kt_ctx.spr[k_spr_srr0] = 0x1540;
  kt_ctx.spr[k_spr_srr1] = 0x3002;
  kt_ctx.r[3] = 0x1540;
  kt_ctx.r[4] = 0xF8FFF0A8;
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
  vector_bl(k_scsidma_step_irq, k_scsidma_step_irq_ret);

  kt_cyc += 7;
  uint32_t pending = bus_read8(k_pending_byte);
  uint32_t mask = kt_r8(k_irq_mask);
  uint32_t serve = pending & mask;
  kt_ctx.r[4] = mask;
  kt_ctx.r[3] = serve;
  kt_ctx.r[5] = serve;
  kt_ctx.cr = (kt_ctx.cr & ~0xFFu) | serve;

  if (kt_ctx.cr & k_cr5_eq) {
    kt_cyc += 3;
    uint32_t flags = kt_r8(k_scsi_flags);
    kt_ctx.r[3] = flags;
    kt_ctx.r[0] = (flags & k_scsi_pause_wanted) << 25;
    kt_set_cr0(int32_t(kt_ctx.r[0]));
    if (flags & k_scsi_pause_wanted) {
      kt_cyc += 1;
      vector_bl(k_scsidma_step_pause, k_scsidma_step_pause_ret);
    }
  }

  // Each test reads CR as the previous service left it.
  for (int k = 0; k < k_irq_service_count; k++) {
    uint32_t ret = k_service_ret + 4u * uint32_t(k);
    kt_ctx.lr = ret;
    kt_cyc += 1;
    if (kt_ctx.cr & (0x80000000u >> irq_services[k].cr_bit)) vector_bl(irq_services[k].routine, ret);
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
  vector_bl(k_irq08_latency_end, k_irq08_latency_end_ret);

  kt_cyc += 14;
  irq_leave(&frame);
  kt_cret = kt_rfi();
}

#define KT_EXCEPTION_VECTORS(X)   \
  X(machine_check, 0x200, 2)      \
  X(data_access, 0x300, 3)        \
  X(instruction_access, 0x400, 4) \
  X(alignment, 0x600, 6)          \
  X(program, 0x700, 7)            \
  X(fp_unavailable, 0x800, 8)     \
  X(system_call, 0xC00, 12)       \
  X(trace, 0xD00, 13)             \
  X(reserved_f00, 0xF00, 15)

#define KT_EXCEPTION_VECTOR(name, vector, code) \
  void name##_abi() { exception_vector((vector), (code)); }
KT_EXCEPTION_VECTORS(KT_EXCEPTION_VECTOR)
#undef KT_EXCEPTION_VECTOR

// An instruction miss is not reloaded: it becomes an instruction access
// exception.
void itlb_miss_abi() {
  kt_ctx.msr &= ~k_msr_tgpr;
  kt_ctx.spr[k_spr_srr1] = (kt_ctx.spr[k_spr_srr1] & 0xFFFFu) | 0x40000000u;
  kt_cret = k_vector_instruction_access;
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

KT_REGISTER(program_reset, 0x100, kt_kind::draft)
KT_REGISTER(machine_check, 0x200, kt_kind::draft)
KT_REGISTER(data_access, 0x300, kt_kind::draft)
KT_REGISTER(instruction_access, 0x400, kt_kind::draft)
KT_REGISTER(external_interrupt, 0x500, kt_kind::draft)
KT_REGISTER(alignment, 0x600, kt_kind::draft)
KT_REGISTER(program, 0x700, kt_kind::draft)
KT_REGISTER(fp_unavailable, 0x800, kt_kind::draft)
KT_REGISTER(decrementer, 0x900, kt_kind::draft)
KT_REGISTER(system_call, 0xC00, kt_kind::draft)
KT_REGISTER(trace, 0xD00, kt_kind::draft)
KT_REGISTER(reserved_f00, 0xF00, kt_kind::draft)
KT_REGISTER(itlb_miss, 0x1000, kt_kind::draft)
KT_REGISTER(dtlb_load_miss, 0x1100, kt_kind::draft)
KT_REGISTER(dtlb_store_miss, 0x1200, kt_kind::draft)
