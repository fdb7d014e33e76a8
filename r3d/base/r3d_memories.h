// The memories the builds read: the memory mode that says whose they are
// (kept by the board glue, r3d_board.cpp), and the recorder's native copies
// of culling RAM with the snapshot sets a build worker picks, its recording
// switch and its culling-word put (kept by r3d_recorder.cpp), which the
// static scene, the polygon mirror and the build worker use below them.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- the memory mode ----

// R3D memory mode: 0 the native scene model (normal play), 1 emulated
// board memories, 2 both and compare. Decided at the first ask and kept.
[[nodiscard]] int r3d_emu_mem();

// ---- the recorder's copies ----

// Whether the recording calls take effect: decided at the first ask and kept.
[[nodiscard]] bool r3d_rec_on();
// A culling word into the game's copy; addresses outside culling RAM hi are
// dropped.
void r3d_rec_put(uint32_t address, uint32_t word);

// Culling RAM hi as the build reads it (the read set's copy), or null while
// the native copy is off; *size gets 0x100000.
const uint32_t* r3d_api_native_hi(size_t* size);
// The static culling RAM lo image, allocated on first use; *size 0x400000.
uint8_t* r3d_api_native_lo(size_t* size);
// The static culling RAM hi image, allocated on first use; *size 0x100000.
// A native copy takes it as its first content.
uint32_t* r3d_api_native_hi_image(size_t* size);
// A DMA into culling RAM hi at a byte offset: the board's copy takes the
// game's recorded bytes over the range.
void r3d_api_board_dma_hi(uint32_t offset, uint32_t count);

// Creates sets 1-3 for a build worker: 0, or -1 when the native copy is off
// or an allocation failed.
int r3d_api_snap_threaded();
// Selects the set the next flush fills and the set builds read; an index
// above 3 or of a set that does not exist is ignored.
void r3d_api_snap_write_set(uint32_t index);
void r3d_api_snap_read_set(uint32_t index);
