// The picture settings and the plain passes through the recording device:
// the settings' clamps, the layer upload, each 2D filter's fallback while
// the presenter programs are unavailable, the resample's choice of
// sampling, and the targets the passes keep.
#include "render/core/filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/core/render_thread.h"
#include "tests/render/core_fixture.h"

namespace {

using kt_test::fake_device;

// The tests judge a pass by two things the fake device keeps: the bytes stored in its textures,
// and its log of calls, which mark() and since() cut down to the calls of one step.
class Filters : public kt_test::CoreOnFake {
 protected:
  // The targets are fetched anew on each call, so the ids are the current ones even after a pass
  // has remade a texture.
  static rt_targets_view targets() {
    rt_targets_view t;
    rt_targets(&t);
    return t;
  }
  // Reads pixel number at from the bytes the fake device holds for the layer's texture, four bytes
  // to a pixel. An index past those bytes gives 0, so an expected 0 cannot by itself tell a black
  // transparent pixel from a texture that is too short.
  static uint32_t layer_pixel(int layer, uint64_t at) {
    uint32_t px = 0;
    const std::vector<uint8_t>& bytes = fake_device().textures[targets().layers[layer].id];
    if (bytes.size() >= (at + 1) * 4) std::memcpy(&px, bytes.data() + at * 4, 4);
    return px;
  }
};

// The six inputs go in the order f2d, f3d, tex, crt, curve, bright. The on/off settings turn every
// nonzero value tried into 1 (tex -2 gives 1), while crt is cut at its ends, so -1 gives 0 and 3
// gives 2. Brightness stays within 500 to 2000.
TEST(FilterSettings, EverySettingIsClampedToItsRange) {
  struct Case {
    int in[6];
    fx_settings out;
  } cases[] = {
      {{7, 5, -2, -1, 9, 3000}, {3, 1, 1, 0, 1, 2000}},
      {{-4, 0, 0, 3, 0, 100}, {0, 0, 0, 2, 0, 500}},
      {{2, 1, 1, 1, 1, 1234}, {2, 1, 1, 1, 1, 1234}},
  };
  for (const Case& c : cases) {
    r3d_d3d11_set_fx(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5]);
    fx_settings s = fx_current();
    EXPECT_EQ(s.f2d, c.out.f2d);
    EXPECT_EQ(s.f3d, c.out.f3d);
    EXPECT_EQ(s.tex, c.out.tex);
    EXPECT_EQ(s.crt, c.out.crt);
    EXPECT_EQ(s.curve, c.out.curve);
    EXPECT_EQ(s.bright, c.out.bright);
  }
  // The settings outlive a test, so they are put back here; the reset value of brightness, 1000,
  // is checked along the way.
  fx_settings_reset();
  EXPECT_EQ(fx_current().bright, 1000);
}

// The canvas below the 3D picture is uploaded fully opaque, the overlay
// with its own alpha; a caller's layer shorter than the canvas leaves the
// rest black.
TEST_F(Filters, LayerZeroIsOpaqueLayerOneKeepsItsAlphaAndShortLayersEndBlack) {
  const uint64_t canvas = uint64_t(kt_test::k_core_canvas_w) * kt_test::k_core_canvas_h;
  // The alpha byte is 0 nearly everywhere, so an opaque upload shows at once as FF in the top
  // byte, and a kept alpha as 00 or, in pixel 1, as 80.
  std::vector<uint32_t> px(canvas, 0x00123456u);
  px[1] = 0x80ABCDEFu;
  upload_layer(0, px.data(), px.size(), 1);
  // Only ten pixels are offered, so index 9 is the last one copied and index 10 the first that
  // must read 0.
  upload_layer(1, px.data(), 10, 0);
  EXPECT_EQ(layer_pixel(0, 0), 0xFF123456u);
  EXPECT_EQ(layer_pixel(0, 1), 0xFFABCDEFu);
  EXPECT_EQ(layer_pixel(1, 0), 0x00123456u);
  EXPECT_EQ(layer_pixel(1, 1), 0x80ABCDEFu);
  EXPECT_EQ(layer_pixel(1, 10), 0u);
  EXPECT_EQ(layer_pixel(1, canvas - 1), 0u);
  upload_layer(0, nullptr, 0, 1);
  EXPECT_EQ(layer_pixel(0, 0), 0xFF000000u) << "no pixels: opaque black";
  // Both uploads to layer 0 write the whole canvas, the one without pixels included. The pitch is
  // 496 pixels of 4 bytes, 1984.
  EXPECT_EQ(fake_device().count("write_texture " + std::to_string(targets().layers[0].id) + " at 0,0 496x384 pitch 1984"),
            2);
  EXPECT_EQ(px[0], 0x00123456u) << "the caller's pixels are not touched";
}

// Without presenter programs every 2D filter draws the layer itself with
// the picture's smoothing, through vs2d and ps2d, depth off.
TEST_F(Filters, Every2DFilterFallsBackToThePlainLayerWhileItsProgramsAreUnavailable) {
  const rc_programs& p = rc_program_set();
  const std::string layer = std::to_string(targets().layers[1].id);
  for (int f2d = 0; f2d <= 3; ++f2d)
    for (int smooth = 0; smooth <= 1; ++smooth) {
      SCOPED_TRACE("filter " + std::to_string(f2d) + " smooth " + std::to_string(smooth));
      // The mark is taken before each draw, so the list compared below holds this combination's
      // calls and none of an earlier one's.
      size_t at = mark();
      // The returned name and the sampler bound must agree: "bilinear" goes with sampler value 1
      // and "point" with 0, whichever filter was asked for.
      EXPECT_STREQ(draw_layer_fx(1, 10, 20, 300, 200, smooth, 1, f2d), smooth ? "bilinear" : "point");
      EXPECT_EQ(since(at, {""}), (std::vector<std::string>{
                                     "set_viewport 10.0 20.0 300.0 200.0 0.0 1.0",
                                     "set_programs " + std::to_string(p.vs2d.id) + " " + std::to_string(p.ps2d.id) +
                                         " layout 2",
                                     "bind_texture 1 1 " + layer,
                                     "bind_sampler 1 0 " + std::to_string(smooth),
                                     "set_blend 1",
                                     "set_depth 2",
                                     "draw 3 0",
                                 }));
    }
  // Confirms the condition the expectations above rest on: no row of the filter table has its
  // programs ready, so each draw had to take the fallback.
  for (int row = 0; row < k_fx_rows; ++row) EXPECT_FALSE(fx_ready(fx_row(row))) << k_fx[row].name;
}

// Equal sizes are reported as "1:1", though the sampler still follows the smoothing. Shrinking in
// either direction forces linear sampling even with smoothing off: 800x600 to 400x600 is
// "bilinear". Growing in one direction with the other unchanged, 400x300 to 800x300, is no shrink
// and stays "point".
TEST_F(Filters, TheResampleSamplesByTheSizesAndSmoothing) {
  struct Case {
    int source_w, source_h;
    float w, h;
    int smooth, f3d;
    const char* how;
    int linear;
  } cases[] = {
      {400, 300, 800, 600, 1, 0, "bilinear", 1},
      {400, 300, 800, 600, 0, 0, "point", 0},
      {800, 600, 800, 600, 0, 0, "1:1", 0},
      {800, 600, 800, 600, 1, 1, "1:1", 1},  // jinc2 is never wanted 1:1
      {400, 300, 800, 300, 0, 1, "point", 0},  // jinc2 unavailable
      {800, 600, 400, 600, 0, 0, "bilinear", 1},  // smaller in one direction
      {800, 600, 400, 300, 0, 0, "bilinear", 1},
  };
  // A made-up id is enough, since the fake device only records it; it comes back in the
  // bind_target_texture call below.
  const rd_target source{77};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    size_t at = mark();
    EXPECT_STREQ(f3d_resample(fx_of_target(source), c.source_w, c.source_h, 5, 6, c.w, c.h, c.smooth, c.f3d),
                 c.how);
    EXPECT_EQ(since(at, {"bind_sampler", "bind_target_texture", "draw "}),
              (std::vector<std::string>{"bind_target_texture 1 1 77", "bind_sampler 1 0 " + std::to_string(c.linear),
                                        "draw 3 0"}));
    EXPECT_EQ(since(at, {"bind_texture"}), std::vector<std::string>{"bind_texture 1 1 0"})
        << "a target's colour is unbound after it was drawn";
  }
}

// The finishing chain without its programs: CRT and brightness both end as
// a plain linear copy into the view.
TEST_F(Filters, TheFinishingChainEndsAsALinearCopy) {
  // With crt 0 the brightness of 1.5 is the only work asked for, with crt 2 there is a CRT pass as
  // well; both must end in the same calls.
  for (int crt : {0, 2}) {
    size_t at = mark();
    EXPECT_STREQ(fx_finish(fx_of_target(rd_target{9}), 1, 2, 3, 4, crt, 1, 1.5f), "copy");
    EXPECT_EQ(since(at, {"set_viewport", "bind_sampler", "set_blend", "draw "}),
              (std::vector<std::string>{"set_viewport 1.0 2.0 3.0 4.0 0.0 1.0", "bind_sampler 1 0 1", "set_blend 0",
                                        "draw 3 0"}));
  }
}

TEST_F(Filters, ATargetIsMadeOnlyWhenItsSizeChangesAndLeftEmptyWhenItCannotBe) {
  fx_rt rt{};
  ASSERT_EQ(fxrt_ensure(&rt, 320, 240), 1);
  uint32_t first = rt.target.id;
  // The same size again must keep the target, which the unchanged id shows here and the single
  // 320x240 creation at the end confirms.
  EXPECT_EQ(fxrt_ensure(&rt, 320, 240), 1);
  EXPECT_EQ(rt.target.id, first);
  // Sizes below 1 are raised to 1, so 0 by -3 becomes a 1x1 target. That is a change of size, so
  // the first target must be released, exactly once.
  ASSERT_EQ(fxrt_ensure(&rt, 0, -3), 1);
  EXPECT_EQ(rt.width, 1);
  EXPECT_EQ(rt.height, 1);
  EXPECT_EQ(fake_device().count("release_target " + std::to_string(first)), 1);
  // The next creation fails. The struct must then hold id 0 and width 0, not the released target's
  // values, so that a later call cannot take the old size for a live target.
  fake_device().fail_creates = 1;
  EXPECT_EQ(fxrt_ensure(&rt, 640, 480), 0);
  EXPECT_EQ(rt.target.id, 0u);
  EXPECT_EQ(rt.width, 0);
  EXPECT_EQ(fake_device().count("create_target 320x240"), 1);
}

}  // namespace
