// The native texture path: the sheet the builds hand to the renderers in
// the default memory mode. The game's uploads are queued and decoded into
// it at the next trigger (ROM copies at once); every change marks its rows
// in a changed-rows bitmap that renderers take and advances the sheet's
// generation. Beside it: the imported car's private page, residency keys
// of texture rectangles with an optional high-definition provider, gamma
// tables and uploads for an optional texture hook, reset, resync after a
// state load and a comparison with the emulated sheet. Game thread only,
// except r3d_api_tex_rows_take.
#pragma once
#include <cstdint>

// ---- the texture mode -----------------------------------------------------------------------

// Decided at the first ask: KT_R3D_TEX when set (negative values count as
// 0); else 0 while recording is off, 2 in memory mode 2, 1 otherwise.
// 0 off, 1 native, 2 native and compared with the emulated sheet.
[[nodiscard]] int r3d_ntex_mode();
// 1 when the mode is positive. The game's r3d_api_tex_active.
[[nodiscard]] int r3d_ntex_active();
// At start (r3d_api_prealloc): the mode decided and the sheet allocated.
void r3d_api_tex_prealloc();

// ---- uploads --------------------------------------------------------------------------------

// One upload (the game's r3d_api_tex_send): the header as the board reads
// it, the data bytes as the guest holds them, from the texture ROM or not.
// A ROM copy is applied now; other data is copied and queued for the next
// commit, or dropped (counted, and logged at the commit) when the queue's
// bytes would pass their bound.
void r3d_ntex_send(uint32_t header, const uint8_t* data, uint64_t length, int rom);
// Applies every queued upload in order and empties the queue.
void r3d_api_tex_commit();
// A gamma table (the game's r3d_api_tex_gamma): the low byte of each of up
// to 256 words, handed to the texture hook; the hook's answer, or 0.
int r3d_ntex_gamma(uint32_t selector, const uint32_t* words, uint32_t count);
// An upload the hook should see: kinds 0 and 1 (pages) advance the
// generation. The hook's answer, or 0.
int r3d_api_tex_upload(int kind, int x, int y, int w, int h, const uint16_t* data);

// ---- the sheet ------------------------------------------------------------------------------

// The native sheet (k_tex_rows rows of k_tex_width texels): allocated when
// the mode is positive; else whatever exists (null).
uint16_t* r3d_api_tex_sheet();
// The sheet, allocated when absent, or null while the mode is not positive.
uint16_t* r3d_api_tex_sheet_live();
[[nodiscard]] int32_t r3d_api_tex_generation();
// 3072 once the private page is armed, else 2048.
[[nodiscard]] int32_t r3d_api_tex_sheet_rows();
// The rows changed since the last take, copied out (u32[64]) and cleared
// at once: 1, or 0 when the mode is off, there is no sheet or the memory
// mode is 1. Safe from a renderer's thread.
int r3d_api_tex_rows_take(uint32_t out[64]);
// Rows 0-2047 cleared, all rows changed, the generation advanced.
void r3d_api_tex_reset();
// Rows 0-2047 copied from source (unless it is the sheet itself), all rows
// changed, the generation advanced: after a state load.
void r3d_api_tex_resync(const uint16_t* source);
// Memory mode 2: rows 0-2047 compared with the emulated sheet whenever
// either generation moved since the last check; differences are counted
// and the first one logged.
void r3d_api_tex_check(const uint16_t* emulated, int32_t emulated_generation);

// ---- the private page -----------------------------------------------------------------------

// w x h texels (row by row) at (x, y) of the private page of both sheets;
// arms the page for the rest of the run.
void r3d_api_tex_private(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format,
                         const uint16_t* texels);
// Non-zero while the imported car's private texture page is armed.
int r3d_api_tex_private_armed();
[[nodiscard]] int32_t r3d_api_tex_private_gen();
// The private page always exists: 1, and reserving it does nothing.
[[nodiscard]] int r3d_api_tex_private_reserved();
void r3d_api_tex_private_reserve();

// ---- the texture hook -----------------------------------------------------------------------

// (user, kind, x, y, w, h, data): kind 0 or 1, an upload of that page at
// (x, y), w x h, data = the sheet texel at (x, page * 1024 + y), rows 2048
// texels apart; kind 2, gamma table slot x with w entries.
using r3d_tex_hook_fn = int (*)(void* user, int kind, int x, int y, int w, int h, const uint16_t* data);
void r3d_api_set_tex_hook(r3d_tex_hook_fn hook, void* user);

// ---- residency keys and high-definition replacements ---------------------------------------

// A replacement as the provider describes it; the pixels' layout is the
// provider's and the renderer's agreement.
struct r3d_hd_desc_t {
  uint32_t width;
  uint32_t height;
  const uint8_t* pixels;
};
static_assert(sizeof(r3d_hd_desc_t) == 16);

// (user, content key, format, w, h, out descriptor): non-zero with every
// field of the descriptor non-zero when a replacement exists.
using r3d_hd_provider_fn = int (*)(void* user, uint64_t key, uint32_t format, uint32_t w, uint32_t h,
                                   r3d_hd_desc_t* out);
// Installs the provider and advances the generation, so caches refresh.
void r3d_api_set_hd_provider(r3d_hd_provider_fn provider, void* user);

// The format's texel mask widened with the sign of bit 15.
[[nodiscard]] uint32_t r3d_api_tex_fmt_mask(uint32_t format);
// FNV-1a 64 over the format byte, w and h (two bytes each, low first), then
// each texel AND mask as two bytes, low first.
[[nodiscard]] uint64_t r3d_api_tex_key(uint32_t format, uint32_t w, uint32_t h, const uint16_t* texels,
                                       uint32_t mask);
// The content key of a sheet rectangle, computed once per generation; 0
// without a sheet.
[[nodiscard]] uint64_t r3d_api_tex_resident(uint32_t format, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// The provider's replacement for a rectangle, asked once per generation, or
// null.
const r3d_hd_desc_t* r3d_api_tex_hd(uint32_t format, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// ---- counts ---------------------------------------------------------------------------------

// What the path did, for its exit report and for tests.
struct r3d_ntex_stats_t {
  uint32_t sends;  // uploads applied or attempted
  uint32_t gamma_tables;
  uint32_t uploads;  // notifications: uploads that changed the sheet, gamma tables
  uint32_t residency_queries;
  uint32_t key_computations;
  uint32_t hd_lookups;
  uint32_t checks;
  uint32_t mismatching_checks;
  uint32_t mismatching_texels;
  uint32_t dropped_sends;  // uploads the full queue could not take
};
[[nodiscard]] const r3d_ntex_stats_t* r3d_ntex_stats();
// The bytes waiting in the queue for the commit, records included.
[[nodiscard]] uint64_t r3d_ntex_queued_bytes();

// Tests and start-up only: the sheet and queue freed, hooks removed and
// every decision forgotten, as at power-on.
void r3d_ntex_reset();
