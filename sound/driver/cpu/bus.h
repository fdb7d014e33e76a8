// The sound board's 68000 bus: the six accesses the driver program reads
// and writes the board's memories with, by 68000 address (the high byte of
// the 32-bit argument is ignored). Words and longs are big-endian and built
// byte by byte, with no alignment check.
//
//   0x000000-0x07FFFF  RAM 1 (SSP 1's sound RAM)
//   0x200000-0x27FFFF  RAM 2 (SSP 2's sound RAM)
//   0x400001           the sample bank register (write only)
//   0x600000-0x67FFFF  the program ROM, 0xFF past the image's end
//   0x800000-0xFFFFFF  the sample ROM through the bank, 0xFF without one
//   anything else      0xFF; writes ignored
//
// The chips' register windows (0x100000, 0x300000) are not on this bus: the
// routines reach them through the register front end (charge.h).
//
// Sound-RAM reads go through the replay log: logged while it logs (a byte
// as kind 1, a word or long once as kind 2 or 3), served from it while it
// replays; writes are dropped while replaying, except the bank register's,
// which a replay performs again. Every byte read and every byte stored
// first lets a chip with pending effect passes finish those the access can
// reach. Only the thread that runs the driver calls these.
#pragma once
#include <cstdint>

constexpr uint32_t k_bus_ram1_base = 0x000000;
constexpr uint32_t k_bus_ram2_base = 0x200000;
constexpr uint32_t k_bus_ram_bytes = 0x80000;
constexpr uint32_t k_bus_bank_register = 0x400001;
constexpr uint32_t k_bus_program_base = 0x600000;
constexpr uint32_t k_bus_program_bytes = 0x80000;
constexpr uint32_t k_bus_sample_base = 0x800000;
// Bit 4 of a bank byte selects the second 8 MB of the sample ROM.
constexpr uint32_t k_bank_select_bit = 0x10;
constexpr uint32_t k_bank_upper = 0x800000;

uint32_t snd_bus_rd8(uint32_t address);
uint32_t snd_bus_rd16(uint32_t address);
uint32_t snd_bus_rd32(uint32_t address);
void snd_bus_wr8(uint32_t address, uint32_t value);
// The high byte to address, the low byte to address + 1.
void snd_bus_wr16(uint32_t address, uint32_t value);
// Bits 31-24 first, to address, then +1, +2, +3.
void snd_bus_wr32(uint32_t address, uint32_t value);

// A write of the bank register, as a byte written to 0x400001 makes it:
// 0x800000 with bit 4 set, else 0, reduced modulo the sample ROM's size
// when there is one.
void snd_bank_select(uint32_t value);

// The field and sample the board is at, for the trace window.
void snd_bus_where(uint64_t* field, uint32_t* sample);
