// Interrupt controller and field clock.
//
// Modelled from guest time alone: every timing point calls irq_tick, which
// gives the sound board its tick, steps the decrementer, raises the field's
// scan-line interrupts, ends the field when it is due (running the host's
// per-field work nested inside the caller) and dispatches a pending enabled
// interrupt to the guest's vector. Interrupts never nest.
#pragma once
#include <cstdint>

struct kt_state_stream;

// Interrupt bits of the pending word; bits 31..24 are the board's IRQ byte.
constexpr uint32_t k_irq_vblank = 0x02000000;
constexpr uint32_t k_irq_line40 = 0x0D000000;
constexpr uint32_t k_irq_sound = 0x40000000;

// A field lasts this many guest microseconds and has 424 lines.
constexpr uint64_t k_field_us = 17385;
constexpr uint64_t k_field_lines = 424;

void irq_init();
void irq_raise(uint32_t bits);
void irq_ack(uint32_t bits);
// A direct request (the SCSI controller's), served like an enabled bit.
void irq_raise_direct();
uint32_t irq_pending();
uint32_t irq_enable_read();
void irq_enable_write(uint32_t mask);
int irq_ping();
int irq_in_dispatch();
uint64_t irq_field();

// The guest's read of the IRQ status register: lets time pass first.
uint32_t irq_status_read();
// The timing-point tick.
void irq_tick();
// Dispatches one external interrupt; 1 when a routine ran to its end.
int irq_dispatch();
void irq_state(kt_state_stream* s);
