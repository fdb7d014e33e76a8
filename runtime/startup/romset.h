// The ROM set: the archive check, the assembly of the eight board images,
// the spool file of the MPEG image and the zip access lent to the
// imported-car module.
#pragma once
#include <cstdint>

#include "runtime/devices/bus.h"

// ---- the set's tables ---------------------------------------------------------

// One chip of the standard split set: its member name, size and CRC-32.
struct romset_chip {
  const char* name;
  uint32_t size;
  uint32_t crc;
};

constexpr int k_rs_chip_count = 41;
constexpr int k_rs_program_chips = 4;
constexpr int k_rs_crom_groups = 3;
constexpr int k_rs_crom_group_chips = 4;
constexpr int k_rs_vrom_chips = 16;
constexpr int k_rs_sample_chips = 2;
constexpr int k_rs_mpeg_chips = 4;
// Each MPEG chip has a slot of its own in the MPEG image, the rest 0xFF.
constexpr uint32_t k_rs_mpeg_slot = 0x200000;

// The chip table, the clone set's program CRC-32s and the groups, each
// listing member names of the chip table in interleave order. Every chip row
// belongs to exactly one group slot.
struct romset_tables {
  const romset_chip* chips;
  int32_t chip_count;
  const uint32_t* clone_crcs;
  int32_t clone_count;
  const char* program[k_rs_program_chips];
  const char* crom[k_rs_crom_groups][k_rs_crom_group_chips];
  const char* vrom[k_rs_vrom_chips];
  const char* sound;
  const char* samples[k_rs_sample_chips];
  const char* mpeg[k_rs_mpeg_chips];
  const char* dmb;
  const char* drive;
};

// The tables of this build (runtime/startup/romset_tables.cpp).
extern const romset_tables romset_std_tables;

// ---- loading ------------------------------------------------------------------

struct romset_result {
  kt_rom_image images[k_rom_count];  // malloc'd blocks owned by the caller
  int32_t refused;                   // 1 when the archive failed the set check
  // 1 as well when the only reason was that this build has no chip table,
  // so that no member could be checked (and none is blamed).
  int32_t unchecked;
};

// Nonzero when a program image was produced. Clears the result first. An
// archive that cannot be opened answers 0 with refused clear; one that fails
// the check, 0 with refused set (every problem is logged and kept for
// romset_report). Without a chip table the members are not judged: only a
// clone program chip or a member that cannot be read still refuses an
// archive for a reason of its own; otherwise it is refused unchecked.
[[nodiscard]] int romset_load_zip(const char* path, romset_result* result);
// Opens the archive and runs the set check alone: 1 when it passes.
int romset_zip_is_standard_split(const char* path);
// The problems the last load or check found, one line each (empty when it
// found none; an archive that is simply absent is no problem): for start-up
// to show on the console, since log lines go nowhere in the program.
const char* romset_report();
// Frees every image of the result and clears its pointers and sizes.
void romset_free_images(romset_result* result);

// Writes the MPEG image to the file (keeping a file that already holds
// exactly the image), reads it back and compares; then frees the in-memory
// image and clears its pointer (its size stays: the stream's length) and
// answers 0. -1 when there is no MPEG image or the file cannot be written
// and verified; the image is then kept.
[[nodiscard]] int romset_mpeg_stream(romset_result* result, const char* path);
// The writing and the check alone, for an image held elsewhere: 0 when the
// file holds exactly the image.
[[nodiscard]] int romset_mpeg_spool(const kt_rom_image& mpeg, const char* path);

// ---- zip access -----------------------------------------------------------------

// The zip operations for the imported car's pack: open an archive (null when
// it is not a readable zip), stream a member in chunks of 64 KB to a callback
// (0 when the member is absent, cannot be read whole, or the callback
// answered 0; 1 after the last chunk), close.
using romset_chunk_fn = int (*)(void* user, const uint8_t* bytes, uint32_t count);
struct romset_zip_ops {
  void* (*open)(const char* path);
  int (*stream)(void* handle, const char* member, romset_chunk_fn callback, void* user);
  void (*close)(void* handle);
};
extern const romset_zip_ops romset_halvex_zip_ops;
constexpr uint32_t k_rs_chunk = 0x10000;

[[nodiscard]] void* hz_open(const char* path);
[[nodiscard]] int hz_stream(void* handle, const char* member, romset_chunk_fn callback, void* user);
void hz_close(void* handle);

// Tests only: check and load against other tables (null restores this
// build's).
void romset_set_tables(const romset_tables* tables);
