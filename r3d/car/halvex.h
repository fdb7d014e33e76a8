// The imported car at run time: where the sibling game's archive is, the
// pack's build started at launch on a background thread, the pack placed in
// polygon RAM from word 0xE0000 and on the texture sheet's private page,
// the latch the select screen sets, the residency the car drawing asks for
// every field, the model link words of its parts, and the dump of the pack
// to a file. Game thread only, but for the background build.
#pragma once
#include <cstdint>

#include "r3d/car/halvex_pack.h"

// Keeps the zip reader (null: none) and the sibling archive's path (null:
// none; a path of 1,024 characters or more is refused). Start-up, before
// the preload.
void kaltorrecomp_halvex_set_romzip(const kaltorrecomp_halvex_zip_ops* zip, const char* sibling_path);
// Starts the pack's build on a background thread when it can be built:
// there is a reader, a chip table, an archive that opens, no pack file
// named by KT_HALVEX_ASSET and KT_HALVEX_PRELOAD is not "0".
void kaltorrecomp_halvex_preload();
// Builds the pack and writes it to path (through a temporary file beside
// it): 0 when written, else 1. The process's exit status for --halvex-dump.
[[nodiscard]] int kaltorrecomp_halvex_dump(const char* path);
// Ends the background build (it stops at its next chunk) and joins its
// thread; nothing when none runs. Every exit path of the program calls it
// (it is also registered to run at exit once the thread starts).
void kaltorrecomp_halvex_stop();
// 1 while the background build's thread is started and not joined yet.
int kaltorrecomp_halvex_building();

// 1 when the pack is loaded and placed; the first call loads it (joining
// the background build, or building now).
[[nodiscard]] int kaltorrecomp_halvex_available();
// The latch: a non-zero value chooses the car, which stays 0 while no pack
// is available.
void kaltorrecomp_halvex_set(int32_t value);
// A car confirmed on the select screen (the game passes a non-zero latch
// only for car 7 with VIEW held): logged, then as kaltorrecomp_halvex_set.
void kaltorrecomp_halvex_confirm(int32_t car, int32_t view_held, int32_t value);
// The latch; with KT_DEBUG_HALVEX "1", the availability.
[[nodiscard]] int32_t kaltorrecomp_halvex_latched();
// 1 when the car can be drawn (latched and placed): its parts are written
// into polygon RAM again when any part's first or last word is not there,
// and its textures go to the private page the first time.
[[nodiscard]] int kaltorrecomp_halvex_resident();
// The car was drawn this field in game state number state.
void kaltorrecomp_halvex_drawn_in(uint32_t state);
// The model link word of part 0..15 (its polygon-RAM word address with bit
// 24 set), or 0 for an empty slot or a part out of range.
[[nodiscard]] uint32_t kaltorrecomp_halvex_child(uint32_t part);
// How many times the parts were written into polygon RAM.
[[nodiscard]] uint32_t kaltorrecomp_halvex_uploads();

// Tests and start-up only: the thread joined, the pack and the parts freed,
// the latch, counters and switches as at launch, and this build's chip
// table again.
void kaltorrecomp_halvex_reset();
