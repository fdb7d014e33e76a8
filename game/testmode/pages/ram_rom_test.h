// The main board's memory tests: the work RAM by bit patterns over the
// regions of a table, and the program ROM chips by a CRC-16 of each chip
// against the value kept at the top of the ROM. Both print their screens
// with the RAM tests' copy of the printing routine; tables, texts and
// expected values are data of the program image.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// What a region's test leaves in r8 and r9: the last pattern written and
// the masked value read back after it (equal when the region passed).
struct ram_region_left {
  uint32_t pattern;
  uint32_t read;
};

// The whole RAM test screen: interrupts off while the regions are tested.
void ram_test();
// Tests the region whose 20-byte record lies at the guest address: 1 when
// every word kept both patterns, 0 at the first that did not. left, when
// given, receives the registers the guest routine leaves.
int32_t ram_test_region(uint32_t record, ram_region_left* left = nullptr);
// The RAM's block translation for the test, and back to the normal one.
void ram_test_map();
void ram_test_unmap();

// The whole ROM test screen: one CRC a chip stored at results, 2 bytes
// apart.
void rom_test(uint32_t results);
// The CRC of the chip whose record lies at the guest address, printed with
// its verdict against expected.
uint32_t rom_test_chip(uint32_t record, uint32_t expected);
// The CRC continued over count 16-bit words from address, 8 bytes apart
// (one lane of the four interleaved chips).
uint32_t rom_crc16(uint32_t crc, uint32_t address, uint32_t count);
// The ROM's block translation for the test, and back to the normal one.
void rom_test_map();
void rom_test_unmap();
