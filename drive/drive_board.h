// Drive board: what the I/O board's registers and the telemetry publication
// ask of it.
#pragma once
#include <cstddef>
#include <cstdint>

// The drive board's output for one field: what its program wrote during the
// field and what the front decoded from it.
struct drive_board_out {
  uint8_t status;      // the status byte at the end of the field
  uint8_t pairs;       // (select, value) pairs written, 0..96
  uint8_t select[96];  // per data write, the select byte last written
  uint8_t value[96];   // per data write, the data byte
  int16_t torque;      // decoded torque, -128..127
  uint8_t spring;      // decoded centring spring
  uint8_t vibration;   // decoded vibration
  uint8_t gain;        // current gain, 0..127
  uint8_t spare;
};
static_assert(sizeof(drive_board_out) == 200);
static_assert(offsetof(drive_board_out, torque) == 194);
static_assert(offsetof(drive_board_out, vibration) == 197);

int drive_board_fitted();
uint8_t drive_board_status_read();
void drive_board_cmd_write(uint8_t command);
// The last field's output, or null while the board has produced none.
const drive_board_out* drive_board_last();

// Tests only: makes the board count as fitted (or not) and its last output
// a copy of `out` (null: no output yet). The status reads take the scripted
// bytes in turn, the last of them from then on (none: 0xFF), up to
// k_drive_test_statuses of them. (0, null) restores the defaults. Every call
// forgets the bytes written.
constexpr size_t k_drive_test_statuses = 256;
void drive_board_test_fake(int fitted, const drive_board_out* out,
                           const uint8_t* statuses = nullptr, size_t count = 0);
// Tests only: the command bytes written to the board since the last fake,
// in order (the first k_drive_test_written of them); returns their number.
constexpr size_t k_drive_test_written = 4096;
size_t drive_board_test_written(const uint8_t** bytes);

void drive_board_set_rom(const uint8_t* program, uint64_t size);
// Runs the drive board's program for one field (steering byte, 128 centre).
void drive_board_field_tick(uint8_t steering);

// Fits (nonzero) or removes the drive board for a force-feedback wheel;
// returns the flag as 0 or 1. The wheel module fits it whenever it opens a
// wheel. Until the board's model exists this only records the wish, and
// drive_board_fitted answers as before.
int drive_board_fit(int flag);
// The last drive_board_fit flag (0 before any).
int drive_board_fit_wanted();
