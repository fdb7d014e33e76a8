// Least forms until the module is built.
#include "game/world/scsidma.h"

#include "runtime/core/dcall.h"
#include "runtime/core/ppc.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

uint32_t scsidma_init() { return 0; }
void scsidma_run(uint32_t program) {}
void scsidma_wait() {}
uint32_t scsidma_ack() { return 0; }
void scsidma_settle() {}
void scsidma_copy(uint32_t destination, uint32_t source, uint32_t count) {}
uint32_t scsidma_step_irq() { return 0; }
void scsidma_step_pause() {
  uint32_t start = kt_timebase(k_spr_tbl_read);
  while (kt_timebase(k_spr_tbl_read) - start < 34) kt_idle_to_tick(3);
}

void scsidma_init_abi() {}
void scsidma_copy_abi() {}
void scsidma_run_abi() {}
void scsidma_wait_abi() {}
void scsidma_step_irq_abi() { kt_set_crf_bits(5, k_cr_eq); }
void scsidma_step_pause_abi() { scsidma_step_pause(); kt_set_crf_bits(5, k_cr_gt); }
void scsidma_settle_abi() {}
void scsidma_ack_abi() {}

WORLD_DMA_ROUTINES(KT_ROUTINE_FORMS)
