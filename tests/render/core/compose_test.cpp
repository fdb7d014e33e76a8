// The picture composition through the recording device: the plain
// picture, when the finishing chain runs, the resample cases of the
// offscreen target, the UI layer, the screenshots, the present's sync
// interval and the present rate, and the pass description.
#include "render/core/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "render/core/filters.h"
#include "render/core/render_thread.h"
#include "runtime/ppc/field_clock.h"
#include "tests/render/core/core_fixture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::fake_device;
using kt_test::scene_build;

constexpr uint64_t k_canvas = uint64_t(kt_test::k_core_canvas_w) * kt_test::k_core_canvas_h;

std::string id(uint32_t value) { return std::to_string(value); }

class Compose : public kt_test::CoreOnFake {
 protected:
  std::vector<uint32_t> canvas = std::vector<uint32_t>(k_canvas, 0x00102030u);
  std::vector<uint32_t> overlay = std::vector<uint32_t>(k_canvas, 0u);
  // One picture of a new field, drawn on this thread.
  void picture(const r3d_frame_t* build = nullptr, int flags = 0, int x = 0, int y = 0, int w = 800, int h = 600) {
    kt_field_count_advance();
    pk_frame(build, canvas.data(), overlay.data(), k_canvas, x, y, w, h, flags);
  }
  static rt_targets_view targets() {
    rt_targets_view t;
    rt_targets(&t);
    return t;
  }
};

// ---- the picture ----

// A front-end picture ignores every filter setting: the canvas and the
// overlay over the given rectangle, point sampled, no 3D, no post, no
// pass description.
TEST_F(Compose, APlainPictureWithoutABuildShowsTheLayersUnchanged) {
  rc_set_fx(3, 1, 0, 2, 1, 1500);
  const rc_programs& p = rc_program_set();
  const rt_targets_view t = targets();
  const std::string programs = "set_programs " + id(p.vs2d.id) + " " + id(p.ps2d.id) + " layout 2";
  kt_test::capture_log_begin();
  size_t at = mark();
  picture(nullptr, k_pk_plain, 0, 0, 800, 600);
  std::string log = kt_test::capture_log_end();
  std::vector<std::string> want = {
      "write_texture " + id(t.layers[0].id) + " at 0,0 496x384 pitch 1984",
      "write_texture " + id(t.layers[1].id) + " at 0,0 496x384 pitch 1984",
      "bind_target 0 depth 1",
      "clear_colour 0.00 0.00 0.00 1.00",
      "set_scissor_test 0",
      "set_viewport 0.0 0.0 800.0 600.0 0.0 1.0",
      programs,
      "bind_texture 1 1 " + id(t.layers[0].id),
      "bind_sampler 1 0 0",
      "set_blend 0",
      "set_depth 2",
      "draw 3 0",
      "set_viewport 0.0 0.0 800.0 600.0 0.0 1.0",
      programs,
      "bind_texture 1 1 " + id(t.layers[1].id),
      "bind_sampler 1 0 0",
      "set_blend 1",
      "set_depth 2",
      "draw 3 0",
      "bind_target 0 depth 1",
      "present 0",
  };
  EXPECT_EQ(since(at, {""}), want);
  EXPECT_EQ(log.find("[fake] passes"), std::string::npos) << log;
  // The canvas went up opaque.
  const std::vector<uint8_t>& layer0 = fake_device().textures[t.layers[0].id];
  ASSERT_GE(layer0.size(), 4u);
  EXPECT_EQ(layer0[3], 0xFF);
}

// The finishing chain runs for a CRT look or any brightness but 1000:
// 999 and 1500 through fullscreen_ps with their gain, the CRT look through
// its four passes. Without an offscreen target its input is a copy of the
// view rectangle.
TEST_F(Compose, TheFinishingChainRunsForCrtOrABrightnessOtherThan1000) {
  struct Case {
    int crt, bright;
    const char* post;
    int draws;  // of the finishing chain
    float gain;
  } cases[] = {{0, 1000, "none", 0, 0.0f},
               {0, 999, "brightness", 1, 0.999f},
               {0, 1500, "brightness", 1, 1.5f},
               {1, 1000, "CRT", 4, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("crt " + id(c.crt) + " brightness " + id(c.bright));
    rc_set_fx(0, 0, 0, c.crt, 0, c.bright);
    size_t at = mark();
    size_t fills = fill_mark();
    picture(nullptr, 0, 40, 30, 720, 540);
    const int post = c.draws ? 1 : 0;
    EXPECT_EQ(int(since(at, {"copy_back_buffer"}).size()), post);
    EXPECT_EQ(int(since(at, {"draw "}).size()), 2 + c.draws);
    EXPECT_NE(std::string(cp_pass_line()).find(std::string("post ") + c.post + " ("), std::string::npos)
        << cp_pass_line();
    const std::vector<std::vector<float>> blocks = presenter_blocks(fills);
    if (!post) {
      EXPECT_TRUE(blocks.empty());
      continue;
    }
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back()[c.crt ? 8 : 0], c.gain);
    const std::string vt = id(fx_view_target()->target.id);
    // The input is read by the bloom (at the glow's size) and by the pass
    // into the view.
    const std::string view = "set_viewport 40.0 30.0 720.0 540.0 0.0 1.0", input = "bind_target_texture 1 0 " + vt;
    std::vector<std::string> want = {view, view, "copy_back_buffer " + vt + " 40,30 720x540"};
    if (c.crt) want.push_back(input);
    want.insert(want.end(), {view, input});
    EXPECT_EQ(since(at, {"copy_back_buffer", input, "set_viewport 40.0"}), want);
  }
}

// With an offscreen target: no resample when it has the view's size and
// post is wanted; otherwise resampled into a view-size target for post, or
// straight into the view without post, or when that target cannot be made.
TEST_F(Compose, TheOffscreenPictureIsResampledOnlyWhereItsSizeOrThePostNeedIt) {
  struct Case {
    const char* what;
    int internal_w, internal_h, bright;
    int view_target_fails;
  } cases[] = {
      {"the view's size with post", 720, 540, 1500, 0},
      {"another size with post", 360, 270, 1500, 0},
      {"another size without post", 360, 270, 1000, 0},
      {"no view-size target", 360, 270, 1500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt_set_internal(c.internal_w, c.internal_h);
    rc_set_fx(0, 0, 0, 0, 0, c.bright);
    fxrt_release(fx_view_target());
    const std::string ot = id(targets().offscreen.id);
    const std::string internal = id(c.internal_w) + ".0 " + id(c.internal_h) + ".0";
    fake_device().fail_creates = c.view_target_fails;
    size_t at = mark();
    picture(nullptr, 0, 40, 30, 720, 540);
    const std::string vt = id(fx_view_target()->target.id);
    const std::string view = "set_viewport 40.0 30.0 720.0 540.0 0.0 1.0";
    std::vector<std::string> want = {"bind_target " + ot + " depth 1", "clear_colour 0.00 0.00 0.00 1.00",
                                     "set_viewport 0.0 0.0 " + internal + " 0.0 1.0", "draw 3 0",
                                     "set_viewport 0.0 0.0 " + internal + " 0.0 1.0", "draw 3 0"};
    auto add = [&want](std::initializer_list<std::string> more) { want.insert(want.end(), more); };
    if (c.internal_w == 720) {
      add({"bind_target 0 depth 0", "clear_colour 0.00 0.00 0.00 1.00", "bind_target 0 depth 0", view,
           "bind_target_texture 1 0 " + ot, "draw 3 0"});
    } else if (c.bright != 1000 && !c.view_target_fails) {
      add({"create_target 720x540 depth 0 -> " + vt, "bind_target " + vt + " depth 0",
           "set_viewport 0.0 0.0 720.0 540.0 0.0 1.0", "bind_target_texture 1 1 " + ot, "draw 3 0",
           "bind_target 0 depth 0", "clear_colour 0.00 0.00 0.00 1.00", "bind_target 0 depth 0", view,
           "bind_target_texture 1 0 " + vt, "draw 3 0"});
    } else {
      if (c.view_target_fails) add({"create_target 720x540 depth 0 -> 0"});
      add({"bind_target 0 depth 1", "clear_colour 0.00 0.00 0.00 1.00", view, "bind_target_texture 1 1 " + ot,
           "draw 3 0"});
    }
    add({"bind_target 0 depth 1", "present 0"});
    EXPECT_EQ(since(at, {"bind_target", "clear_colour", "create_target", "set_viewport", "draw ", "present"}),
              want);
  }
}

// The scene goes between the two layers, and only when the build has
// something to draw.
TEST_F(Compose, TheSceneIsDrawnBetweenTheLayersWhenThereIsOne) {
  scene_build b;
  b.viewport(0, 0, 496, 384, 0).draw(0, 0);
  size_t at = mark();
  picture(b.gpu_frame());
  EXPECT_EQ(since(at, {"draw"}),
            (std::vector<std::string>{"draw 3 0", "draw_indexed_instanced 3 1 0 0 0", "draw 3 0"}));
  scene_build none;
  none.viewport(0, 0, 496, 384, 0);
  at = mark();
  picture(none.gpu_frame(2));
  EXPECT_TRUE(since(at, {"draw_indexed", "write_buffer", "clear_depth"}).empty());
}

// MMPX runs for each layer of a new picture with the filter on, not again
// while the layers do not change, for the changed layer only, and for
// both when the 2D filter switches from 1 to 3; the layers are then drawn
// from the results.
TEST_F(Compose, MmpxRerunsOnlyForChangedLayersAndForBothWhenTheFilterSwitches) {
  struct Step {
    const char* what;
    int f2d, change_overlay;
    uint64_t runs;
    const char* layers;
  } steps[] = {
      {"filter 1", 1, 0, 2, "MMPX"},          {"the same layers", 1, 0, 0, "MMPX"},
      {"the overlay changed", 1, 1, 1, "MMPX"}, {"filter 3", 3, 0, 2, "MMPX + JINC2"},
      {"no filter", 0, 0, 0, "point"},        {"filter 1 again", 1, 0, 2, "MMPX"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    rc_set_fx(s.f2d, 0, 0, 0, 0, 1000);
    if (s.change_overlay) overlay[100] += 1;
    const uint64_t before = fx_mmpx_runs();
    picture();
    EXPECT_EQ(fx_mmpx_runs() - before, s.runs);
    EXPECT_NE(std::string(cp_pass_line()).find(std::string("2D 496x384 ") + s.layers + ", 3D"), std::string::npos)
        << cp_pass_line();
  }
}

// ---- the filter sweep ----

TEST(FilterSweep, TheSwitchTextIsReadClampedOrIgnoredWhole) {
  std::string many = "9@";
  for (int k = 0; k <= k_cp_sweep_entries; ++k) many += "e" + std::to_string(k) + ":0,0,0,0,0,1000,0;";
  auto refusal = [](int entry) {
    return "[render] filter sweep: entry " + std::to_string(entry) +
           " refused: a name is 1 to 31 letters, digits, '-' or '_'\n";
  };
  auto ignored = [](const char* why) {
    return std::string("[render] filter sweep: KT_D3D_FXSWEEP ignored (") + why + ")\n";
  };
  struct Case {
    std::string text;
    int well_formed;
    std::vector<std::string> names;
    std::string log;
  } cases[] = {
      {"120@a:7,1,0,-1,1,3000,480;b-2_X:1,0,1,2,0,100,0", 1, {"a", "b-2_X"}, ""},
      {"5@a:1,2,3,4,5,6,7;", 1, {"a"}, ""},
      {"5@../up:0,0,0,0,0,1000,0;ok:0,0,0,0,0,1000,0", 1, {"ok"}, refusal(1)},
      {"5@a.ppm:0,0,0,0,0,1000,0;:0,0,0,0,0,1000,0;" + std::string(32, 'n') + ":0,0,0,0,0,1000,0", 1, {},
       refusal(1) + refusal(2) + refusal(3)},
      {"5@" + std::string(31, 'n') + ":0,0,0,0,0,1000,0", 1, {std::string(31, 'n')}, ""},
      {"x@a:0,0,0,0,0,1000,0", 0, {}, ignored("it does not begin with a picture number")},
      {"5a:0,0,0,0,0,1000,0", 0, {}, ignored("no '@' after the picture number")},
      {"5@a:0,0,0,0,0,1000", 0, {}, ignored("an entry does not hold seven numbers")},
      {"5@a:0,0,0,0,0,1000,0,1", 0, {}, ignored("an entry does not hold seven numbers")},
      {"5@a:0,0,x,0,0,1000,0", 0, {}, ignored("an entry does not hold seven numbers")},
      {"5@a:0,0,0,0,0,1000,99999999999", 0, {}, ignored("an entry does not hold seven numbers")},
      {"5@a:0,0,0,0,0,1000,0;b", 0, {}, ignored("an entry has no ':'")},
      {"5@", 0, {}, ignored("no entries after '@'")},
      {"99999999999999999999@a:0,0,0,0,0,1000,0", 0, {}, ignored("the picture number is too large")},
      {many, 0, {}, ignored("more than 32 entries")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cp_sweep_plan plan;
    kt_test::capture_log_begin();
    EXPECT_EQ(cp_sweep_parse(c.text.c_str(), &plan), c.well_formed);
    EXPECT_EQ(kt_test::capture_log_end(), c.log);
    std::vector<std::string> names;
    for (int k = 0; k < plan.count; ++k) names.push_back(plan.entries[k].name);
    EXPECT_EQ(names, c.names);
  }
  cp_sweep_plan plan;
  ASSERT_EQ(cp_sweep_parse("120@a:7,1,0,-1,1,3000,480;b:1,0,1,2,0,100,-2;c:1,2,3,4,5,6,7", &plan), 1);
  EXPECT_EQ(plan.picture, 120u);
  struct Want {
    fx_settings s;
    int lines;
  } want[] = {{{3, 1, 0, 0, 1, 2000}, 480}, {{1, 0, 1, 2, 0, 500}, -2}, {{1, 1, 1, 2, 1, 500}, 7}};
  ASSERT_EQ(plan.count, 3);
  for (int k = 0; k < 3; ++k) {
    const fx_settings& s = plan.entries[k].settings;
    EXPECT_EQ((std::vector<int>{s.f2d, s.f3d, s.tex, s.crt, s.curve, s.bright, plan.entries[k].lines}),
              (std::vector<int>{want[k].s.f2d, want[k].s.f3d, want[k].s.tex, want[k].s.crt, want[k].s.curve,
                                want[k].s.bright, want[k].lines}))
        << plan.entries[k].name;
  }
}

TEST(FilterSweep, LinesGiveRowsAndTheViewsAspectOrNoInternalSize) {
  struct Case {
    int lines, view_w, view_h;
    int w, h;
  } cases[] = {
      {0, 800, 600, 0, 0},          {-3, 800, 600, 0, 0},        {480, 800, 600, 640, 480},
      {384, 720, 540, 512, 384},    {241, 1000, 600, 402, 241},  {100000, 800, 600, 5760, 4320},
      {1, 100000, 1, 16384, 1},     {480, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int w = -1, h = -1;
    cp_sweep_internal(c.lines, c.view_w, c.view_h, &w, &h);
    EXPECT_EQ(w, c.w) << c.lines << " lines in " << c.view_w << "x" << c.view_h;
    EXPECT_EQ(h, c.h) << c.lines << " lines in " << c.view_w << "x" << c.view_h;
  }
}

// The swept picture is drawn once per entry, twice for the entry that
// turns the upscaled textures on, each written under its name without a
// present and with the texel budget lifted; the entry's internal size is a
// target of its own; the player's options, the internal size and the
// budget are as they were after, and the picture itself is presented as
// usual. A repeat of the picture does not sweep again.
TEST_F(Compose, TheSweepRedrawsItsPictureOncePerEntryAndWritesEach) {
  const uint64_t next = kaltorrecomp_frame_count() + 1;
  const std::string field = std::to_string(next);
  kt_test::scoped_switch sweep("KT_D3D_FXSWEEP", (field + "@plain:0,0,0,0,0,1000,0;crt:7,1,1,2,1,3000,240").c_str());
  rc_set_fx(1, 0, 0, 0, 0, 1200);
  fake_device().back_pixels.assign(800 * 600, 0xFF010203u);
  std::vector<int> lifted;
  fake_device().on_read_back = [&lifted] { lifted.push_back(fx_texel_budget_lifted()); };
  const std::string layer0 = "write_texture " + id(targets().layers[0].id) + " ";
  kt_test::capture_log_begin();
  size_t at = mark();
  size_t fills = fill_mark();
  picture();
  const size_t after_swept = mark();
  picture();
  pk_picture again{nullptr, canvas.data(), overlay.data(), k_canvas, 0, 0, 800, 600, 0, next, 0, 1, 0, -1.0f,
                   nullptr};
  draw_frame(&again);
  std::string log = kt_test::capture_log_end();
  char name[2][48];
  std::snprintf(name[0], sizeof name[0], "d3d_%06llu_plain.ppm", (unsigned long long)next);
  std::snprintf(name[1], sizeof name[1], "d3d_%06llu_crt.ppm", (unsigned long long)next);
  for (const char* file : name) {
    EXPECT_EQ(kt_test::file_bytes(file).size(), 15u + 800 * 600 * 3) << file;
    std::remove(file);
  }
  EXPECT_EQ(lifted, (std::vector<int>{1, 1}));
  EXPECT_EQ(fx_texel_budget_lifted(), 0);
  EXPECT_EQ(since(at, {"read_back", "present"}),
            (std::vector<std::string>{"read_back 800x600", "read_back 800x600", "present 0", "present 0", "present 0"}));
  // Pictures drawn: one for "plain", two for "crt", then the picture.
  EXPECT_EQ(int(since(at, {layer0}).size()) - int(since(after_swept, {layer0}).size()), 4);
  const std::vector<std::string> own = since(at, {"create_target 320x240 depth 1"});
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(fake_device().count("release_target " + own[0].substr(own[0].rfind(' ') + 1)), 1);
  bool crt_seen = false;
  for (const std::vector<float>& b : presenter_blocks(fills))
    crt_seen = crt_seen || (b[0] == 0.5f && b[6] == 0.12f && b[8] == 2.0f);
  EXPECT_TRUE(crt_seen) << "preset 2 with curvature at gain 2";
  const fx_settings s = fx_current();
  EXPECT_EQ(s.f2d, 1);
  EXPECT_EQ(s.bright, 1200);
  EXPECT_EQ(targets().offscreen.id, 0u);
  EXPECT_NE(log.find("[fake] filter sweep: picture " + field + ", 2 of 2 pictures written\n"), std::string::npos)
      << log;
  fake_device().on_read_back = nullptr;
}

// With the render thread the game holds at the swept field until the sweep
// is done: its files are there when the submission returns. A sweep that
// never comes (nothing draws) lets the game go on after the limit.
TEST_F(Compose, TheSubmissionHoldsAtTheSweptFieldUntilTheSweepIsDone) {
  for (pk_threading threading : {k_pk_thread_auto, k_pk_thread_manual}) {
    SCOPED_TRACE(threading == k_pk_thread_auto ? "render thread" : "nothing draws");
    restart({}, threading);
    pk_sweep_wait_limit(threading == k_pk_thread_auto ? 0 : 20);
    const uint64_t next = kaltorrecomp_frame_count() + 1;
    const std::string field = std::to_string(next);
    kt_test::scoped_switch sweep("KT_D3D_FXSWEEP", (field + "@held:0,0,0,0,0,1500,0").c_str());
    char name[48];
    std::snprintf(name, sizeof name, "d3d_%06llu_held.ppm", (unsigned long long)next);
    kt_test::capture_log_begin();
    picture();
    std::string log = kt_test::capture_log_end();
    const std::string gave_up = "[fake] filter sweep: field " + field + " not swept after 20 ms, the game goes on\n";
    if (threading == k_pk_thread_auto) {
      EXPECT_FALSE(kt_test::file_bytes(name).empty());
      EXPECT_EQ(log.find("not swept"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(kt_test::file_bytes(name).empty());
      EXPECT_NE(log.find(gave_up), std::string::npos) << log;
    }
    std::remove(name);
    pk_sweep_wait_limit(0);
  }
}

// ---- the UI layer ----

// Drawn over the whole window, point sampled and blended, only while its
// size is the back buffer's: one that lags a resize waits, and the next
// that matches remakes the texture. A picture of the same generation is
// not uploaded again.
TEST_F(Compose, TheUiLayerIsDrawnOnlyAtTheBackBuffersSize) {
  std::vector<uint32_t> ui(1024 * 768, 0x80FFFFFFu);
  pk_set_ui_layer(ui.data(), 800, 600, 1);
  size_t at = mark();
  picture();
  const std::vector<std::string> made = since(at, {"create_texture"});
  ASSERT_EQ(made.size(), 1u);
  const std::string tex = made[0].substr(made[0].rfind(' ') + 1);
  const std::vector<std::string> drawn = {"set_viewport 0.0 0.0 800.0 600.0 0.0 1.0", "bind_texture 1 1 " + tex,
                                          "bind_sampler 1 0 0", "set_blend 1", "draw 3 0", "bind_texture 1 1 0"};
  // The UI layer's draw: from its viewport to the end of the picture.
  auto ui_calls = [&](size_t from, const std::string& texture) {
    std::vector<std::string> all = since(from, {"set_viewport", "bind_texture", "bind_sampler", "set_blend", "draw "});
    auto it = std::find(all.begin(), all.end(), "bind_texture 1 1 " + texture);
    if (it == all.end() || it == all.begin()) return std::vector<std::string>{};
    return std::vector<std::string>(it - 1, all.end());
  };
  EXPECT_EQ(made[0], "create_texture bgra8 800x600 default -> " + tex);
  EXPECT_EQ(since(at, {"write_texture " + tex + " "}),
            std::vector<std::string>{"write_texture " + tex + " at 0,0 800x600 pitch 3200"});
  EXPECT_EQ(ui_calls(at, tex), drawn);
  at = mark();
  picture();
  EXPECT_TRUE(since(at, {"write_texture " + tex + " ", "create_texture"}).empty());
  EXPECT_EQ(ui_calls(at, tex), drawn);
  // The window grows before the front end has a picture of its size.
  ASSERT_EQ(rt_resize(1024, 768), 1);
  at = mark();
  picture();
  EXPECT_TRUE(ui_calls(at, tex).empty());
  EXPECT_TRUE(since(at, {"create_texture", "release_texture"}).empty());
  pk_set_ui_layer(ui.data(), 1024, 768, 2);
  at = mark();
  picture();
  const std::vector<std::string> remade = since(at, {"create_texture", "release_texture"});
  ASSERT_EQ(remade.size(), 2u);
  EXPECT_EQ(remade[0], "release_texture " + tex);
  EXPECT_EQ(remade[1].rfind("create_texture bgra8 1024x768 default -> ", 0), 0u) << remade[1];
}

// ---- screenshots ----

TEST_F(Compose, AListedFieldIsWrittenBeforeThePresentAndCapturesCountTheirPictures) {
  const uint64_t next = kaltorrecomp_frame_count() + 1;
  const std::string field = std::to_string(next);
  kt_test::scoped_switch shot("KT_D3D_SHOT", ("1," + field).c_str());
  kt_test::scoped_switch cap("KT_D3D_CAP", (std::to_string(next + 1) + ":2").c_str());
  fake_device().back_pixels.assign(800 * 600, 0xFF0A0B0Cu);
  size_t at = mark();
  for (int k = 0; k < 4; ++k) picture();
  char name[32];
  std::snprintf(name, sizeof name, "d3d_%06llu.ppm", (unsigned long long)next);
  std::string bytes = kt_test::file_bytes(name);
  ASSERT_EQ(bytes.size(), std::string("P6\n800 600\n255\n").size() + 800 * 600 * 3) << name;
  EXPECT_EQ(bytes.substr(0, 15), "P6\n800 600\n255\n");
  EXPECT_EQ(bytes.substr(15, 3), std::string("\x0A\x0B\x0C")) << "red, green, blue";
  EXPECT_EQ(kt_test::file_bytes("d3d_cap_0000.ppm").size(), bytes.size());
  EXPECT_EQ(kt_test::file_bytes("d3d_cap_0001.ppm").size(), bytes.size());
  EXPECT_TRUE(kt_test::file_bytes("d3d_cap_0002.ppm").empty()) << "two captures asked for";
  std::vector<std::string> order = since(at, {"read_back", "present"});
  EXPECT_EQ(order, (std::vector<std::string>{"read_back 800x600", "present 0", "read_back 800x600", "present 0",
                                             "read_back 800x600", "present 0", "present 0"}));
  for (const char* f : {static_cast<const char*>(name), "d3d_cap_0000.ppm", "d3d_cap_0001.ppm"}) std::remove(f);
}

// ---- the present ----

// The present waits for vertical blank only on the render thread, with
// the vsync option on and presents allowed to wait.
TEST_F(Compose, ThePresentWaitsForVerticalBlankOnlyOnTheRenderThreadWithVsync) {
  struct Case {
    const char* what;
    int direct, vsync;
    const char* forced_hz;
    const char* want;
  } cases[] = {
      {"render thread, vsync", 0, 1, nullptr, "present 1"},
      {"direct", 1, 1, nullptr, "present 0"},
      {"vsync off", 0, 0, nullptr, "present 0"},
      {"software pacing", 0, 1, "60", "present 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::scoped_switch forced("KT_RENDER_HZ", c.forced_hz);
    rc_pacing_start();
    kt_test::g_core_vsync = c.vsync;
    pk_picture p{nullptr, canvas.data(), overlay.data(), k_canvas, 0, 0, 800, 600, 0, 1, 1, c.direct, 0, -1.0f,
                 nullptr};
    size_t at = mark();
    draw_frame(&p);
    EXPECT_EQ(since(at, {"present"}), std::vector<std::string>{c.want});
  }
  rc_pacing_reset();
}

// The first present starts the measurement; a report comes once a second
// has passed, for the pictures since.
TEST_F(Compose, ThePresentRateIsReportedASecondAfterTheFirstPresent) {
  static uint64_t now = 0;
  static const rc_clock_t clock{[] { return now; }, [](uint32_t) {}};
  rc_set_clock(&clock);
  struct Step {
    uint64_t at_us;
    std::vector<double> reports;
  } steps[] = {
      {5000, {}},
      {5000 + 999999, {}},
      {5000 + 1000000, {2.0}},
      {5000 + 1500000, {2.0}},
      {5000 + 3000000, {2.0, 1.0}},
  };
  for (const Step& s : steps) {
    now = s.at_us;
    picture();
    EXPECT_EQ(kt_test::g_core_rates, s.reports) << s.at_us;
  }
}

// KT_R3D_PERF: one line every 300 pictures that drew a scene.
TEST_F(Compose, ThePerfReportComesEvery300PicturesWithAScene) {
  kt_test::scoped_switch perf("KT_R3D_PERF", "1");
  scene_build b;
  b.viewport(0, 0, 496, 384, 0).draw(0, 0).draw(0, 0, 3, 6);
  kt_test::capture_log_begin();
  for (int k = 0; k < 299; ++k) picture(b.gpu_frame());
  picture();  // no scene: not counted
  std::string early = kt_test::capture_log_end();
  EXPECT_EQ(early.find("[fake] perf"), std::string::npos) << early;
  kt_test::capture_log_begin();
  picture(b.gpu_frame());
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[fake] perf over 300 pictures: scene "), std::string::npos) << log;
  EXPECT_NE(log.find(" us, 2.0 draws, 3 triangles, "), std::string::npos) << log;
  EXPECT_NE(log.find(" KB uploaded a picture, GPU path\n"), std::string::npos) << log;
}

// ---- the pass description ----

TEST_F(Compose, ThePassDescriptionIsLoggedWhenItChanges) {
  kt_test::capture_log_begin();
  picture(nullptr, 0);
  picture(nullptr, 0);
  picture(nullptr, k_pk_plain);
  picture(nullptr, k_pk_smooth);
  std::string log = kt_test::capture_log_end();
  const std::string point =
      "[fake] passes: 2D 496x384 point, 3D direct into 800x600, post none (brightness 1.00, CRT 0), textures sheet\n";
  const std::string bilinear =
      "[fake] passes: 2D 496x384 bilinear, 3D direct into 800x600, post none (brightness 1.00, CRT 0), textures "
      "sheet\n";
  EXPECT_EQ(log, point + bilinear);
}

}  // namespace
