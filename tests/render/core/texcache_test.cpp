// The texture cache on the recording device: the key, control-word, layout
// and shelf encodings, the texel decode with contour borrowing and
// padding, then the cache itself: which uses are cached, the memo of a
// draw's uses, the budget, the largest textures and a full atlas, the drops
// a changed sheet causes, off and on again, a failed set-up, and a picture
// drawn with textures on through the render loop and the direct path.
#include "render/core/texcache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_tex.h"
#include "render/core/arena.h"
#include "render/core/filters.h"
#include "render/core/packets.h"
#include "render/core/render_thread.h"
#include "tests/render/core/core_fixture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::fake_device;

// ---- keys, control words, layout, shelves ----

// The vertex program reads the word at column x/32 + ((y + page x 1024)/32)
// x 64 and row format x 8 + mirror U x 4 + mirror V x 2 + contour.
TEST(TexCacheEncodings, KeysAndControlWordsRoundTripWhereTheVertexProgramLooks) {
  struct Case {
    tc_place place;
    uint32_t row, column;
  } cases[] = {
      {{0, 0, 0, 0, 0}, 0, 0},
      {{32, 0, 0, 0, 0}, 0, 1},
      {{0, 32, 0, 0, 0}, 0, 64},
      {{0, 0, 1, 0, 0}, 0, 32 * 64},
      {{2016, 992, 1, 11, 7}, 95, 4095},
      {{64, 96, 0, 5, 6}, 46, 3 * 64 + 2},
  };
  std::set<uint32_t> keys;
  for (const Case& c : cases) {
    const tc_place& p = c.place;
    const uint32_t key = tc_key(p);
    SCOPED_TRACE(key);
    EXPECT_EQ(tc_key_row(key), c.row);
    EXPECT_EQ(tc_key_column(key), c.column);
    EXPECT_EQ(tc_key_column(key), p.x / 32 + ((p.y + p.page * 1024) / 32) * 64);
    EXPECT_EQ(tc_key_row(key), p.format * 8 + p.flags);
    const tc_place back = tc_key_place(key);
    EXPECT_EQ(std::vector<uint32_t>({back.x, back.y, back.page, back.format, back.flags}),
              std::vector<uint32_t>({p.x, p.y, p.page, p.format, p.flags}));
    EXPECT_LT(key, k_tc_keys);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), std::size(cases));

  const tc_entry_at words[] = {{0, 0, 0, 0}, {8191, 4095, 7, 7}, {4100, 3080, 6, 5}, {76, 104, 1, 0}};
  for (const tc_entry_at& at : words) {
    const uint32_t word = tc_control_word(at);
    EXPECT_EQ(word >> 31, 1u);
    EXPECT_EQ(word & 8191, at.x);
    EXPECT_EQ((word >> 13) & 4095, at.y);
    EXPECT_EQ((word >> 25) & 7, at.width_code);
    EXPECT_EQ((word >> 28) & 7, at.height_code);
    tc_entry_at back{};
    ASSERT_TRUE(tc_control_split(word, &back));
    EXPECT_EQ(std::vector<uint32_t>({back.x, back.y, back.width_code, back.height_code}),
              std::vector<uint32_t>({at.x, at.y, at.width_code, at.height_code}));
  }
  tc_entry_at none{};
  EXPECT_FALSE(tc_control_split(0, &none));
}

// Level 0 at the origin, the other levels side by side beneath it, each
// 2x with 2 pixels of border; the entry holds them all and no two overlap.
TEST(TexCacheEncodings, EntriesHoldEveryLevelWithoutOverlap) {
  struct Case {
    uint32_t wc, hc;
    uint32_t levels, width, height;
  } cases[] = {
      {0, 0, 4, 76, 104},       // 32 x 32: the mip row (36 + 20 + 12 + 8) is wider than level 0 (68)
      {1, 0, 4, 136, 104},      // 64 x 32
      {0, 2, 4, 76, 392},       // 32 x 128
      {3, 3, 7, 536, 776},      // 256 x 256
      {6, 5, 9, 4124, 3080},    // 2048 x 1024: the largest the cache takes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(32 << c.wc) + "x" + std::to_string(32 << c.hc));
    EXPECT_EQ(tc_levels(c.wc, c.hc), c.levels);
    const tc_size size = tc_entry_size(c.wc, c.hc);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_EQ(size.height, 3 * (32u << c.hc) + 8);
    std::vector<tc_slot> slots;
    for (uint32_t k = 0; k <= c.levels; ++k) slots.push_back(tc_level_slot(c.wc, c.hc, k));
    EXPECT_EQ(slots[0].dx, 0u);
    EXPECT_EQ(slots[0].dy, 0u);
    EXPECT_EQ(slots[0].width, 2 * (32u << c.wc) + 4);
    EXPECT_EQ(std::min(slots.back().texels_w, slots.back().texels_h), 2u) << "the last level is 2 texels across";
    for (size_t a = 0; a < slots.size(); ++a) {
      EXPECT_LE(slots[a].dx + slots[a].width, size.width) << "level " << a;
      EXPECT_LE(slots[a].dy + slots[a].height, size.height) << "level " << a;
      EXPECT_EQ(slots[a].width, 2 * slots[a].texels_w + 4);
      for (size_t b = a + 1; b < slots.size(); ++b) {
        bool apart = slots[a].dx + slots[a].width <= slots[b].dx || slots[b].dx + slots[b].width <= slots[a].dx ||
                     slots[a].dy + slots[a].height <= slots[b].dy || slots[b].dy + slots[b].height <= slots[a].dy;
        EXPECT_TRUE(apart) << "levels " << a << " and " << b;
      }
    }
  }
  // 32 x 32: levels 1 to 4 start at 0, 36, 56 and 68 of the row at 68.
  EXPECT_EQ(tc_level_slot(0, 0, 1).dy, 68u);
  EXPECT_EQ(tc_level_slot(0, 0, 2).dx, 36u);
  EXPECT_EQ(tc_level_slot(0, 0, 3).dx, 56u);
  EXPECT_EQ(tc_level_slot(0, 0, 4).dx, 68u);
}

// Entries go on the lowest shelf that is tall enough, at most a third
// taller than they are and has the width left (the first of equals);
// else on a new shelf at the top, while one fits.
TEST(TexCacheEncodings, ShelvesPackEntriesLowestFittingFirst) {
  static tc_shelves s;
  s = tc_shelves{};
  struct Step {
    const char* what;
    uint32_t width, height;
    bool placed;
    uint32_t x, y;
  } steps[] = {
      {"the first opens a shelf at the top", 8092, 104, true, 0, 0},
      {"no width left there: a new shelf", 200, 90, true, 0, 104},
      {"of two shelves that fit, the shorter", 100, 80, true, 200, 104},
      {"a shelf more than a third taller is not taken", 8000, 67, true, 0, 194},
      {"none with the width: a new shelf", 8000, 90, true, 0, 261},
      {"of equal shelves, the first", 100, 90, true, 300, 104},
      {"the shelf it alone fits", 100, 67, true, 8000, 194},
      {"the width to the atlas's edge is used", 100, 104, true, 8092, 0},
      {"no room below the atlas's foot", 100, 4096 - 351 + 1, false, 0, 0},
      {"an entry as tall as what is left", 100, 4096 - 351, true, 0, 351},
  };
  for (const Step& step : steps) {
    uint32_t x = 99, y = 99;
    ASSERT_EQ(tc_shelf_place(&s, step.width, step.height, &x, &y), step.placed) << step.what;
    if (!step.placed) continue;
    EXPECT_EQ(x, step.x) << step.what;
    EXPECT_EQ(y, step.y) << step.what;
  }
  s = tc_shelves{};
  uint32_t x = 0, y = 0;
  for (uint32_t k = 0; k < k_tc_max_shelves; ++k) ASSERT_TRUE(tc_shelf_place(&s, 8192, 2, &x, &y));
  EXPECT_FALSE(tc_shelf_place(&s, 10, 2, &x, &y)) << "1024 shelves: no new one";
}

// ---- texels ----

// 0xAARRGGBB, which is B, G, R, A in memory.
TEST(TexCacheTexels, EachFormatDecodesAsItsTableSays) {
  struct Case {
    uint32_t format;
    uint16_t texel;
    uint32_t bgra;
  } cases[] = {
      {0, 0x7C00, 0xFFFF0000}, {0, 0x83E0, 0x0000FF00}, {0, 0x001F, 0xFF0000FF}, {0, 0x4210, 0xFF848484},
      {1, 0x00A5, 0xAA555555}, {2, 0x00A5, 0x55AAAAAA}, {3, 0xA500, 0xAA555555}, {4, 0xA500, 0x55AAAAAA},
      {5, 0x1280, 0xFF808080}, {5, 0x12FF, 0x00FFFFFF}, {6, 0x80FF, 0xFF808080}, {6, 0xFF12, 0x00FFFFFF},
      {7, 0x1234, 0x44112233}, {8, 0xFFF3, 0xFF333333}, {8, 0x000F, 0x00FFFFFF}, {9, 0x00F0, 0x00FFFFFF},
      {9, 0x0030, 0xFF333333}, {10, 0x0F00, 0x00FFFFFF}, {10, 0x0300, 0xFF333333}, {11, 0xF000, 0x00FFFFFF},
      {11, 0x3FFF, 0xFF333333},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tc_texel(c.format, c.texel), c.bgra) << "format " << c.format << " texel " << std::hex << c.texel;
  // Five-bit channels expand as (c x 255 + 15) / 31.
  for (uint32_t c = 0; c < 32; ++c) {
    const uint32_t want = (c * 255 + 15) / 31;
    const uint32_t got = tc_texel(0, uint16_t(c << 10 | c << 5 | c));
    EXPECT_EQ(got, 0xFF000000u | want << 16 | want << 8 | want) << "channel " << c;
  }
}

// A texel takes the colour of the first most opaque of itself and its
// neighbours (+1,0), (0,+1), (+1,+1), (-1,0), (0,-1), (-1,-1), (+1,-1),
// (-1,+1), a later one winning only when strictly more opaque, and keeps
// its own alpha; the neighbours are read from the level before the step,
// across its edges with the texture's addressing.
TEST(TexCacheTexels, ContourTexelsBorrowFromTheFirstMostOpaqueNeighbour) {
  constexpr uint32_t w = 4, h = 4;
  auto at = [](uint32_t i, uint32_t j) { return j * w + i; };
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> texels;  // index, colour
    int mirror_u;
    uint32_t index, want;
  } cases[] = {
      {"equal neighbours: the first in order", {{at(2, 1), 0xC0000011}, {at(1, 2), 0xC0000022}}, 0, at(1, 1),
       0x10000011},
      {"a later one that is more opaque", {{at(2, 1), 0xC0000011}, {at(0, 2), 0xFF000033}}, 0, at(1, 1),
       0x10000033},
      {"the second of equals is not taken", {{at(2, 2), 0xC0000011}, {at(0, 0), 0xC0000022}}, 0, at(1, 1),
       0x10000011},
      {"no more opaque neighbour: unchanged", {{at(1, 1), 0xFF000044}}, 0, at(1, 1), 0xFF000044},
      {"across the edge, repeating", {{at(0, 1), 0xC0000055}}, 0, at(3, 1), 0x10000055},
      {"across the edge, mirrored: itself", {{at(0, 1), 0xC0000055}}, 1, at(3, 1), 0x10000000},
      {"read from the level before the step",
       {{at(0, 1), 0xFF000099}, {at(1, 1), 0x80000077}}, 0, at(2, 1), 0x10000077},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> level(w * h, 0x10000000u), out(w * h, 0);
    for (auto [index, colour] : c.texels) level[index] = colour;
    tc_contour(level.data(), out.data(), w, h, c.mirror_u, 0);
    EXPECT_EQ(out[c.index], c.want) << c.what;
  }
}

// The padded source repeats the level 4 texels past each edge; a mirrored
// axis runs backwards in every odd repeat.
TEST(TexCacheTexels, ThePaddedSourceRepeatsOrMirrorsTheLevel) {
  constexpr uint32_t w = 4, h = 2, pw = w + 8;
  std::vector<uint32_t> level(w * h);
  for (uint32_t k = 0; k < w * h; ++k) level[k] = k;  // texel (i, j) is j x 4 + i
  struct Case {
    int mirror_u, mirror_v;
    uint32_t pi, pj;  // padded coordinates
    uint32_t want;
  } cases[] = {
      {0, 0, 4, 4, 0},       // the level's first texel
      {0, 0, 3, 4, 3},       // (-1, 0) repeats as (3, 0)
      {1, 0, 3, 4, 0},       // mirrored: (0, 0)
      {1, 0, 0, 4, 3},       // (-4, 0) mirrored: (3, 0)
      {1, 0, 8, 4, 3},       // (4, 0) mirrored: (3, 0)
      {0, 1, 4, 3, 0},       // (0, -1) mirrored: (0, 0)
      {0, 0, 4, 3, 4},       // (0, -1) repeats as (0, 1)
      {0, 1, 4, 1, 4},       // (0, -3): an even repeat runs forwards, (0, 1)
      {1, 1, 11, 9, 4},      // (7, 5): (0, 1)
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> padded(pw * (h + 8), 0xDEAD);
    tc_pad(level.data(), w, h, c.mirror_u, c.mirror_v, padded.data());
    EXPECT_EQ(padded[c.pj * pw + c.pi], c.want)
        << "mirror " << c.mirror_u << c.mirror_v << " at " << c.pi << "," << c.pj;
  }
}

// ---- the cache on the recording device ----

uint32_t texture_word(uint32_t x, uint32_t y, uint32_t page, uint32_t format, uint32_t wc = 0, uint32_t hc = 0) {
  return x | y << k_gm_tex_y_shift | page << 21 | format << k_gm_tex_format_shift | wc << k_gm_tex_width_shift |
         hc << k_gm_tex_height_shift;
}

// Meshes of textured triangles, one texture word a triangle, and the draws
// and instances of a GPU frame over them.
struct field {
  std::vector<gm_vertex_t> v;
  std::vector<uint32_t> i;
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<r3d_gpu_inst_t> inst;

  // A mesh with a triangle per word in the order given, its vertices of
  // the state given, behind the vertices and indices so far.
  void mesh(const std::vector<uint32_t>& words, uint32_t state = k_gm_textured) {
    meshes.push_back(mesh_at{uint32_t(v.size()), uint32_t(i.size()), uint32_t(words.size() * 3)});
    for (size_t t = 0; t < words.size(); ++t)
      for (uint32_t corner = 0; corner < 3; ++corner) {
        gm_vertex_t vertex{};
        vertex.state = state;
        vertex.texture = words[t];
        v.push_back(vertex);
        i.push_back(uint32_t(t * 3 + corner));
      }
  }
  uint32_t instance(uint32_t x_offset = 0, uint32_t y_offset = 0, uint32_t page_bits = 0) {
    r3d_gpu_inst_t n{};
    n.iu[1] = x_offset;
    n.iu[2] = y_offset;
    n.iu[3] = page_bits;
    inst.push_back(n);
    return uint32_t(inst.size() - 1);
  }
  // A draw of a whole mesh (by the order they were made) through an
  // instance.
  void draw(size_t mesh, uint32_t instance_index) {
    const mesh_at& m = meshes[mesh];
    draws.push_back(r3d_gpu_draw_t{m.first_index, m.index_count, m.base_vertex, instance_index, 0, 0, 0, 0});
  }
  // The mirror holds exactly these arenas.
  void mirror() const {
    arena_apply_whole_items(v.data(), uint32_t(v.size()), i.data(), uint32_t(i.size()), k_arena_growth_direct);
  }
  r3d_gpu_frame_t frame() const {
    r3d_gpu_frame_t g{};
    g.inst = inst.data();
    g.ninst = uint32_t(inst.size());
    g.draws = draws.data();
    g.ndraws = uint32_t(draws.size());
    return g;
  }

 private:
  struct mesh_at {
    uint32_t base_vertex, first_index, index_count;
  };
  std::vector<mesh_at> meshes;
};

class TexCache : public kt_test::CoreOnFake {
 protected:
  void SetUp() override {
    CoreOnFake::SetUp();
    sheet.assign(size_t(k_tex_width) * k_tex_rows, 0x7FFF);
    write_sheet();
  }
  void TearDown() override {
    fx_lift_texel_budget(0);
    CoreOnFake::TearDown();
  }
  static const render_device_ops* device() { return pk_hooks().device; }
  static rd_texture sheet_texture() { return rc_objects_made().sheet; }
  // The device's sheet texture holds the test's sheet.
  void write_sheet() {
    device()->write_texture(sheet_texture(), 0, 0, k_tex_width, k_tex_rows,
                            reinterpret_cast<const uint8_t*>(sheet.data()), k_tex_width * 2);
  }
  void turn_on() {
    tc_use(device(), sheet_texture());
    ASSERT_EQ(tc_want(1), 1);
  }
  // One picture's plan over the field, with its mirror.
  void plan(const field& f) {
    f.mirror();
    const r3d_gpu_frame_t g = f.frame();
    device()->set_scissor_test(1);
    tc_plan(&g);
  }
  // A packet with the test's sheet, applied as the render thread does.
  void apply_sheet_packet() {
    pk_packet p{};
    p.sheet_present = 1;
    p.sheet_rows = k_tex_rows;
    rb_add_items(&p.sheet, sheet.data(), sheet.size());
    apply_state(&p);
    rb_free(&p.sheet);
  }
  static tc_stats stats() {
    tc_stats s;
    tc_stats_get(&s);
    return s;
  }
  static uint32_t key_of(uint32_t x, uint32_t y, uint32_t page = 0, uint32_t format = 0, uint32_t flags = 0) {
    return tc_key(tc_place{x, y, page, format, flags});
  }
  static std::set<uint32_t> resident() {
    std::set<uint32_t> keys;
    for (uint32_t k = 0; k < tc_resident_count(); ++k) keys.insert(tc_resident_key(k));
    return keys;
  }
  std::vector<uint16_t> sheet;
};

// Only uses whose final position lies on the 32 x 32 grid, of a format
// below 12 and not on the private page are cached; the instance's offsets
// and page flip move the key.
TEST_F(TexCache, OnlyUsesOnTheCellGridOfPagesZeroAndOneAreCached) {
  ASSERT_NO_FATAL_FAILURE(turn_on());
  struct Case {
    const char* what;
    uint32_t word;
    uint32_t x_offset, y_offset, page_bits;
    int cached;
    uint32_t key;
  } cases[] = {
      {"a texture at x = 40 is never cached", texture_word(40, 0, 0, 0), 0, 0, 0, 0, 0},
      {"nor at y = 40", texture_word(0, 40, 0, 0), 0, 0, 0, 0, 0},
      {"nor of format 12", texture_word(0, 0, 0, 12), 0, 0, 0, 0, 0},
      {"an offset of 8 leaves the grid", texture_word(32, 0, 0, 0), 8, 0, 0, 0, 0},
      {"nor on the private page", texture_word(64, 64, 0, 0), 0, 0, 2, 0, 0},
      {"an offset onto the grid", texture_word(40, 0, 0, 0), 24, 0, 0, 1, key_of(64, 0)},
      {"x wraps at 2048", texture_word(2016, 0, 0, 0), 32, 0, 0, 1, key_of(0, 0)},
      {"y wraps at 1024 and the page flips", texture_word(0, 992, 0, 3), 0, 64, 1, 1, key_of(0, 32, 1, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field f;
    f.mesh({c.word});
    f.draw(0, f.instance(c.x_offset, c.y_offset, c.page_bits));
    const tc_stats before = stats();
    const uint32_t had = tc_resident_count();
    plan(f);
    const tc_stats after = stats();
    EXPECT_EQ(after.uses_examined - before.uses_examined, 1u);
    EXPECT_EQ(after.off_tile_uses - before.off_tile_uses, c.cached ? 0u : 1u);
    EXPECT_EQ(tc_resident_count() - had, uint32_t(c.cached));
    if (c.cached) {
      EXPECT_NE(tc_control(c.key), 0u);
    }
  }
}

// A draw's list holds its first 16 distinct uses in index order (repeats
// and untextured vertices take no place); two draws of one mesh whose
// instances flip the page use keys of both pages.
TEST_F(TexCache, ADrawCachesItsFirstSixteenDistinctUsesInIndexOrder) {
  ASSERT_NO_FATAL_FAILURE(turn_on());
  field f;
  std::vector<uint32_t> words;
  for (uint32_t k = 20; k-- > 0;) {
    words.push_back(texture_word(32 * k, 0, 0, 0));
    if (k == 19) words.push_back(texture_word(32 * k, 0, 0, 0));  // a repeat
  }
  f.mesh(words);
  f.mesh({texture_word(0, 512, 0, 0)}, 0);  // untextured: the flag byte is 0
  f.draw(0, f.instance());
  f.draw(1, f.instance());
  plan(f);
  std::set<uint32_t> want;
  for (uint32_t k = 4; k < 20; ++k) want.insert(key_of(32 * k, 0));
  EXPECT_EQ(resident(), want);
  EXPECT_EQ(stats().uses_examined, 16u);

  field pages;
  pages.mesh({texture_word(0, 256, 0, 1)});
  pages.draw(0, pages.instance(0, 0, 0));
  pages.draw(0, pages.instance(0, 0, 1));
  plan(pages);
  EXPECT_NE(tc_control(key_of(0, 256, 0, 1)), 0u);
  EXPECT_NE(tc_control(key_of(0, 256, 1, 1)), 0u);
}

// The memo gives a draw the list of its own vertices: a write into the
// mirror makes the lists again, and two draws whose memo records collide
// each keep their own.
TEST_F(TexCache, TheMemoFollowsTheMirrorAndTellsCollidingDrawsApart) {
  ASSERT_NO_FATAL_FAILURE(turn_on());
  field f;
  f.mesh({texture_word(0, 0, 0, 0)});
  f.draw(0, f.instance());
  plan(f);
  ASSERT_NE(tc_control(key_of(0, 0)), 0u);
  // The same draw over vertices that now carry another texture.
  gm_vertex_t changed[3] = {f.v[0], f.v[1], f.v[2]};
  for (gm_vertex_t& vertex : changed) vertex.texture = texture_word(96, 0, 0, 0);
  arena_m_verts(0, changed, 3);
  const r3d_gpu_frame_t g = f.frame();
  device()->set_scissor_test(1);
  tc_plan(&g);
  EXPECT_NE(tc_control(key_of(96, 0)), 0u) << "the draw's list was made again";

  // Base vertices 0 and 32768 give the same memo record for a draw of
  // first index 0 and 3 indices: the second draw reads the same indices
  // from other vertices.
  field collide;
  collide.mesh({texture_word(0, 128, 0, 2)});
  collide.v.resize(32768);
  collide.mesh({texture_word(0, 160, 0, 2)});
  const uint32_t n = collide.instance();
  collide.draws.push_back(r3d_gpu_draw_t{0, 3, 0, n, 0, 0, 0, 0});
  collide.draws.push_back(r3d_gpu_draw_t{0, 3, 32768, n, 0, 0, 0, 0});
  collide.draws.push_back(r3d_gpu_draw_t{0, 3, 0, n, 0, 0, 0, 0});
  plan(collide);
  EXPECT_NE(tc_control(key_of(0, 128, 0, 2)), 0u);
  EXPECT_NE(tc_control(key_of(0, 160, 0, 2)), 0u);

  // A mirror written before every picture makes every list again; the
  // pool holds only the lists of the mirror as it is, however long that
  // goes on.
  for (int picture = 0; picture < 200; ++picture) {
    arena_m_verts(0, changed, 3);
    const r3d_gpu_frame_t again = collide.frame();
    tc_plan(&again);
  }
  EXPECT_EQ(tc_memo_pool_used(), 3u) << "the last picture's three walks: the colliding draws take turns";
}

// A 2048 x 1024 texture fits (its entry is 3080 rows high); a width code
// giving 4096 or a height of 2048 is refused. A second large texture finds
// no room: the atlas is dropped whole once in the plan and it is made; a
// third finds none again and is left to the sheet.
TEST_F(TexCache, TheLargestTextureFitsAndAFullAtlasIsDroppedOncePerPlan) {
  ASSERT_NO_FATAL_FAILURE(turn_on());
  fx_lift_texel_budget(1);
  field f;
  f.mesh({texture_word(0, 0, 0, 0, 7, 0), texture_word(0, 0, 0, 1, 0, 6), texture_word(0, 0, 0, 0, 6, 5)});
  f.draw(0, f.instance());
  plan(f);
  EXPECT_EQ(stats().refused_regions, 2u);
  tc_entry_at at{};
  ASSERT_TRUE(tc_control_split(tc_control(key_of(0, 0)), &at));
  EXPECT_EQ(std::vector<uint32_t>({at.x, at.y, at.width_code, at.height_code}), std::vector<uint32_t>({0, 0, 6, 5}));

  field more;
  more.mesh({texture_word(0, 0, 1, 2, 6, 5), texture_word(0, 0, 0, 3, 6, 5)});
  more.draw(0, more.instance());
  plan(more);
  EXPECT_EQ(stats().whole_drops, 1u);
  EXPECT_EQ(tc_control(key_of(0, 0)), 0u) << "dropped with the atlas";
  ASSERT_TRUE(tc_control_split(tc_control(key_of(0, 0, 1, 2)), &at));
  EXPECT_EQ(at.y, 0u) << "made again from the top";
  EXPECT_EQ(tc_control(key_of(0, 0, 0, 3)), 0u) << "one whole drop a plan";
  EXPECT_EQ(resident(), std::set<uint32_t>({key_of(0, 0, 1, 2)}));
}

// With the budget reached the rest are deferred and made in later
// pictures; while the filters lift the budget everything is made at once.
TEST_F(TexCache, UsesPastTheBudgetAreDeferredToLaterPictures) {
  kt_test::scoped_switch budget("KT_TEX_BUDGET", "1000");  // less than one 32 x 32 texture's 1364 texels
  ASSERT_NO_FATAL_FAILURE(turn_on());
  EXPECT_EQ(tc_budget(), 1000u);
  field f;
  f.mesh({texture_word(0, 0, 0, 0), texture_word(32, 0, 0, 0), texture_word(64, 0, 0, 0)});
  f.draw(0, f.instance());
  const uint32_t made[] = {1, 2, 3, 3};
  const uint64_t deferred[] = {2, 3, 3, 3};
  for (int picture = 0; picture < 4; ++picture) {
    plan(f);
    EXPECT_EQ(tc_resident_count(), made[picture]) << "picture " << picture;
    EXPECT_EQ(stats().deferred_uses, deferred[picture]) << "picture " << picture;
  }
  EXPECT_EQ(stats().texels_decoded, 3u * 1364u);

  field lifted;
  lifted.mesh({texture_word(0, 64, 0, 0), texture_word(32, 64, 0, 0), texture_word(64, 64, 0, 0)});
  lifted.draw(0, lifted.instance());
  fx_lift_texel_budget(1);
  plan(lifted);
  EXPECT_EQ(tc_resident_count(), 6u);
}

// A new sheet drops, at the packet that brings it, exactly the entries one
// of whose levels lies over a changed 32 x 32 cell, wrapping at the page's
// edge as the texture does; the others stay.
TEST_F(TexCache, AChangedTexelDropsOnlyTheEntriesOverIt) {
  ASSERT_NO_FATAL_FAILURE(turn_on());
  field f;
  f.mesh({texture_word(0, 0, 0, 0), texture_word(512, 0, 0, 0), texture_word(2016, 64, 0, 0, 1, 0),
          texture_word(0, 0, 1, 0)});
  f.draw(0, f.instance());
  plan(f);
  const uint32_t a = key_of(0, 0), b = key_of(512, 0), wraps = key_of(2016, 64), page1 = key_of(0, 0, 1);
  ASSERT_EQ(resident(), std::set<uint32_t>({a, b, wraps, page1}));
  uint32_t lo = 0, hi = 0;
  tc_dirty_rows(&lo, &hi);
  EXPECT_GT(lo, hi) << "the plan sent its rows";

  struct Step {
    const char* what;
    uint32_t column, row;  // of the sheet
    std::set<uint32_t> left;
  } steps[] = {
      {"a texel under no entry", 1000, 500, {a, b, wraps, page1}},
      {"one texel of level 2 of the first", 1536 + 3, 768 + 5, {b, wraps, page1}},
      {"the columns past the page's edge of the wrapping one", 5, 70, {b, page1}},
      {"level 4 on page 1", 1920 + 1, 1024 + 960 + 1, {b}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    sheet[size_t(s.row) * k_tex_width + s.column] ^= 1;
    apply_sheet_packet();
    EXPECT_EQ(resident(), s.left);
  }
  EXPECT_EQ(stats().tile_drops, 3u);
  EXPECT_EQ(tc_control(a), 0u);
  tc_dirty_rows(&lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 1u);
  // The private page is never compared (its rows have no cells).
  sheet[size_t(2048 + 7) * k_tex_width + 64] ^= 1;
  apply_sheet_packet();
  EXPECT_EQ(resident(), std::set<uint32_t>({b}));
}

// Off releases the atlas and empties the control words; on again starts
// from an empty atlas, the first entry at its corner.
TEST_F(TexCache, OffAndOnAgainRebuildsFromEmpty) {
  ASSERT_NO_FATAL_FAILURE(turn_on());
  field f;
  f.mesh({texture_word(0, 0, 0, 0), texture_word(64, 64, 0, 0)});
  f.draw(0, f.instance());
  plan(f);
  ASSERT_EQ(tc_resident_count(), 2u);
  const sc_atlas* atlas = tc_atlas();
  ASSERT_NE(atlas, nullptr);
  const uint32_t old_atlas = atlas->atlas.id;
  EXPECT_EQ(tc_want(0), 0);
  EXPECT_EQ(tc_atlas(), nullptr);
  EXPECT_EQ(fake_device().count("release_target " + std::to_string(old_atlas)), 1);
  EXPECT_EQ(tc_control(key_of(64, 64)), 0u);
  EXPECT_EQ(tc_resident_count(), 0u);

  field second;
  second.mesh({texture_word(64, 64, 0, 0)});
  second.draw(0, second.instance());
  const size_t at = mark();
  ASSERT_EQ(tc_want(1), 1);
  EXPECT_EQ(since(at, {"create_target 8192x4096"}).size(), 1u);
  plan(second);
  tc_entry_at where{};
  ASSERT_TRUE(tc_control_split(tc_control(key_of(64, 64)), &where));
  EXPECT_EQ(where.x, 0u);
  EXPECT_EQ(where.y, 0u);
  EXPECT_EQ(tc_control(key_of(0, 0)), 0u);
  EXPECT_EQ(tc_resident_count(), 1u);
}

// A set-up that fails (no atlas, or a sheet that cannot be read back)
// leaves the cache off with nothing made, logs once however often it is
// tried, and is tried again at the next picture.
TEST_F(TexCache, AFailedSetUpIsLoggedOnceAndTriedAgainAtTheNextPicture) {
  ASSERT_NO_FATAL_FAILURE(turn_on());  // the control table exists from here on
  ASSERT_EQ(tc_want(0), 0);
  const std::string line = "[fake-tex] TEXTURES MMPX 2X: cannot make the atlas -- ORIGINAL\n";
  struct Case {
    const char* what;
    void (*fail)(kt_test::device_fake&, int on);
  } cases[] = {
      {"the atlas cannot be made", [](kt_test::device_fake& d, int on) { d.fail_creates = on ? 99 : 0; }},
      {"the sheet cannot be read", [](kt_test::device_fake& d, int on) { d.read_texture_result = on ? 0 : 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int live = kt_test::fake_live_objects();
    c.fail(fake_device(), 1);
    kt_test::capture_log_begin();
    EXPECT_EQ(tc_want(1), 0);
    EXPECT_EQ(tc_want(1), 0);
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(tc_atlas(), nullptr);
    EXPECT_EQ(kt_test::fake_live_objects(), live) << "what the set-up made was released";
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
    c.fail(fake_device(), 0);
    EXPECT_EQ(tc_want(1), 1);
    EXPECT_NE(tc_atlas(), nullptr);
    ASSERT_EQ(tc_want(0), 0);
  }
}

// ---- a picture with textures on ----

// The render loop applies the packet (sheet and arenas) and then composes
// the picture: the cache is set up, reads the sheet back, draws each level
// 2x into its slot with the scissor cut to it and the viewport 6 pixels
// up and left, sends the changed control rows, and the scene binds the
// control table, the atlas and its sampler, with the atlas in use in the
// constants. A second texture of the same size reuses the scratch
// textures.
class TexCacheLoop : public TexCache {
 protected:
  void SetUp() override {
    start(k_pk_thread_manual);
    sheet.assign(size_t(k_tex_width) * k_r3d_sheet_rows, 0);
  }
};

TEST_F(TexCacheLoop, APictureWithTexturesOnIsDrawnFromTheAtlas) {
  rc_set_fx(0, 0, 1, 0, 0, 1000);
  kt_test::scene_build b(6, 6);
  b.viewport(0, 0, 496, 384, 0).draw(0, 0, 0, 3, 0, 0).draw(0, 0, 3, 3, 3, 0);
  for (uint32_t k = 0; k < 6; ++k) {
    b.arena_v[k].state = k_gm_textured;
    b.arena_v[k].texture = texture_word(k < 3 ? 64 : 128, 32, 0, 0);
  }
  b.arena_i = {0, 1, 2, 0, 1, 2};
  b.with_sheet(1);
  // Texel (1, 2) of both textures: blue.
  b.sheet[size_t(32 + 2) * k_tex_width + 64 + 1] = 0x001F;
  b.sheet[size_t(32 + 2) * k_tex_width + 128 + 1] = 0x001F;
  std::vector<uint32_t> canvas(size_t(kt_test::k_core_canvas_w) * kt_test::k_core_canvas_h, 0);
  const size_t at = mark();
  pk_frame(b.gpu_frame(), canvas.data(), canvas.data(), canvas.size(), 0, 0, 800, 600, 0);
  rt_step();

  const sc_atlas* atlas = tc_atlas();
  ASSERT_NE(atlas, nullptr);
  const std::string atlas_id = std::to_string(atlas->atlas.id), control_id = std::to_string(atlas->control.id);
  EXPECT_EQ(since(at, {"create_target 8192x4096"}).size(), 1u);
  EXPECT_EQ(since(at, {"read_texture " + std::to_string(sheet_texture().id) + " at 0,0 2048x2048 pitch 4096"}).size(),
            1u);
  // Level 0 of the first texture at the atlas's corner, level 1 below it.
  const std::vector<std::string> level_draws = since(at, {"set_scissor ", "set_viewport -6.0"});
  ASSERT_GE(level_draws.size(), 4u);
  EXPECT_EQ(level_draws[0], "set_scissor 0 0 68 68");
  EXPECT_EQ(level_draws[1], "set_viewport -6.0 -6.0 80.0 80.0 0.0 1.0");
  EXPECT_EQ(level_draws[2], "set_scissor 0 68 36 36");
  EXPECT_EQ(since(at, {"set_scissor_test"}).front(), "set_scissor_test 1");
  // Five levels each of two textures drawn, with one scratch texture a size.
  const std::vector<std::string> fx = since(at, {"draw 3 0"});
  EXPECT_GE(fx.size(), 10u);
  EXPECT_EQ(since(at, {"create_texture bgra8 40x40", "create_texture bgra8 24x24", "create_texture bgra8 16x16",
                       "create_texture bgra8 12x12", "create_texture bgra8 10x10"})
                .size(),
            5u);
  // The control row of format 0 with no flags went up, then the scene
  // bound it with the atlas.
  EXPECT_EQ(since(at, {"write_texture " + control_id + " at 0,0 4096x1 pitch 16384"}).size(), 1u);
  EXPECT_EQ(since(at, {"bind_texture 0 3 " + control_id}).size(), 1u);
  EXPECT_EQ(since(at, {"bind_target_texture 1 4 " + atlas_id}).size(), 1u);
  EXPECT_EQ(since(at, {"bind_sampler 1 1 1"}).size(), 1u);
  ASSERT_FALSE(fake_device().constant_fills.empty());
  ASSERT_EQ(fake_device().constant_fills.back().size(), sizeof(rc_cb_t));
  rc_cb_t cb{};
  std::memcpy(&cb, fake_device().constant_fills.back().data(), sizeof cb);
  EXPECT_EQ(cb.gmisc[2], 1.0f);
  EXPECT_NE(tc_control(key_of(64, 32)), 0u);
  EXPECT_NE(tc_control(key_of(128, 32)), 0u);

  // The first level 0 went up padded by 4 texels: its texel (1, 2) at
  // (5, 6) of the scratch texture, decoded from the sheet read back.
  const std::vector<std::string> made = since(at, {"create_texture bgra8 40x40"});
  ASSERT_EQ(made.size(), 1u);
  const uint32_t scratch = uint32_t(std::stoul(made[0].substr(made[0].rfind(' ') + 1)));
  const std::vector<uint8_t>& texels = fake_device().textures[scratch];
  ASSERT_EQ(texels.size(), 40u * 40u * 4u);
  uint32_t texel = 0;
  std::memcpy(&texel, texels.data() + (6 * 40 + 5) * 4, 4);
  EXPECT_EQ(texel, 0xFF0000FFu);
}

// Without the render thread the sheet reaches the device in the scene
// pass; a new generation is compared before the plan, so the entry over a
// changed texel is dropped and made again from the new texels. The plan
// sees the mirror as the picture before left it.
TEST_F(TexCache, TheDirectPathComparesANewSheetBeforeItsPlan) {
  rc_set_fx(0, 0, 1, 0, 0, 1000);
  kt_test::scene_build b(3, 3);
  b.viewport(0, 0, 496, 384, 0).draw(0, 0, 0, 3, 0, 0);
  for (gm_vertex_t& v : b.arena_v) {
    v.state = k_gm_textured;
    v.texture = texture_word(0, 0, 0, 0);
  }
  b.with_sheet(1);
  std::vector<uint32_t> canvas(size_t(kt_test::k_core_canvas_w) * kt_test::k_core_canvas_h, 0);
  auto picture = [&] { pk_frame(b.gpu_frame(), canvas.data(), canvas.data(), canvas.size(), 0, 0, 800, 600, 0); };
  picture();
  EXPECT_EQ(stats().regions_decoded, 0u) << "the mirror was still empty";
  picture();
  EXPECT_EQ(stats().regions_decoded, 1u);
  b.sheet[7] ^= 1;
  b.sheet_gen = 2;
  picture();
  EXPECT_EQ(stats().tile_drops, 1u);
  EXPECT_EQ(stats().regions_decoded, 2u);
  EXPECT_NE(tc_control(key_of(0, 0)), 0u);
}

}  // namespace
