// The SCSI DMA engine: the board's SCSI controller used only as a
// memory-to-memory DMA engine running SCRIPTS programs of memory moves. A
// program is started in single-step mode and stepped one move at a time
// from the controller's interrupt; the waits idle through guest time so
// that the interrupt can come.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// The controller's set-up; answers the PCI identity read.
uint32_t scsidma_init();
// Starts the SCRIPTS program at the guest address.
void scsidma_run(uint32_t program);
// Waits for the running program's end.
void scsidma_wait();
// Clears pending controller interrupts; answers the interrupt status read,
// bit 0x04 cleared.
uint32_t scsidma_ack();
// Waits 33 ticks.
void scsidma_settle();
// Starts a one-move copy of count words.
void scsidma_copy(uint32_t destination, uint32_t source, uint32_t count);
// The single-step interrupt's service: 1 when it served a step.
uint32_t scsidma_step_irq();
// Waits 34 ticks.
void scsidma_step_pause();
