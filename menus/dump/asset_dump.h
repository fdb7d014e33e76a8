// The asset dump: a diagnostic exporter of the game's graphics. With the
// diagnostic switch KT_DUMP on, it saves once each every texture the scene
// uses, every tile the tile generator's layers show (on tile sheets, a set
// of sheets per palette) and every settled picture of each layer, as PNG
// files with a CSV index per kind, under "dump" in the working folder. The
// game thread scans at the end of each field whose picture is built; a
// writer thread of this module writes the files. Start-up removes every
// switch, so in a user's run the dump decides at the first field that it
// is off and does nothing more.
#pragma once
#include <cstdint>

struct r3d_frame_t;

// The per-field entry, with the field's build (null when there is none),
// on the board's tile generator memory and registers and the field count.
void asset_dump_field(const r3d_frame_t* build);
// The same on the memories and field given (tests and benchmarks):
// vram of the tile generator's 0x120000 bytes or null, its 64 registers as
// the guest wrote them.
void asset_dump_field_on(const r3d_frame_t* build, const uint8_t* vram, const uint32_t* regs, uint64_t field);
// The program's one shut-down: gives the writer up to 20 s to write what
// waits, then stops and joins it and prints the texture key check's line.
// No scan runs after it.
void asset_dump_shutdown();
// Flips the dump between on and off: while undecided, on when KT_DUMP is
// unset or begins with "0", off for any other value (an empty one too);
// then on and off swap. Turning it on starts it. Says so in the log and in
// the window title. No key or menu calls it yet.
void asset_dump_toggle();
// 1 while the dump is on.
[[nodiscard]] int asset_dump_on();

// Tests only: the writer stopped (what waits dropped), every scan's state
// forgotten and the decision undone, as before the first field.
void asset_dump_reset();
