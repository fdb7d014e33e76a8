// The ROM set: the archive check, the assembly of the board images and the
// zip access lent to the imported-car module.
#pragma once
#include <cstdint>

#include "runtime/bus.h"

struct romset_result {
  kt_rom_image images[k_rom_count];  // heap blocks owned by the caller
  int32_t refused;                   // 1 when the archive failed the set check
};

// Nonzero when a program image was produced. An archive that cannot be
// opened answers 0 with refused clear; one that fails the check, 0 with
// refused set.
int romset_load_zip(const char* path, romset_result* result);

// The zip operations for the imported car's pack: open an archive, stream a
// member in chunks to a callback, close.
using romset_chunk_fn = int (*)(void* user, const uint8_t* bytes, uint32_t count);
struct romset_zip_ops {
  void* (*open)(const char* path);
  int (*stream)(void* handle, const char* member, romset_chunk_fn callback, void* user);
  void (*close)(void* handle);
};
extern const romset_zip_ops romset_halvex_zip_ops;
