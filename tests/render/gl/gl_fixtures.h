// The fixtures the GL tests share: the raw-GL program rig opened on the
// test context for the cases of one test, and the GL device with the
// picture core set up on it, drawing every field at once on the test's
// thread (the direct path, which uploads the sheet and the arenas itself)
// into a back buffer the test reads back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "r3d/base/r3d_types.h"
#include "render/core/filters.h"
#include "render/core/render_thread.h"
#include "render/core/setup.h"
#include "render/gl/gl_device.h"
#include "tests/render/gl/gl_program_rig.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

// A golden file of the GL tests (tests/render/gl/golden).
inline std::string gl_golden(const char* name) { return golden_dir(__FILE__) + "/" + name; }

// The rig on the test context, made current on the test's thread.
class gl_rig_test : public ::testing::Test {
 protected:
  void open_rig(int width, int height) {
    VORN_GL_WINDOW(window);
    ASSERT_TRUE(window->make_current(window->user, 1));
    window_ = window;
    std::string why;
    ASSERT_TRUE(gl_rig_open(&rig_, width, height, &why)) << why;
    open_ = true;
  }
  void TearDown() override {
    if (open_) gl_rig_close(&rig_);
    if (window_) window_->make_current(window_->user, 0);
  }
  GLuint program(const char* vertex, const char* pixel) {
    std::string why;
    const GLuint p = gl_rig_program(&rig_, vertex, pixel, &why);
    EXPECT_NE(p, 0u) << why;
    return p;
  }

  render_native_window* window_ = nullptr;
  gl_program_rig rig_;
  bool open_ = false;
};

// The GL device with the picture core's set-up on it, the render thread
// off. The canvas is the layers' size, which the viewports are mapped
// from; the view is the back buffer whole.
class gl_core_test : public GuestTest {
 protected:
  void TearDown() override {
    fx_settings_reset();
    if (set_up_) rc_teardown();
    if (dev_) gl_device_close();
  }
  void start(int canvas_width, int canvas_height, int view_width, int view_height) {
    VORN_GL_WINDOW(window);
    canvas_w_ = canvas_width, canvas_h_ = canvas_height;
    view_w_ = view_width, view_h_ = view_height;
    gl_test_set_drawable(view_width, view_height);
    fx_settings_reset();
    dev_ = gl_device_open(window, canvas_width, canvas_height);
    ASSERT_NE(dev_, nullptr);
    ASSERT_EQ(rc_setup(dev_, canvas_width, canvas_height, k_pk_thread_off), 1);
    set_up_ = true;
  }
  // One picture: the canvas filled with background (opaque) below the 3D
  // picture, a transparent overlay above it, the back buffer read back.
  std::vector<uint32_t> draw(const r3d_frame_t* build, uint32_t background) {
    const uint64_t layer_pixels = uint64_t(canvas_w_) * uint64_t(canvas_h_);
    std::vector<uint32_t> canvas(layer_pixels, background), overlay(layer_pixels, 0);
    rc_frame(build, canvas.data(), overlay.data(), layer_pixels, 0, 0, view_w_, view_h_, 0);
    std::vector<uint32_t> pixels(size_t(view_w_) * size_t(view_h_), 0);
    EXPECT_EQ(dev_->read_back(pixels.data(), view_w_, view_h_), 1);
    return pixels;
  }

  const render_device_ops* dev_ = nullptr;
  bool set_up_ = false;
  int canvas_w_ = 0, canvas_h_ = 0, view_w_ = 0, view_h_ = 0;
};

}  // namespace kt_test
