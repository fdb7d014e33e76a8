// The field's picture: the order of its drawing steps, what each drew into,
// the hand-over to the host and on to its GPU presenter, and the paused
// passes' repeat of the last picture.
#include "render/field.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "r3d/base/r3d_types.h"
#include "render/r3d_soft.h"
#include "render/tilegen.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/bus.h"
#include "tests/support/render/drawing_fake.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/render/presenter_fake.h"
#include "tests/support/render/soft_scene.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using Calls = std::vector<std::string>;

// The recording host with a canvas, the recording presenter behind its GPU
// path, and the recording renderers in the real ones' place.
class FieldPicture : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::install_fake_drawing();
    kt_test::fake_host().presenter = kt_test::fresh_fake_presenter();
    ASSERT_TRUE(kt_host()->init(496, 384, "test"));
  }
  void TearDown() override { kt_test::remove_fake_drawing(); }

  // One field on the path asked for, with the host's list of calls
  // emptied first.
  void field(int gpu3d, int width = 496) {
    kt_test::fake_host().gpu3d = gpu3d;
    kt_test::fake_host().calls.clear();
    render_field(&build_, width, 384);
  }

  // The pixels that hold something, by index.
  static std::vector<std::pair<size_t, uint32_t>> drawn(const std::vector<uint32_t>& pixels) {
    std::vector<std::pair<size_t, uint32_t>> out;
    for (size_t i = 0; i < pixels.size(); i++) {
      if (pixels[i]) out.push_back({i, pixels[i]});
    }
    return out;
  }

  r3d_frame_t build_{};
};

// Software: the lower layers, the 3D picture and the upper layers all into
// the canvas, then the canvas is shown. GPU: the lower layers into the
// canvas, the upper ones into the overlay, and the presenter is handed the
// build with both. Canvas and overlay are cleared before anything is drawn
// (both start dirty here, or, at a new size, made anew).
TEST_F(FieldPicture, EachPathDrawsItsStepsInOrderIntoTheirTargets) {
  using Pixels = std::vector<std::pair<size_t, uint32_t>>;
  const uint32_t pass0 = kt_test::k_mark_pass + 0, pass1 = kt_test::k_mark_pass + 1;
  struct Case {
    const char* what;
    int gpu3d, width;
    Calls calls;
    Pixels canvas, overlay;
  } cases[] = {
      {"software",
       0,
       496,
       {"set_canvas 496x384", "tilegen_pass 0 canvas", "soft_draw canvas 496x384",
        "tilegen_pass 1 canvas", "present"},
       {{0, pass0}, {1, pass1}, {2, kt_test::k_mark_soft}},
       {}},
      {"GPU",
       1,
       496,
       {"set_canvas 496x384", "tilegen_pass 0 canvas", "tilegen_target overlay 496x384",
        "tilegen_pass 1 overlay", "tilegen_target canvas", "present_3d",
        "presenter frame 0,0 496x384 smoothing 0"},
       {{0, pass0}},
       {{1, pass1}}},
      {"GPU on a wider canvas",
       1,
       640,
       {"set_canvas 640x384", "tilegen_pass 0 canvas", "tilegen_target overlay 640x384",
        "tilegen_pass 1 overlay", "tilegen_target canvas", "present_3d",
        "presenter frame 0,0 640x384 smoothing 0"},
       {{0, pass0}},
       {{1, pass1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::host_fake& host = kt_test::fake_host();
    host.gpu3d = c.gpu3d;
    host.canvas.assign(host.canvas.size(), 0x55555555);
    if (kt_host()->overlay()) host.overlay.assign(host.overlay.size(), 0x66666666);
    kt_test::fake_presenter() = kt_test::presenter_fake{};
    kt_test::fake_drawing() = kt_test::drawing_fake{};

    field(c.gpu3d, c.width);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(drawn(host.canvas), c.canvas);
    if (c.gpu3d) {
      EXPECT_EQ(drawn(host.overlay), c.overlay);
      EXPECT_EQ(host.presented_build, &build_);
      EXPECT_EQ(kt_test::fake_presenter().build, &build_);
      EXPECT_EQ(kt_test::fake_presenter().canvas, host.canvas.data());
      EXPECT_EQ(kt_test::fake_presenter().overlay, host.overlay.data());
      EXPECT_EQ(kt_test::fake_drawing().soft_build, nullptr);
    } else {
      EXPECT_EQ(kt_test::fake_drawing().soft_build, &build_);
    }
  }
}

// A paused pass shows the last picture the way the last field showed it:
// the build again through the presenter, or the canvas; nothing before the
// first picture.
TEST_F(FieldPicture, APausedPassShowsTheLastPictureAgain) {
  const Calls gpu_again = {"present_3d", "presenter frame 0,0 496x384 smoothing 0"};
  struct Case {
    const char* what;
    std::vector<int> fields;  // gpu3d of each field before the pause
    Calls again;
  } cases[] = {
      {"no picture yet", {}, {}},
      {"software", {0}, {"present"}},
      {"GPU", {1}, gpu_again},
      {"software after GPU", {1, 0}, {"present"}},
      {"GPU after software", {0, 1}, gpu_again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    render_field_reset();
    for (int gpu3d : c.fields) field(gpu3d);
    kt_test::fake_presenter().build = nullptr;
    kt_test::fake_host().calls.clear();
    render_field_again();
    EXPECT_EQ(kt_test::fake_host().calls, c.again);
    if (c.again == gpu_again) {
      EXPECT_EQ(kt_test::fake_presenter().build, &build_);
    }
  }
}

// ---- the software path in bands -------------------------------------------------------------

// The real renderers: the tile generator's live state and the software 3D
// picture drawn over it.
class FieldPictureInBands : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    ASSERT_TRUE(kt_host()->init(496, 384, "test"));
    // Random video memory and layers: about half the palette transparent,
    // two layers below the 3D picture and two above it.
    uint64_t size = 0;
    uint8_t* vram = bus_vram(&size);
    ASSERT_EQ(size, k_vram_size);
    std::mt19937 rng(0xF1E1D);
    for (uint64_t i = 0; i < size; i++) vram[i] = uint8_t(rng());
    uint32_t* regs = bus_tilegen_regs();
    const auto reg = [regs](uint32_t address, uint32_t value) {
      regs[(address - k_tilegen_regs_base) / 4] = __builtin_bswap32(value);
    };
    reg(k_tilegen_layer_ctrl, 0x0A00);  // layers 1 and 3 above
    for (int n = 0; n < k_tilegen_layers; n++) {
      reg(k_tilegen_scroll + 4 * n, 0x80000000u | (uint32_t(rng()) & 0x01FF01FF));
    }
    scene_ = kt_test::soft::golden_scene();
    build_ = scene_.frame();
  }
  void TearDown() override {
    r3d_soft_set_bands(0);
    r3d_soft_shutdown();
  }

  // The steps one after the other, as a recorder would see them.
  std::vector<uint32_t> step_by_step() {
    std::vector<uint32_t> pixels(496 * 384, 0);
    tilegen_set_target(pixels.data(), 496, 384);
    tilegen_render_pass(0);
    r3d_soft_draw(&build_, pixels.data(), 496, 384);
    tilegen_render_pass(1);
    tilegen_set_target(nullptr, 0, 0);
    return pixels;
  }

  kt_test::soft::scene scene_;
  r3d_frame_t build_{};
};

// The layers below, the 3D picture and the layers above drawn band by band
// on the bands' threads make the picture the three steps one after the
// other make, over a canvas the last field left dirty; so do the whole
// passes a diagnostic switch asks for, and a field without a build.
TEST_F(FieldPictureInBands, LayersDrawnWithTheBandsMakeThePictureOfTheStepsInOrder) {
  ASSERT_TRUE(r3d_soft_set_bands(1));
  const std::vector<uint32_t> want = step_by_step();
  const std::vector<uint32_t> tiles_below = [&] {
    std::vector<uint32_t> p(496 * 384, 0);
    tilegen_set_target(p.data(), 496, 384);
    tilegen_render_pass(0);
    tilegen_set_target(nullptr, 0, 0);
    return p;
  }();
  ASSERT_NE(want, tiles_below) << "the 3D picture or the upper layers draw nothing";
  kt_test::host_fake& host = kt_test::fake_host();
  for (int bands : {1, 2, 4}) {
    ASSERT_TRUE(r3d_soft_set_bands(bands));
    for (int field = 0; field < 2; field++) {  // the second cuts the bands by the first's work
      host.canvas.assign(host.canvas.size(), 0x55555555);
      render_field(&build_, 496, 384);
      EXPECT_TRUE(host.canvas == want) << bands << " bands, field " << field;
    }
  }
  {
    kt_test::scoped_switch whole("KT_TILEGEN_REF", "1");
    host.canvas.assign(host.canvas.size(), 0x55555555);
    render_field(&build_, 496, 384);
    EXPECT_TRUE(host.canvas == want) << "whole passes";
  }
  std::vector<uint32_t> without_3d(496 * 384, 0);
  tilegen_set_target(without_3d.data(), 496, 384);
  tilegen_render_pass(0);
  tilegen_render_pass(1);
  tilegen_set_target(nullptr, 0, 0);
  host.canvas.assign(host.canvas.size(), 0x55555555);
  render_field(nullptr, 496, 384);
  EXPECT_TRUE(host.canvas == without_3d) << "no build";
}

}  // namespace
