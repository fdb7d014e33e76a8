// The asset dump's textures: once a field, the textured batches of the
// scene's build are looked up on its texture sheet, hashed by content and,
// when new, converted to RGBA and handed to the writer with their index
// line. A slot cache remembers the rectangles already hashed at the
// sheet's current generation, a throttle holds the scan back while the
// sheet keeps changing, and a texel budget bounds each scan. Beside it, the
// texture key check compares the native sheet's residency keys with these
// hashes. Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "menus/dump/dump_writer.h"

struct r3d_frame_t;

// The texels one scan may hash.
constexpr uint64_t k_dump_tex_budget = 3000000;
// A scan waits this many fields after the last one while the sheet's
// generation keeps moving.
constexpr uint32_t k_dump_tex_quiet_fields = 30;
constexpr size_t k_dump_tex_slots = 8192;

// The content hash of a texture: FNV-1a over the format byte, the width and
// the height (two bytes each, low first), then for each row and column from
// (x, y), both wrapping at 2,048, the sheet's 16-bit texel ANDed with the
// format's mask, low byte first. The native sheet's residency key of the
// same rectangle.
[[nodiscard]] uint64_t dump_tex_hash(const uint16_t* sheet, uint32_t format, uint32_t x, uint32_t y, uint32_t width,
                                     uint32_t height);

// At the dump's start: the seen set from the index file.
void dump_tex_start();
// One field's scan of the build (nothing without one, its sheet or its
// batches); jobs go through push.
void dump_tex_scan(const r3d_frame_t* build, uint64_t field, dump_push_fn push);
// At the dump's end: the key check's line, when the check ran.
void dump_tex_report();

// What the scans did, for tests and the bench.
struct dump_tex_counts {
  uint64_t scans;       // scans that ran
  uint64_t throttled;   // fields the throttle held back
  uint64_t cached;      // batches the slot cache skipped
  uint64_t hashed;      // textures hashed
  uint64_t queued;      // new textures handed to the writer
  uint64_t refused;     // new textures the full queue did not take
  uint64_t over_budget; // scans that ended at the budget
  uint64_t key_compared, key_mismatched, hd_lookups, hd_wrong_keys;  // the key check
};
[[nodiscard]] const dump_tex_counts* dump_tex_counts_now();
[[nodiscard]] size_t dump_tex_seen();

// Tests and start-up only: the set, the cache, the throttle, the check and
// the counts forgotten.
void dump_tex_reset();
