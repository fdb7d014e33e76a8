// Guest memory accessors for routines: big-endian reads and writes of 8, 16
// and 32 bits, and of single-precision floats. An access whose every byte
// lies below 0x800000 touches guest RAM directly; any other goes through the
// device map, which bounds-checks it. Valid while the board is up (kt_ram_base is set by bus_init).
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/guest_ram.h"

inline uint32_t kt_r8(uint32_t a) {
  if (a < k_ram_size) return kt_ram_base[a];
  return bus_read8(a);
}

inline uint32_t kt_r16(uint32_t a) {
  if (a < k_ram_size - 1) return uint32_t(kt_ram_base[a]) << 8 | kt_ram_base[a + 1];
  return bus_read16(a);
}

inline uint32_t kt_r32(uint32_t a) {
  if (a < k_ram_size - 3) return kt_ram_r32(a);
  return bus_read32(a);
}

inline void kt_w8(uint32_t a, uint32_t v) {
  if (a < k_ram_size) {
    kt_ram_base[a] = uint8_t(v);
    return;
  }
  bus_write8(a, v);
}

inline void kt_w16(uint32_t a, uint32_t v) {
  if (a < k_ram_size - 1) {
    kt_ram_base[a] = uint8_t(v >> 8);
    kt_ram_base[a + 1] = uint8_t(v);
    return;
  }
  bus_write16(a, v);
}

inline void kt_w32(uint32_t a, uint32_t v) {
  if (a < k_ram_size - 3) {
    v = __builtin_bswap32(v);
    std::memcpy(kt_ram_base + a, &v, 4);
    return;
  }
  bus_write32(a, v);
}

// A big-endian single-precision float at a guest address, as a double.
inline double kt_rf32(uint32_t a) { return kt_bits_float(kt_r32(a)); }
// A double stored at a guest address as a big-endian single-precision
// float (rounded to nearest).
inline void kt_wf32(uint32_t a, double v) { kt_w32(a, kt_float_bits(static_cast<float>(v))); }
// A big-endian signed halfword at a guest address.
inline int32_t kt_rs16(uint32_t a) { return static_cast<int16_t>(kt_r16(a)); }
