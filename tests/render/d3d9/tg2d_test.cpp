// The GPU 2D layers' CPU half: the pass plan, cover, hashes and decisions
// over synthetic snapshots, the tile texture's contents, the pixel
// program's rule held to the CPU tile generator, and the start-up verdict
// run through the CPU's drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/d3d9/tg2d.h"
#include "render/tilegen.h"
#include "runtime/devices/bus.h"

namespace {

// A snapshot over memory of its own: layer 0 alone drawn in pass 0, 8-bit,
// unscrolled, every line's stencil choosing the first layer of each pair,
// everything else zero.
struct snap_rig {
  std::vector<uint8_t> vram = std::vector<uint8_t>(k_vram_size, 0);
  tgs_snap_t snap{};
  snap_rig() {
    snap.vram_copy = vram.data();
    snap.vram = vram.data();
    snap.regs = snap.reg_image;
    snap.hud = snap.hud_rows;
    for (int n = 0; n < 4; n++) scroll(n, n == 0, 0, 0);
    std::memset(vram.data() + k_tilegen_line_select, 0xFF, 4 * k_tilegen_lines);
    for (uint32_t& s : snap.block_stamps) s = 1;
  }
  // A register as the tile generator sees it.
  void reg(uint32_t offset, uint32_t seen) { snap.reg_image[offset / 4] = __builtin_bswap32(seen); }
  void scroll(int layer, int on, int x, int y) {
    reg(0x60 + 4 * layer, uint32_t(on) << 31 | uint32_t(y) << 16 | uint32_t(x));
  }
  void entry(int layer, uint32_t tile, uint32_t e) {
    const uint32_t at = k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * (tile ^ 1);
    vram[at] = uint8_t(e);
    vram[at + 1] = uint8_t(e >> 8);
    touch(at);
  }
  void colour(uint32_t index, uint32_t c) {
    const uint32_t at = k_tilegen_palette + 4 * index;
    vram[at] = uint8_t(c);
    vram[at + 1] = uint8_t(c >> 8);
    touch(at);
  }
  // An 8-bit tile's 64 pixels all palette byte b.
  void pattern8(uint32_t e, uint8_t b) {
    std::memset(vram.data() + 64 * (e & 0x3FFF), b, 64);
    touch(64 * (e & 0x3FFF));
  }
  void touch(uint32_t at) { snap.block_stamps[at >> 12]++; }
  void hud(std::vector<tilegen_hud_row> rows) {
    for (size_t i = 0; i < rows.size(); i++) snap.hud_rows[i] = rows[i];
    snap.hud_count = snap.hud_row_count = int(rows.size());
  }
};

// Entries 0x0001 (palette block 256) in the left half of the name table's
// visible columns and 0x0401 (block 257) in the right half, all opaque.
void two_banks(snap_rig& r) {
  r.pattern8(0x0001, 5);
  r.pattern8(0x0401, 6);
  r.colour(0x0005, 0x001F);
  r.colour(0x0406, 0x03E0);
  for (uint32_t ty = 0; ty < 64; ty++)
    for (uint32_t tx = 0; tx < 64; tx++) r.entry(0, 64 * ty + tx, tx < 31 ? 0x0001 : 0x0401);
}

tg2d_switches_t switches(tg2d_cull cull = k_tg2d_cull_blank) {
  tg2d_switches_t s{};
  s.cull = cull;
  s.inc = s.incr = s.early = s.comp = 1;
  return s;
}

class Tg2dTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sw_ = switches();
    tg2d_switches_override(&sw_);
    tilegen_reset();
  }
  void TearDown() override { tg2d_switches_override(nullptr); }
  void use(const tg2d_switches_t& s) {
    sw_ = s;
    tg2d_switches_override(&sw_);
  }
  void plan(const snap_rig& r, int width = 496, int height = 384) {
    tg2d_plan_make(&r.snap, 0, width, height, sw_.cull == k_tg2d_cull_blank, &plan_);
  }
  const tg2d_decision_t& decide(const snap_rig& r, int width = 496, int height = 384) {
    plan(r, width, height);
    tg2d_decide(&r.snap, &plan_, &pass_, 0, &decision_);
    return decision_;
  }
  tg2d_switches_t sw_{};
  tg2d_plan_t plan_{};
  tg2d_pass_t passes_[2]{};
  tg2d_pass_t& pass_ = passes_[0];
  tg2d_decision_t decision_{};
};

// ---- the verdict's generator, probe and cases ----

TEST(Tg2dVerdict, ProbePatternAndLayerControlOfTheCases) {
  EXPECT_EQ(tg2d_probe_pixel(0, 0), 0x00000000u);
  EXPECT_EQ(tg2d_probe_pixel(1, 0), 0x07010001u);
  EXPECT_EQ(tg2d_probe_pixel(0, 1), 0x0D000101u);
  snap_rig r;
  struct row {
    int t;
    uint32_t stored, seen;
  };
  for (const row& c : {row{0, 0x00FF0000, 0xFF00}, row{2, 0x00D70000, 0xD700}, row{5, 0x00C00000, 0xC000}}) {
    tg2d_lcg_t lcg{k_tg2d_lcg_seed};
    tg2d_case_state(c.t, k_tg2d_probe_widths[c.t % 3], &lcg, &r.snap);
    EXPECT_EQ(r.snap.reg_image[0x20 / 4], c.stored) << c.t;
    EXPECT_EQ(tilegen_reg(r.snap.reg_image, k_tilegen_layer_ctrl) & 0xFFFF, c.seen) << c.t;
    EXPECT_EQ(r.snap.generation, uint64_t(c.t + 1));
  }
}

// The drawer whose layer 1 of one case differs in one pixel.
struct spoiled {
  tg2d_drawer_t inner;
  int case_drawn = -1, spoil_case;
  static int read(void* self, int pass, int w, int h, uint32_t* out) {
    auto* s = static_cast<spoiled*>(self);
    const int ok = s->inner.read(s->inner.self, pass, w, h, out);
    if (ok && pass == 1 && s->case_drawn == s->spoil_case) out[w * 100 + 7] ^= 0x00010000;
    return ok;
  }
  static int draw(void* self, const tgs_snap_t* snap, int w, int h) {
    auto* s = static_cast<spoiled*>(self);
    s->case_drawn = int(snap->generation) - 1;
    return s->inner.draw(s->inner.self, snap, w, h);
  }
};

TEST_F(Tg2dTest, VerdictOfTheCpuProgramAgainstTheTileGenerator) {
  tg2d_cpu_t* cpu = tg2d_cpu_make();
  ASSERT_NE(cpu, nullptr);
  const tg2d_drawer_t drawer = tg2d_cpu_drawer(cpu);
  EXPECT_EQ(tg2d_verdict(&drawer), 1);
  EXPECT_EQ(g_2d_gpu, 1);

  spoiled s{drawer, -1, 9};
  tg2d_drawer_t bad = drawer;
  bad.self = &s;
  bad.read = spoiled::read;
  bad.draw = spoiled::draw;
  bad.probe = [](void* self, const uint32_t* p, int w, uint32_t* o) {
    auto* sp = static_cast<spoiled*>(self);
    return sp->inner.probe(sp->inner.self, p, w, o);
  };
  bad.counts = [](void* self, double* a, double* b) {
    auto* sp = static_cast<spoiled*>(self);
    sp->inner.counts(sp->inner.self, a, b);
  };
  bad.forget = [](void* self) {
    auto* sp = static_cast<spoiled*>(self);
    sp->inner.forget(sp->inner.self);
  };
  EXPECT_EQ(tg2d_verdict(&bad), 0);
  EXPECT_EQ(g_2d_gpu, 0);
  tg2d_cpu_free(cpu);
}

TEST_F(Tg2dTest, FailedProbeGivesNoVerdict) {
  tg2d_cpu_t* cpu = tg2d_cpu_make();
  tg2d_drawer_t d = tg2d_cpu_drawer(cpu);
  d.probe = [](void*, const uint32_t*, int w, uint32_t* out) {
    std::memset(out, 0, size_t(w) * 384 * 4);  // nothing came back
    return 1;
  };
  EXPECT_EQ(tg2d_verdict(&d), 0);
  tg2d_cpu_free(cpu);
}

// ---- shifts, anchors and the tile texture ----

TEST(Tg2dShifts, CanvasWidths) {
  int s[3];
  EXPECT_EQ(tg2d_shifts(nullptr, 0, 496, s), 1);
  EXPECT_EQ(s[0], 0);
  const tilegen_hud_row rows[3] = {{0, 0, 10, 10, 1, 1}, {0, 0, 10, 10, 2, 1}, {0, 0, 10, 10, 0, 1}};
  EXPECT_EQ(tg2d_shifts(rows, 3, 496, s), 1);
  EXPECT_EQ(tg2d_shifts(rows, 3, 682, s), 3);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 93);
  EXPECT_EQ(s[2], 186);
  EXPECT_EQ(tg2d_shifts(rows, 1, 682, s), 2);  // centre and left, ascending
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 93);
}

TEST(Tg2dTileTexture, FirstRectangleHoldsTheOverlapAndEveryStampIsUploaded) {
  snap_rig r;
  // Left then right over layers 0 and 2; they overlap in [50, 100) x [20, 40).
  r.hud({{0, 0, 100, 40, k_tilegen_anchor_left, 0x5}, {50, 20, 200, 80, k_tilegen_anchor_right, 0x5}});
  r.snap.block_stamps[7] = 0xFFFFFFFF;
  r.vram[7 * 4096] = 0xAB;
  std::vector<uint32_t> texels(size_t(k_tg2d_tex_w) * k_tg2d_tex_h, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(texels.data());
  tg2d_tile_tex_t tex;
  tg2d_tile_tex_reset(&tex);
  EXPECT_TRUE(tg2d_tile_tex_stale(&tex, &r.snap, 682));
  EXPECT_EQ(tg2d_tile_tex_update(&tex, &r.snap, 682, bytes, 4 * k_tg2d_tex_w), k_tgs_blocks);
  EXPECT_EQ(texels[7 * 1024] & 0xFF, 0xABu);  // the block stamped 0xFFFFFFFF came up
  EXPECT_FALSE(tg2d_tile_tex_stale(&tex, &r.snap, 682));
  EXPECT_EQ(tg2d_tile_tex_update(&tex, &r.snap, 682, bytes, 4 * k_tg2d_tex_w), 0);
  auto anchor = [&](int x, int y) { return texels[size_t(k_tg2d_anchor_texel + 496 * y + x)]; };
  EXPECT_EQ(anchor(60, 30), 0x00010001u);   // the overlap: the left one's
  EXPECT_EQ(anchor(150, 30), 0x00020002u);  // the right one alone
  EXPECT_EQ(anchor(300, 300), 0u);
  EXPECT_EQ(texels[(k_tg2d_bits_row + 3) * 1024 + 8], 0xFFFFFFFFu);  // bit 3 of 8
  EXPECT_EQ(texels[(k_tg2d_bits_row + 2) * 1024 + 8], 0u);
  // Another width changes the key: the map is made again.
  EXPECT_TRUE(tg2d_tile_tex_stale(&tex, &r.snap, 496));
}

// ---- the pixel program ----

// Both passes drawn by the CPU's program, held to the tile generator.
void expect_as_tilegen(tg2d_cpu_t* cpu, const snap_rig& r, int width, int height) {
  std::vector<uint32_t> want(size_t(width) * size_t(height));
  for (int pass = 0; pass < 2; pass++) {
    tilegen_render_layer_state(pass, want.data(), width, height, &r.snap);
    const uint32_t* got = tg2d_cpu_layer(cpu, pass);
    int differ = 0, first = -1;
    for (size_t i = 0; i < want.size(); i++)
      if (got[i] != want[i] && differ++ == 0) first = int(i);
    EXPECT_EQ(differ, 0) << "pass " << pass << " first at " << first % width << ", " << first / width;
  }
}

TEST_F(Tg2dTest, StencilBit15PicksTheFirstLayerOfEachPair) {
  snap_rig r;
  const uint32_t entries[4] = {0x0001, 0x0002, 0x0003, 0x0004};
  for (int L = 0; L < 4; L++) {
    r.pattern8(entries[L], uint8_t(L + 1));
    r.colour(uint32_t(L + 1), uint32_t(L + 1) * 3);
    r.entry(L, 1, entries[L]);  // the tile at column 1, row 0
    r.entry(L, 0, entries[L]);
  }
  // Line 0's stencil: bit 15 of both halves, columns 0..31 take the first layer.
  r.vram[k_tilegen_line_select + 0] = 0x00;
  r.vram[k_tilegen_line_select + 1] = 0x80;
  r.vram[k_tilegen_line_select + 2] = 0x00;
  r.vram[k_tilegen_line_select + 3] = 0x80;
  tg2d_cpu_t* cpu = tg2d_cpu_make();
  struct row {
    int on[4];
    uint32_t want;  // palette colour at (8, 0)
  };
  for (const row& c : {row{{1, 1, 0, 0}, 3}, row{{0, 0, 1, 1}, 9}, row{{0, 1, 0, 1}, 0}}) {
    for (int L = 0; L < 4; L++) r.scroll(L, c.on[L], 0, 0);
    ASSERT_EQ(tg2d_cpu_draw(cpu, &r.snap, 496, 384, 1), 0);
    EXPECT_EQ(tg2d_cpu_layer(cpu, 0)[8], c.want ? tilegen_palette_colour(r.vram.data(), c.want / 3, 0) : 0u);
    expect_as_tilegen(cpu, r, 496, 384);
  }
  tg2d_cpu_free(cpu);
}

TEST_F(Tg2dTest, TallerTargetAndTransparentColours) {
  snap_rig r;
  r.pattern8(0x0001, 1);
  r.pattern8(0x0002, 2);
  r.colour(1, 0x8000);  // transparent
  r.colour(2, 0x7FFF);  // white
  for (uint32_t t = 0; t < 4096; t++) r.entry(0, t, t % 2 ? 0x0001 : 0x0002);
  tg2d_cpu_t* cpu = tg2d_cpu_make();
  ASSERT_EQ(tg2d_cpu_draw(cpu, &r.snap, 520, 400, 0), 0);
  expect_as_tilegen(cpu, r, 520, 400);
  const uint32_t* l = tg2d_cpu_layer(cpu, 0);
  // 520 wide: the picture starts at 12.
  EXPECT_EQ(l[12 + 4], 0xFFFFFFFFu);
  EXPECT_EQ(l[12 + 12], 0u);
  EXPECT_EQ(l[size_t(390) * 520 + 16], 0u);  // below line 384
  tg2d_cpu_free(cpu);
}

// ---- mask_rects and the composite's edges ----

TEST(Tg2dRects, MergingAndTheLimit) {
  int x0[300], x1[300], y0[300], y1[300];
  // Two rows of the same run merge; a shorter run below starts another.
  const uint8_t m[3 * 4] = {0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0};
  ASSERT_EQ(mask_rects(m, 4, 3, x0, x1, y0, y1, 8), 2);
  EXPECT_EQ(x0[0], 1);
  EXPECT_EQ(x1[0], 3);
  EXPECT_EQ(y1[0], 2);
  EXPECT_EQ(y0[1], 2);
  std::vector<uint8_t> sparse(128 * 64, 0);
  for (int i = 0; i < 300; i++) sparse[size_t((i / 50) * 2 * 128 + (i % 50) * 2)] = 1;
  EXPECT_EQ(mask_rects(sparse.data(), 128, 64, x0, x1, y0, y1, 256), -1);
  EXPECT_EQ(mask_rects(sparse.data(), 128, 64, x0, x1, y0, y1, 300), 300);
  EXPECT_EQ(tg2d_edge(0, 496, 992), 0);
  EXPECT_EQ(tg2d_edge(62, 496, 992), 992);
  EXPECT_EQ(tg2d_edge(1, 496, 992), 16);
  EXPECT_EQ(tg2d_edge(1, 496, 496), 8);
}

// ---- cover ----

TEST(Tg2dSwitches, CullHasThreeMeanings) {
  struct row {
    const char* value;
    tg2d_cull want;
  };
  for (const row& c : {row{nullptr, k_tg2d_cull_blank}, row{"", k_tg2d_cull_blank}, row{"0", k_tg2d_cull_off},
                       row{"1", k_tg2d_cull_plain}, row{"2", k_tg2d_cull_blank}, row{"01", k_tg2d_cull_blank}})
    EXPECT_EQ(tg2d_cull_of(c.value), c.want) << (c.value ? c.value : "unset");
}

TEST_F(Tg2dTest, BlankTileCoversOnlyWithoutTheBlankTest) {
  snap_rig r;
  r.pattern8(0x0001, 9);
  r.colour(9, 0x8000);
  r.entry(0, 0, 0x0001);
  for (tg2d_cull cull : {k_tg2d_cull_blank, k_tg2d_cull_plain}) {
    use(switches(cull));
    tg2d_epoch_advance();
    plan(r);
    EXPECT_EQ(tg_cover_block(&r.snap, &plan_, 0, 0), cull == k_tg2d_cull_plain) << cull;
    EXPECT_EQ(tg_cover_block(&r.snap, &plan_, 1, 0), 0);  // an empty entry never covers
  }
  // The memo follows the palette block's stamp.
  use(switches());
  r.colour(9, 0x0001);
  tg2d_epoch_advance();
  plan(r);
  EXPECT_EQ(tg_cover_block(&r.snap, &plan_, 0, 0), 1);
}

TEST_F(Tg2dTest, BlockRow48IsNeverCovered) {
  snap_rig r;
  two_banks(r);
  plan(r, 496, 400);
  tg2d_epoch_advance();
  EXPECT_EQ(tg_cover_block(&r.snap, &plan_, 3, 47), 1);
  EXPECT_EQ(tg_cover_block(&r.snap, &plan_, 3, 48), 0);
}

// ---- decisions ----

TEST_F(Tg2dTest, UnchangedSnapshotIsNotDrawnAndKeepsItsState) {
  snap_rig r;
  two_banks(r);
  EXPECT_EQ(decide(r).kind, k_tg2d_whole);
  EXPECT_EQ(decision_.layer_state, 1);
  EXPECT_EQ(decide(r).kind, k_tg2d_unchanged);
  EXPECT_EQ(decision_.early, 1);
  EXPECT_EQ(decision_.layer_state, 1);
  // A block no tile reads changes its stamp: the early decision still holds.
  r.touch(0x20000);
  EXPECT_EQ(decide(r).kind, k_tg2d_unchanged);
  EXPECT_EQ(decision_.early, 1);
  // Without the early decision, the same stamps are the test.
  auto s = switches();
  s.early = 0;
  use(s);
  r.touch(0x20000);
  EXPECT_EQ(decide(r).kind, k_tg2d_unchanged);
  EXPECT_EQ(decide(r).kind, k_tg2d_unchanged);
  EXPECT_EQ(decision_.early, 0);
}

TEST_F(Tg2dTest, OnePaletteEntryChangesExactlyTheBlocksOfItsBlock) {
  snap_rig r;
  two_banks(r);
  decide(r);
  std::vector<uint64_t> before(pass_.hashes, pass_.hashes + 62 * 48);
  r.colour(0x0406, 0x7C00);
  const tg2d_decision_t& d = decide(r);
  ASSERT_EQ(d.kind, k_tg2d_rects);
  ASSERT_EQ(d.rect_count, 1);
  EXPECT_EQ(d.x0[0], 31);
  EXPECT_EQ(d.x1[0], 62);
  EXPECT_EQ(d.y0[0], 0);
  EXPECT_EQ(d.y1[0], 48);
  for (int by = 0; by < 48; by++)
    for (int bx = 0; bx < 62; bx++)
      EXPECT_EQ(pass_.hashes[by * 62 + bx] != before[size_t(by * 62 + bx)], bx >= 31) << bx << "," << by;
  // The incremental cover and hashes are the whole pass's.
  std::vector<uint64_t> whole(62 * 48);
  tg_hash_blocks(&r.snap, &plan_, pass_.key, whole.data());
  EXPECT_EQ(std::memcmp(whole.data(), pass_.hashes, whole.size() * 8), 0);
  EXPECT_NE(std::string(r3d_d3d9_2d_early_why(passes_)).find("pass 0: tiles 1"),
            std::string::npos);
}

TEST_F(Tg2dTest, ChangedBlocksPastTheRectangleLimitRedrawWhole) {
  struct row {
    int changes;
    tg2d_verdict_kind want;
  };
  for (const row& c : {row{64, k_tg2d_rects}, row{65, k_tg2d_whole}}) {
    snap_rig r;
    two_banks(r);
    pass_ = {};
    decide(r);
    // Tiles two apart both ways: blocks no rectangle can join.
    for (int i = 0; i < c.changes; i++) r.entry(0, uint32_t(64 * (2 * (i / 20)) + 2 * (i % 20)), 0);
    EXPECT_EQ(decide(r).kind, c.want) << c.changes;
    EXPECT_EQ(decision_.incremental, 1);
  }
}

TEST_F(Tg2dTest, IncrementalDrawingStaysTheTileGeneratorsPicture) {
  snap_rig r;
  two_banks(r);
  r.hud({{0, 0, 100, 100, k_tilegen_anchor_left, 1}, {300, 200, 496, 384, k_tilegen_anchor_right, 1}});
  tg2d_cpu_t* cpu = tg2d_cpu_make();
  ASSERT_EQ(tg2d_cpu_draw(cpu, &r.snap, 682, 384, 0), 0);
  expect_as_tilegen(cpu, r, 682, 384);
  r.entry(0, 64 * 5 + 7, 0);
  r.entry(0, 64 * 30 + 40, 0x0001);
  r.vram[k_tilegen_line_select + 4 * 100 + 3] = 0x7F;  // line 100's stencil
  r.touch(k_tilegen_line_select);
  ASSERT_EQ(tg2d_cpu_draw(cpu, &r.snap, 682, 384, 0), 0);
  EXPECT_EQ(tg2d_cpu_decision(cpu, 0)->kind, k_tg2d_rects);
  expect_as_tilegen(cpu, r, 682, 384);
  r.colour(0x0005, 0x0000);
  ASSERT_EQ(tg2d_cpu_draw(cpu, &r.snap, 682, 384, 0), 0);
  expect_as_tilegen(cpu, r, 682, 384);
  tg2d_cpu_free(cpu);
}

}  // namespace

namespace {

// ---- the running checks ----

TEST(Tg2dChecks, WhichSnapshotsAreChecked) {
  tg2d_check_plan_t every = tg2d_check_plan_of("50");
  EXPECT_TRUE(tg2d_check_due(&every, 100));
  EXPECT_FALSE(tg2d_check_due(&every, 101));
  for (const char* none : {static_cast<const char*>(nullptr), "", "0", "x", "-2"}) {
    tg2d_check_plan_t p = tg2d_check_plan_of(none);
    EXPECT_FALSE(tg2d_check_due(&p, 0)) << (none ? none : "unset");
  }
  tg2d_check_plan_t list = tg2d_check_plan_of("-1");
  std::vector<uint64_t> checked;
  for (uint64_t field : {600, 699, 703, 704, 1700, 2600, 4400, 9500, 9600})
    if (tg2d_check_due(&list, field)) checked.push_back(field);
  // 2600 is the first past 2500; 9500 the first past both 4500 and 9000: one check.
  EXPECT_EQ(checked, (std::vector<uint64_t>{703, 1700, 2600, 9500}));
}

TEST(Tg2dChecks, FailTurnsTheGpuLayersOff) {
  snap_rig r;
  two_banks(r);
  std::vector<uint32_t> a(496 * 384), b(496 * 384);
  tilegen_render_layer_state(0, a.data(), 496, 384, &r.snap);
  tilegen_render_layer_state(1, b.data(), 496, 384, &r.snap);
  const uint32_t* both[2] = {a.data(), b.data()};
  g_2d_gpu = 1;
  EXPECT_EQ(tg2d_check_layers(&r.snap, 496, 384, both), 1);
  const uint32_t* none[2] = {a.data(), nullptr};
  EXPECT_EQ(tg2d_check_layers(&r.snap, 496, 384, none), -1);
  EXPECT_EQ(g_2d_gpu, 1);
  a[5] ^= 1;
  EXPECT_EQ(tg2d_check_layers(&r.snap, 496, 384, both), 0);
  EXPECT_EQ(g_2d_gpu, 0);
}

}  // namespace
