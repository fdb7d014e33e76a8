// The GPU 2D layers' tile texture and pixel program: what a tile texture
// holds (video memory rows, the bit table, the HUD anchor map) and how a
// snapshot brings it up to date, the program's constants, its per-pixel
// rule as a CPU reference, and both passes drawn on the CPU with that rule
// exactly as the device draws them (the same plan, cover and decisions).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/d3d9/tg2d.h"

// ---- the tile texture ----

namespace {

constexpr int k_anchor_w = k_tilegen_width, k_anchor_h = k_tilegen_lines;

// The pitch is in bytes and may be larger than a row of texels, so the row is found by byte
// arithmetic before the cast.
inline uint32_t* texel_row(uint8_t* texels, uint32_t pitch, int row) {
  return reinterpret_cast<uint32_t*>(texels + size_t(pitch) * size_t(row));
}

// The anchor map's texel of source pixel (x, y), counted row-major over
// the texture.
inline uint32_t* anchor_texel(uint8_t* texels, uint32_t pitch, int x, int y) {
  // The map is packed without regard to texture rows, so one source line may run over from one
  // texture row into the next. ps2d_ref computes the same linear index.
  const int i = k_tg2d_anchor_texel + k_anchor_w * y + x;
  return texel_row(texels, pitch, i / k_tg2d_tex_w) + i % k_tg2d_tex_w;
}

// Each texel holds one byte per layer: 0 centre, 1 left, 2 right. Clearing first makes pixels
// outside all rectangles centred.
void write_anchor_map(const tilegen_hud_row* rows, int count, uint8_t* texels, uint32_t pitch) {
  for (int y = 0; y < k_anchor_h; y++)
    for (int x = 0; x < k_anchor_w; x++) *anchor_texel(texels, pitch, x, y) = 0;
  // Last to first, so that the first rectangle holds where they overlap.
  for (int r = count - 1; r >= 0; r--) {
    const tilegen_hud_row& row = rows[r];
    // The corners are stored unsigned but mean signed values: 0xFFF6 is -10 and is clipped to 0. A
    // rectangle wholly outside gives an empty loop.
    const int x0 = std::max<int>(int16_t(row.x0), 0), y0 = std::max<int>(int16_t(row.y0), 0);
    const int x1 = std::min<int>(int16_t(row.x1), k_anchor_w), y1 = std::min<int>(int16_t(row.y1), k_anchor_h);
    const uint32_t anchor = row.anchor == k_tilegen_anchor_left ? 1 : row.anchor == k_tilegen_anchor_right ? 2 : 0;
    for (int L = 0; L < 4; L++) {
      if (!(row.layer_mask >> L & 1)) continue;
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
          // Only this layer's byte is replaced: for a right anchor on layer 2, bits 16 to 23
          // become 2 and the other layers keep theirs.
          uint32_t* t = anchor_texel(texels, pitch, x, y);
          *t = (*t & ~(0xFFu << (8 * L))) | anchor << (8 * L);
        }
    }
  }
}

// A null table counts as no rectangles, and the clamp keeps the loops within the table's rows.
inline int hud_count_of(const tgs_snap_t* snap) {
  return snap->hud ? std::clamp(snap->hud_count, 0, k_tilegen_hud_rows) : 0;
}

}  // namespace

// Clearing the flags is what forces a full copy at the next update; zeroed stamps alone could
// match a snapshot's.
void tg2d_tile_tex_reset(tg2d_tile_tex_t* tex) { std::memset(tex, 0, sizeof(*tex)); }

// Makes the same tests as tg2d_tile_tex_update without writing, so a caller can skip the update. A
// condition added to one belongs in the other.
int tg2d_tile_tex_stale(const tg2d_tile_tex_t* tex, const tgs_snap_t* snap, int width) {
  if (!tex->bits_built) return 1;
  for (int b = 0; b < k_tgs_blocks; b++)
    if (!tex->valid[b] || tex->stamps[b] != snap->block_stamps[b]) return 1;
  const int n = hud_count_of(snap);
  return n > 0 && (!tex->anchor_valid || tex->anchor_key != tg2d_anchor_key(snap->hud, n, width));
}

// The texels must still hold what this tex last wrote, since blocks with a matching stamp are
// skipped. Returns the video memory rows copied; the bit table and the anchor map are not counted.
int tg2d_tile_tex_update(tg2d_tile_tex_t* tex, const tgs_snap_t* snap, int width, uint8_t* texels, uint32_t pitch) {
  int rows = 0;
  // A block counts as copied by its flag, not by its stamp: every stamp
  // value, 0xFFFFFFFF too, is one a snapshot can carry.
  for (int b = 0; b < k_tgs_blocks; b++) {
    if (tex->valid[b] && tex->stamps[b] == snap->block_stamps[b]) continue;
    // One block fills one texture row, so with tightly packed rows the byte at address a sits in
    // texel a >> 2, which tex_byte relies on.
    std::memcpy(texel_row(texels, pitch, b), snap->vram + size_t(b) * k_tgs_block_size, k_tgs_block_size);
    tex->stamps[b] = snap->block_stamps[b];
    tex->valid[b] = 1;
    rows++;
  }
  if (!tex->bits_built) {
    // Row j, column b holds bit j of b as all ones or zero, so the program tests a bit by a fetch.
    // For b = 5, rows 0 and 2 are set.
    for (int j = 0; j < 8; j++) {
      uint32_t* row = texel_row(texels, pitch, k_tg2d_bits_row + j);
      for (int b = 0; b < k_tg2d_tex_w; b++) row[b] = b < 256 && (b >> j & 1) ? 0xFFFFFFFFu : 0;
    }
    tex->bits_built = 1;
  }
  // Without rectangles an older map is left in place; ps2d_ref does not read it while c[7][3] is
  // zero.
  const int n = hud_count_of(snap);
  if (n > 0) {
    const uint32_t key = tg2d_anchor_key(snap->hud, n, width);
    if (!tex->anchor_valid || tex->anchor_key != key) {
      write_anchor_map(snap->hud, n, texels, pitch);
      tex->anchor_key = key;
      tex->anchor_valid = 1;
    }
  }
  return rows;
}

// ---- the pixel program ----

void tg2d_consts(const tg2d_plan_t* p, int debug, tg2d_consts_t* out) {
  std::memset(out, 0, sizeof(*out));
  for (int L = 0; L < 4; L++) {
    out->c[0][L] = float(p->enabled[L] != 0);
    out->c[1][L] = float(p->four_bit[L] != 0);
    out->c[2][L] = float(p->x_scroll[L]);
    out->c[3][L] = float(p->y_scroll[L]);
    out->c[9][L] = float(p->line_scroll[L] != 0);
  }
  for (int pair = 0; pair < 2; pair++)
    for (int ch = 0; ch < 3; ch++) out->c[4 + pair][ch] = 2.0f * float(int8_t(p->offsets[pair] >> (8 * (2 - ch))));
  // At most three shifts fit, because the fourth slot of c[6] carries their count.
  for (int c = 0; c < p->shift_count; c++) out->c[6][c] = float(p->shifts[c]);
  out->c[6][3] = float(p->shift_count);
  out->c[7][0] = float(p->centre);
  out->c[7][2] = float(p->right);
  out->c[7][3] = float(p->anchors != 0);
  out->c[8][0] = float(p->width);
  out->c[8][1] = float(p->height);
  out->c[8][2] = float(debug != 0);
}

namespace {

// A byte of video memory as the tile texture holds it.
inline uint32_t tex_byte(const uint32_t* texels, uint32_t address) {
  return texels[address >> 2] >> (8 * (address & 3)) & 0xFF;
}
inline uint32_t tex_le16(const uint32_t* texels, uint32_t address) {
  return tex_byte(texels, address) | tex_byte(texels, address + 1) << 8;
}
// Five bits are widened by repeating the top ones, so 31 becomes 255 and 16 becomes 132. The
// offset is added after that and the sum clamped.
inline int channel(uint32_t five, float offset) {
  return std::clamp(int(five << 3 | five >> 2) + int(offset), 0, 255);
}

}  // namespace

// The first opaque colour wins: pair 0 before pair 1, and within a pair the shifts in their listed
// order. The result 0 means transparent.
uint32_t ps2d_ref(const uint32_t* texels, const tg2d_consts_t* k, int px, int py) {
  const auto& c = k->c;
  // In debug mode the layer shows the raw texture words, which debug_check compares with the video
  // memory it filled.
  if (c[8][2] != 0) return texels[k_tg2d_tex_w * py + px];
  if (py >= k_tilegen_lines) return 0;
  // One word per line: its high half chooses between the layers of pair 0, its low half between
  // those of pair 1.
  const uint32_t stencil = texels[k_tg2d_stencil_texel + py];
  const int count = int(c[6][3]);
  for (int pair = 0; pair < 2; pair++) {
    const int first = 2 * pair;
    if (c[0][first] == 0 && c[0][first + 1] == 0) continue;
    const uint32_t half = pair == 0 ? stencil >> 16 : stencil & 0xFFFF;
    const bool pair_lines = c[9][first] != 0 || c[9][first + 1] != 0;
    for (int cand = 0; cand < count && cand < 3; cand++) {
      const int shift = int(c[6][cand]);
      const int x = px - shift;
      if (x < 0 || x >= k_tilegen_width) continue;
      // The stencil moves with the first layer's scroll, even where it then picks the second
      // layer. With line scroll in the pair it stays fixed to the source pixel.
      const int column = pair_lines ? x : (x + int(c[2][first])) & 511;
      // Each bit covers 32 pixels, the leftmost being bit 15. Column 300 gives j = 6, which is bit
      // 6 of the low byte.
      const int j = 15 - column / 32;
      const uint32_t byte = j < 8 ? half & 0xFF : half >> 8;
      const bool set = texels[(k_tg2d_bits_row + (j & 7)) * k_tg2d_tex_w + int(byte)] != 0;
      const int L = set ? first : first + 1;
      if (c[0][L] == 0) continue;
      if (c[7][3] != 0) {
        const uint32_t a = texels[k_tg2d_anchor_texel + k_tilegen_width * py + x] >> (8 * L) & 0xFF;
        // A pixel counts only under the shift its own anchor asks for; otherwise the same source
        // pixel would appear once for each candidate shift.
        const int anchored = a == 1 ? 0 : a == 2 ? int(c[7][2]) : int(c[7][0]);
        if (anchored != shift) continue;
      }
      const int xs = c[9][L] != 0 ? int(tex_le16(texels, k_tilegen_line_scroll + 0x400 * L + 2 * py) & 511)
                                  : int(c[2][L]);
      const int lx = (x + xs) & 511, ly = (py + int(c[3][L])) & 511;
      const uint32_t tile = uint32_t(64 * (ly >> 3) + (lx >> 3));
      // The two 16-bit entries of each 32-bit word are swapped, hence the ^ 1. At lx = 20, ly = 9
      // the tile is 66 and its entry is read at byte offset 134.
      const uint32_t e = tex_le16(texels, k_tilegen_name_tables + k_tilegen_name_table_step * L + 2 * (tile ^ 1));
      if (e == 0) continue;
      const int col = lx & 7, row = ly & 7;
      uint32_t index;
      if (c[1][L] != 0) {
        // A 4-bit tile is eight words, one per row, and bit 15 of the entry picks the odd tile:
        // 0x8005 is tile 11, starting at word 88. The leftmost pixel is the word's top nibble.
        const uint32_t word = texels[(2 * (e & 0x3FFF) + (e >> 15)) * 8 + row];
        const uint32_t b = word >> (8 * (3 - col / 2)) & 0xFF;
        index = 16 * ((e & 0x7FFF) / 16) + ((col & 1) == 0 ? b >> 4 : b & 15);
      } else {
        // An 8-bit tile has 64 bytes, and col ^ 3 reads each word from its highest byte down.
        // Entry bits 8 to 14 choose the group of 256 colours.
        index = 256 * ((e & 0x7FFF) / 256) + tex_byte(texels, 64 * (e & 0x3FFF) + 8 * row + (col ^ 3));
      }
      // Each colour takes a whole texel with its value in the low half. Bit 15 marks it
      // transparent, and the search goes on to the next shift or pair.
      const uint32_t colour = texels[(k_tilegen_palette >> 2) + index] & 0xFFFF;
      if (colour & 0x8000) continue;
      const float* o = c[4 + pair];
      return 0xFF000000u | uint32_t(channel(colour & 31, o[0])) << 16 | uint32_t(channel(colour >> 5 & 31, o[1])) << 8 |
             uint32_t(channel(colour >> 10 & 31, o[2]));
    }
  }
  return 0;
}

// ---- the layers drawn on the CPU ----

struct tg2d_cpu_t {
  // The three textures are used in turn, each with its own stamps, because each one last saw a
  // different snapshot.
  tg2d_tile_tex_t tex[3];
  uint32_t* texels[3];
  int next;
  tg2d_pass_t pass[2];
  tg2d_decision_t decision[2];
  uint32_t* layer[2];
  int width, height;
  int debug;
  uint64_t blocks, blocks_drawn, quads, passes;
};

// The zeroed memory doubles as the reset state: no block is valid and both layers are null until
// cpu_size allocates them. A partial failure can go straight to tg2d_cpu_free.
tg2d_cpu_t* tg2d_cpu_make() {
  auto* cpu = static_cast<tg2d_cpu_t*>(std::calloc(1, sizeof(tg2d_cpu_t)));
  if (!cpu) return nullptr;
  for (auto*& t : cpu->texels) {
    t = static_cast<uint32_t*>(std::calloc(size_t(k_tg2d_tex_w) * k_tg2d_tex_h, 4));
    if (!t) {
      tg2d_cpu_free(cpu);
      return nullptr;
    }
  }
  return cpu;
}

void tg2d_cpu_free(tg2d_cpu_t* cpu) {
  if (!cpu) return;
  for (auto* t : cpu->texels) std::free(t);
  for (auto* l : cpu->layer) std::free(l);
  std::free(cpu);
}

const uint32_t* tg2d_cpu_layer(const tg2d_cpu_t* cpu, int pass) { return cpu->layer[pass & 1]; }
const tg2d_decision_t* tg2d_cpu_decision(const tg2d_cpu_t* cpu, int pass) { return &cpu->decision[pass & 1]; }
const tg2d_pass_t* tg2d_cpu_pass(const tg2d_cpu_t* cpu, int pass) { return &cpu->pass[pass & 1]; }

void tg2d_cpu_counts(const tg2d_cpu_t* cpu, double* percent, double* quads) {
  *percent = cpu->blocks ? 100.0 * double(cpu->blocks_drawn) / double(cpu->blocks) : 0.0;
  *quads = cpu->passes ? double(cpu->quads) / double(cpu->passes) : 0.0;
}

void tg2d_cpu_debug(tg2d_cpu_t* cpu, int on) { cpu->debug = on; }

// The texel memory stays but nothing in it counts as valid any more, so the next draw copies every
// block and cannot build on kept layers.
void tg2d_cpu_forget(tg2d_cpu_t* cpu) {
  for (auto& t : cpu->tex) tg2d_tile_tex_reset(&t);
  for (auto& p : cpu->pass) tg2d_pass_drop(&p);
  tg2d_epoch_advance();
}

namespace {

// New layers start cleared, so the kept passes must be dropped with the old pixels or a later
// decision would leave areas undrawn.
int cpu_size(tg2d_cpu_t* cpu, int width, int height) {
  if (cpu->layer[0] && cpu->width == width && cpu->height == height) return 0;
  for (int p = 0; p < 2; p++) {
    std::free(cpu->layer[p]);
    cpu->layer[p] = static_cast<uint32_t*>(std::calloc(size_t(width) * size_t(height), 4));
    tg2d_pass_drop(&cpu->pass[p]);
  }
  cpu->width = width;
  cpu->height = height;
  return cpu->layer[0] && cpu->layer[1] ? 0 : -1;
}

// The pixels of blocks [bx0, bx1) x [by, by + 1) through the program.
void cpu_quad(tg2d_cpu_t* cpu, uint32_t* target, const uint32_t* texels, const tg2d_consts_t* k, int x0, int x1,
              int y0, int y1) {
  // Blocks may reach past the edge: at width 682 the last one spans 680 to 688 and is cut at 682.
  x1 = std::min(x1, cpu->width);
  y1 = std::min(y1, cpu->height);
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) target[size_t(y) * size_t(cpu->width) + size_t(x)] = ps2d_ref(texels, k, x, y);
  cpu->quads++;
}

void cpu_clear(tg2d_cpu_t* cpu, uint32_t* target, int x0, int x1, int y0, int y1) {
  x1 = std::min(x1, cpu->width);
  y1 = std::min(y1, cpu->height);
  for (int y = y0; y < y1; y++)
    std::fill(target + size_t(y) * size_t(cpu->width) + x0, target + size_t(y) * size_t(cpu->width) + x1, 0u);
}

// Each block row's horizontal runs of blocks to draw, one quad a run,
// inside the block rectangle given.
void cpu_runs(tg2d_cpu_t* cpu, uint32_t* target, const uint32_t* texels, const tg2d_consts_t* k, const uint8_t* draw,
              int across, int bx0, int bx1, int by0, int by1) {
  struct job {
    tg2d_cpu_t* cpu;
    uint32_t* target;
    const uint32_t* texels;
    const tg2d_consts_t* k;
  } j{cpu, target, texels, k};
  // The callback has no captures, so everything it needs travels through the job pointer, which
  // lives until the call returns.
  tg2d_for_runs(draw, across, bx0, bx1, by0, by1,
                [](void* self, int first, int end, int by) {
                  auto* j = static_cast<job*>(self);
                  j->cpu->blocks_drawn += uint64_t(end - first);
                  cpu_quad(j->cpu, j->target, j->texels, j->k, 8 * first, 8 * end, 8 * by, 8 * by + 8);
                },
                &j);
}

}  // namespace

int tg2d_cpu_draw(tg2d_cpu_t* cpu, const tgs_snap_t* snap, int width, int height, int forced) {
  if (!snap || !snap->vram || width < 1 || height < 1 || cpu_size(cpu, width, height) < 0) return -1;
  tg2d_tile_tex_t* tex = &cpu->tex[cpu->next];
  const uint32_t* texels = cpu->texels[cpu->next];
  if (tg2d_tile_tex_stale(tex, snap, width))
    tg2d_tile_tex_update(tex, snap, width, reinterpret_cast<uint8_t*>(cpu->texels[cpu->next]), 4 * k_tg2d_tex_w);
  cpu->next = (cpu->next + 1) % 3;
  const tg2d_switches_t& sw = tg2d_switches();
  const int debug = cpu->debug;
  cpu->quads = cpu->blocks_drawn = cpu->blocks = 0;
  cpu->passes = 2;
  static tg2d_plan_t plan;
  for (int p = 0; p < 2; p++) {
    tg2d_plan_make(snap, p, width, height, sw.cull == k_tg2d_cull_blank, &plan);
    tg2d_consts_t k;
    tg2d_consts(&plan, debug, &k);
    uint32_t* target = cpu->layer[p];
    tg2d_decision_t* d = &cpu->decision[p];
    cpu->blocks += uint64_t(plan.across * plan.down);
    const bool lines = plan.line_scroll[0] || plan.line_scroll[1] || plan.line_scroll[2] || plan.line_scroll[3];
    // This path draws without tg2d_decide, so the pass is dropped and its layer state zeroed; a
    // later incremental decision then cannot rest on this picture.
    if (sw.cull == k_tg2d_cull_off || debug || lines) {
      tg2d_pass_drop(&cpu->pass[p]);
      cpu->pass[p].layer_state = d->layer_state = 0;
      d->kind = k_tg2d_whole;
      cpu_quad(cpu, target, texels, &k, 0, width, 0, height);
      cpu->blocks_drawn += uint64_t(plan.across * plan.down);
      continue;
    }
    tg2d_decide(snap, &plan, &cpu->pass[p], forced, d);
    if (d->kind == k_tg2d_whole) {
      // Blocks left out of the runs must read as transparent, so the clear comes before the runs.
      cpu_clear(cpu, target, 0, width, 0, height);
      cpu_runs(cpu, target, texels, &k, d->draw, plan.across, 0, plan.across, 0, plan.down);
    } else if (d->kind == k_tg2d_rects) {
      // Outside the rectangles the kept pixels stand; inside, the clear removes old content of
      // blocks that are no longer drawn. With any other kind the layer stays as it was.
      for (int r = 0; r < d->rect_count; r++) {
        cpu_clear(cpu, target, 8 * d->x0[r], 8 * d->x1[r], 8 * d->y0[r], 8 * d->y1[r]);
        cpu_runs(cpu, target, texels, &k, d->draw, plan.across, d->x0[r], d->x1[r], d->y0[r], d->y1[r]);
      }
    }
  }
  return 0;
}
