// SCSI DMA controller, used by the game only as a DMA engine.
//
// The game writes a small SCRIPTS program into guest memory, points the
// controller at it and starts it; the program's memory moves copy blocks
// into the R3D board's memories and ports at once, in guest time zero,
// through bus_dma_copy. The 64-byte register file is reached through two
// windows (k_scsi_base and k_scsi_mirror_base, runtime/devices/board_regs.h) that
// repeat every 64 bytes. Only memory move, jump and interrupt are carried
// out; programs are bounded in instructions, in the size of one move, in
// the ranges a move may touch and in the bytes one run may move.
//
// Main (guest) thread only.
#pragma once
#include <cstdint>

struct kt_state_stream;

// Clears the register file: the device's power-on.
void scsi_init();
// size bytes from offset address & 0x3F, the first byte most significant;
// bytes past offset 63 read as 0. A read that starts at the DMA status byte
// clears it and the interrupt status's DMA bit.
uint32_t scsi_read(uint32_t address, int size);
// Stores the value's bytes, most significant first, from offset
// address & 0x3F (bytes past offset 63 are dropped), then starts a program
// or a single step when the write asks for one.
void scsi_write(uint32_t address, uint32_t value, int size);
// The register file as one 64-byte block.
void scsi_state(kt_state_stream* s);
