// The texture cache: with the textures option at MMPX 2X, the GPU frame's
// textures are drawn from an 8192 x 4096 atlas of 2x-upscaled copies
// instead of from the 16-bit sheet. Each texture a picture's draws use is
// decoded on the CPU from the cache's own copy of the sheet, every mip
// level is upscaled on the GPU by the MMPX presenter program (fullscreen_vs
// with mmpx_ps) into its slot of the atlas, and a control
// table indexed by the texture's key tells the vertex program where the
// copy lies. Entries are made lazily within a budget of decoded texels per
// picture, kept across pictures, dropped one by one when the sheet texels
// under them change and all at once when the atlas is full. The CPU path
// and the private page never use the atlas. This module owns the control
// table (CPU array and texture), the atlas, the sheet copy, the shelves,
// the resident list, the per-draw memo, the scratch textures and the
// statistics. Everything runs on the thread that owns the device.
#pragma once
#include <cstdint>

#include "r3d/gpu/r3d_gpu_frame.h"
#include "render/core/scene.h"
#include "render/device.h"

// ---- sizes ----

constexpr uint32_t k_tc_ctl_width = 4096;  // keys a control-table row holds
constexpr uint32_t k_tc_ctl_rows = 96;     // 12 formats x 8 flag values
constexpr uint32_t k_tc_keys = k_tc_ctl_width * k_tc_ctl_rows;
constexpr int k_tc_atlas_width = 8192;
constexpr int k_tc_atlas_height = 4096;
constexpr uint32_t k_tc_max_shelves = 1024;
// A draw's memoised list holds at most this many distinct texture uses.
constexpr uint32_t k_tc_uses_per_draw = 16;
constexpr uint32_t k_tc_memo_records = 32768;
constexpr uint32_t k_tc_scratch_slots = 32;
// Texels decoded per picture unless KT_TEX_BUDGET says otherwise.
constexpr uint64_t k_tc_default_budget = 262144;
// The plans after a set-up that are timed for the log.
constexpr int k_tc_timed_plans = 40;
// The largest texture the cache takes; larger ones are drawn from the sheet.
constexpr uint32_t k_tc_max_width = 2048, k_tc_max_height = 1024;
// The sheet's pages 0 and 1: the private page above them is never cached.
constexpr uint32_t k_tc_sheet_rows = 2048;

// ---- keys and control words (pure) ----

// Where a texture use lies: its final sheet position (x, y multiples of 32,
// y within the page), page 0 or 1, texel format 0-11 and the flag byte's
// low 3 bits (mirror U x 4 + mirror V x 2 + contour).
struct tc_place {
  uint32_t x, y, page, format, flags;
};
// The key (0 to 393,215): the control table's row is the format and flags,
// its column the position in 32 x 32 cells.
[[nodiscard]] uint32_t tc_key(const tc_place& place);
[[nodiscard]] tc_place tc_key_place(uint32_t key);
[[nodiscard]] constexpr uint32_t tc_key_row(uint32_t key) { return key / k_tc_ctl_width; }
[[nodiscard]] constexpr uint32_t tc_key_column(uint32_t key) { return key % k_tc_ctl_width; }

// A control word: bit 31 present, bits 28-30 height code, 25-27 width
// code, 13-24 atlas y, 0-12 atlas x. 0: no entry.
struct tc_entry_at {
  uint32_t x, y;  // atlas pixels of the entry's origin
  uint32_t width_code, height_code;
};
[[nodiscard]] uint32_t tc_control_word(const tc_entry_at& at);
// The parts of a word; false for 0 (no entry).
[[nodiscard]] bool tc_control_split(uint32_t word, tc_entry_at* at);

// ---- the entry layout (pure) ----

// Levels beyond level 0 an entry holds: the smaller side down to 2 texels,
// at most 10.
[[nodiscard]] uint32_t tc_levels(uint32_t width_code, uint32_t height_code);
// A level's slot inside its entry: offset from the origin and size in
// atlas pixels (the 2x upscale with a border of one source texel, 2
// pixels, on every side), and the level's size in texels.
struct tc_slot {
  uint32_t dx, dy, width, height;
  uint32_t texels_w, texels_h;
};
[[nodiscard]] tc_slot tc_level_slot(uint32_t width_code, uint32_t height_code, uint32_t level);
// The entry's size in atlas pixels: level 0 above the row of the others.
struct tc_size {
  uint32_t width, height;
};
[[nodiscard]] tc_size tc_entry_size(uint32_t width_code, uint32_t height_code);

// ---- shelves (pure) ----

struct tc_shelf {
  uint32_t y, height, used;
};
struct tc_shelves {
  tc_shelf shelf[k_tc_max_shelves];
  uint32_t count;
  uint32_t top;  // the first atlas row not given to a shelf
};
// Places an entry of width x height: on the lowest shelf that is tall
// enough but not more than a third taller and has the width left (the
// first of equals), else on a new shelf at the top. False when neither
// exists.
[[nodiscard]] bool tc_shelf_place(tc_shelves* shelves, uint32_t width, uint32_t height, uint32_t* x, uint32_t* y);

// ---- texels (pure) ----

// A sheet texel of format 0-11 as 8-bit B, G, R, A (the word 0xAARRGGBB).
[[nodiscard]] uint32_t tc_texel(uint32_t format, uint16_t texel);
// A coordinate of a level of size (a power of two) with the texture's
// addressing: it repeats, and with mirror every odd repeat runs backwards.
[[nodiscard]] constexpr uint32_t tc_address(int32_t coordinate, uint32_t size, int mirror) {
  uint32_t u = uint32_t(coordinate);
  uint32_t inside = u & (size - 1);
  return mirror && (u & size) ? (size - 1) - inside : inside;
}
// Contour borrowing: a texel takes the colour of the most opaque of itself
// and its 8 neighbours (looked at in a fixed order, a later one winning
// only when strictly more opaque) when that one is more opaque than it,
// and keeps its own alpha. Neighbours are read from the level as it was
// (original), with the texture's addressing; level receives the result.
void tc_contour(const uint32_t* original, uint32_t* level, uint32_t width, uint32_t height, int mirror_u,
                int mirror_v);
// The level with a border of 4 texels on every side taken with the
// texture's addressing: (width + 8) x (height + 8) texels into padded.
constexpr uint32_t k_tc_pad = 4;
void tc_pad(const uint32_t* level, uint32_t width, uint32_t height, int mirror_u, int mirror_v, uint32_t* padded);

// ---- the cache ----

// The device the cache works on and the sheet texture it reads at set-up.
// A different device forgets every object made on the previous one.
void tc_use(const render_device_ops* device, rd_texture sheet);
// Sets the cache up when wanted and off, tears it down when not wanted and
// on. A set-up that fails leaves it off, logs "[<tag>-tex] TEXTURES MMPX
// 2X: cannot make the atlas -- ORIGINAL" (the device's tag) once and is
// tried again at the next call. Answers 1 while the cache is on.
int tc_want(int wanted);
[[nodiscard]] int tc_on();
// Makes the atlas entries the frame's draws need, within the picture's
// budget (lifted while the filters say so, for a sweep), and sends the
// changed control-table rows. The atlas draws run with the scissor test on,
// each cut to its slot; the plain state (no scissor) is left behind.
void tc_plan(const r3d_gpu_frame_t* frame);
// What the scene pass binds while the atlas exists; null otherwise.
[[nodiscard]] const sc_atlas* tc_atlas();
// A new sheet (rows of 2048 texels) compared with the cache's copy in
// 32 x 32 cells: every entry over a changed cell is dropped, and the copy
// takes the new texels. Nothing while the cache is off.
void tc_sheet_written(const uint16_t* sheet, int32_t rows);
// The same for the direct path, where the sheet reaches the device in the
// scene pass: compared only when the generation is not the last compared.
void tc_direct_sheet(const uint16_t* sheet, int32_t rows, int32_t generation);
// Releases everything, the control table too, and forgets the device
// (shutdown, and tests).
void tc_shutdown();

// ---- statistics and views ----

struct tc_stats {
  uint64_t regions_decoded, texels_decoded;
  uint64_t whole_drops, tile_drops;
  uint64_t size_conflicts, off_tile_uses, deferred_uses, refused_regions;
  uint64_t uses_examined;
};
void tc_stats_get(tc_stats* out);
// The control word of a key, and the keys resident (in list order).
[[nodiscard]] uint32_t tc_control(uint32_t key);
[[nodiscard]] uint32_t tc_resident_count();
[[nodiscard]] uint32_t tc_resident_key(uint32_t at);
// The uses the memo's pool holds now.
[[nodiscard]] uint32_t tc_memo_pool_used();
// The rows of the control table not yet sent ([lo, hi); lo > hi: none).
void tc_dirty_rows(uint32_t* lo, uint32_t* hi);
[[nodiscard]] uint64_t tc_budget();
