// Exception vectors and interrupt entry.
//
// Every vector address the processor can enter has a registered routine:
// the boot ROM's vectors at 0xFFF00000 + n, which halt with a blinking code,
// and the program's own at 0x000 + n once it runs from RAM. The external
// interrupt (0x500) serves the board's pending bits through the game's
// interrupt services; the decrementer (0x900) counts the field byte; the
// other exceptions hand over to the game's exception report; the three
// TLB-miss vectors reload translations in software from the game's
// page-attribute table.
#pragma once
#include <cstdint>

#include "runtime/ppc.h"

// The guest registers the interrupt entry keeps on the host stack (never in
// guest memory) and puts back at the exit. Floating-point registers are not
// saved: the services do not touch them.
struct kt_irq_frame {
  uint32_t r[32];
  uint32_t srr0, srr1;
  uint32_t cr, lr, ctr, xer;
};

// Runs the guest routine at target with the link register at ret, then
// folds the charge and ticks. A run that ends anywhere but ret stops the
// program with status 3.
void vector_bl(uint32_t target, uint32_t ret);

// The interrupt prologue: saves the registers, then sets them as the game's
// own prologue leaves them (r31 SRR0, r30 SRR1, r29 CR, r28 LR, r27 CTR,
// r26 XER, r1 lowered by 256, MSR |= 0x3032, r5 the new MSR).
void irq_enter(kt_irq_frame* frame);
// The epilogue: every saved register back.
void irq_leave(const kt_irq_frame* frame);

// The external interrupt's services, in the order one entry serves them.
struct irq_service_row {
  uint8_t cr_bit;  // IBM numbering: bit 0 is the most significant
  uint32_t routine;
};
constexpr int k_irq_service_count = 8;
extern const irq_service_row irq_services[k_irq_service_count];

// The program's vectors (the boot ROM's have no callers outside the
// registry). Each leaves its continuation in kt_cret.
void program_reset_abi();
void machine_check_abi();
void data_access_abi();
void instruction_access_abi();
void external_interrupt_abi();
void alignment_abi();
void program_abi();
void fp_unavailable_abi();
void decrementer_abi();
void system_call_abi();
void trace_abi();
void reserved_f00_abi();
void itlb_miss_abi();
void dtlb_load_miss_abi();
void dtlb_store_miss_abi();
