// Guest RAM as the PowerPC's routines address it: 8 MB from guest address 0
// in guest (big-endian) byte order, the byte of guest address A at offset
// A. The device map (runtime/devices/bus.h) allocates it when the board
// comes up and serves every other guest address.
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint32_t k_ram_size = 0x800000;

// Null while no board is up.
extern uint8_t* kt_ram_base;

// The big-endian word at guest address a, which lies whole in guest RAM
// (a <= k_ram_size - 4) while the board is up.
inline uint32_t kt_ram_r32(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, kt_ram_base + a, 4);
  return __builtin_bswap32(v);
}
