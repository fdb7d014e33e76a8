// The shared guest fixture: a clean board for every test.
//
// SetUp resets the processor, guest time, the registry (back to the routines
// that start-up constructors registered), the call counters, the run loop,
// the resume points, the input record and the scene model's allocator, fits
// the boards' rows as the program does, and brings the board up without ROM
// images: its memories cleared in place and every device of the device
// table at power-on. It runs once a test, before it; nothing runs after.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "runtime/ppc/decomp.h"

namespace kt_test {

void reset_board();

// Brings the board up again with every board's slot holding its null row,
// the 3D board's, the drive board's and the link's null ports fitted: the
// board as it answers with none of them there. The next reset_board fits
// them again.
void take_boards_out();

// Gives the board a synthetic ROM image (slot: kt_rom_slot) and brings it up
// again with every image set since the last reset_board, which clears the
// memories; so set images first, then plant. The fixture keeps the bytes.
void set_rom(int slot, std::vector<uint8_t> bytes);

// Guest RAM, big-endian, bounds-checked: an address outside RAM fails the
// test instead of touching host memory.
void plant8(uint32_t address, uint8_t value);
void plant16(uint32_t address, uint16_t value);
void plant32(uint32_t address, uint32_t value);
void plant_bytes(uint32_t address, const void* bytes, uint32_t n);
uint8_t peek8(uint32_t address);
uint16_t peek16(uint32_t address);
uint32_t peek32(uint32_t address);
// A single-precision value, as its big-endian bits.
void plant_f32(uint32_t address, float value);
float peek_f32(uint32_t address);

// A 32-bit register access straight to the device whose window holds the
// address, as the device map makes it; real_read 0 is the read that merges
// a byte or half-word write. An address without a device fails the test.
uint32_t device_read_word(uint32_t address, int real_read);
void device_write_word(uint32_t address, uint32_t word);

// Registers a test routine at a guest address (kind 2) and rebuilds the
// index, as start-up would after the constructors ran.
int add_routine(uint32_t address, kt_routine_fn routine, const char* name = "test_routine");
// Freezes what was registered since the reset into the index.
void freeze_registry();

// The size of every save-state block in a state stream, in order.
std::vector<uint32_t> state_block_sizes(FILE* f);

// Captures standard error between begin and end (log lines go there).
void capture_log_begin();
std::string capture_log_end();
// A cut's one-time line in a captured log: when cut, the line stands in it
// once and is the last of its board's (tag, "[cobj]"); else the board said
// nothing.
void expect_cut_said_once(const std::string& log, const std::string& line, bool cut, const char* tag);

// The scene model's allocator for one scope: the record installed, and
// realloc for every module again at the end.
class scoped_r3d_alloc {
 public:
  explicit scoped_r3d_alloc(const r3d_alloc_t& record) { r3d_alloc_install(record); }
  ~scoped_r3d_alloc() { r3d_alloc_reset(); }
  scoped_r3d_alloc(const scoped_r3d_alloc&) = delete;
  scoped_r3d_alloc& operator=(const scoped_r3d_alloc&) = delete;
};

// The modules' reallocations refused after the first `after` (0: all of
// them), for one scope.
inline scoped_r3d_alloc r3d_alloc_failing(uint32_t modules, uint64_t after = 0) {
  return scoped_r3d_alloc({.modules = modules, .succeed = after});
}

class GuestTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_board(); }
};

}  // namespace kt_test
