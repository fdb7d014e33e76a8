// The GPU 2D layers over the memory-backed device: the tile textures'
// uploads by block, passes left undrawn when nothing changed, the
// composite by scissor rectangles or whole, the read-back and the CPU
// layers' textures used in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/d3d9/tg2d_layers.h"
#include "runtime/devices/bus.h"
#include "tests/render/d3d9/d3d9_fixture.h"

namespace {

// The calls the device record lacks, noted.
struct dev2d_notes {
  int targets = 0, clears = 0, whole_clears = 0, scissors = 0, scissor_offs = 0, scenes = 0;
  std::vector<d3d9_rect> scissor_rects;
  std::vector<uint32_t> picture;  // what a read-back gives
};
dev2d_notes g_notes;

const tg2d_dev_t k_dev2d = {
    [](d3d9_surf) { g_notes.targets++; },
    [](const d3d9_rect* r, uint32_t) {
      g_notes.clears++;
      g_notes.whole_clears += r == nullptr;
    },
    [](const d3d9_rect* r) {
      if (r) {
        g_notes.scissors++;
        g_notes.scissor_rects.push_back(*r);
      } else {
        g_notes.scissor_offs++;
      }
    },
    [](d3d9_surf, uint32_t w, uint32_t h, uint32_t* out) {
      if (g_notes.picture.size() != size_t(w) * h) return 0;
      std::memcpy(out, g_notes.picture.data(), g_notes.picture.size() * 4);
      return 1;
    },
    [] { g_notes.scenes++; },
    [] {},
};

class Tg2dLayers : public kt_test::D3d9Test {
 protected:
  void SetUp() override {
    D3d9Test::SetUp();
    g_notes = {};
    tg2d_dev_set(&k_dev2d);
    g_d3d9.vs[k_row_vsquad] = d3d9_shader{900};
    g_d3d9.ps[k_row_ps2d] = d3d9_shader{901};
    g_d3d9.ps[k_row_psquad] = d3d9_shader{902};
    sw_.cull = k_tg2d_cull_blank;
    sw_.inc = sw_.incr = sw_.early = sw_.comp = 1;
    tg2d_switches_override(&sw_);
    snap_.vram_copy = vram_.data();
    snap_.vram = vram_.data();
    snap_.regs = snap_.reg_image;
    snap_.hud = snap_.hud_rows;
    // Layer 0 alone, in pass 0.
    snap_.reg_image[0x60 / 4] = __builtin_bswap32(0x80000000u);
    for (uint32_t& s : snap_.block_stamps) s = 1;
    std::memset(vram_.data() + 64, 5, 64);  // entry 1's pattern: colour 5, opaque
  }
  void TearDown() override {
    tg2d_release();
    tg2d_dev_set(nullptr);
    tg2d_switches_override(nullptr);
    g_d3d9.vs[k_row_vsquad] = g_d3d9.ps[k_row_ps2d] = g_d3d9.ps[k_row_psquad] = d3d9_shader{0};
    D3d9Test::TearDown();
  }
  void entry(uint32_t tile, uint32_t e) {
    const uint32_t at = k_tilegen_name_tables + 2 * (tile ^ 1);
    vram_[at] = uint8_t(e);
    vram_[at + 1] = uint8_t(e >> 8);
    snap_.block_stamps[at >> 12]++;
  }
  tg2d_switches_t sw_{};
  std::vector<uint8_t> vram_ = std::vector<uint8_t>(k_vram_size, 0);
  tgs_snap_t snap_{};
};

TEST_F(Tg2dLayers, TileTexturesTakeChangedBlocksAndEveryStampValue) {
  snap_.block_stamps[9] = 0xFFFFFFFF;  // the bits a "not yet copied" mark would have
  vram_[9 * 4096 + 4] = 0x5C;
  entry(0, 1);
  for (int i = 0; i < 3; i++) ASSERT_EQ(tg2d_draw(&snap_, 496, 384, 0), 0);
  for (int slot = 0; slot < 3; slot++) {
    EXPECT_TRUE(tg2d_tile_tex(slot)->valid[9]);
    EXPECT_EQ(tg2d_tile_tex(slot)->stamps[9], 0xFFFFFFFFu);
  }
  const auto* tex = fake_->tex(d3d9_tex{fake_->textures.begin()->first});
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->bits[size_t(9) * tex->pitch + 4], 0x5C);
  // The same snapshot again: nothing to copy, no pass drawn.
  const int locks = tex->locks, strips = fake_->count("strip");
  ASSERT_EQ(tg2d_draw(&snap_, 496, 384, 0), 0);
  EXPECT_EQ(tex->locks, locks);
  EXPECT_EQ(fake_->count("strip"), strips);
}

TEST_F(Tg2dLayers, CompositeByScissorRectanglesOrWhole) {
  // Two covered tiles far apart: two dilated squares.
  entry(64 * 2 + 2, 1);
  entry(64 * 20 + 40, 1);
  ASSERT_EQ(tg2d_draw(&snap_, 496, 384, 0), 0);
  EXPECT_EQ(fake_->pconsts[8][0], 496.0f);
  EXPECT_EQ(fake_->count("strip"), 2);  // a quad a run of covered blocks
  tg2d_use_gpu_sources();
  g_d3d9.rt_w = 992;  // a target twice the layer's size
  g_d3d9.rt_h = 768;
  const int before = fake_->count("strip");
  comp_layer(0);
  ASSERT_EQ(g_notes.scissors, 2);
  EXPECT_EQ(g_notes.scissor_offs, 1);
  EXPECT_EQ(fake_->count("strip") - before, 2);
  EXPECT_EQ(g_notes.scissor_rects[0].x, uint32_t(tg2d_edge(1, 496, 992)));
  EXPECT_EQ(g_notes.scissor_rects[0].width, uint32_t(tg2d_edge(4, 496, 992) - tg2d_edge(1, 496, 992)));
  // Pass 1 covers nothing: nothing composited.
  const int strips = fake_->count("strip");
  comp_layer(1);
  EXPECT_EQ(fake_->count("strip"), strips);
  // Without the rectangles the whole quad goes.
  sw_.comp = 0;
  tg2d_switches_override(&sw_);
  comp_layer(0);
  EXPECT_EQ(fake_->count("strip"), strips + 1);
  EXPECT_EQ(g_notes.scissors, 2);
}

TEST_F(Tg2dLayers, ManySeparateSquaresCompositeWhole) {
  // Three candidate shifts at 1,024 wide, and covered tiles on every other
  // row four apart, each row's two columns off the last's: every such row
  // of the dilated mask is runs of its own, more than the composite takes.
  snap_.hud_rows[0] = {0, 0, 1, 1, k_tilegen_anchor_left, 1};
  snap_.hud_rows[1] = {0, 1, 1, 2, k_tilegen_anchor_right, 1};
  snap_.hud_count = 2;
  for (uint32_t ty = 0; ty < 48; ty += 2)
    for (uint32_t tx = 2 * (ty / 2 % 2); tx < 62; tx += 4) entry(64 * ty + tx, 1);
  ASSERT_EQ(tg2d_draw(&snap_, 1024, 384, 0), 0);
  tg2d_use_gpu_sources();
  g_d3d9.rt_w = 1024;
  g_d3d9.rt_h = 384;
  const int before = fake_->count("strip");
  comp_layer(0);
  EXPECT_EQ(g_notes.scissors, 0);
  EXPECT_EQ(fake_->count("strip") - before, 1);
}

TEST_F(Tg2dLayers, ReadBackAndCpuLayers) {
  EXPECT_EQ(tg_read(0, 496, 384), nullptr);  // no target yet
  ASSERT_EQ(tg2d_draw(&snap_, 496, 384, 0), 0);
  g_notes.picture.assign(496 * 384, 0x12345678);
  uint32_t* got = tg_read(0, 496, 384);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[1000], 0x12345678u);
  std::free(got);
  g_notes.picture.clear();  // the read-back fails
  EXPECT_EQ(tg_read(1, 496, 384), nullptr);

  const std::vector<uint32_t> pixels(8 * 4, 0x00112233);
  layer_upload(0, pixels.data(), 8, 4);
  int content = 0;
  const d3d9_tex first = tg2d_source(0, &content);
  EXPECT_EQ(content, 1);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(fake_->tex(first)->bits.data()), 0xFF112233u);  // canvas opaque
  layer_upload(0, pixels.data(), 8, 4);
  EXPECT_NE(tg2d_source(0, nullptr).id, first.id);  // the other texture
  layer_upload(1, pixels.data(), 8, 4);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(fake_->tex(tg2d_source(1, nullptr))->bits.data()), 0x00112233u);
  fake_->refuse_texture = [](uint32_t, uint32_t, d3d9_format) { return true; };
  layer_upload(1, pixels.data(), 16, 4);
  tg2d_source(1, &content);
  EXPECT_EQ(content, 0);
}

}  // namespace
