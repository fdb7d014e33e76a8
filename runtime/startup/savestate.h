// Save states: the slot files and their composition from a table of
// sections, and the host's save and load requests with the points that take
// them.
#pragma once
#include <cstdint>

#include "runtime/core/state_stream.h"
#include "runtime/ppc/state_points.h"

// The device blocks of one place, through the device table: runtime/devices/device.h.

// The top of the game's main loop and test-mode loop: 0 to go on, or a guest
// pc at which the guest must continue.
uint32_t kt_state_native_point(uint32_t pc);
// The host asks the game to continue at pc at its next native point.
void kt_state_request_jump(uint32_t pc);

// The game-side safe point, for builds that configure one: takes the
// waiting requests in the middle of a routine. States saved here are marked
// so, and no load takes them.
void kt_safepoint();
// A back-edge of the guest loop at `loop` in a routine that may take the
// safe point there: the back-edge count, then the safe point when it is
// configured at that loop.
void kt_safepoint_edge(int64_t loop);

// The window commands' save and load of a slot. A request is refused, with
// the reason in the status line and the log, while the game has neither a
// safe point nor boundaries, during netplay, while a comm board is fitted,
// and (a load) for an empty slot;
// otherwise it waits for the next point.
void kt_state_request_save(int slot);
void kt_state_request_load(int slot);

// 1 when the slot's file can be opened.
int kt_state_exists(int slot);

// The body's sections alone (CPU context to JTAG chain), for the run
// diagnostics: a heap copy (free it with free) and its size, or null on any
// failure; and a load of such bytes, checked whole first, 1 when it took.
[[nodiscard]] uint8_t* kt_state_mem_save(uint32_t* out_size);
[[nodiscard]] int kt_state_mem_load(const uint8_t* bytes, uint32_t size);

// ---- the sections ----
//
// A slot file is its header and three parts of sections, each a table of
// rows walked in order: the body (the CPU context to the JTAG chain, which
// the memory snapshots hold alone), the extension (from its "EXT1" tag
// on) and the tail. The program installs the table of every board's
// sections before the run; until then the runtime's own stands, which
// holds only what the runtime owns.
//
// A slot file of this build holds every row of the table: a load that
// finds the file ending before a row, or inside one, refuses it with the
// row's tag ("the file ends before its <tag> section is complete"). The
// "may end" kind speaks only for files of the older version 4.
enum kt_section_kind : uint8_t {
  k_section_always,    // walked on every pass
  k_section_may_end,   // a version-4 file may end before it: read at the file's end, it and the
                       // rest of its part are absent (its `absent` step runs on a load)
  k_section_after_ok,  // walked only while every block before it succeeded
};

struct kt_state_section {
  const char* tag;  // what the row holds, for readers, tests and a cut file's refusal
  kt_section_kind kind;
  void (*state)(kt_state_stream* s);
  void (*absent)();  // may be null
  // After every load that completed (a slot file's or a memory snapshot's),
  // in the table's order, before the listeners; may be null.
  void (*loaded)();
};

struct kt_state_rows {
  const kt_state_section* rows;
  int count;
};

struct kt_state_sections {
  kt_state_rows body;
  kt_state_rows extension;
  kt_state_rows tail;
  // Before every pass, so that no worker reads what the pass writes.
  void (*quiesce)();
  // A slot file's load pass, its header accepted, before its first block.
  void (*load_begins)();
};

// The runtime's own rows, which every table lists where the file has them.
extern const kt_state_section k_state_row_ppc;
extern const kt_state_section k_state_row_runtime;
extern const kt_state_section k_state_row_bus;
extern const kt_state_section k_state_row_interrupts;
extern const kt_state_section k_state_row_scsi;
extern const kt_state_section k_state_row_input;
extern const kt_state_section k_state_row_boundary_pc;
extern const kt_state_section k_state_row_jtag;
extern const kt_state_section k_state_row_extension_tag;
extern const kt_state_section k_state_row_cycles;
extern const kt_state_section k_state_row_loops;
extern const kt_state_section k_state_row_bus_ext;

extern const kt_state_sections k_state_sections_runtime;
// Installs a table (null: the runtime's own); answers the table replaced.
// Not touched by kt_state_reset.
const kt_state_sections* kt_state_sections_install(const kt_state_sections* sections);

// The runtime's own blocks, as the tables list them.
void kt_state_boundary_pc(kt_state_stream* s);  // the pc of the point taking the save or load
void kt_state_extension_tag(kt_state_stream* s);  // "EXT1"; another tag fails the stream
void kt_state_cycles(kt_state_stream* s);         // kt_cyc
void kt_state_loops(kt_state_stream* s);          // kt_loop_n
void kt_state_input(kt_state_stream* s);
void kt_state_interrupts(kt_state_stream* s);  // the devices' interrupt part
void kt_state_scsi(kt_state_stream* s);        // the devices' SCSI part
void kt_state_jtag(kt_state_stream* s);        // the devices' JTAG part

// A layer above that keeps host memory which a load makes stale (the game's
// online race records) registers a listener at start-up; every load that
// completes calls the listeners in the order they registered. At most
// k_state_load_listeners; a further one is refused (0).
constexpr int k_state_load_listeners = 4;
int kt_state_on_loaded(void (*listener)());

// Tests and start-up only: the resume points and every request too.
void kt_state_reset();
