// Scripted input and trace replay: for unattended runs the input record is
// driven by diagnostic switches instead of a person. Timed button presses,
// accelerator windows with a steering sweep, fixed steering windows and
// light-gun coordinates, and the replay of a recorded pad trace or wheel
// trace through the same mappings as the live controls. The switches are
// read once; start-up removes them all from the environment, so in normal
// runs nothing is configured and the latch samples the live controls.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/core/switches.h"

struct kt_input_record;

constexpr int k_script_presses = 64;       // KT_PRESS entries kept
constexpr int k_script_windows = 32;       // KT_ACCEL and KT_WHEEL entries kept, each
constexpr int k_pad_trace_lines = 512;     // pad trace lines kept
constexpr int k_pad_trace_line_max = 255;  // characters of a pad trace line
// Bytes of a pad trace file: 32 times the lines kept at their longest (line
// ends included), room for comments and lines past the kept ones. A larger
// file is refused unread.
constexpr uint64_t k_pad_trace_bytes_max =
    uint64_t{32} * k_pad_trace_lines * (k_pad_trace_line_max + 2);
constexpr uint64_t k_press_fields_default = 8;

// A timed press: the mask is ORed in during `field` to field + P - 1.
struct script_press {
  uint64_t field;
  uint32_t mask;
};

// Fields from..to - 1; value is KT_WHEEL's steering (its low byte is used).
struct script_window {
  uint64_t from, to;
  uint32_t value;
};

// Every switch of the scripted input. Numbers are decimal, hexadecimal with
// 0x or octal with a leading 0; a missing or empty switch gives 0 unless
// said, and so does text that is no number.
struct scripted_config {
  // KT_BUTTONS: ORed into the buttons every field.
  uint32_t buttons = 0;
  // KT_COIN_AT, KT_START_AT: COIN 1, or START with the gun 1 trigger, for a
  // press from this field on (0 none).
  uint64_t coin_at = 0;
  uint64_t start_at = 0;
  // KT_PRESS_FIELDS: P, the length of every timed press.
  uint64_t press_fields = k_press_fields_default;
  // KT_PRESS: "F:MASK" entries joined by ",".
  int presses = 0;
  script_press press[k_script_presses] = {};
  // KT_FIRE_EVERY: N, the gun 1 trigger while the field modulo N is below 4.
  uint64_t fire_every = 0;
  // KT_GUN_X, KT_GUN_Y: gun 1's coordinates, AND 0x3FF (0 leaves the default).
  uint64_t gun_x = 0;
  uint64_t gun_y = 0;
  // KT_ACCEL: "FROM-TO" entries, the accelerator floored; KT_STEER: the
  // period of the steering sweep inside them.
  int accels = 0;
  script_window accel[k_script_windows] = {};
  uint64_t steer_period = 0;
  // KT_WHEEL: "FROM-TO:VALUE" entries, the steering fixed.
  int wheels = 0;
  script_window wheel[k_script_windows] = {};
  // KT_PAD_TRACE: the pad trace's file ("" none); only a regular file of
  // at most k_pad_trace_bytes_max bytes is read.
  std::string pad_trace;
  // KT_WHEEL_SIM: the wheel trace's file, replayed only with KT_WHEEL_REPLAY
  // set; KT_WHEEL_SIM_ID ("%x:%x"): the replayed wheel's identity, which
  // chooses its layout; KT_WHEEL_INI: a file of layout overrides.
  std::string wheel_sim;
  int wheel_replay = 0;
  unsigned sim_vendor = 0x346E;
  unsigned sim_product = 0x0005;
  std::string wheel_ini;
  // KT_PAD_TRACE_LOG, KT_WHEEL_TRACE_LOG set: the trace lines on standard
  // error.
  int pad_trace_log = 0;
  int wheel_trace_log = 0;
};

// A switch's value by its key, null when it is not set.
using scripted_lookup = const char* (*)(kt_sw key, void* context);

// Fills the config from the switches that lookup gives.
void scripted_config_read(scripted_config* out, scripted_lookup lookup, void* context);
// The same from the environment.
void scripted_config_env(scripted_config* out);

// A switch's number: 0 for null, empty or text that does not begin with a
// digit (blanks aside); held at the largest value rather than overflowing.
uint64_t scripted_number(const char* text);

// Takes a config: loads its traces (the messages go to standard error) and
// decides whether a script drives the record. Returns that answer, 1 or 0.
// Any earlier configuration and the replay state are forgotten first.
int scripted_configure(const scripted_config* config);

// The host service: on the first call configures from the environment
// (unless scripted_configure ran); with a record, applies the script to it
// for the field. Returns 1 when a script drives the record.
int scripted(kt_input_record* record, uint64_t field);

// Tests only: nothing configured, every trace and memory forgotten.
void scripted_reset();
