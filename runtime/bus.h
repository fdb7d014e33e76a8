// Device map and guest memory access.
#pragma once
#include <cstdint>

constexpr uint32_t k_ram_size = 0x800000;

// The 8 MB guest RAM in guest (big-endian) byte order; the byte of guest
// address A lies at offset A. Null while no board is up.
extern uint8_t* kt_ram_base;

// The tile generator's 64 registers, each kept in the guest's (big-endian)
// byte order as the guest wrote it: a reader byte-swaps a word for its value.
const uint32_t* bus_tilegen_regs();
