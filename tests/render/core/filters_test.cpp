// The picture settings and the passes through the recording device: the
// settings' clamps, the layer upload and its change detection, the MMPX
// layer pass, each 2D filter's fallback by the programs the device
// refuses, the 3D resample with its halvings and jinc2, the finishing
// chain with its CRT block, and the targets the passes keep.
#include "render/core/filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/core/render_thread.h"
#include "tests/render/core/core_fixture.h"

namespace {

using kt_test::fake_device;

constexpr uint64_t k_canvas = uint64_t(kt_test::k_core_canvas_w) * kt_test::k_core_canvas_h;

std::string id(uint32_t value) { return std::to_string(value); }

class Filters : public kt_test::CoreOnFake {
 protected:
  static rt_targets_view targets() {
    rt_targets_view t;
    rt_targets(&t);
    return t;
  }
  static fx_targets_view fx() {
    fx_targets_view v;
    fx_targets(&v);
    return v;
  }
  static uint32_t layer_pixel(int layer, uint64_t at) {
    uint32_t px = 0;
    const std::vector<uint8_t>& bytes = fake_device().textures[targets().layers[layer].id];
    if (bytes.size() >= (at + 1) * 4) std::memcpy(&px, bytes.data() + at * 4, 4);
    return px;
  }
  // Both layers uploaded from these pixels, as a picture does.
  static void upload_both(const std::vector<uint32_t>& canvas, const std::vector<uint32_t>& overlay) {
    upload_layer(0, canvas.data(), canvas.size(), 1);
    upload_layer(1, overlay.data(), overlay.size(), 0);
  }
  static std::string programs(const std::string& vertex, const std::string& pixel) {
    return "set_programs " + program(vertex) + " " + program(pixel) + " layout 2";
  }
  // The presenter block's handle.
  static std::string block() {
    for (const std::string& call : fake_device().calls)
      if (call.rfind("create_buffer constants 48 ", 0) == 0) return call.substr(call.rfind(' ') + 1);
    return "0";
  }
};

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
    rc_set_fx(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5]);
    for (const fx_settings& s : {fx_current(), fx_clamp(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5])}) {
      EXPECT_EQ(s.f2d, c.out.f2d);
      EXPECT_EQ(s.f3d, c.out.f3d);
      EXPECT_EQ(s.tex, c.out.tex);
      EXPECT_EQ(s.crt, c.out.crt);
      EXPECT_EQ(s.curve, c.out.curve);
      EXPECT_EQ(s.bright, c.out.bright);
    }
  }
  fx_settings_reset();
  EXPECT_EQ(fx_current().bright, 1000);
}

// ---- the layers ----

// The canvas below the 3D picture is uploaded fully opaque, the overlay
// with its own alpha (0 where nothing was drawn); a caller's layer shorter
// than the canvas leaves the rest black.
TEST_F(Filters, LayerZeroIsOpaqueLayerOneKeepsItsAlphaAndShortLayersEndBlack) {
  std::vector<uint32_t> px(k_canvas, 0x00123456u);
  px[1] = 0x80ABCDEFu;
  upload_layer(0, px.data(), px.size(), 1);
  upload_layer(1, px.data(), 10, 0);
  EXPECT_EQ(layer_pixel(0, 0), 0xFF123456u);
  EXPECT_EQ(layer_pixel(0, 1), 0xFFABCDEFu);
  EXPECT_EQ(layer_pixel(1, 0), 0x00123456u);
  EXPECT_EQ(layer_pixel(1, 1), 0x80ABCDEFu);
  EXPECT_EQ(layer_pixel(1, 10), 0u);
  EXPECT_EQ(layer_pixel(1, k_canvas - 1), 0u);
  upload_layer(0, nullptr, 0, 1);
  EXPECT_EQ(layer_pixel(0, 0), 0xFF000000u) << "no pixels: opaque black";
  EXPECT_EQ(fake_device().count("write_texture " + id(targets().layers[0].id) + " at 0,0 496x384 pitch 1984"), 2);
  EXPECT_EQ(px[0], 0x00123456u) << "the caller's pixels are not touched";
}

// MMPX runs for a layer only when its pixels differ from its last upload,
// its result was made invalid, or its target had to be remade; an upload
// that matches does not hide a change the pass has not used yet.
TEST_F(Filters, MmpxRunsOnlyForAChangedLayerAnInvalidResultOrARemadeTarget) {
  std::vector<uint32_t> canvas(k_canvas, 0x00102030u), overlay(k_canvas, 0u);
  fx_set_mmpx_in_use(1);
  struct Step {
    const char* what;
    void (*change)(std::vector<uint32_t>& canvas, std::vector<uint32_t>& overlay);
    uint64_t runs;  // MMPX results made by the step
    int remade;     // 2x targets made by it
  } steps[] = {
      {"first picture", [](auto&, auto&) {}, 2, 2},
      {"the same pixels", [](auto&, auto&) {}, 0, 0},
      {"one overlay pixel", [](auto&, auto& o) { o[77] = 0x40FFFFFFu; }, 1, 0},
      {"a canvas alpha only", [](auto& c, auto&) { c[5] = 0x77102030u; }, 0, 0},  // uploaded opaque: unchanged
      {"made invalid", [](auto&, auto&) { fx_mmpx_invalidate(); }, 2, 0},
      {"another canvas size", [](auto& c, auto& o) {
         rt_set_canvas(320, 240);
         c.assign(320 * 240, 1u);
         o.assign(320 * 240, 0u);
       }, 2, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(canvas, overlay);
    const uint64_t before = fx_mmpx_runs();
    size_t at = mark();
    upload_both(canvas, overlay);
    fx_mmpx_layers();
    EXPECT_EQ(fx_mmpx_runs() - before, s.runs);
    EXPECT_EQ(int(since(at, {"create_target"}).size()), s.remade);
    EXPECT_EQ(fx_layer_changed(0), 0);
    EXPECT_EQ(fx_layer_changed(1), 0);
  }
  const fx_targets_view v = fx();
  EXPECT_EQ(v.l2x[1].width, 640);
  EXPECT_EQ(v.l2x[1].height, 480);
  EXPECT_EQ(v.kept_pixels[0], 320u * 240u);
  // An upload that matches while the change is still pending.
  overlay[3] = 9u;
  upload_both(canvas, overlay);
  upload_both(canvas, overlay);
  EXPECT_EQ(fx_layer_changed(0), 0);
  EXPECT_EQ(fx_layer_changed(1), 1);
  // Out of use: the copies and the results go.
  fx_set_mmpx_in_use(0);
  const fx_targets_view off = fx();
  EXPECT_EQ(off.kept_pixels[0] + off.kept_pixels[1], 0u);
  EXPECT_EQ(off.l2x[0].target.id + off.l2x[1].target.id, 0u);
  EXPECT_EQ(off.l2x_valid[0] + off.l2x_valid[1], 0);
}

// One run: the layer texture drawn with mmpx_ps over the whole 2x target,
// point sampled, no blending, with the canvas size and its reciprocals.
TEST_F(Filters, TheMmpxPassDrawsTheLayerOverItsDoubledTarget) {
  std::vector<uint32_t> px(k_canvas, 0u);
  fx_set_mmpx_in_use(1);
  upload_both(px, px);
  size_t at = mark();
  size_t fills = fill_mark();
  fx_mmpx_layers();
  const fx_targets_view v = fx();
  ASSERT_NE(v.l2x[0].target.id, 0u);
  const std::string result = id(v.l2x[0].target.id);
  std::vector<std::string> calls = since(at, {""});
  ASSERT_GE(calls.size(), 15u);
  calls.resize(15);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "create_target 992x768 depth 0 -> " + result,
                       "bind_target " + result + " depth 0",
                       "fill_dynamic " + block() + " bytes 48",
                       "set_viewport 0.0 0.0 992.0 768.0 0.0 1.0",
                       "set_scissor_test 0",
                       programs("fullscreen_vs", "mmpx_ps"),
                       "bind_texture 1 0 " + id(targets().layers[0].id),
                       "bind_texture 1 1 0",
                       "bind_sampler 1 0 0",
                       "bind_constants 1 0 " + block(),
                       "set_blend 0",
                       "set_depth 2",
                       "draw 3 0",
                       "bind_texture 1 0 0",
                       "bind_texture 1 1 0",
                   }));
  const std::vector<std::vector<float>> blocks = presenter_blocks(fills);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (std::vector<float>{496.0f, 384.0f, 1.0f / 496.0f, 1.0f / 384.0f, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(v.l2x_valid[0] + v.l2x_valid[1], 2);
}

// Each 2D filter by what the device refused: the table's fallbacks, with
// the MMPX result drawn bilinear and its colour unbound after.
TEST_F(Filters, Every2DFilterTakesItsFallbackByTheProgramsTheDeviceRefused) {
  struct Case {
    int f2d;
    std::initializer_list<const char*> refused;
    const char* how;
    const char* vertex;  // the drawing's programs
    const char* pixel;
    int from_mmpx;       // it samples the MMPX result
    int linear;
    float source_w, source_h;  // jinc2's source size (0: no block)
  } cases[] = {
      {0, {}, "point", "vs2d", "ps2d", 0, 0, 0, 0},
      {1, {}, "MMPX", "vs2d", "ps2d", 1, 1, 0, 0},
      {1, {"mmpx_ps"}, "point", "vs2d", "ps2d", 0, 0, 0, 0},
      {1, {"fullscreen_vs"}, "point", "vs2d", "ps2d", 0, 0, 0, 0},
      {2, {}, "JINC2", "vs2dc", "jinc2_ps", 0, 0, 496, 384},
      {2, {"jinc2_ps"}, "point", "vs2d", "ps2d", 0, 0, 0, 0},
      {2, {"vs2dc"}, "point", "vs2d", "ps2d", 0, 0, 0, 0},
      {3, {}, "MMPX + JINC2", "vs2dc", "jinc2_ps", 1, 0, 992, 768},
      {3, {"jinc2_ps"}, "MMPX", "vs2d", "ps2d", 1, 1, 0, 0},
      {3, {"mmpx_ps"}, "JINC2", "vs2dc", "jinc2_ps", 0, 0, 496, 384},
      {3, {"mmpx_ps", "jinc2_ps"}, "point", "vs2d", "ps2d", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("filter ") + id(uint32_t(c.f2d)) + " " + c.how);
    restart(c.refused);
    std::vector<uint32_t> px(k_canvas, 0x11223344u);
    fx_set_mmpx_in_use(c.f2d == 1 || c.f2d == 3);
    upload_both(px, px);
    fx_mmpx_layers();
    const std::string source = c.from_mmpx ? "bind_target_texture 1 " : "bind_texture 1 ";
    const std::string view = c.from_mmpx ? id(fx().l2x[1].target.id) : id(targets().layers[1].id);
    const std::string slot = std::string(c.vertex) == "vs2dc" ? "0 " : "1 ";
    size_t at = mark();
    size_t fills = fill_mark();
    EXPECT_STREQ(draw_layer_fx(1, 10, 20, 300, 200, 0, 1, c.f2d), c.how);
    EXPECT_EQ(since(at, {"set_programs"}), std::vector<std::string>{programs(c.vertex, c.pixel)});
    EXPECT_EQ(since(at, {source + slot + view}), std::vector<std::string>{source + slot + view});
    EXPECT_EQ(since(at, {"bind_sampler"}), std::vector<std::string>{"bind_sampler 1 0 " + id(uint32_t(c.linear))});
    EXPECT_EQ(since(at, {"set_blend", "draw "}), (std::vector<std::string>{"set_blend 1", "draw 3 0"}));
    if (c.from_mmpx || c.source_w) {
      EXPECT_EQ(since(at, {""}).back(), "bind_texture 1 1 0") << "slot 1 is unbound after the draw";
    }
    const std::vector<std::vector<float>> blocks = presenter_blocks(fills);
    if (c.source_w) {
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_EQ(blocks[0], (std::vector<float>{c.source_w, c.source_h, 1.0f / c.source_w, 1.0f / c.source_h, 0, 0,
                                                0, 0, 0, 0, 0, 0}));
    } else {
      EXPECT_TRUE(blocks.empty());
    }
  }
}

// ---- the 3D resample ----

TEST(FilterHalvings, HalveWhileTheSourceIsAtLeastTwiceTheDestinationBothWays) {
  struct Case {
    int source_w, source_h;
    float w, h;
    int halvings;
  } cases[] = {
      {3200, 2400, 800, 600, 2}, {3199, 2400, 800, 600, 1}, {1599, 1200, 800, 600, 0}, {800, 600, 800, 600, 0},
      {4096, 100, 1, 1, 6},      {100, 100, 0, 0, 0},       {100, 100, -5, 10, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fx_halvings_for(c.source_w, c.source_h, c.w, c.h), c.halvings)
        << c.source_w << "x" << c.source_h << " into " << c.w << "x" << c.h;
}

TEST_F(Filters, TheResampleChoosesHalvingsJinc2OrSamplingByTheSizes) {
  struct Case {
    int source_w, source_h;
    float w, h;
    int smooth, f3d, refuse_jinc2;
    const char* how;
    int linear;  // the last draw's sampler (jinc2: point)
  } cases[] = {
      {400, 300, 800, 600, 1, 0, 0, "bilinear", 1},
      {400, 300, 800, 600, 0, 0, 0, "point", 0},
      {800, 600, 800, 600, 0, 0, 0, "1:1", 0},
      {800, 600, 800, 600, 1, 1, 0, "1:1", 1},  // jinc2 is never wanted 1:1
      {400, 300, 800, 300, 0, 1, 0, "JINC2", 0},
      {400, 300, 800, 300, 0, 1, 1, "point", 0},
      {800, 600, 400, 600, 0, 0, 0, "bilinear", 1},  // smaller in one direction
      {3200, 2400, 800, 600, 0, 0, 0, "supersampled (2x2 averages) 1:1", 0},
      {3200, 2400, 800, 600, 0, 1, 0, "supersampled (2x2 averages) 1:1", 0},
      {1700, 1300, 800, 600, 0, 1, 0, "supersampled (1 halving) + JINC2", 0},
      {3500, 2500, 800, 600, 0, 1, 0, "supersampled (halvings) + JINC2", 0},
      {1700, 1300, 800, 600, 0, 0, 0, "supersampled (2x2 averages) + bilinear", 1},
      {1700, 1300, 800, 600, 0, 1, 1, "supersampled (2x2 averages) + bilinear", 1},
  };
  const rd_target source{77}, into{55};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + std::string(" from ") + id(uint32_t(c.source_w)));
    restart(c.refuse_jinc2 ? std::initializer_list<const char*>{"jinc2_ps"} : std::initializer_list<const char*>{});
    const int halvings = fx_halvings_for(c.source_w, c.source_h, c.w, c.h);
    size_t at = mark();
    EXPECT_STREQ(f3d_resample(fx_of_target(source), c.source_w, c.source_h, fx_bound{into, 1}, 5, 6, c.w, c.h,
                              c.smooth, c.f3d),
                 c.how);
    const std::vector<std::string> draws = since(at, {"draw "});
    ASSERT_EQ(int(draws.size()), halvings + 1);
    const std::vector<std::string> samplers = since(at, {"bind_sampler"});
    EXPECT_EQ(samplers.back(), "bind_sampler 1 0 " + id(uint32_t(c.linear)));
    const std::vector<std::string> viewports = since(at, {"set_viewport"});
    EXPECT_EQ(viewports.back(), "set_viewport 5.0 6.0 " + std::to_string(int(c.w)) + ".0 " +
                                    std::to_string(int(c.h)) + ".0 0.0 1.0");
    if (halvings == 0) {
      EXPECT_TRUE(since(at, {"bind_target "}).empty()) << "the bound target is kept";
      continue;
    }
    // Each halving draws linear into the next of the pair at half its
    // source's size; the caller's target is bound again before the last
    // draw.
    const fx_targets_view v = fx();
    std::vector<std::string> targets_bound = since(at, {"bind_target "});
    ASSERT_EQ(int(targets_bound.size()), halvings + 1);
    EXPECT_EQ(targets_bound.back(), "bind_target 55 depth 1");
    EXPECT_EQ(targets_bound[0], "bind_target " + id(v.ss[0].target.id) + " depth 0");
    EXPECT_EQ(since(at, {"create_target"})[0],
              "create_target " + id(uint32_t(c.source_w / 2)) + "x" + id(uint32_t(c.source_h / 2)) + " depth 0 -> " +
                  id(v.ss[0].target.id));
    EXPECT_EQ(samplers[0], "bind_sampler 1 0 1");
    EXPECT_EQ(since(at, {"bind_target_texture"})[0], "bind_target_texture 1 1 77");
  }
}

// ---- the finishing chain ----

// The CRT composite needs all three CRT programs and fullscreen_vs; the
// brightness pass fullscreen_vs and fullscreen_ps; else a plain copy.
TEST_F(Filters, TheFinishingChainFallsBackByTheProgramsTheDeviceRefused) {
  struct Case {
    int crt;
    std::initializer_list<const char*> refused;
    int fill_fails;
    const char* how;
  } cases[] = {
      {2, {}, 0, "CRT"},
      {0, {}, 0, "brightness"},
      {1, {"crt_blur_ps"}, 0, "brightness"},
      {1, {"crt_bloom_ps"}, 0, "brightness"},
      {2, {"crt_ps"}, 0, "brightness"},
      {2, {"crt_ps", "fullscreen_ps"}, 0, "copy"},
      {0, {"fullscreen_vs"}, 0, "copy"},
      {2, {}, 1, "copy"},  // a block that cannot be written draws nothing with it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    restart(c.refused);
    fake_device().fill_result = !c.fill_fails;
    size_t at = mark();
    EXPECT_STREQ(fx_finish(fx_of_target(rd_target{9}), 1, 2, 3, 4, c.crt, 1, 1.5f), c.how);
    const std::vector<std::string> draws = since(at, {"set_programs", "set_viewport 1.0"});
    ASSERT_GE(draws.size(), 2u);
    const std::string last = draws.back();
    if (std::string(c.how) == "CRT")
      EXPECT_EQ(last, programs("fullscreen_vs", "crt_ps"));
    else if (std::string(c.how) == "brightness")
      EXPECT_EQ(last, programs("fullscreen_vs", "fullscreen_ps"));
    else
      EXPECT_EQ(last, programs("vs2d", "ps2d"));
    EXPECT_EQ(draws[draws.size() - 2], "set_viewport 1.0 2.0 3.0 4.0 0.0 1.0");
    // A CRT chain given up part way leaves the back buffer bound for the
    // pass that stands in for it.
    const std::vector<std::string> bound = since(at, {"bind_target "});
    if (!bound.empty()) {
      EXPECT_EQ(bound.back(), "bind_target 0 depth 0");
    }
    fake_device().fill_result = 1;
  }
}

// The chain's blocks, as the fake kept their bytes: the blurs' steps, then
// the preset's six values, curvature and vignette, gain, the 384 virtual
// lines and the back buffer's size; the glow at a quarter of it.
TEST_F(Filters, TheCrtCompositeCarriesItsPresetCurvatureAndGain) {
  struct Case {
    int crt, curve;
    std::vector<float> composite;
  } cases[] = {
      {2, 1, {0.5f, 0.8f, 1.4f, 0.45f, 1.0f, 0.35f, 0.12f, 0.25f, 1.25f, 384.0f, 800.0f, 600.0f}},
      {1, 0, {0.35f, 0.9f, 1.6f, 0.3f, 0.0f, 0.2f, 0.0f, 0.0f, 1.25f, 384.0f, 800.0f, 600.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crt);
    size_t at = mark();
    size_t fills = fill_mark();
    ASSERT_STREQ(fx_finish(fx_of_target(rd_target{9}), 40, 30, 720, 540, c.crt, c.curve, 1.25f), "CRT");
    const std::vector<std::vector<float>> blocks = presenter_blocks(fills);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], (std::vector<float>{1.0f / 200.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(blocks[1], (std::vector<float>{0, 1.0f / 150.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(blocks[2], c.composite);
    const fx_targets_view v = fx();
    EXPECT_EQ(v.glow[0].width, 200);
    EXPECT_EQ(v.glow[1].height, 150);
    const std::string g0 = id(v.glow[0].target.id), g1 = id(v.glow[1].target.id);
    EXPECT_EQ(since(at, {"bind_target ", "bind_target_texture", "set_programs", "set_viewport"}),
              (std::vector<std::string>{
                  "bind_target " + g0 + " depth 0", "set_viewport 0.0 0.0 200.0 150.0 0.0 1.0",
                  programs("fullscreen_vs", "crt_bloom_ps"), "bind_target_texture 1 0 9",
                  "bind_target " + g1 + " depth 0", "set_viewport 0.0 0.0 200.0 150.0 0.0 1.0",
                  programs("fullscreen_vs", "crt_blur_ps"), "bind_target_texture 1 0 " + g0,
                  "bind_target " + g0 + " depth 0", "set_viewport 0.0 0.0 200.0 150.0 0.0 1.0",
                  programs("fullscreen_vs", "crt_blur_ps"), "bind_target_texture 1 0 " + g1,
                  "bind_target 0 depth 0", "set_viewport 40.0 30.0 720.0 540.0 0.0 1.0",
                  programs("fullscreen_vs", "crt_ps"), "bind_target_texture 1 0 9",
                  "bind_target_texture 1 1 " + g0}));
  }
}

// A glow target that cannot be made turns the CRT off for that picture
// only: the brightness pass draws, with the back buffer bound.
TEST_F(Filters, AMissingGlowTargetTurnsTheCrtOffForThatPicture) {
  fake_device().fail_creates = 1;
  size_t fills = fill_mark();
  EXPECT_STREQ(fx_finish(fx_of_target(rd_target{9}), 0, 0, 800, 600, 1, 0, 1.0f), "brightness");
  EXPECT_EQ(presenter_blocks(fills),
            (std::vector<std::vector<float>>{{1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_STREQ(fx_finish(fx_of_target(rd_target{9}), 0, 0, 800, 600, 1, 0, 1.0f), "CRT");
}

// ---- the building blocks ----

// The block is 48 bytes, zero behind the floats given, at most 12 of them;
// the draw binds it at pixel slot 0 and unbinds both views after.
TEST_F(Filters, ThePresenterBlockAndDrawFollowTheirLayout) {
  const float many[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  size_t fills = fill_mark();
  EXPECT_EQ(fx_cb(many, 2), 1);
  EXPECT_EQ(fx_cb(many, 14), 1);
  EXPECT_EQ(presenter_blocks(fills), (std::vector<std::vector<float>>{
                                         {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                     }));
  fake_device().fill_result = 0;
  EXPECT_EQ(fx_cb(many, 1), 0);
  fake_device().fill_result = 1;
  for (int scissor : {0, 1}) {
    size_t at = mark();
    fx_draw(rd_program{3}, rd_program{4}, fx_of_target(rd_target{21}), fx_of_texture(rd_texture{22}), 1, 2, 3, 4,
            k_rd_linear, 1, scissor);
    EXPECT_EQ(since(at, {""}), (std::vector<std::string>{
                                   "set_viewport 1.0 2.0 3.0 4.0 0.0 1.0",
                                   "set_scissor_test " + id(uint32_t(scissor)),
                                   "set_programs 3 4 layout 2",
                                   "bind_target_texture 1 0 21",
                                   "bind_texture 1 1 22",
                                   "bind_sampler 1 0 1",
                                   "bind_constants 1 0 " + block(),
                                   "set_blend 1",
                                   "set_depth 2",
                                   "draw 3 0",
                                   "bind_texture 1 0 0",
                                   "bind_texture 1 1 0",
                               }));
  }
}

TEST_F(Filters, ATargetIsMadeOnlyWhenItsSizeChangesAndLeftEmptyWhenItCannotBe) {
  fx_rt rt{};
  ASSERT_EQ(fxrt_ensure(&rt, 320, 240), 1);
  uint32_t first = rt.target.id;
  EXPECT_EQ(fxrt_ensure(&rt, 320, 240), 1);
  EXPECT_EQ(rt.target.id, first);
  ASSERT_EQ(fxrt_ensure(&rt, 0, -3), 1);
  EXPECT_EQ(rt.width, 1);
  EXPECT_EQ(rt.height, 1);
  EXPECT_EQ(fake_device().count("release_target " + std::to_string(first)), 1);
  fake_device().fail_creates = 1;
  EXPECT_EQ(fxrt_ensure(&rt, 640, 480), 0);
  EXPECT_EQ(rt.target.id, 0u);
  EXPECT_EQ(rt.width, 0);
  EXPECT_EQ(fake_device().count("create_target 320x240"), 1);
  fxrt_release(&rt);
}

}  // namespace
