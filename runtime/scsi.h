// SCSI DMA controller: its 64-byte register file, reached through two
// windows that repeat every 64 bytes.
#pragma once
#include <cstdint>

struct kt_state_stream;

void scsi_init();
// size bytes from offset address & 0x3F, the first byte most significant.
uint32_t scsi_read(uint32_t address, int size);
void scsi_write(uint32_t address, uint32_t value, int size);
void scsi_state(kt_state_stream* s);
