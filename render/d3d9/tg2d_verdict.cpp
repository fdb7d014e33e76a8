// The GPU 2D layers' start-up verdict: the layers are drawn by the GPU
// only when its drawing of 18 synthetic tile-generator states is identical,
// pixel for pixel, to the CPU tile generator's. One generator stream runs
// from the optional video-memory check through every case, so a run is
// the same on every machine. Before the cases a read-back probe proves
// that pixels come back from a layer target as they were written.
#include <cstdlib>
#include <cstring>

#include "render/d3d9/tg2d.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"

// Set by tg2d_verdict and put back to 0 by tg2d_check_layers when a comparison fails. The report
// accessors take any value above 0 as on.
int g_2d_gpu;

namespace {

// Byte offsets divided by 4, because the register image is an array of 32-bit words.
constexpr uint32_t k_reg_layers = 0x20 / 4, k_reg_offset_a = 0x40 / 4, k_reg_offset_b = 0x44 / 4;
constexpr uint32_t k_reg_scroll = 0x60 / 4;
constexpr int k_debug_rows = k_tgs_blocks;
constexpr int k_debug_words = k_tilegen_width;

// Register 0x20's pattern of case t (from case 2 on): priorities and
// modes that move through the cases.
uint32_t layer_control(int t) {
  if (t == 0) return 0x00FF0000;
  if (t == 1) return 0;
  // For t = 2 the terms are 0xD000 and 0x700, so the register becomes 0x00D70000.
  const uint32_t v = ((uint32_t(t) * 0x5000 + 0x3000) & 0xFFFF) | ((0x100 + 0x300 * uint32_t(t)) & 0xF00);
  return v << 8;
}

// Takes one draw per byte, so it moves the stream by the same amount in every case.
void fill_random(uint8_t* vram, tg2d_lcg_t* lcg) {
  for (uint32_t i = 0; i < k_vram_size; i++) vram[i] = uint8_t(lcg->byte());
}

// The order and number of draws are part of the test: one draw more here changes the data of all
// later cases. Later steps overwrite parts of the random fill, so their order matters too.
void case_vram(int t, uint8_t* vram, tg2d_lcg_t* lcg) {
  fill_random(vram, lcg);
  const bool sparse = t >= 12 && t <= 15;
  for (uint32_t at = k_tilegen_name_tables; at < k_tilegen_palette; at += 2) {
    // Sparse cases clear about 98 of 100 name table entries, the others about 3 in 10.
    const bool clear = sparse ? lcg->below(100) > 1 : lcg->below(10) <= 2;
    if (clear) vram[at] = vram[at + 1] = 0;
  }
  // A colour takes four bytes, and the top bit of its second byte is the transparency bit 15;
  // about one colour in five gets it.
  for (uint32_t at = k_tilegen_palette; at < k_vram_size; at += 4) {
    if (lcg->below(5) == 0) vram[at + 1] |= 0x80;
    else vram[at + 1] &= 0x7F;
  }
  if (t % 4 == 3)
    for (uint32_t at = k_tilegen_line_select; at < k_tilegen_line_select + 0x600; at++) vram[at] = at & 4 ? 0xFF : 0;
  if (t == 14 || t == 15) {
    // Blank tiles: empty patterns whose colour 0 is transparent.
    std::memset(vram + 0x4000, 0, 0x4000);
    // 64 bytes are 16 colours, so the first colour of each group of 16 becomes transparent, which
    // is the one an all-zero pattern selects.
    for (uint32_t at = k_tilegen_palette + 1; at < k_vram_size; at += 64) vram[at] |= 0x80;
    // With these high bytes the tile number lies between 0x100 and 0x1FF, so in both the 4-bit and
    // the 8-bit mode the pattern falls in the zeroed bytes 0x4000 to 0x7FFF. About 40 % of the
    // entries are replaced so.
    static const uint8_t k_high[4] = {0xC1, 0x01, 0x41, 0x81};
    for (uint32_t at = k_tilegen_name_tables; at < k_tilegen_palette; at += 2) {
      if (lcg->below(100) > 39) continue;
      vram[at] = uint8_t(lcg->byte());
      vram[at + 1] = k_high[lcg->next() >> 22 & 3];
    }
  }
}

void case_regs(int t, uint32_t* regs, tg2d_lcg_t* lcg) {
  std::memset(regs, 0, 4 * k_tilegen_regs);
  regs[k_reg_layers] = layer_control(t);
  for (uint32_t n = 0; n < 4; n++) {
    regs[k_reg_scroll + n] = (lcg->next() & 0xFF01FF00u) | 0x80;
    if (n == 1 && t % 6 == 5) regs[k_reg_scroll + n] &= ~0x80u;
  }
  if (t >= 16) {
    // Replaces the value drawn in the loop above, whose draw still counts in the stream. Case 16
    // changes one layer's register this way, case 17 a second one as well.
    regs[k_reg_scroll + 1] = (lcg->next() & 0xFF00) | 0x800080;
    if (t == 17) regs[k_reg_scroll + 2] = (lcg->next() & 0xFF00) | 0x800080;
  }
  // The two offsets come and go independently, so cases with neither, one and both occur: case 6
  // has neither, case 3 only the second.
  regs[k_reg_offset_a] = t > 15 || t % 3 != 0 ? lcg->next() & 0xFFFFFF00u : 0;
  regs[k_reg_offset_b] = t % 2 ? lcg->next() & 0xFFFFFF00u : 0;
}

void case_hud(int t, int width, tg2d_lcg_t* lcg, tgs_snap_t* snap) {
  snap->hud_row_count = 0;
  if (width != 496 && t > 2) {
    const int n = int(lcg->below(6)) + 1;
    for (int i = 0; i < n; i++) {
      // Each value has its own declarator, which fixes the order of the four draws; as arguments
      // of one call their order would be unspecified.
      const uint32_t a = lcg->below(400), b = lcg->below(350), c = lcg->below(200), d = lcg->below(150);
      tilegen_hud_row& row = snap->hud_rows[i];
      // A small draw goes negative on purpose: a = 5 gives -15, stored as 65521 and read back as
      // signed, so clipping at the left edge is exercised.
      row.x0 = uint16_t(a - 20);
      row.y0 = uint16_t(b - 10);
      row.x1 = uint16_t(a + c);
      row.y1 = uint16_t(b + d);
      row.anchor = uint8_t(lcg->below(3));
      row.layer_mask = uint8_t(lcg->below(15) + 1);
    }
    snap->hud_row_count = n;
  }
  snap->hud = snap->hud_rows;
  snap->hud_count = snap->hud_row_count;
}

// The snapshot must read its own storage, which the case functions fill; vram_copy has to be set
// before this.
void point_at_copies(tgs_snap_t* snap) {
  snap->vram = snap->vram_copy;
  snap->regs = snap->reg_image;
  snap->hud = snap->hud_rows;
}

// A stamp not used by the case before makes all blocks count as changed; with a repeated one the
// tile textures would keep the previous case's rows.
void set_stamps(tgs_snap_t* snap, uint32_t stamp) {
  for (uint32_t& s : snap->block_stamps) s = stamp;
  snap->generation = stamp;
}

struct buffers {
  uint32_t *pattern, *got, *cpu;
};

// The video-memory upload check of the debug switch: no verdict.
void debug_check(const tg2d_drawer_t* d, tgs_snap_t* snap, tg2d_lcg_t* lcg, uint32_t* got) {
  // This takes draws from the shared stream, so the cases that follow hold other data than in a
  // run without the debug switch.
  fill_random(snap->vram_copy, lcg);
  std::memset(snap->reg_image, 0, sizeof snap->reg_image);
  snap->hud_row_count = snap->hud_count = 0;
  set_stamps(snap, 999);
  d->debug(d->self, 1);
  int differ = 0, said = 0;
  // In debug mode layer row r shows the first 496 words of the 4096-byte block r, so a difference
  // names the word and block that went wrong.
  if (d->draw(d->self, snap, 496, 384) == 0 && d->read(d->self, 0, 496, 384, got)) {
    for (int row = 0; row < k_debug_rows; row++)
      for (int x = 0; x < k_debug_words; x++) {
        const uint32_t want = tilegen_le32(snap->vram + 4096 * size_t(row) + 4 * size_t(x));
        const uint32_t have = got[row * 496 + x];
        if (have == want) continue;
        if (said++ < 8)
          kt_log_write("[2d-dbg] word (%d, %d): sampled 0x%08X, uploaded 0x%08X\n", x, row, have, want);
        differ++;
      }
  } else {
    // Without a picture all words count as differing, so a failed draw cannot look like a match.
    differ = k_debug_rows * k_debug_words;
  }
  kt_log_write("[2d-dbg] texture words: %d of %d differ\n", differ, k_debug_rows * k_debug_words);
  // Debug mode has to be off and the drawer's state forgotten before the cases, or they would be
  // drawn as raw words.
  d->debug(d->self, 0);
  d->forget(d->self);
}

// Without this step a fault in the read-back could not be told from a fault in the drawing. The
// first width that fails ends it.
int probe(const tg2d_drawer_t* d, const buffers& b) {
  for (int width : k_tg2d_probe_widths) {
    const int total = width * 384;
    for (int y = 0; y < 384; y++)
      for (int x = 0; x < width; x++) b.pattern[y * width + x] = tg2d_probe_pixel(uint32_t(x), uint32_t(y));
    // Here nonzero means success, as with read, while draw reports success as 0.
    int ok = d->probe(d->self, b.pattern, width, b.got);
    if (ok) {
      int differ = 0;
      for (int i = 0; i < total; i++) differ += b.got[i] != b.pattern[i];
      if (differ) {
        kt_log_write("[2d] the read-back probe at %dx%d: %d of %d pixels differ (pixel 0: 0x%08X, written 0x%08X)\n",
                     width, 384, differ, total, b.got[0], b.pattern[0]);
        ok = 0;
      }
    }
    if (!ok) {
      kt_log_write("[2d] GPU layers: the read-back probe at %d wide FAILED -- no verdict possible: the CPU's layers\n",
                   width);
      return 0;
    }
  }
  return 1;
}

// Case t drawn and both layers compared: the differing pixels.
long run_case(const tg2d_drawer_t* d, int t, tgs_snap_t* snap, tg2d_lcg_t* lcg, const buffers& b) {
  // The width changes from case to case, so the drawer's change of size is tested along with the
  // drawing.
  const int width = k_tg2d_probe_widths[t % 3], total = width * 384;
  case_vram(t, snap->vram_copy, lcg);
  case_regs(t, snap->reg_image, lcg);
  case_hud(t, width, lcg, snap);
  set_stamps(snap, uint32_t(t + 1));
  long differ = 0;
  const bool drawn = d->draw(d->self, snap, width, 384) == 0;
  // A failed draw counts as all pixels of both layers, 380928 at width 496, so it cannot pass as
  // identical. A failed read below counts its one layer in the same way.
  if (!drawn) differ = 2L * total;
  for (int layer = 0; layer < 2 && drawn; layer++) {
    if (!d->read(d->self, layer, width, 384, b.got)) {
      differ += total;
      continue;
    }
    tilegen_render_layer_state(layer, b.cpu, width, 384, snap);
    differ += tg2d_compare_layer(layer, b.got, b.cpu, width, 384);
  }
  if (t >= 12 && t <= 15) {
    double percent = 0, quads = 0;
    d->counts(d->self, &percent, &quads);
    kt_log_write("[2d] GPU layers self-test case %d (sparse name tables%s): ps2d on %.1f %% of the blocks, %.0f quads "
                 "a pass: %s\n",
                 t, t >= 14 ? ", 40 % of the entries blank tiles" : "", percent, quads,
                 differ ? "DIFFERS" : "identical");
  }
  if (differ)
    kt_log_write("[2d] GPU layers self-test case %d (%d wide, r20 %04X, %d HUD rects): %ld pixels differ\n", t, width,
                 tilegen_reg(snap->reg_image, k_tilegen_layer_ctrl) & 0xFFFF, snap->hud_count, differ);
  return differ;
}

}  // namespace

// Gives the same state as run_case without drawing it. To repeat case t, the caller must bring the
// stream through the earlier cases and pass the same width, since the HUD draws depend on it.
void tg2d_case_state(int t, int width, tg2d_lcg_t* lcg, tgs_snap_t* snap) {
  point_at_copies(snap);
  case_vram(t, snap->vram_copy, lcg);
  case_regs(t, snap->reg_image, lcg);
  case_hud(t, width, lcg, snap);
  set_stamps(snap, uint32_t(t + 1));
}

int tg2d_verdict(const tg2d_drawer_t* d) {
  // The buffers are sized for the widest case, 682 by 384; a wider entry in k_tg2d_probe_widths
  // would need larger ones.
  const size_t most = size_t(682) * 384;
  auto* snap = static_cast<tgs_snap_t*>(std::calloc(1, sizeof(tgs_snap_t)));
  uint8_t* vram = static_cast<uint8_t*>(std::malloc(k_vram_size));
  buffers b{static_cast<uint32_t*>(std::malloc(4 * most)), static_cast<uint32_t*>(std::malloc(4 * most)),
            static_cast<uint32_t*>(std::malloc(4 * most))};
  int identical = 0, pass = 0;
  // If an allocation failed, all tests are skipped and pass stays 0, which selects the CPU's
  // layers.
  if (snap && vram && b.pattern && b.got && b.cpu) {
    snap->vram_copy = vram;
    point_at_copies(snap);
    tg2d_epoch_advance();
    tg2d_lcg_t lcg{k_tg2d_lcg_seed};
    if (tg2d_switches().debug) debug_check(d, snap, &lcg, b.got);
    if (probe(d, b)) {
      // The loop goes on after a failure, so the log names each case that differs.
      for (int t = 0; t < k_tg2d_cases; t++) identical += run_case(d, t, snap, &lcg, b) == 0;
      pass = identical == k_tg2d_cases;
      kt_log_write("[2d] GPU layers (ps2d: name table -> pattern -> palette per pixel) vs the CPU tilegen: %d of %d "
                   "synthetic states identical (496 / 682 / 480 wide, 4 / 8 bpp, priorities, scroll, stencil, colour "
                   "offsets, HUD rects; 12-15 sparse: the blocks culled, 14-15 with blank tiles; 16-17 line scroll) "
                   "-- self-test %s\n",
                   identical, k_tg2d_cases, pass ? "PASS" : "FAIL");
      // The cases' stamps, 1 to 18, could also occur in real snapshots, so nothing drawn from them
      // may stay valid.
      d->forget(d->self);
    }
  }
  std::free(b.pattern);
  std::free(b.got);
  std::free(b.cpu);
  std::free(vram);
  std::free(snap);
  g_2d_gpu = pass;
  if (pass)
    kt_log_write("[2d] GPU layers on: each field's snapshot drawn by ps2d at the picture rate (KT_2D_GPU=0: the "
                 "CPU's)\n");
  else
    kt_log_write("[2d] GPU layers off (the self-test did not pass): the CPU's layers from the field snapshot\n");
  return pass;
}

// ---- the CPU's drawer ----

namespace {

int cpu_probe(void*, const uint32_t* pattern, int width, uint32_t* out) {
  std::memcpy(out, pattern, size_t(width) * 384 * 4);
  return 1;
}
int cpu_draw(void* self, const tgs_snap_t* snap, int width, int height) {
  return tg2d_cpu_draw(static_cast<tg2d_cpu_t*>(self), snap, width, height, 1);
}
int cpu_read(void* self, int pass, int width, int height, uint32_t* out) {
  // The size is the caller's and must be the one last drawn, since the layer does not carry its
  // size with it.
  const uint32_t* layer = tg2d_cpu_layer(static_cast<tg2d_cpu_t*>(self), pass);
  if (!layer) return 0;
  std::memcpy(out, layer, size_t(width) * size_t(height) * 4);
  return 1;
}

}  // namespace

// The drawer borrows cpu and does not own it: cpu must outlive the drawer, and its owner frees it.
tg2d_drawer_t tg2d_cpu_drawer(tg2d_cpu_t* cpu) {
  tg2d_drawer_t d{};
  d.self = cpu;
  d.probe = cpu_probe;
  d.draw = cpu_draw;
  d.read = cpu_read;
  d.counts = [](void* self, double* percent, double* quads) { tg2d_cpu_counts(static_cast<tg2d_cpu_t*>(self), percent, quads); };
  d.debug = [](void* self, int on) { tg2d_cpu_debug(static_cast<tg2d_cpu_t*>(self), on); };
  d.forget = [](void* self) { tg2d_cpu_forget(static_cast<tg2d_cpu_t*>(self)); };
  return d;
}

// ---- the running checks ----

namespace {

constexpr uint64_t k_check_fields[5] = {700, 1650, 2500, 4500, 9000};
uint64_t g_inc_pictures, g_inc_pixels, g_inc_differing;
uint64_t g_checks, g_checks_failed;
int g_inc_said;

// Both passes of the snapshot on the CPU; null when memory ran out.
uint32_t* cpu_layer(const tgs_snap_t* snap, int pass, int width, int height) {
  // The caller frees the result.
  auto* p = static_cast<uint32_t*>(std::malloc(size_t(width) * size_t(height) * 4));
  if (p) tilegen_render_layer_state(pass, p, width, height, snap);
  return p;
}

}  // namespace

// Only the first difference is logged, which gives a place to look, while the count covers the
// whole layer.
long tg2d_compare_layer(int layer, const uint32_t* gpu, const uint32_t* cpu, int width, int height) {
  long differ = 0;
  const size_t total = size_t(width) * size_t(height);
  for (size_t i = 0; i < total; i++) {
    if (gpu[i] == cpu[i]) continue;
    if (differ++ == 0)
      kt_log_write("[2d]   layer %d: first difference at (%d, %d): GPU 0x%08X, CPU 0x%08X\n", layer, int(i % size_t(width)),
                   int(i / size_t(width)), gpu[i], cpu[i]);
  }
  return differ;
}

// "60" means each 60th field and "-1" the fixed list above. Zero, other negative numbers and text
// with trailing characters such as "60x" give 0, which means no checks.
tg2d_check_plan_t tg2d_check_plan_of(const char* value) {
  if (!value || !*value) return {0, 0};
  if (std::strcmp(value, "-1") == 0) return {-1, 0};
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  return {n > 0 && end && *end == 0 ? int64_t(n) : 0, 0};
}

int tg2d_check_due(tg2d_check_plan_t* plan, uint64_t field) {
  if (plan->every > 0) return field % uint64_t(plan->every) == 0;
  // All thresholds already passed are used up by one check: a first call at field 2600 is due
  // once, and the next falls at 4500.
  if (plan->every < 0 && plan->next < 5 && field >= k_check_fields[plan->next]) {
    while (plan->next < 5 && field >= k_check_fields[plan->next]) plan->next++;
    return 1;
  }
  return 0;
}

// Returns 1 for identical, 0 for different and -1 when a layer was missing or memory ran out. Only
// 0 turns the GPU layers off.
int tg2d_check_layers(const tgs_snap_t* snap, int width, int height, const uint32_t* gpu[2]) {
  long differ = 0;
  int read = gpu[0] && gpu[1];
  for (int layer = 0; layer < 2 && read; layer++) {
    uint32_t* cpu = cpu_layer(snap, layer, width, height);
    if (!cpu) {
      read = 0;
      break;
    }
    differ += tg2d_compare_layer(layer, gpu[layer], cpu, width, height);
    std::free(cpu);
  }
  const int verdict = !read ? -1 : differ ? 0 : 1;
  // An attempt without a read-back still counts as a check but not as a failed one.
  g_checks++;
  g_checks_failed += verdict == 0;
  kt_log_write("[2d] GPU layers vs the CPU tilegen on the field %llu snapshot (%dx%d, %d HUD rects): %s%ld pixels "
               "differ\n",
               (unsigned long long)snap->field, width, height, snap->hud_count,
               verdict == 1 ? "PASS, " : verdict == 0 ? "FAIL, " : "no read-back, ", differ);
  if (verdict == 0) {
    kt_log_write("[2d] GPU layers turned off for the rest of the run: the CPU's layers from the field snapshot\n");
    g_2d_gpu = 0;
  }
  return verdict;
}

void tg2d_check_counts(uint64_t* checks, uint64_t* failed) {
  *checks = g_checks;
  *failed = g_checks_failed;
}

// This check only counts and logs; it leaves g_2d_gpu as it is. A missing layer is passed over and
// the other one still compared.
void tg2d_inc_check(const tgs_snap_t* snap, int width, int height, const uint32_t* gpu[2]) {
  for (int layer = 0; layer < 2; layer++) {
    uint32_t* cpu = gpu[layer] ? cpu_layer(snap, layer, width, height) : nullptr;
    if (!cpu) continue;
    long differ = 0;
    const size_t total = size_t(width) * size_t(height);
    for (size_t i = 0; i < total; i++) differ += gpu[layer][i] != cpu[i];
    std::free(cpu);
    g_inc_pixels += total;
    g_inc_differing += uint64_t(differ);
    // The messages stop after eight, but the differing pixels are still counted for the summary
    // below.
    if (differ && g_inc_said++ < 8)
      kt_log_write("[2d-inc] field %llu layer %d: %ld pixels of the kept layer differ from the CPU tilegen\n",
                   (unsigned long long)snap->field, layer, differ);
  }
  if (++g_inc_pictures % 250 == 0)
    kt_log_write("[2d-inc] %lu pictures' kept layers checked against the CPU tilegen: %llu pixels, %llu differing\n",
                 (unsigned long)g_inc_pictures, (unsigned long long)g_inc_pixels, (unsigned long long)g_inc_differing);
}
