// The drive board front: the cabinet's force-feedback board as the rest of
// the system sees it. It decides whether a board is fitted, starts it on
// first use, hands the game's command bytes to it and its status byte
// back, runs it once a field with the player's steering, and decodes what
// its program wrote to the motor side into torque, centring spring,
// vibration and gain.
//
// The board's program runs behind a back end, one record of operations
// (drive_native, the Z80 program's runner in drive/program); the front
// holds no Z80 state of its own. Everything here runs on the thread that
// runs the guest program, unlocked.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/state_stream.h"

// The board's output for one field: what its program wrote during the
// field (filled by the back end) and what the front decoded from it.
struct drive_board_out {
  uint8_t status;      // the status byte at the end of the field
  uint8_t pairs;       // (select, value) pairs written, 0..96
  uint8_t select[96];  // per data write, the select byte last written
  uint8_t value[96];   // per data write, the data byte
  int16_t torque;      // gain x torque_raw / 127, -128..127
  uint8_t spring;      // decoded centring spring
  uint8_t vibration;   // decoded vibration
  uint8_t gain;        // current gain, 0..127
  uint8_t spare;       // copied from the back end's record
};
static_assert(sizeof(drive_board_out) == 200);
static_assert(offsetof(drive_board_out, select) == 2);
static_assert(offsetof(drive_board_out, value) == 98);
static_assert(offsetof(drive_board_out, torque) == 194);
static_assert(offsetof(drive_board_out, spring) == 196);
static_assert(offsetof(drive_board_out, vibration) == 197);
static_assert(offsetof(drive_board_out, gain) == 198);

// The most pairs one field holds.
constexpr int k_drive_pairs = 96;

// A back end of the board: its program, ports and timer.
struct drive_board_ops {
  const char* name;
  // Resets the board with its two DIP switch banks.
  void (*reset)(uint8_t dip1, uint8_t dip2);
  // The game's command byte.
  void (*write)(uint8_t command);
  // The status byte, as it stood at the end of the last field.
  uint8_t (*status)();
  // Runs one field of the board with the steering byte (0x80 centre).
  void (*field)(uint8_t steer);
  // The back end's output record of the last field.
  const drive_board_out* (*out)();
  // Saves, loads or checks the back end's machine in a state file; null
  // where it keeps nothing there.
  void (*state)(kt_state_stream* s);
};

// The diagnostic injected commands: at most this many entries of at most
// k_drive_inject_bytes bytes each.
constexpr int k_drive_inject_entries = 1024;
constexpr int k_drive_inject_bytes = 64;
// Command bytes noted for the log in one field.
constexpr int k_drive_noted_commands = 64;

struct drive_inject_entry {
  uint32_t field;
  int32_t count;
  uint8_t bytes[k_drive_inject_bytes];
};

struct kt_out_slot;

// The front's one state record.
struct drive_board_state {
  int32_t board_switch;      // fitted by the diagnostic board switch
  int32_t device_fitted;     // fitted by a wheel or a pad
  int32_t initialised;       // the first-use set-up has run
  int32_t rom_missing_told;  // the missing-ROM line has been written
  // The steering handed to the board is centred while its status has 0xC
  // in the high nibble (a pad has no wheel for the board to centre).
  int32_t centre_on_status;
  const drive_board_ops* backend;
  uint64_t field_count;  // ticks since the board was started or newly fitted
  uint8_t commands[k_drive_noted_commands];  // this field's command bytes, for the log
  int32_t command_count;
  int32_t torque_raw;  // -128..127, before gain
  int32_t spring;      // 0..255
  int32_t vibration;   // 0..255
  int32_t gain;        // 0..127
  int32_t steer;       // the steering byte handed over in the last field
  uint8_t vib_byte0, vib_byte1;  // assembled from nibble writes of selector 252
  uint8_t last_select, last_value;
  int32_t have_last_pair;
  drive_board_out out;  // the last field's output
  kt_out_slot* log_file;
  int32_t log_detail;
  drive_inject_entry inject[k_drive_inject_entries];
  int32_t inject_count;
};

// ---- the runtime's calls ------------------------------------------------------------

// The drive program image, held by reference for the whole run.
void drive_board_set_rom(const uint8_t* image, uint64_t size);
// The image; its size through size when that is not null.
const uint8_t* drive_rom_get(uint64_t* size);

// 1 when a wheel, a pad or the board switch fitted the board and its image
// is exactly 65,536 bytes; a fitted board without its image counts as not
// fitted and says so once a run.
int drive_board_fitted();
// The game's command byte; dropped while no board is fitted.
void drive_board_cmd_write(uint8_t command);
// The board's status byte 0..255, or -1 while no board is fitted.
int drive_board_status_read();
// One field of the board with the player's steering byte (128 centre).
void drive_board_field_tick(int steer);
// The last field's output; never null (zeroed before the first field).
const drive_board_out* drive_board_last();
// The steering byte handed to the board in the last field.
int drive_board_steer();
// Closes the diagnostic log when it is open.
void drive_board_close();

// ---- the host's device set-up ---------------------------------------------------------

// Fits the board for a steering wheel (nonzero) or removes that fit;
// answers the flag as 0 or 1.
int drive_board_fit(int flag);
// Fits the board for a pad: 1 when this call fitted it, no device having
// fitted it before, which also centres the steering while the board's
// status says it is centring.
int drive_board_fit_pad(int flag);

// ---- state files and diagnostics ------------------------------------------------------

// The drive board's section of a state file: the front's decode state and
// the back end's machine, after a tag. A file that ends before it leaves
// the board as it stands.
void drive_state(kt_state_stream* s);
// The front's state record, for diagnostics and tests.
const drive_board_state* drive_board_view();
// The common CRC-32 (zlib's) of n bytes; 0 for none. The log's check value
// over a field's pairs.
uint32_t drive_crc32(const uint8_t* bytes, size_t n);

// Tests and start-up only: forgets everything, the image and the start of
// the board included, so that the next entry sets the front up afresh from
// the switches.
void drive_board_reset();
// Tests only: the back end the front uses from its next set-up on (null:
// drive_native).
void drive_board_set_backend(const drive_board_ops* backend);
