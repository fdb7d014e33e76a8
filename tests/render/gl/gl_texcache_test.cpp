// The texture cache through the whole GL stack with no window: a GPU-frame
// field with three textured quads drawn with the textures option off (the
// sheet) and at MMPX 2X (the atlas), on the direct path. Where MMPX leaves
// a texture as it is (flat blocks and flat mip levels) the two pictures
// agree within a stated tolerance; where it reshapes a staircase they
// differ; the cached picture is held to a golden file of its own
// (tests/render/gl/golden; VORN_REWRITE_GOLDEN=1 rewrites it). And the device
// entry the cache's set-up reads the sheet back with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_tex.h"
#include "render/core/filters.h"
#include "render/core/render_thread.h"
#include "render/core/setup.h"
#include "render/core/texcache.h"
#include "render/gl/gl_device.h"
#include "tests/render/gl/gl_fixtures.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/render/gl/texcache_field.h"
#include "tests/render/core/core_fixture.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// ---- tolerances ----------------------------------------------------------------------------
//
// Measured on llvmpipe (Mesa 22.3); each bound is set a little above what
// was seen, for the reason given.

// Cache off against on over the quads MMPX leaves as they are (blocks of
// four colours, so that no two blocks touching at a corner share one, and
// flat mip levels). Inside a block both pictures show the block's texel,
// and where the flat levels are reached the same averages mixed by the
// same fractions. Across a block's edge they differ: the sheet is filtered
// between neighbouring texels over a whole texel, the 2x copy over half of
// one, so the weight of either side differs by up to a quarter on each
// axis, up to a half where two edges cross. Those pixels are the edges'
// share (14.3% of the checker magnified about twice, 4.0% of the floor);
// none may differ by more than half the largest step between two blocks'
// colours (222 in red): the largest seen is 101. A slot one texel off, or
// a wrong texel, differs by whole steps.
constexpr kt_test::picture_tolerance k_flat_against_sheet{2, 0.16, 111};
// The staircase differs by more than this on at least this many pixels
// (431 seen): MMPX turned its steps into a diagonal. Drawn from the sheet
// it would not differ at all.
constexpr int k_staircase_channel = 40;
constexpr int k_staircase_pixels = 200;
// A GL picture against its own golden file (as the other GL pictures).
constexpr kt_test::picture_tolerance k_gl_against_its_golden{1, 0.005, 16};

// ---- the field -----------------------------------------------------------------------------

constexpr int k_canvas_w = kt_test::k_texcache_canvas_w, k_canvas_h = kt_test::k_texcache_canvas_h;
constexpr int k_view_w = 248, k_view_h = 192;
constexpr uint32_t k_background = 0xFF203040u;

using kt_test::texcache_field;

// ---- the picture core on the GL device -----------------------------------------------------

class GlTexCache : public kt_test::gl_core_test {
 protected:
  void start() { gl_core_test::start(k_canvas_w, k_canvas_h, k_view_w, k_view_h); }
  // One picture with the textures option as given, read back.
  std::vector<uint32_t> draw(const r3d_frame_t* build, int textures) {
    rc_set_fx(0, 0, textures, 0, 0, k_fx_bright_unit);
    return gl_core_test::draw(build, k_background);
  }
};

using kt_test::gl_golden;

std::vector<uint32_t> crop(const std::vector<uint32_t>& picture, int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  for (int j = y; j < y + h; ++j)
    out.insert(out.end(), picture.begin() + j * k_view_w + x, picture.begin() + j * k_view_w + x + w);
  return out;
}

int largest_channel_step(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8)
    most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return most;
}

// The sheet first (the direct path uploads the field), then the atlas: its
// three entries made in the first picture with the option on, from the
// mirror and the sheet the picture before left.
TEST_F(GlTexCache, TheAtlasShowsWhatTheSheetShowsWhereMmpxLeavesTheTextureAsItIs) {
  ASSERT_NO_FATAL_FAILURE(start());
  if (IsSkipped()) return;
  if (!fx_ready(k_fx_fullscreen_vs) || !fx_ready(k_fx_mmpx_ps)) GTEST_SKIP() << "mmpx_ps not built";
  texcache_field field;
  const std::vector<uint32_t> sheet = draw(field.frame, 0);
  const std::vector<uint32_t> cached = draw(field.frame, 1);
  ASSERT_NE(tc_atlas(), nullptr);
  tc_stats stats{};
  tc_stats_get(&stats);
  EXPECT_EQ(stats.regions_decoded, 3u) << "the checker, mirrored and not, and the staircase";
  EXPECT_EQ(stats.refused_regions + stats.deferred_uses + stats.size_conflicts + stats.off_tile_uses, 0u);

  // The left and bottom quads with the strip between: the checker.
  const int half_w = k_view_w / 2, half_h = k_view_h / 2;
  const std::vector<uint32_t> left_off = crop(sheet, 0, 0, half_w, half_h);
  const std::vector<uint32_t> left_on = crop(cached, 0, 0, half_w, half_h);
  EXPECT_TRUE(kt_test::pictures_within("gl_texcache.checker", left_on.data(), left_off.data(), half_w, half_h,
                                       k_flat_against_sheet));
  const std::vector<uint32_t> floor_off = crop(sheet, 0, half_h, k_view_w, half_h),
                              floor_on = crop(cached, 0, half_h, k_view_w, half_h);
  EXPECT_TRUE(kt_test::pictures_within("gl_texcache.floor", floor_on.data(), floor_off.data(), k_view_w, half_h,
                                       k_flat_against_sheet));
  int reshaped = 0;
  for (int j = 0; j < half_h; ++j)
    for (int i = half_w; i < k_view_w; ++i)
      reshaped += largest_channel_step(sheet[size_t(j) * k_view_w + i], cached[size_t(j) * k_view_w + i]) >
                  k_staircase_channel;
  EXPECT_GE(reshaped, k_staircase_pixels) << "the staircase is drawn from the atlas's MMPX copy";
  EXPECT_TRUE(kt_test::golden_picture_within(gl_golden("gl_texcache_scene.ppm"), cached.data(), k_view_w, k_view_h,
                                             k_gl_against_its_golden));

  // The same field again: the entries are kept, nothing is decoded, and
  // the picture is the same to the bit.
  const std::vector<uint32_t> again = draw(field.frame, 1);
  tc_stats later{};
  tc_stats_get(&later);
  EXPECT_EQ(later.texels_decoded, stats.texels_decoded);
  EXPECT_TRUE(kt_test::pictures_within("gl_texcache.again", again.data(), cached.data(), k_view_w, k_view_h,
                                       kt_test::k_exact_picture));
}

// ---- reading a texture back ----------------------------------------------------------------

class GlReadTexture : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    if (dev_) gl_device_close();
  }
  const render_device_ops* dev_ = nullptr;
};

// A rectangle comes back into rows of the pitch asked (bytes between rows
// untouched), whole texels or not; one that leaves the texture, or rows
// shorter than it, is refused.
TEST_F(GlReadTexture, ARectangleComesBackIntoRowsOfThePitchAsked) {
  VORN_GL_WINDOW(window);
  dev_ = gl_device_open(window, 64, 48);
  ASSERT_NE(dev_, nullptr);
  rd_texture sheet = dev_->create_texture(k_rd_r16ui, 8, 4, k_rd_tex_default);
  ASSERT_NE(sheet.id, 0u);
  std::vector<uint16_t> texels(32);
  for (uint16_t k = 0; k < 32; ++k) texels[k] = uint16_t(0x100 * k + 7);
  ASSERT_EQ(dev_->write_texture(sheet, 0, 0, 8, 4, reinterpret_cast<const uint8_t*>(texels.data()), 16), 1);
  struct Case {
    const char* what;
    uint32_t pitch;
  } cases[] = {{"packed", 6}, {"a wider pitch", 10}, {"a pitch of odd bytes", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> back(c.pitch * 2, 0xEE);
    ASSERT_EQ(dev_->read_texture(sheet, 5, 1, 3, 2, back.data(), c.pitch), 1);
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 3; ++i) {
        uint16_t t = 0;
        std::memcpy(&t, back.data() + r * c.pitch + i * 2, 2);
        EXPECT_EQ(t, texels[size_t(1 + r) * 8 + 5 + i]) << "row " << r << " texel " << i;
      }
    for (uint32_t b = 6; b < c.pitch; ++b) EXPECT_EQ(back[b], 0xEE) << "byte " << b << " between the rows";
  }
  std::vector<uint8_t> back(64);
  EXPECT_EQ(dev_->read_texture(sheet, 6, 0, 3, 1, back.data(), 6), 0) << "past the right edge";
  EXPECT_EQ(dev_->read_texture(sheet, 0, 3, 1, 2, back.data(), 2), 0) << "past the foot";
  EXPECT_EQ(dev_->read_texture(sheet, -1, 0, 1, 1, back.data(), 2), 0);
  EXPECT_EQ(dev_->read_texture(sheet, 0, 0, 3, 1, back.data(), 4), 0) << "rows shorter than the rectangle";
  EXPECT_EQ(dev_->read_texture({777}, 0, 0, 1, 1, back.data(), 2), 0) << "no such texture";
  EXPECT_EQ(dev_->read_texture(sheet, 0, 0, 0, 0, back.data(), 0), 1) << "nothing to read";
  dev_->release_texture(sheet);
}

}  // namespace
