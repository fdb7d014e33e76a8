// The GPU 2D layers of the Direct3D 9 back end, their CPU half: the pass
// plan a snapshot and a canvas size give, which 8 x 8 blocks of a layer
// target can show a pixel (cover), which of them changed since the pass
// was last drawn (block hashes, the early decision, incremental cover), the
// tile texture's contents (video memory rows, the bit table, the HUD
// anchor map), the pixel program's constants and its per-pixel rule as a
// CPU reference, block masks as rectangles, and the start-up verdict that
// holds the drawing to the CPU tile generator on synthetic states. The
// device half (tile textures, layer targets, drawing, read-back,
// composite) drives these over the device record. Stamps, generations
// and memory all come from the snapshot; nothing here reads live tile
// memory.
#pragma once
#include <cstdint>

#include "render/tg_snap.h"

// ---- sizes ----

constexpr int k_tg2d_block = 8;  // target pixels a block side
constexpr int k_tg2d_blocks_across_max = 128;
constexpr int k_tg2d_blocks_down_max = 64;
constexpr int k_tg2d_mask_bytes = k_tg2d_blocks_across_max * k_tg2d_blocks_down_max;  // 8,192
constexpr int k_tg2d_tex_w = 1024, k_tg2d_tex_h = 512;
constexpr int k_tg2d_bits_row = 288;            // the bit table's first row
constexpr int k_tg2d_anchor_texel = 303104;     // the anchor map's first texel (row 296)
constexpr int k_tg2d_stencil_texel = 0xF7000 / 4;
constexpr int k_tg2d_comp_rects = 256;          // composite scissor rectangles at most
constexpr int k_tg2d_redraw_rects = 64;         // incremental rectangles at most
constexpr int k_tg2d_changed_refs = 512;        // incremental cover's tile references at most
constexpr uint32_t k_tg2d_nt_copy_base = 0xF7000;  // the stencil and the name tables, kept per pass
constexpr uint32_t k_tg2d_nt_copy_bytes = 0x9000;
constexpr int k_tg2d_why_bytes = 512;

// ---- switches ----

// KT_2D_CULL's three meanings: "0" no culling, "1" culling without the
// blank-tile test, anything else (unset too) culling with it.
enum tg2d_cull : int { k_tg2d_cull_off = 0, k_tg2d_cull_plain = 1, k_tg2d_cull_blank = 2 };
tg2d_cull tg2d_cull_of(const char* value);

struct tg2d_switches_t {
  tg2d_cull cull;
  int inc, incr, early, incr_check;  // KT_2D_INC, KT_2D_INCR, KT_2D_EARLY (on unless "0"), KT_2D_INCR_CHECK ("1")
  int comp;                          // KT_2D_COMP, on unless "0"
  int debug;                         // KT_2D_GPU_DEBUG = "1"
};
// Read once from the environment (again after a switch reset).
const tg2d_switches_t& tg2d_switches();
// Tests: the switches given in place of the environment's; null returns to it.
void tg2d_switches_override(const tg2d_switches_t* given);

// ---- shifts and the anchor key ----

// Where the 496-pixel picture sits in a canvas: the centre shift, and the
// right edge's (the left edge's is 0).
inline int tg2d_centre_shift(int width) { return (width - 496) / 2; }
inline int tg2d_right_shift(int width) { return width - 496; }
// The HUD rectangles' key combined with the width; the rectangles' FNV-1a.
uint32_t tg2d_anchor_key(const tilegen_hud_row* rows, int count, int width);
// The pass's candidate shifts, ascending and distinct (1 to 3): the centre
// shift and, with rectangles, the shifts of their anchors.
int tg2d_shifts(const tilegen_hud_row* rows, int count, int width, int out[3]);

// ---- the pass plan ----

struct tg2d_plan_t {
  int pass, width, height, across, down;
  int enabled[4], four_bit[4], x_scroll[4], y_scroll[4];
  uint32_t offsets[2];
  int line_scroll[4];
  int shifts[3], shift_count, centre, right;
  int anchors;          // the snapshot has HUD rectangles
  uint32_t anchor_key;
  int blank_test;
  uint8_t ytile[4][k_tg2d_blocks_down_max][2];
  int8_t xtile[4][3][k_tg2d_blocks_across_max][2];  // -1, -1: the range is empty
};
void tg2d_plan_make(const tgs_snap_t* snap, int pass, int width, int height, int blank_test, tg2d_plan_t* plan);
// A size's block grid.
int tg2d_blocks_across(int width);
int tg2d_blocks_down(int height);
// The snapshot's name entry of a layer's tile (0..4095).
inline uint32_t tg2d_entry(const uint8_t* vram, int layer, uint32_t tile) {
  return tilegen_le16(vram + k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * (tile ^ 1));
}
inline uint32_t tg2d_pattern_block(uint32_t entry) { return (entry & 0x3FFF) >> 6; }
inline uint32_t tg2d_palette_block(uint32_t entry) { return 256 + ((entry >> 10) & 31); }

// ---- cover and hashes ----

// A new epoch for the per-tile memos: each pass computation starts one.
void tg2d_epoch_advance();
int tg_hit(const tgs_snap_t* snap, const tg2d_plan_t* plan, int layer, uint32_t tile);
int tg_cover_block(const tgs_snap_t* snap, const tg2d_plan_t* plan, int bx, int by);
// Every block's cover into cover[by * across + bx]; answers the covered count.
int tg2d_cover_all(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint8_t* cover);
// The dilated mask: every block covered or next to one of the eight
// around it; answers the marked count.
int tg2d_dilate(const uint8_t* cover, int across, int down, uint8_t* dilated);
uint64_t tg2d_pass_key(const tg2d_plan_t* plan);
uint64_t tg2d_row_seed(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint64_t key, int by);
uint64_t tg_hash_block(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint64_t seed, int bx, int by);
void tg_hash_blocks(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint64_t key, uint64_t* hashes);
// The blank tiles the tile test found, over the run.
uint64_t tg2d_blank_tiles();

// ---- rectangles ----

// The set bytes of a width x height mask as rectangles [x0, x1) x [y0, y1)
// in block units; -1 when more than limit would be needed.
int mask_rects(const uint8_t* mask, int width, int height, int* x0, int* x1, int* y0, int* y1, int limit);
// Each block row's horizontal runs of set blocks of a mask inside the
// block rectangle [bx0, bx1) x [by0, by1), in order: run(self, first, end, by).
void tg2d_for_runs(const uint8_t* mask, int across, int bx0, int bx1, int by0, int by1,
                   void (*run)(void* self, int first, int end, int by), void* self);
// A block edge b of a layer W wide as a target pixel of a target T wide.
int tg2d_edge(int b, int layer_size, int target_size);

// ---- deciding a pass ----

enum tg2d_reason : int {
  k_why_constants = 0, k_why_stencil = 1, k_why_nt = 2,  // nt0a .. nt3b: 2 .. 9
  k_why_tiles = 10, k_why_count = 11,
};

struct tg2d_pass_t {
  int has_base, key_valid, cover_valid;
  uint64_t key;
  uint32_t stamps[k_tgs_blocks];
  uint8_t nt_copy[k_tg2d_nt_copy_bytes];
  uint8_t cover[k_tg2d_mask_bytes];
  uint8_t dilated[k_tg2d_mask_bytes];
  uint64_t hashes[k_tg2d_mask_bytes];
  int layer_state;  // 0 whole, 1 the dilated blocks, 2 nothing
  uint64_t why[k_why_count];
};

enum tg2d_verdict_kind : int { k_tg2d_unchanged = 0, k_tg2d_empty = 1, k_tg2d_whole = 2, k_tg2d_rects = 3 };

struct tg2d_decision_t {
  tg2d_verdict_kind kind;
  int layer_state;
  int early;         // decided by the early decision
  int incremental;   // incremental cover served
  int rect_count;    // k_tg2d_rects: the changed rectangles in blocks
  int x0[k_tg2d_redraw_rects], x1[k_tg2d_redraw_rects], y0[k_tg2d_redraw_rects], y1[k_tg2d_redraw_rects];
  uint8_t draw[k_tg2d_mask_bytes];  // the blocks to draw: covered, and changed for rectangles
};

// What a pass draws for the snapshot, with culling on; the pass state
// takes the new base. forced: the full draw of a check (layer state 0).
void tg2d_decide(const tgs_snap_t* snap, const tg2d_plan_t* plan, tg2d_pass_t* pass, int forced,
                 tg2d_decision_t* out);
// The pass's base forgotten (a size change, a draw without culling).
void tg2d_pass_drop(tg2d_pass_t* pass);

// ---- the tile texture ----

struct tg2d_tile_tex_t {
  uint32_t stamps[k_tgs_blocks];
  uint8_t valid[k_tgs_blocks];  // the block was copied: its stamp holds
  int bits_built;
  int anchor_valid;
  uint32_t anchor_key;
};
// The texture's blocks forgotten: the next update copies them all.
void tg2d_tile_tex_reset(tg2d_tile_tex_t* tex);
// 1 when the snapshot needs anything copied into the texture.
int tg2d_tile_tex_stale(const tg2d_tile_tex_t* tex, const tgs_snap_t* snap, int width);
// Brings the texture's locked texels (pitch bytes a row, 1,024 x 512)
// up to the snapshot; answers the video-memory rows copied.
int tg2d_tile_tex_update(tg2d_tile_tex_t* tex, const tgs_snap_t* snap, int width, uint8_t* texels, uint32_t pitch);

// ---- the pixel program ----

struct tg2d_consts_t {
  float c[10][4];
};
void tg2d_consts(const tg2d_plan_t* plan, int debug, tg2d_consts_t* out);
// The program's pixel (px, py) from the tile texture's texels (1,024 a
// row) and its constants: 0 for transparent, else 0xAARRGGBB.
uint32_t ps2d_ref(const uint32_t* texels, const tg2d_consts_t* k, int px, int py);

// ---- the layers drawn on the CPU ----

// The whole two-pass drawing with ps2d_ref in place of the device: one
// tile texture image, both layer targets and both passes' decisions. It
// serves the verdict on machines without the device, and holds the plan,
// the cover, the constants and the program's rule to the tile generator.
struct tg2d_cpu_t;
tg2d_cpu_t* tg2d_cpu_make();
void tg2d_cpu_free(tg2d_cpu_t* cpu);
// Draws both passes; forced: the full draw. 0, or -1 when memory ran out.
int tg2d_cpu_draw(tg2d_cpu_t* cpu, const tgs_snap_t* snap, int width, int height, int forced);
// The pass's target (width x height from the last draw).
const uint32_t* tg2d_cpu_layer(const tg2d_cpu_t* cpu, int pass);
const tg2d_decision_t* tg2d_cpu_decision(const tg2d_cpu_t* cpu, int pass);
const tg2d_pass_t* tg2d_cpu_pass(const tg2d_cpu_t* cpu, int pass);
// The last draw's share of blocks drawn (percent) and quads a pass.
void tg2d_cpu_counts(const tg2d_cpu_t* cpu, double* percent, double* quads);
void tg2d_cpu_debug(tg2d_cpu_t* cpu, int on);
// The tile textures' blocks and the passes' bases forgotten.
void tg2d_cpu_forget(tg2d_cpu_t* cpu);

// ---- the start-up verdict ----

// The generator the verdict's states come from, one stream through the
// whole test.
struct tg2d_lcg_t {
  uint32_t value;
  uint32_t next() { return value = value * 1664525u + 1013904223u; }
  uint32_t byte() { return next() >> 8 & 0xFF; }
  uint32_t below(uint32_t n) { return (next() >> 8) % n; }
};
constexpr uint32_t k_tg2d_lcg_seed = 0x2D2D1997;
constexpr int k_tg2d_cases = 18;
constexpr int k_tg2d_probe_widths[3] = {496, 682, 480};

// The read-back probe's pixel.
inline uint32_t tg2d_probe_pixel(uint32_t x, uint32_t y) {
  return ((7 * x + 13 * y) & 255) << 24 | (x & 255) << 16 | (y & 255) << 8 | ((x ^ y) & 255);
}
// The state of case t: video memory (0x120000 bytes), registers (64
// words, as the guest stores them), HUD rows and stamps into the
// snapshot, whose vram, regs and hud point at its own copies.
void tg2d_case_state(int t, int width, tg2d_lcg_t* lcg, tgs_snap_t* snap);
// What the verdict draws with: the device's layers, or the CPU's.
struct tg2d_drawer_t {
  void* self;
  // The read-back probe at width x 384: the pattern drawn and read back
  // into out; 0 when anything failed.
  int (*probe)(void* self, const uint32_t* pattern, int width, uint32_t* out);
  // Both passes drawn in full: 0, or -1.
  int (*draw)(void* self, const tgs_snap_t* snap, int width, int height);
  // A pass read back into out: 1, or 0 when it failed.
  int (*read)(void* self, int pass, int width, int height, uint32_t* out);
  // The share of blocks drawn and quads a pass of the last draw.
  void (*counts)(void* self, double* percent, double* quads);
  // The drawing's debug output (the sampled video-memory word a pixel) on or off.
  void (*debug)(void* self, int on);
  // Every tile texture's blocks, the tile epoch and the passes' incremental
  // bases forgotten, so the next draw starts afresh.
  void (*forget)(void* self);
};
// Runs the probe and the 18 cases; 1 when every case was identical.
// Leaves g_2d_gpu at the verdict.
int tg2d_verdict(const tg2d_drawer_t* drawer);
// The drawer over tg2d_cpu_t.
tg2d_drawer_t tg2d_cpu_drawer(tg2d_cpu_t* cpu);
extern int g_2d_gpu;

// ---- the running checks ----

// The differing pixels of a layer read back against the CPU's, the
// first one logged.
long tg2d_compare_layer(int layer, const uint32_t* gpu, const uint32_t* cpu, int width, int height);
// Which snapshots the GPU check takes, from the switch's value: a number
// N above 0 every field that is a multiple of N, "-1" the first at or past
// each of fields 700, 1650, 2500, 4500 and 9000 in turn; else none.
struct tg2d_check_plan_t {
  int64_t every;  // 0: none; -1: the list
  int next;       // the list's next field
};
tg2d_check_plan_t tg2d_check_plan_of(const char* value);
// 1 when the snapshot of this field is to be checked (the list moves on).
int tg2d_check_due(tg2d_check_plan_t* plan, uint64_t field);
// The check's verdict on both layers read back (null: no read-back): 1
// PASS, 0 FAIL (the GPU layers then off: g_2d_gpu 0), -1 no read-back.
int tg2d_check_layers(const tgs_snap_t* snap, int width, int height, const uint32_t* gpu[2]);
// The kept layers after a redraw against the CPU's, summed over the run.
void tg2d_inc_check(const tgs_snap_t* snap, int width, int height, const uint32_t* gpu[2]);
// The running checks of the run so far, and those that failed.
void tg2d_check_counts(uint64_t* checks, uint64_t* failed);

// ---- reports ----

struct tg2d_counts_t {
  uint64_t passes, passes_drawn, early_unchanged, unchanged, empty_skipped, whole, blocks, blocks_drawn, quads,
      blocks_changed, inc_passes, inc_blocks, inc_fallback, incr_checked, incr_differing, rects_redrawn,
      rects_over;
  uint64_t cover_us, hash_us;  // the decisions' cover (with dilation) and hashing
};
// The counters of the window since the last call; they restart.
tg2d_counts_t tg2d_counts_take();
// The reasons text of both passes (at most 511 characters; the reason
// counters restart).
const char* r3d_d3d9_2d_early_why(tg2d_pass_t* passes);
