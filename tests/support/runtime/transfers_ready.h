// What the board transfers need of a test: the SCSI controller set up and
// the guest's external interrupts on, as start-up leaves them, so that the
// interrupt entry steps each transfer to its end. Without them a transfer
// waits for ever.
//
//   kt_test::transfers_ready();
//   r3d_flush_port(2);
#pragma once

namespace kt_test {

// Programs the controller (scsidma_init) and turns external interrupts on
// at the program's own vectors (MSR[IP] clear).
void transfers_ready();

// For a test tick in the interrupt controller's place: dispatches what is
// pending to the interrupt entry, as the real tick would, the controller's
// step requests among it.
void dispatch_interrupts();

// A test tick in which every tick is a field: the vblank counter and the
// field byte count on, so that the vblank and field waits end at the next
// tick, and what is pending is dispatched.
void tick_a_field();

}  // namespace kt_test
