// Save states: the stream every part's state function receives, the block
// coding, and the resume points at which the run loop may hand over.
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
int kt_state_at_end(kt_state_stream* s);
int kt_state_saving(kt_state_stream* s);
int kt_state_ok(kt_state_stream* s);
void kt_state_fail(kt_state_stream* s);

// The places of a state file that hold device blocks, in file order. At
// each place the devices' blocks stand in device-table order.
enum kt_state_part : int32_t {
  kt_part_device_map,      // after the runtime's blocks: memories, then registers
  kt_part_interrupts,      // after the device map's
  kt_part_scsi,            // after the interrupt controller's
  kt_part_jtag,            // after the boundary pc
  kt_part_device_map_ext,  // in the extension, after the scene model's blocks
};

// The device blocks of one place, through the device table.
void kt_state_devices(kt_state_stream* s, kt_state_part part);

// Resume points: guest pcs at which the run loop may unwind nested runs back
// to the outermost one. Returns the count before the call.
int kt_state_resume_point(uint32_t pc);
int kt_state_is_resume_point(uint32_t pc);

// Set by a load taken at a native point; the run loop skips one timing point.
extern int32_t kt_state_skip_turn;

// Set once the run loop has reached a boundary.
extern int32_t kt_state_boundary_seen;

// 1 while a save or a load request waits for a point to take it.
extern int32_t kt_state_waiting;

// Marks that the run loop reaches boundaries and tells whether a save or a
// load waits for one. Inline: the outermost run asks after every routine.
inline int kt_state_pending() {
  kt_state_boundary_seen = 1;
  return kt_state_waiting;
}
// The run loop's hand-over at a boundary: takes the waiting requests and
// returns the pc to continue at (the loaded state's after a load).
uint32_t kt_state_boundary(uint32_t pc);

// The top of the game's main loop and test-mode loop: 0 to go on, or a guest
// pc at which the guest must continue.
uint32_t kt_state_native_point(uint32_t pc);
// The host asks the game to continue at pc at its next native point.
void kt_state_request_jump(uint32_t pc);

// The game-side safe point, for builds that configure one: takes the
// waiting requests in the middle of a routine. States saved here are marked
// so, and no load takes them.
void kt_safepoint();

// The window commands' save and load of a slot. A request is refused, with
// the reason in the status line and the log, while the game has neither a
// safe point nor boundaries, during netplay, and (a load) for an empty slot;
// otherwise it waits for the next point.
void kt_state_request_save(int slot);
void kt_state_request_load(int slot);

// 1 when the slot's file can be opened.
int kt_state_exists(int slot);

// The body blocks alone (CPU context to JTAG chain), for the run
// diagnostics: a heap copy (free it with free) and its size, or null on any
// failure; and a load of such bytes, checked whole first, 1 when it took.
[[nodiscard]] uint8_t* kt_state_mem_save(uint32_t* out_size);
[[nodiscard]] int kt_state_mem_load(const uint8_t* bytes, uint32_t size);

// Tests and start-up only.
void kt_state_reset();
