// The shared guest fixture: a clean board for every test.
//
// SetUp resets the processor, guest time, the registry (back to the routines
// that start-up constructors registered), the call counters, the run loop
// and the resume points, and gives the test a zeroed guest RAM.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/decomp.h"

namespace kt_test {

void reset_board();

// Guest RAM, big-endian, bounds-checked: an address outside RAM fails the
// test instead of touching host memory.
void plant8(uint32_t address, uint8_t value);
void plant16(uint32_t address, uint16_t value);
void plant32(uint32_t address, uint32_t value);
void plant_bytes(uint32_t address, const void* bytes, uint32_t n);
uint8_t peek8(uint32_t address);
uint16_t peek16(uint32_t address);
uint32_t peek32(uint32_t address);

// Registers a test routine at a guest address (kind 2) and rebuilds the
// index, as start-up would after the constructors ran.
int add_routine(uint32_t address, kt_routine_fn routine, const char* name = "test_routine");
// Freezes what was registered since the reset into the index.
void freeze_registry();

// Captures standard error between begin and end (log lines go there).
void capture_log_begin();
std::string capture_log_end();

class GuestTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_board(); }
  void TearDown() override { reset_board(); }
};

}  // namespace kt_test
