// The D9 texture-cache atlas: the texel formats, where a texture's block
// and levels go, the shelf rule, borders and colour bleeding, the control
// words, the picture's step with its budget and its one drop, a load
// falling due, the self-test entry and the atlas's height.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/texel.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::D9Core;
using kt_test::d9_field;
using kt_test::d9_hand_packet;
using kt_test::d9_ops_record;
using kt_test::g_d9_scene;

uint32_t texture_word(uint32_t x, uint32_t y, uint32_t format, uint32_t wc, uint32_t hc) {
  return x | y << 11 | format << 22 | wc << 26 | hc << 29;
}

class D9Atlas : public D9Core {
 protected:
  // A shadow sheet of the texel given everywhere.
  static void shadow_of(d9_ops_record& rec, uint16_t texel) {
    d9_hand_packet hand;
    r3d_d9_apply(hand.chunk(0, 2048, [=](uint32_t, uint32_t) { return texel; }).sheet_packet(), &rec.ops);
    rec.calls.clear();
  }
  static r3d_d9_tc_stats_t stats() {
    r3d_d9_tc_stats_t s;
    r3d_d9_tc_stats(&s);
    return s;
  }
  static std::vector<std::string> writes(const d9_ops_record& rec) {
    std::vector<std::string> out;
    for (const std::string& call : rec.calls)
      if (call.rfind("tc_write", 0) == 0) out.push_back(call.substr(0, call.find(" #")));
    return out;
  }
  static int make(d9_ops_record& rec, uint32_t x, uint32_t wc, uint32_t hc, uint32_t wrap = 0) {
    return r3d_d9_tc_make(&rec.ops, r3d_d9_tc_index({x, 0, 0, 0, wrap}), x, 0, 0, 0, wrap, wc, hc);
  }
};

// ---- texels ----

struct texel_case {
  uint32_t format;
  uint16_t texel;
  uint32_t argb;
};

TEST_F(D9Atlas, EachFormatDecodesToItsColourAndAlpha) {
  const texel_case cases[] = {
      {0, 0x8000, 0x00000000}, {0, 0x7FFF, 0xFFFFFFFF}, {0, 3 << 10 | 7 << 5 | 24, 0xFF193AC5},
      {1, 0x00A5, 0xAA555555}, {2, 0x00A5, 0x55AAAAAA}, {3, 0xA500, 0xAA555555},
      {4, 0xA500, 0x55AAAAAA}, {5, 0x00FF, 0x00FFFFFF}, {5, 0x1280, 0xFF808080},
      {6, 0xFF00, 0x00FFFFFF}, {6, 0x8012, 0xFF808080}, {7, 0x1234, 0x44112233},
      {8, 0x000F, 0x00FFFFFF}, {8, 0x0003, 0xFF333333}, {9, 0x0030, 0xFF333333},
      {10, 0x0F00, 0x00FFFFFF}, {11, 0x3000, 0xFF333333},
  };
  for (const texel_case& c : cases)
    EXPECT_EQ(r3d_d9_tc_texel(c.format, c.texel), c.argb) << "format " << c.format << " texel " << c.texel;
  // Five bits widen by rounding to nearest.
  for (uint32_t v = 0; v < 32; ++v) EXPECT_EQ(r3d_d9_five_bits(v), uint32_t(double(v) * 255.0 / 31.0 + 0.5)) << v;
}

// ---- placing textures ----

TEST_F(D9Atlas, ASmallTexturesBlockHoldsItsLevelsBelowLevelZero) {
  d9_ops_record rec;
  shadow_of(rec, 0x7FFF);
  ASSERT_EQ(make(rec, 64, 0, 0), 0);
  EXPECT_EQ(writes(rec), (std::vector<std::string>{"tc_write 0 0 34 34", "tc_write 0 34 18 18", "tc_write 18 34 10 10",
                                                   "tc_write 28 34 6 6", "tc_write 34 34 4 4"}));
  const uint32_t word = r3d_d9_tc_control(r3d_d9_tc_index({64, 0, 0, 0, 0}));
  EXPECT_EQ(word, r3d_d9_tc_word(0, 0, 0, 0));
  // The next goes beside it: the block is 38 wide.
  rec.calls.clear();
  ASSERT_EQ(make(rec, 96, 0, 0), 0);
  EXPECT_EQ(writes(rec)[0], "tc_write 38 0 34 34");
  EXPECT_EQ(stats().shelves, 1u);
  EXPECT_EQ(stats().shelf_top, 52u);
  EXPECT_EQ(stats().made, 2u);
}

TEST_F(D9Atlas, ABlockTakesNoShelfMoreThanAThirdHigherThanItself) {
  d9_ops_record rec;
  shadow_of(rec, 1);
  ASSERT_EQ(make(rec, 0, 0, 1), 0);   // 32 x 64: a block 100 high, shelf 0
  ASSERT_EQ(make(rec, 32, 0, 0), 0);  // 52 high: 52 x 4 < 100 x 3, a shelf of its own
  ASSERT_EQ(make(rec, 64, 0, 0), 0);  // beside it
  ASSERT_EQ(make(rec, 96, 0, 1), 0);  // beside the first
  const r3d_d9_tc_at_t b = r3d_d9_tc_word_at(r3d_d9_tc_control(r3d_d9_tc_index({32, 0, 0, 0, 0})));
  const r3d_d9_tc_at_t c = r3d_d9_tc_word_at(r3d_d9_tc_control(r3d_d9_tc_index({64, 0, 0, 0, 0})));
  const r3d_d9_tc_at_t d = r3d_d9_tc_word_at(r3d_d9_tc_control(r3d_d9_tc_index({96, 0, 0, 0, 0})));
  EXPECT_EQ(b.x, 0u);
  EXPECT_EQ(b.y, 100u);
  EXPECT_EQ(c.x, 38u);
  EXPECT_EQ(c.y, 100u);
  EXPECT_EQ(d.x, 38u);
  EXPECT_EQ(d.y, 0u);
  EXPECT_EQ(d.height_code, 1u);
  EXPECT_EQ(stats().shelves, 2u);
}

TEST_F(D9Atlas, ControlWordsKeepTwelveBitsOfEachPlace) {
  const r3d_d9_tc_at_t at = r3d_d9_tc_word_at(r3d_d9_tc_word(4095, 4095, 7, 5));
  EXPECT_EQ(at.x, 4095u);
  EXPECT_EQ(at.y, 4095u);
  EXPECT_EQ(at.width_code, 7u);
  EXPECT_EQ(at.height_code, 5u);
  EXPECT_EQ(r3d_d9_tc_word(0x123, 0x456, 0, 0), 0x40234156u);
  const r3d_d9_tc_place_t p = r3d_d9_tc_index_place(r3d_d9_tc_index({2016, 992, 1, 11, 7}));
  EXPECT_EQ(p.x, 2016u);
  EXPECT_EQ(p.y, 992u);
  EXPECT_EQ(p.page, 1u);
  EXPECT_EQ(p.format, 11u);
  EXPECT_EQ(p.wrap, 7u);
  EXPECT_EQ(r3d_d9_tc_index({2016, 992, 1, 11, 7}), k_d9_tc_words - 1);
}

struct height_case {
  const char* value;
  uint32_t height;
};

TEST_F(D9Atlas, TheAtlasIsAsHighAsItsSwitchSaysWithinWhatAControlWordHolds) {
  const height_case cases[] = {{nullptr, 2048}, {"100", 256}, {"3000", 3000}, {"8192", 4096}, {"9000", 4096}};
  for (const height_case& c : cases) {
    kt_test::scoped_switch height("KT_D9_ATLAS_H", c.value);
    r3d_d9_tc_reset();
    uint32_t w = 0, h = 0;
    EXPECT_EQ(r3d_d9_tc_size(&w, &h), c.height) << (c.value ? c.value : "unset");
    EXPECT_EQ(w, 4096u);
    EXPECT_EQ(h, c.height);
  }
}

// ---- borders and bleeding ----

// The pixels of the first block written (level 0 with its border).
std::vector<uint32_t> g_level0;
uint32_t g_level0_w = 0;
void capture_write(r3d_d9_ctx_t*, uint32_t, uint32_t, uint32_t w, uint32_t h, const uint32_t* pixels) {
  if (!g_level0.empty()) return;
  g_level0.assign(pixels, pixels + size_t(w) * h);
  g_level0_w = w;
}

struct border_case {
  const char* name;
  uint32_t wrap;
  uint32_t left_column, top_row;  // the level's texel the border's (row 1, left) and (top, column 1) take
};

TEST_F(D9Atlas, BordersRepeatTheTextureAsItsWrapModeDoes) {
  const border_case cases[] = {
      {"repeat", 0, 31, 31}, {"mirror in x", 4, 0, 31}, {"mirror in y", 2, 31, 0}, {"mirror in both", 6, 0, 0}};
  // A 32 x 32 texture at (0, 0) whose texel (c, r) is opaque with red r
  // and blue c.
  std::vector<uint16_t> sheet(size_t(2048) * 2048, 0);
  for (uint32_t r = 0; r < 32; ++r)
    for (uint32_t c = 0; c < 32; ++c) sheet[r * 2048 + c] = uint16_t(r << 10 | c);
  for (const border_case& k : cases) {
    SCOPED_TRACE(k.name);
    fresh();
    d9_ops_record rec;
    rec.ops.tc_write = capture_write;
    g_level0.clear();
    ASSERT_GE(r3d_d9_tc_test(&rec.ops, sheet.data(), 0, 0, 0, 0, k.wrap, 0, 0), 0);
    ASSERT_EQ(g_level0_w, 34u);
    // Row 1 of the block is the level's row 0: its left border is the
    // level's texel (left_column, 0).
    EXPECT_EQ(g_level0[34 * 1 + 0], r3d_d9_tc_texel(0, uint16_t(k.left_column)));
    EXPECT_EQ(g_level0[34 * 1 + 33], r3d_d9_tc_texel(0, uint16_t(k.left_column == 31 ? 0 : 31)));
    EXPECT_EQ(g_level0[0 * 34 + 1], r3d_d9_tc_texel(0, uint16_t(k.top_row << 10)));
    EXPECT_EQ(g_level0[34 * 5 + 7], r3d_d9_tc_texel(0, uint16_t(4 << 10 | 6)));
  }
}

TEST_F(D9Atlas, AnAlphaTestedTextureBleedsColourIntoLessOpaqueNeighbours) {
  // Format 1 (grey in bits 0-3, alpha in bits 4-7): transparent black
  // everywhere but two opaque texels two apart in a row and a half
  // transparent one.
  std::vector<uint16_t> sheet(size_t(2048) * 2048, 0);
  sheet[5 * 2048 + 5] = 0xF5;  // grey 5, opaque
  sheet[5 * 2048 + 7] = 0xFA;  // grey 10, opaque
  sheet[9 * 2048 + 9] = 0x83;  // grey 3, half
  d9_ops_record rec;
  rec.ops.tc_write = capture_write;
  g_level0.clear();
  ASSERT_GE(r3d_d9_tc_test(&rec.ops, sheet.data(), 0, 0, 0, 1, 1, 0, 0), 0);
  const auto at = [](uint32_t c, uint32_t r) { return g_level0[(r + 1) * 34 + c + 1]; };
  EXPECT_EQ(at(4, 5), 0x00555555u);   // left of grey 5: its colour, its own alpha
  EXPECT_EQ(at(6, 5), 0x00AAAAAAu);   // between the two: the right one first
  EXPECT_EQ(at(5, 5), 0xFF555555u);   // an opaque texel keeps itself
  EXPECT_EQ(at(10, 10), 0x00333333u);  // below-right of the half one
  EXPECT_EQ(at(20, 20), 0x00000000u);
  // Not alpha-tested: no bleeding.
  fresh();
  g_level0.clear();
  ASSERT_GE(r3d_d9_tc_test(&rec.ops, sheet.data(), 0, 0, 0, 1, 0, 0, 0), 0);
  EXPECT_EQ(at(4, 5), 0x00000000u);
}

TEST_F(D9Atlas, TheSelfTestMakesOneTextureAndLeavesTheAtlasEmpty) {
  d9_ops_record rec;
  std::vector<uint16_t> sheet(size_t(2048) * 2048, 0x7FFF);
  const int index = r3d_d9_tc_test(&rec.ops, sheet.data(), 64, 96, 1, 0, 2, 1, 0);
  EXPECT_EQ(index, int(r3d_d9_tc_index({64, 96, 1, 0, 2})));
  EXPECT_EQ(rec.count("tc_write"), 5);
  EXPECT_EQ(rec.count("tc_ctl 2 1"), 1);
  EXPECT_EQ(stats().resident, 0u);
  EXPECT_EQ(stats().made, 0u);
  EXPECT_EQ(r3d_d9_tc_control(uint32_t(index)), 0u);
  EXPECT_EQ(r3d_d9_tc_test(&rec.ops, sheet.data(), 65, 96, 1, 0, 2, 1, 0), -1);
  EXPECT_EQ(r3d_d9_tc_test(&rec.ops, sheet.data(), 64, 96, 1, 12, 2, 1, 0), -1);
  rec.ops.tc_write = nullptr;
  EXPECT_EQ(r3d_d9_tc_test(&rec.ops, sheet.data(), 64, 96, 1, 0, 2, 1, 0), -1);
}

// ---- the picture's step ----

class D9AtlasPicture : public D9Atlas {
 protected:
  void SetUp() override {
    D9Atlas::SetUp();
    r3d_d9_inline(1);
    rec_.tc_ok = 1;
  }
  // One mesh of 30 vertices using the textures given, drawn once with
  // instance 0; the field's packet applied (its whole sheet too).
  r3d_d9_packet_t* field_using(const std::vector<uint32_t>& textures, uint64_t field = 1) {
    d9_field f(30, 48, 1, 1);
    for (uint32_t k = 0; k < 30; ++k) {
      f.arena_v[k].state = k_gm_textured;
      f.arena_v[k].texture = textures[k % textures.size()];
    }
    f.draws = {{0, 3, 0, 0, 0, 0, 0, 0}};
    f.with_sheet();
    f.arena_gen = uint32_t(field);
    g_d9_scene.meshes = {{0, 30, 0, 48}};
    submit(f.frame(), field, 0, nullptr, nullptr, 496, 384);
    r3d_d9_packet_t* p = take();
    EXPECT_NE(p, nullptr);
    if (p) r3d_d9_apply(p, &rec_.ops);
    rec_.calls.clear();
    return p;
  }
  d9_ops_record rec_;
};

TEST_F(D9AtlasPicture, AOneTexelBudgetMakesOneTextureAPicture) {
  rec_.ops.tc_ok_budget.second = 1;
  r3d_d9_packet_t* p =
      field_using({texture_word(0, 0, 0, 0, 0), texture_word(32, 0, 0, 0, 0), texture_word(64, 0, 0, 0, 0)});
  const int made[] = {1, 1, 1, 0};
  for (int picture = 0; picture < 4; ++picture) {
    SCOPED_TRACE(picture);
    rec_.calls.clear();
    r3d_d9_draw(p, &rec_.ops);
    EXPECT_EQ(rec_.count("tc_write"), 5 * made[picture]);
    EXPECT_EQ(rec_.count("tc_ctl 0 1"), made[picture]);
  }
  EXPECT_EQ(stats().made, 3u);
  EXPECT_EQ(stats().over_budget, 3u);    // two, then one
  EXPECT_EQ(stats().pictures_over, 2u);
  EXPECT_EQ(stats().lookups, 9u);  // the fourth picture skips the slot: all resident at the epoch
}

TEST_F(D9AtlasPicture, ATextureWithoutRoomEmptiesTheAtlasOnceAPicture) {
  kt_test::scoped_switch height("KT_D9_ATLAS_H", "256");
  r3d_d9_tc_reset();
  // Blocks 196, 52 and 100 high: the third finds no room until the atlas
  // is emptied; the fourth, 196 high, none after it.
  r3d_d9_packet_t* p = field_using({texture_word(0, 0, 0, 0, 2), texture_word(32, 0, 0, 0, 0),
                                    texture_word(64, 0, 0, 0, 1), texture_word(96, 0, 0, 0, 2)});
  r3d_d9_draw(p, &rec_.ops);
  EXPECT_EQ(rec_.count("tc_drop"), 1);
  EXPECT_EQ(stats().room_drops, 1u);
  EXPECT_EQ(stats().failures, 1u);
  EXPECT_EQ(stats().resident, 1u);
  EXPECT_NE(r3d_d9_tc_control(r3d_d9_tc_index({64, 0, 0, 0, 0})), 0u);
  EXPECT_EQ(r3d_d9_tc_control(r3d_d9_tc_index({96, 0, 0, 0, 0})), 0u);
}

TEST_F(D9AtlasPicture, TexturesOffTheGridOrOfNoFormatAreNeverMade) {
  r3d_d9_packet_t* p = field_using({texture_word(16, 0, 0, 0, 0), texture_word(0, 0, 12, 0, 0)});
  r3d_d9_draw(p, &rec_.ops);
  EXPECT_EQ(rec_.count("tc_write"), 0);
  EXPECT_EQ(stats().off_grid, 2u);
  // Without the back end's leave this picture, no atlas work at all.
  rec_.tc_ok = 0;
  r3d_d9_draw(p, &rec_.ops);
  EXPECT_EQ(stats().lookups, 2u);
}

struct load_case {
  const char* name;
  uint32_t textures;
  int due;
};

TEST_F(D9Atlas, ManyStaleTexturesMakeALoadDueThatEmptiesTheAtlas) {
  kt_test::scoped_switch height("KT_D9_ATLAS_H", "256");
  const load_case cases[] = {{"31 gone", 31, 0}, {"32 gone", 32, 1}};
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    d9_ops_record rec;
    rec.ops.tc_load_drop.first = 1;
    shadow_of(rec, 1);
    for (uint32_t k = 0; k < c.textures; ++k) ASSERT_EQ(make(rec, 32 * k, 0, 1), 0);  // 100 high
    d9_hand_packet change(2);
    r3d_d9_apply(change.chunk(0, 1, [](uint32_t, uint32_t) { return 2; }).sheet_packet(), &rec.ops);
    EXPECT_EQ(stats().evictions, c.textures);
    EXPECT_EQ(stats().load_due, c.due);
    r3d_gpu_frame_t empty{};
    d9_hand_packet picture(3);
    picture.packet.frame.gpu = &empty;
    rec.calls.clear();
    r3d_d9_tc_picture(&rec.ops, &picture.packet);
    EXPECT_EQ(rec.count("tc_drop"), c.due);
    EXPECT_EQ(stats().shelf_top, c.due ? 0u : 100u);
    EXPECT_EQ(stats().load_due, 0);
  }
}

}  // namespace
