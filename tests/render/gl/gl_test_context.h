// The GL tests' context (gl_headless.h): a test that cannot have it fails
// when VORN_REQUIRE_GL=1 (the test command sets it, so CI never passes
// without drawing) and is skipped with the reason elsewhere.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/render/gl/gl_headless.h"

namespace kt_test {

// The context's window record (current on no thread until the back end
// makes it so), or null with the reason in why.
render_native_window* gl_test_window(std::string* why);
// The size the record reports as its drawable (800 x 600 at first).
void gl_test_set_drawable(int width, int height);
// 1 when the test command asks every GL test to run.
bool gl_required();

}  // namespace kt_test

// Makes a context available to the test: the window record in `window`,
// or the test skips (fails when GL is required) with the reason.
#define VORN_GL_WINDOW(window)                                            \
  std::string vorn_gl_why_;                                               \
  render_native_window* window = kt_test::gl_test_window(&vorn_gl_why_); \
  if (!window) {                                                          \
    if (kt_test::gl_required()) FAIL() << "no GL context: " << vorn_gl_why_; \
    GTEST_SKIP() << "no GL context: " << vorn_gl_why_;                    \
  }
