// The save-state stream: what every part's state function receives, with
// the block coding that saves, loads or checks one block of its state. The
// state file's composition, which names the parts and their order, is the
// start-up's (runtime/startup/savestate.h).
#pragma once
#include <cstdint>
#include <cstdio>

enum kt_state_mode : int32_t {
  kt_state_load = 0,
  kt_state_save = 1,
  kt_state_check = 2,  // a dry run of a load: validates, changes no memory
};

struct kt_state_stream {
  FILE* file;
  int32_t mode;
  int32_t ok;  // 1 until a block fails; then every further block is skipped
};

// Saves or loads one block of size bytes, run-length coded for zeros.
void kt_state_io(kt_state_stream* s, void* data, uint32_t size);
// kt_state_io for a block the check pass has to judge as a load would (a
// tag, a count, a record to validate): the check pass reads it into the
// caller's bytes too, so they must be the caller's own, never live state.
void kt_state_io_judged(kt_state_stream* s, void* data, uint32_t size);
int kt_state_at_end(kt_state_stream* s);
int kt_state_saving(kt_state_stream* s);
int kt_state_ok(kt_state_stream* s);
void kt_state_fail(kt_state_stream* s);
// The one way a section refuses a state for a reason of its own (a value
// out of its range, a record that does not hold together): the reason,
// given whole as "[board] ...\n", goes to the log, the stream fails, and the
// reason is kept as the last refusal, which the slot file's load shows in
// place of the generic text. The running game is left as it is.
void kt_state_refuse(kt_state_stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The last refusal's reason without its board tag and line end ("" when
// none since the last forget); the slot file's load forgets it before each
// load.
const char* kt_state_refusal();
void kt_state_refusal_forget();

// The places of a state file that hold device blocks, in file order. At
// each place the devices' blocks stand in device-table order.
enum kt_state_part : int32_t {
  kt_part_device_map,      // after the runtime's blocks: memories, then registers
  kt_part_interrupts,      // after the device map's
  kt_part_scsi,            // after the interrupt controller's
  kt_part_jtag,            // after the boundary pc
  kt_part_device_map_ext,  // in the extension, after the scene model's blocks
};
